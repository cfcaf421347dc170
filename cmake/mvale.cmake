# mvale_library(NAME SOURCES...): one static library per subsystem folder.
function(mvale_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE mvale_warnings)
endfunction()

# mvale_test(NAME SOURCES... LIBS ... [ENVIRONMENT_SET VAR=VALUE]): a GoogleTest binary
# registered with ctest, optionally with one more environment variable.
function(mvale_test name)
  cmake_parse_arguments(T "" "ENVIRONMENT_SET" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main mvale_warnings)
  target_compile_definitions(${name} PRIVATE MVALE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             MVALE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(more)
  if(T_ENVIRONMENT_SET)
    # A second variable goes through ENVIRONMENT_MODIFICATION: the discovery passes no lists.
    string(REGEX REPLACE "^([^=]*)=" "\\1=set:" modification "${T_ENVIRONMENT_SET}")
    set(more ENVIRONMENT_MODIFICATION "${modification}")
  endif()
  # Each test carries its program's name as a label (the asan test preset selects by it).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "MVALE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp" LABELS ${name} ${more})
endfunction()
