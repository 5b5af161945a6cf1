# Warnings for our own code, sanitizer and optimisation settings per build type.
add_compile_options(-Wall -Wextra -Wpedantic)

# Warnings are errors, so the build stays quiet; the fuzz build (another compiler) turns it off.
option(TAVRO_WERROR "Treat compiler warnings as errors" ON)
if(TAVRO_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 reports out-of-bounds copies and uninitialised reads inside its own inlined std::string
# concatenation and std::variant moves once optimisation is on (fixed in later releases); those
# reports are about the library's code paths, not ours, so these checks are off for it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-maybe-uninitialized)
endif()

# "asan": AddressSanitizer + UndefinedBehaviorSanitizer with line tables (-g1), which is all that
# symbolised reports need; full debug information would double the compile time.
set(CMAKE_CXX_FLAGS_ASAN "-O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined")
set(CMAKE_C_FLAGS_ASAN "${CMAKE_CXX_FLAGS_ASAN}")
set(CMAKE_EXE_LINKER_FLAGS_ASAN "-fsanitize=address,undefined")
set(CMAKE_SHARED_LINKER_FLAGS_ASAN "-fsanitize=address,undefined")

# Line tables only (-g1): crash stacks name file and line in the served build too. They sit in
# sections that are never loaded, so the running image does not grow.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -g1 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O2 -g1 -DNDEBUG")

# File names in debug information and in __FILE__/source locations are relative to the
# repository root, so two clones of one commit in different folders compile to the same objects
# and share the compiler cache.
add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=. -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# ccache with the repository root as its base directory (absolute paths below it are hashed as
# relative ones) and the sloppiness precompiled headers need.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(TAVRO_CCACHE_LAUNCHER env
    CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TAVRO_CCACHE_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER ${TAVRO_CCACHE_LAUNCHER})
endif()

# mold links the many test programs against the same static libraries several times faster than
# the default linker; any build type uses it when it is installed.
find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()
