#pragma once
// The files of db/migrations as the build embedded them (see cmake/EmbedMigrations.cmake).
#include <string_view>
#include <vector>

namespace g::migrations {

struct EmbeddedFile {
  std::string_view name;  // the file name without ".sql", e.g. "0001_moved_articles"
  std::string_view text;
};

// Every embedded file, in the order of their names.
const std::vector<EmbeddedFile>& EmbeddedFiles();

}  // namespace g::migrations
