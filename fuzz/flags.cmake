# Fuzzing build (scripts/fuzz): every target is compiled with clang's coverage instrumentation
# for libFuzzer plus AddressSanitizer and UndefinedBehaviorSanitizer, so that the library code the
# fuzz targets reach is both guided and checked. Only the fuzz targets link libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TAVRO_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()
set(TAVRO_FUZZ_SANITIZERS "address,undefined")
add_compile_options(-fsanitize=${TAVRO_FUZZ_SANITIZERS},fuzzer-no-link -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g -O1)
add_link_options(-fsanitize=${TAVRO_FUZZ_SANITIZERS})
# Stack traces use the compiler's libbacktrace, whose header sits in GCC's private include
# directory; clang looks there last so that its own built-in headers still win.
execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE TAVRO_GCC_INCLUDE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(EXISTS "${TAVRO_GCC_INCLUDE}/backtrace.h")
  add_compile_options(-idirafter ${TAVRO_GCC_INCLUDE})
endif()
