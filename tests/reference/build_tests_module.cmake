# Compiles the generated instruction tests (their sources.cmake) with the game
# module's recipe into one module the harness loads. Run with cmake -P:
#   -DTESTS_DIR= -DMODULE= -DCOMPILER= -DLINKER= -DCOMPILE_FLAGS_FILE= -DLINK_FLAGS_FILE=
#   -DABI_INCLUDE= (src, the guest ABI headers) -DHARNESS_INCLUDE= (cpu/insn_tests.h)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/module_flags.cmake)

include(${TESTS_DIR}/sources.cmake)
execute_process(COMMAND ${COMPILER} -print-resource-dir OUTPUT_VARIABLE resource_dir
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
mvale_flag_file_lines(${COMPILE_FLAGS_FILE} compile_flags)
list(TRANSFORM compile_flags REPLACE "@CLANG_RESOURCE_DIR@" "${resource_dir}")
mvale_flag_file_lines(${LINK_FLAGS_FILE} link_flags)
set(includes -I${ABI_INCLUDE} -I${HARNESS_INCLUDE})

get_filename_component(object_dir ${MODULE} DIRECTORY)
set(object_dir ${object_dir}/objects)
file(MAKE_DIRECTORY ${object_dir})
# One execute_process with several COMMANDs runs them at the same time.
set(commands)
set(objects)
foreach(source IN LISTS MVALE_TEST_SOURCES)
  get_filename_component(stem ${source} NAME)
  set(object ${object_dir}/${stem}.o)
  list(APPEND commands COMMAND ${COMPILER} ${compile_flags} ${includes} -c ${source} -o ${object})
  list(APPEND objects ${object})
endforeach()
execute_process(${commands} RESULTS_VARIABLE results)
foreach(result IN LISTS results)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "compiling the generated tests failed: ${results}")
  endif()
endforeach()
execute_process(COMMAND ${LINKER} ${link_flags} ${objects} -o ${MODULE} COMMAND_ERROR_IS_FATAL ANY)
