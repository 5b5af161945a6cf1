# tavro_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABEL unit|db|e2e])
# Builds one GoogleTest executable and registers each of its cases with CTest under the label.
include(GoogleTest)
find_package(GTest REQUIRED)

# On the asan and Release builds the test programs' own units are compiled without optimisation:
# the code under test (the libraries, the blog's packages) keeps the build's flags, its
# optimisation and its instrumentation, and these units, mostly GoogleTest expansions, then
# compile in half the time. The tests' precompiled header gets the same options
# (cmake/TavroPch.cmake), as the compiler requires.
set(TAVRO_TEST_COMPILE_OPTIONS $<$<CONFIG:asan,Release>:-O0>)

# One aggregate target per label (tests_unit, tests_db, tests_e2e) builds just what that label's
# tests run, so a build type that runs only some labels (asan) skips the rest.
foreach(label unit db e2e)
  add_custom_target(tests_${label})
endforeach()

function(tavro_test)
  cmake_parse_arguments(T "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE ${TAVRO_TEST_COMPILE_OPTIONS})
  add_dependencies(tests_${T_LABEL} ${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()
