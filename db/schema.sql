-- The blog's three tables. The blog never creates or alters them itself: the run command and
-- the tests apply this file to an empty database.
CREATE TABLE IF NOT EXISTS `bb_catalog` (
    `id` bigint AUTO_INCREMENT NOT NULL PRIMARY KEY,
    `ident` varchar(255) NOT NULL DEFAULT '' UNIQUE,
    `name` varchar(255) NOT NULL DEFAULT '',
    `resume` varchar(255) NOT NULL DEFAULT '',
    `display_order` integer NOT NULL DEFAULT 0,
    `img_url` varchar(255) NOT NULL DEFAULT ''
) ENGINE=INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci;

CREATE TABLE IF NOT EXISTS `bb_blog` (
    `id` bigint AUTO_INCREMENT NOT NULL PRIMARY KEY,
    `ident` varchar(255) NOT NULL DEFAULT '' UNIQUE,
    `title` varchar(255) NOT NULL DEFAULT '',
    `keywords` varchar(255),
    `catalog_id` bigint NOT NULL DEFAULT 0,
    `blog_content_id` bigint NOT NULL DEFAULT 0 UNIQUE,
    `blog_content_last_update` bigint NOT NULL DEFAULT 0,
    `type` tinyint NOT NULL DEFAULT 0,
    `status` tinyint NOT NULL DEFAULT 0,
    `views` bigint NOT NULL DEFAULT 0,
    `created` datetime NOT NULL,
    KEY `bb_blog_catalog_id` (`catalog_id`)
) ENGINE=INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci;

CREATE TABLE IF NOT EXISTS `bb_blog_content` (
    `id` bigint AUTO_INCREMENT NOT NULL PRIMARY KEY,
    `content` longtext NOT NULL
) ENGINE=INNODB DEFAULT CHARSET=utf8 COLLATE=utf8_general_ci;
