# Precompiled headers: one for the project's code and one for the test programs, each compiled
# once per build type and reused by every C++ target (tavro_use_pch, called for all targets at
# the end of the top-level file). Targets share the global compile flags, and no definition of
# theirs touches these headers, so the compiler accepts one header for all of them
# (-Winvalid-pch, an error with TAVRO_WERROR, would say otherwise).
option(TAVRO_PCH "Use precompiled headers" ON)

if(TAVRO_PCH)
  add_library(tavro_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/empty.cpp)
  target_compile_options(tavro_pch PRIVATE -pthread)
  target_link_libraries(tavro_pch PRIVATE Boost::headers nlohmann_json::nlohmann_json)
  target_precompile_headers(tavro_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/common.h)

  add_library(tavro_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/empty.cpp)
  target_compile_options(tavro_test_pch PRIVATE -pthread ${TAVRO_TEST_COMPILE_OPTIONS})
  target_link_libraries(tavro_test_pch PRIVATE Boost::headers nlohmann_json::nlohmann_json GTest::gmock GTest::gtest)
  target_precompile_headers(tavro_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/test.h)
endif()

# Gives every C++ library and program below `dir` one of the two headers: the test header to
# programs that link GoogleTest, the common one to the rest.
function(tavro_use_pch dir)
  if(NOT TAVRO_PCH)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(t MATCHES "^tavro(_test)?_pch$" OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    # -pthread defines _REENTRANT, which the headers were compiled with.
    target_compile_options(${t} PRIVATE -pthread)
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(libs MATCHES "GTest::")
      target_precompile_headers(${t} REUSE_FROM tavro_test_pch)
    else()
      target_precompile_headers(${t} REUSE_FROM tavro_pch)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tavro_use_pch(${sub})
  endforeach()
endfunction()
