# Bad input to the tool's commands ends each at once with the reader's or the
# loader's sentence and exit code 3: a named pipe as the ROM and as an image file,
# a 256-byte module path, a 256-byte field in images.tsv, and truncated, flipped,
# other-version and other-extraction modules; a broken hint table, which the machine
# reports as a stop (exit code 1).
# Run as: cmake -DTOOL=.. -DGAME=.. -DROM=.. -DOTHER_MODULES=.. -DSCRATCH=.. -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

# expect(STDERR_TEXT COMMAND_ARGS...): exit code 3 within the time limit and exactly this standard error.
function(expect text)
  execute_process(COMMAND "${TOOL}" ${ARGN} TIMEOUT 30
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  if(NOT code STREQUAL "3")
    message(FATAL_ERROR "marrowvale-tool ${ARGN}\nended with ${code}, not 3:\n${err}")
  endif()
  if(NOT err STREQUAL "${text}\n")
    message(FATAL_ERROR "marrowvale-tool ${ARGN}\nsaid:\n${err}\ninstead of:\n${text}")
  endif()
endfunction()

# A game folder of the fixture's extraction and hints, without its module.
function(copy_game folder)
  file(MAKE_DIRECTORY "${folder}/data/local")
  file(COPY "${GAME}/data/local/rom" DESTINATION "${folder}/data/local")
  file(COPY "${GAME}/knowledge" DESTINATION "${folder}")
endfunction()

set(pipe "${SCRATCH}/pipe.nds")
execute_process(COMMAND mkfifo "${pipe}" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "mkfifo failed")
endif()
set(piped "cannot open ${pipe}: it is a named pipe, not a regular file")

expect("error: ${piped}" extract --rom "${pipe}" --game "${SCRATCH}/extracted")
copy_game("${SCRATCH}/good")
expect("error: ${piped}" run --game "${SCRATCH}/good" --rom "${pipe}" --module "${GAME}" --frames 1)

copy_game("${SCRATCH}/piped")
set(image "${SCRATCH}/piped/data/local/rom/arm9/static.bin")
file(REMOVE "${image}")
execute_process(COMMAND mkfifo "${image}")
set(piped_image "error: cannot open ${SCRATCH}/piped/data/local/rom/arm9/static.bin: it is a named pipe, not a regular file")
expect("${piped_image}" analyse --game "${SCRATCH}/piped")
expect("${piped_image}" recompile --stage analysis --game "${SCRATCH}/piped")
expect("${piped_image}" run --game "${SCRATCH}/piped" --rom "${ROM}" --module "${GAME}" --frames 1)

# Arguments of 256 bytes come back whole in the sentences.
string(LENGTH "${SCRATCH}/" prefix)
math(EXPR fill "256 - ${prefix}")
string(REPEAT "m" ${fill} name)
set(long "${SCRATCH}/${name}")
string(LENGTH "${long}" length)
if(NOT length EQUAL 256)
  message(FATAL_ERROR "the long path is ${length} bytes")
endif()
expect("error: the game module ${long}/marrowvale-guest.so could not be loaded (errno 2: No such file or directory). Run HarborSetup again to reinstall the game."
       run --game "${SCRATCH}/good" --rom "${ROM}" --module "${long}" --frames 1)

copy_game("${SCRATCH}/field")
file(READ "${SCRATCH}/field/data/local/rom/images.tsv" table)
string(FIND "${table}" "\narm9\tstatic\t" at)
math(EXPR at "${at} + 1")
string(SUBSTRING "${table}" 0 ${at} head)
math(EXPR rest "${at} + 4")
string(SUBSTRING "${table}" ${rest} -1 tail)
string(REPEAT "c" 256 cpu)
file(WRITE "${SCRATCH}/field/data/local/rom/images.tsv" "${head}${cpu}${tail}")
expect("error: images.tsv: unknown CPU ${cpu}" analyse --game "${SCRATCH}/field")

# An images.tsv without one of the static images: every command that reads it refuses it alike.
copy_game("${SCRATCH}/no-arm7")
file(STRINGS "${SCRATCH}/no-arm7/data/local/rom/images.tsv" rows)
set(kept "")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^arm7\tstatic\t")
    string(APPEND kept "${row}\n")
  endif()
endforeach()
file(WRITE "${SCRATCH}/no-arm7/data/local/rom/images.tsv" "${kept}")
set(no_arm7 "error: images.tsv: no row for arm7.static. Run extract again.")
expect("${no_arm7}" analyse --game "${SCRATCH}/no-arm7")
expect("${no_arm7}" run --game "${SCRATCH}/no-arm7" --rom "${ROM}" --module "${GAME}" --frames 1)

# Damaged modules and modules of another build (made with coreutils: cmake writes no bytes).
file(SIZE "${GAME}/marrowvale-guest.so" size)
math(EXPR half "${size} / 2")
file(MAKE_DIRECTORY "${SCRATCH}/truncated/knowledge" "${SCRATCH}/flipped/knowledge")
execute_process(COMMAND head -c ${half} "${GAME}/marrowvale-guest.so" OUTPUT_FILE "${SCRATCH}/truncated/marrowvale-guest.so")
file(COPY_FILE "${GAME}/marrowvale-guest.so" "${SCRATCH}/flipped/marrowvale-guest.so")
# The record of the module as built, as an install leaves it.
foreach(folder truncated flipped)
  file(COPY_FILE "${GAME}/knowledge/module.sha256" "${SCRATCH}/${folder}/knowledge/module.sha256")
endforeach()
# One flipped bit in the first program header's address (byte 0x50, 0 in every module the recipe links).
file(READ "${GAME}/marrowvale-guest.so" byte OFFSET 80 LIMIT 1 HEX)
if(NOT byte STREQUAL "40")
  message(FATAL_ERROR "byte 0x50 of the module is ${byte}, not the program headers' address 0x40")
endif()
execute_process(COMMAND sh -c "printf '\\120' | dd of='${SCRATCH}/flipped/marrowvale-guest.so' bs=1 seek=80 conv=notrunc status=none")
file(READ "${SCRATCH}/flipped/marrowvale-guest.so" byte OFFSET 80 LIMIT 1 HEX)
if(NOT byte STREQUAL "50")
  message(FATAL_ERROR "the flip did not happen (${byte})")
endif()
execute_process(COMMAND "${TOOL}" run --game "${SCRATCH}/good" --rom "${ROM}" --module "${SCRATCH}/truncated" --frames 1
                TIMEOUT 30 ERROR_VARIABLE err RESULT_VARIABLE code OUTPUT_QUIET)
if(NOT code STREQUAL "3" OR NOT err MATCHES "^error: the game module ${SCRATCH}/truncated/marrowvale-guest.so is damaged \\(its SHA-256 differs from the one recorded at install\\)\\. Run HarborSetup again to reinstall the game\\.\n$")
  message(FATAL_ERROR "a truncated module ended with ${code}:\n${err}")
endif()
execute_process(COMMAND "${TOOL}" run --game "${SCRATCH}/good" --rom "${ROM}" --module "${SCRATCH}/flipped" --frames 1
                TIMEOUT 30 ERROR_VARIABLE err RESULT_VARIABLE code OUTPUT_QUIET)
if(NOT code STREQUAL "3" OR NOT err MATCHES "^error: the game module ${SCRATCH}/flipped/marrowvale-guest.so is damaged \\(its SHA-256 differs from the one recorded at install\\)\\. Run HarborSetup again to reinstall the game\\.\n$")
  message(FATAL_ERROR "a flipped module ended with ${code}:\n${err}")
endif()
expect("error: the game module ${OTHER_MODULES}/guest_module_abi2/marrowvale-guest.so was built for another version of marrowvale. Run HarborSetup again to reinstall the game."
       run --game "${SCRATCH}/good" --rom "${ROM}" --module "${OTHER_MODULES}/guest_module_abi2" --frames 1)
execute_process(COMMAND "${TOOL}" run --game "${SCRATCH}/good" --rom "${ROM}" --module "${OTHER_MODULES}/guest_module_good"
                        --frames 1
                TIMEOUT 30 ERROR_VARIABLE err RESULT_VARIABLE code OUTPUT_QUIET)
if(NOT code STREQUAL "3" OR NOT err MATCHES "^error: the game module was built from another extraction of the game \\(.*\\)\\. Run HarborSetup again to reinstall the game\\.\n$")
  message(FATAL_ERROR "a module of another extraction ended with ${code}:\n${err}")
endif()

# A broken hint table fails the boot once the machine exists: the run ends as a stop does, exit 1,
# the boot's report on stderr, the run report on stdout and in run.json, no "error:" line.
copy_game("${SCRATCH}/broken-bindings")
file(WRITE "${SCRATCH}/broken-bindings/knowledge/hints/bindings.tsv" "cpu\taddress\tkind\n")
execute_process(COMMAND "${TOOL}" run --game "${SCRATCH}/broken-bindings" --rom "${ROM}" --module "${GAME}" --frames 1
                TIMEOUT 30 OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
set(boot_report "{\n  \"boot_failure\": {\n    \"message\": \"bindings.tsv: needs the columns cpu, address, kind and name\"\n  }\n}")
if(NOT code STREQUAL "1" OR NOT err STREQUAL "${boot_report}\n\n")
  message(FATAL_ERROR "a broken bindings table ended with ${code}:\n${err}")
endif()
set(report_file "${SCRATCH}/broken-bindings/data/local/reports/run.json")
if(NOT EXISTS "${report_file}")
  message(FATAL_ERROR "a broken bindings table wrote no run.json; stdout:\n${out}")
endif()
file(READ "${report_file}" run_json)
string(JSON outcome GET "${out}" outcome)
string(JSON ok GET "${out}" ok)
string(JSON message GET "${out}" stop boot_failure message)
if(NOT run_json STREQUAL out OR NOT outcome STREQUAL "stopped" OR ok OR NOT message MATCHES "^bindings\\.tsv: ")
  message(FATAL_ERROR "the broken bindings table's run report (${outcome}, ok ${ok}):\n${out}\nrun.json:\n${run_json}")
endif()
