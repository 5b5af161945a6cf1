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

# A test program's files compile together, a few to one unit (a unity build): most of each unit's
# time goes to instantiating the same GoogleTest, Boost and standard templates, which a unit of
# several files does once. Batches keep both cores busy on the larger programs. The helpers of
# each file therefore sit in a namespace named after it rather than an anonymous one when another
# file of the program uses the same names.
set(TAVRO_TEST_UNITY_BATCH 8 CACHE STRING "Test source files compiled together in one unit (0: all of a program)")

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
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVRO_TEST_UNITY_BATCH})
  target_compile_options(${T_NAME} PRIVATE ${TAVRO_TEST_COMPILE_OPTIONS})
  add_dependencies(tests_${T_LABEL} ${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()
