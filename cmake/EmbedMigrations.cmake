# Writes OUT, a C++ source holding every db/migrations/*.sql file of DIR (name and text, in the
# order of their names), so that the program carries its schema changes with it.
file(GLOB files "${DIR}/*.sql")
list(SORT files)
set(body "")
foreach(f ${files})
  get_filename_component(name "${f}" NAME_WE)
  file(READ "${f}" text)
  string(FIND "${text}" ")tavro_sql\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${f} contains the raw string's closing mark")
  endif()
  string(APPEND body "    {\"${name}\", R\"tavro_sql(${text})tavro_sql\"},\n")
endforeach()
file(WRITE "${OUT}.new" "// Generated from db/migrations by cmake/EmbedMigrations.cmake; do not edit.
#include \"g/migrations_data.h\"

namespace g::migrations {

const std::vector<EmbeddedFile>& EmbeddedFiles() {
  static const std::vector<EmbeddedFile> files = {
${body}  };
  return files;
}

}  // namespace g::migrations
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
