-- Address names an article had before its current one, so that links to them keep working:
-- the article page answers such a name with a permanent redirect to the current address.
CREATE TABLE IF NOT EXISTS `bb_blog_moved` (
    `ident` varchar(255) NOT NULL PRIMARY KEY,
    `blog_id` bigint NOT NULL,
    `moved` datetime NOT NULL,
    KEY `bb_blog_moved_blog_id` (`blog_id`)
) ENGINE=INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci;
-- undo
DROP TABLE IF EXISTS `bb_blog_moved`;
