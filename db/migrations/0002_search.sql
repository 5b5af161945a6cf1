-- The search index: one row per article with the terms of its title, keywords and text, as the
-- blog writes them (words, and CJK text as overlapping character pairs; see util/search_text.h).
-- The blog keeps it in step with every save, edit and delete, and fills the rows of articles
-- it lacks, or that an older `format` of the terms wrote, when it starts.
CREATE TABLE IF NOT EXISTS `bb_blog_search` (
    `blog_id` bigint NOT NULL PRIMARY KEY,
    `format` int NOT NULL DEFAULT 0,
    `terms` longtext NOT NULL,
    FULLTEXT KEY `bb_blog_search_terms` (`terms`)
) ENGINE=INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci;
-- undo
DROP TABLE IF EXISTS `bb_blog_search`;
