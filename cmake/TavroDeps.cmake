# Every third-party library the project links, found once here so packages just name targets.
find_package(fmt REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url stacktrace_backtrace context)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(pugixml REQUIRED)
find_package(date REQUIRED)
find_package(benchmark QUIET)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(PROFILER IMPORTED_TARGET libprofiler)
pkg_check_modules(TCMALLOC IMPORTED_TARGET libtcmalloc)
