-- The search index. bb_blog_terms holds each distinct term of an article's title, keywords and
-- text (words, and CJK text as overlapping character pairs; see util/search_text.h) with its
-- weight for the ranking, ordered so that the best articles for a term are read first;
-- bb_blog_search says which articles are indexed, and in which format of the terms. The blog
-- keeps both in step with every save, edit and delete, and indexes the articles it finds missing
-- (or in an older format) when it starts.
CREATE TABLE IF NOT EXISTS `bb_blog_search` (
    `blog_id` bigint NOT NULL PRIMARY KEY,
    `format` int NOT NULL DEFAULT 0
) ENGINE=INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci;
CREATE TABLE IF NOT EXISTS `bb_blog_terms` (
    `term` varchar(40) NOT NULL,
    `weight` int NOT NULL,
    `blog_id` bigint NOT NULL,
    PRIMARY KEY (`term`, `weight`, `blog_id`),
    KEY `bb_blog_terms_blog_id` (`blog_id`)
) ENGINE=INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci;
-- undo
DROP TABLE IF EXISTS `bb_blog_terms`;
DROP TABLE IF EXISTS `bb_blog_search`;
