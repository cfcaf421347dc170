# Makes the fixture's game folder as an installation has it before compiling:
# extracts the ROM, adds the shipped hint tables and runs the recompile's generate
# stage, then writes the census table of the I/O registers the code reaches. Keeps the
# summary as the expected one and the census table beside it, as Setup ships them.
# Run as: cmake -DTOOL=.. -DROM=.. -DHINTS=.. -DGAME=.. -DEXPECTED=.. -P this
file(REMOVE_RECURSE "${GAME}/data" "${GAME}/knowledge")
execute_process(COMMAND "${TOOL}" extract --rom "${ROM}" --game "${GAME}"
                OUTPUT_FILE "${GAME}.extract.json" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "extracting ${ROM} failed (${result})")
endif()
file(GLOB hints "${HINTS}/*.tsv")
file(COPY ${hints} DESTINATION "${GAME}/knowledge/hints")
execute_process(COMMAND "${TOOL}" recompile --stage generate --game "${GAME}"
                OUTPUT_FILE "${GAME}.recompile.json" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the recompile of the fixture is not complete (${result}): see ${GAME}.recompile.json")
endif()
configure_file("${GAME}/knowledge/recompile_summary.json" "${EXPECTED}" COPYONLY)
execute_process(COMMAND "${TOOL}" io-registers --game "${GAME}" OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the I/O census table of the fixture could not be written (${result})")
endif()
get_filename_component(expected_folder "${EXPECTED}" DIRECTORY)
configure_file("${GAME}/knowledge/io_registers.tsv" "${expected_folder}/io_registers.tsv" COPYONLY)
