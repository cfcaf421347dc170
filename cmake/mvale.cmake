# mvale_library(NAME SOURCES...): one static library per subsystem folder.
function(mvale_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE mvale_warnings)
endfunction()

# mvale_test(NAME [WINDOW] SOURCES... LIBS ... [ENVIRONMENT_SET VAR=VALUE]): a GoogleTest
# binary registered with ctest, optionally with one more environment variable. Its main
# (tests/common/test_main.cpp) gives each test a scratch folder and a cache of its
# own under MVALE_TEST_TMP. WINDOW tests open windows: each runs (and is listed) on an
# X server of its own (tests/common/in_xvfb.sh) and carries the label "window".
function(mvale_test name)
  cmake_parse_arguments(T "WINDOW" "ENVIRONMENT_SET" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_WINDOW)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/bin/sh;${PROJECT_SOURCE_DIR}/tests/common/in_xvfb.sh")
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} mvale_test_main mvale_warnings)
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
  if(T_WINDOW)
    # The discovery passes one value per property; the second label is added once the
    # discovered tests are known (this script is read after the discovery's own). A window
    # test counts as three processors: the game's threads and lavapipe's share the machine.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_window_label.cmake)
    file(WRITE ${script} "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${name};window\" PROCESSORS 3)\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# mvale_add_test(NAME name COMMAND program args...): add_test for a command that is
# not a GoogleTest program, run through tests/common/isolated.sh so that it too has
# a scratch folder and a cache of its own.
function(mvale_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "" "NAME" "COMMAND")
  # The command as it came, its lists in arguments kept whole (no list command
  # touches it); a target as the program becomes its file.
  set(command "${T_COMMAND}")
  string(REGEX MATCH "^[^;]*" program "${T_COMMAND}")
  if(TARGET ${program})
    string(LENGTH "${program}" length)
    string(SUBSTRING "${T_COMMAND}" ${length} -1 rest)
    set(command "$<TARGET_FILE:${program}>${rest}")
  endif()
  add_test(NAME ${T_NAME}
           COMMAND /bin/sh ${PROJECT_SOURCE_DIR}/tests/common/isolated.sh
                   ${CMAKE_BINARY_DIR}/test-tmp ${T_NAME} ${command})
endfunction()
