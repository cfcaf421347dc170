# Makes the fixture's game folder as an installation has it before compiling:
# extracts the ROM, adds the shipped hint tables and runs the recompile's generate
# stage. Keeps the summary as the expected one, as Setup ships it.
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
