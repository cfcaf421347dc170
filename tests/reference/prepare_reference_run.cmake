# The fixture extracted into a fresh game folder, with the shipped hint tables,
# then recompile --stage tests and the tests compiled into a module.
file(REMOVE_RECURSE ${GAME})
execute_process(COMMAND ${TOOL} extract --rom ${ROM} --game ${GAME} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${HINTS} DESTINATION ${GAME}/knowledge)
# The fixture's verdict must be "ok": every form tested, every probe made, and
# the reference disassembler and the decoders agreeing.
execute_process(COMMAND ${TOOL} recompile --stage tests --game ${GAME}
                OUTPUT_FILE ${GAME}/tests_result.json RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "recompile --stage tests gave ${status}: see ${GAME}/tests_result.json")
endif()
execute_process(COMMAND ${CMAKE_COMMAND}
                        -DTESTS_DIR=${GAME}/data/local/generated_tests
                        -DMODULE=${GAME}/tests_module/marrowvale-guest.so
                        -DCOMPILER=${COMPILER} -DLINKER=${LINKER}
                        -DCOMPILE_FLAGS_FILE=${COMPILE_FLAGS_FILE} -DLINK_FLAGS_FILE=${LINK_FLAGS_FILE}
                        -DABI_INCLUDE=${ABI_INCLUDE} -DHARNESS_INCLUDE=${HARNESS_INCLUDE}
                        -P ${CMAKE_CURRENT_LIST_DIR}/build_tests_module.cmake
                COMMAND_ERROR_IS_FATAL ANY)
