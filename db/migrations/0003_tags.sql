-- An article's keywords are its tags: one row per tag and article, so that a tag's page finds
-- its articles by the key. Names compare without regard to letter case, as the table's
-- collation does; the blog keeps the rows in step with the keywords in each save and edit.
CREATE TABLE IF NOT EXISTS `bb_blog_tag` (
    `tag` varchar(255) NOT NULL,
    `blog_id` bigint NOT NULL,
    PRIMARY KEY (`tag`, `blog_id`),
    KEY `bb_blog_tag_blog_id` (`blog_id`)
) ENGINE=INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci;
-- Articles written before tags existed get theirs from their keywords, split at commas (also the
-- full-width one) and trimmed, as the blog splits them ("." and ".." are no tags).
INSERT INTO `bb_blog_tag` (`blog_id`, `tag`)
WITH RECURSIVE parts (blog_id, part, rest) AS (
  SELECT id, SUBSTRING_INDEX(REPLACE(keywords, '，', ','), ',', 1),
         SUBSTRING(REPLACE(keywords, '，', ','), CHAR_LENGTH(SUBSTRING_INDEX(REPLACE(keywords, '，', ','), ',', 1)) + 2)
    FROM bb_blog WHERE keywords <> ''
  UNION ALL
  SELECT blog_id, SUBSTRING_INDEX(rest, ',', 1), SUBSTRING(rest, CHAR_LENGTH(SUBSTRING_INDEX(rest, ',', 1)) + 2)
    FROM parts WHERE rest <> ''
)
SELECT blog_id, name FROM (SELECT blog_id, REGEXP_REPLACE(part, '^\\s+|\\s+$', '') AS name FROM parts) AS named
  WHERE name NOT IN ('', '.', '..')
ON DUPLICATE KEY UPDATE `tag` = `bb_blog_tag`.`tag`;
-- undo
DROP TABLE IF EXISTS `bb_blog_tag`;
