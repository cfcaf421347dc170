# The fixture's peripheral exercises under an input script: two scripted runs with the RTC from
# a fixed date and a touch trace give the results block the exercises promise, and the same main
# RAM, device counters and trace file both times; a bad script ends the run before it starts.
# Run as: cmake -DTOOL=.. -DGAME=.. -DROM=.. -DMANIFEST=.. -DSCRIPT=.. -DSCRATCH=.. -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

include(${CMAKE_CURRENT_LIST_DIR}/fixture_results.cmake)

foreach(run 1 2)
  execute_process(
    COMMAND "${TOOL}" run --game "${GAME}" --rom "${ROM}" --module "${GAME}" --script "${SCRIPT}"
            --rtc 2026-03-14T15:09:26 --frames 240 --touch-trace "${SCRATCH}/trace${run}.tsv"
            --ram-out "${SCRATCH}/ram${run}.bin"
    OUTPUT_VARIABLE out${run} ERROR_VARIABLE err RESULT_VARIABLE code)
  check("scripted run ${run} exited with ${code}:\n${err}\n${out${run}}" code EQUAL 0)
endforeach()

# Both runs alike: main RAM, the device and microphone counters, the script, the CPUs, the trace.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SCRATCH}/ram1.bin" "${SCRATCH}/ram2.bin"
                RESULT_VARIABLE differs)
check("the two scripted runs left different main RAM" differs EQUAL 0)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SCRATCH}/trace1.tsv" "${SCRATCH}/trace2.tsv"
                RESULT_VARIABLE differs)
check("the two scripted runs wrote different touch traces" differs EQUAL 0)
foreach(member devices microphone script cpus)
  string(JSON a GET "${out1}" ${member})
  string(JSON b GET "${out2}" ${member})
  check("the runs' \"${member}\" differ:\n${a}\n${b}" "${a}" STREQUAL "${b}")
endforeach()
string(JSON applied GET "${out1}" script events_applied)
string(JSON reached GET "${out1}" script marks 0 reached)
check("the script applied ${applied} states, its mark reached: ${reached}" applied EQUAL 6 AND reached)
string(JSON rtc_commands GET "${out1}" devices rtc_commands)
string(JSON baseband GET "${out1}" devices wifi_baseband_transfers)
string(JSON rf GET "${out1}" devices wifi_rf_transfers)
check("rtc commands ${rtc_commands}, baseband ${baseband}, RF ${rf}" rtc_commands GREATER 100 AND baseband EQUAL 2
      AND rf EQUAL 1)
string(JSON aux GET "${out1}" microphone aux_conversions)
check("microphone conversions: ${aux}" aux GREATER 2)  # the sound exercise's own are counted in its test

# The results block by name (manifest/results.tsv).
set(ram "${SCRATCH}/ram1.bin")
function(words name var)
  foreach(row IN LISTS result_rows)
    if(row MATCHES "^peripherals\t${name}\t([0-9a-f]+)\t([0-9]+)$")
      math(EXPR offset "0x${CMAKE_MATCH_1} - 0x02000000")
      math(EXPR length "4 * ${CMAKE_MATCH_2}")
      file(READ "${ram}" hex OFFSET ${offset} LIMIT ${length} HEX)
      set(values)
      string(LENGTH "${hex}" n)
      math(EXPR last "${n} / 8 - 1")
      foreach(i RANGE ${last})
        math(EXPR at "8 * ${i}")
        string(SUBSTRING "${hex}" ${at} 8 w)
        string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" w "${w}")
        math(EXPR v "0x${w}" OUTPUT_FORMAT HEXADECIMAL)
        list(APPEND values ${v})
      endforeach()
      list(JOIN values " " joined)
      set(${var} "${joined}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "results.tsv has no peripherals field ${name}")
endfunction()
function(expect name expected)
  words(${name} actual)
  check("${name}: ${actual}, not ${expected}" "${actual}" STREQUAL "${expected}")
endfunction()

expect(arm7_done "0x1")
expect(rtc_12h "0x26 0x3 0x14 0x6 0x43 0x9 0x26")
expect(rtc_24h "0x26 0x3 0x14 0x6 0x55 0x9 0x26")
expect(rtc_new_day "0x31 0x1 0x1 0x3 0x0 0x0 0x0")
expect(fw_header "0x7fc0")
expect(fw_counters "0x0 0x1")
expect(fw_newer "0x3ff00")
expect(fw_crc_ok "0x1")
expect(fw_nickname_length "0x6")
expect(fw_nickname "0x50 0x6c 0x61 0x79 0x65 0x72 0x0 0x0 0x0 0x0")  # "Player"
expect(fw_equal_ram "0x1")
expect(tsc_down_frames "0x4")
expect(tsc_x "0x640")   # 1600
expect(tsc_y "0x320")   # 800
expect(tsc_z1 "0x200")
expect(tsc_z2 "0x400")
expect(tsc_pixel "0x64 0x32")  # (100, 50)
expect(tsc_up "0x0 0xfff")
expect(tsc_temperatures "0x6ac 0x73a")  # TP1 - TP0 = 142: about 24 degrees Celsius
expect(tsc_aux "0x800 0x800")
expect(pm_register0 "0xd")
expect(pm_register2 "0x1")
expect(lid_frames "0x5")
expect(lid_irqs "0x1")
expect(x_frames "0x2")
expect(and_irqs "0x1")
expect(wifi_id "0x1440")
expect(wifi_random "0x54c 0x298 0x530")
expect(wifi_baseband "0x5a")
expect(wifi_us_frame "0x414b")  # 16,715 us
expect(wifi_mirrors_ok "0x1")
expect(a_frames "0x5")
expect(or_irqs "0x1")
words(tsc_extkeyin ext)
math(EXPR pen_bit "${ext} & 0x40")
check("EXTKEYIN with the pen down: ${ext}" pen_bit EQUAL 0)

# The input log: each change of the buttons, the lid or the touch pixel once, in order, at the
# frame it reached the ARM9 by its VBlank count (one behind the script's; EXTKEYIN comes through
# the ARM7 a frame later): {frame, KEYINPUT | EXTKEYIN << 16, x | y << 16}.
result_word("${ram}" input count 0 logged)
set(log)
math(EXPR last "3 * ${logged} - 1")
foreach(i RANGE ${last})
  result_word("${ram}" input entries ${i} w)
  math(EXPR w "${w}" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND log ${w})
endforeach()
list(JOIN log " " log)
set(expected_log
    "0x1 0x7f03ff 0x0"  # the first frame: nothing held, the lid open, the pen up
    "0x9 0x7f00fe 0x0"  # A, L and R
    "0xa 0x7e00fe 0x0"  # X
    "0xc 0x7f00fe 0x0"
    "0xe 0x7f00ff 0x0"  # A lets go after five frames
    "0x1e 0xbf00ff 0x320064"  # the pen down at (100, 50), the lid closed
    "0x22 0xff00ff 0x320064"  # the pen up (its pixel stays)
    "0x23 0x7f00ff 0x320064")  # the lid open
list(JOIN expected_log " " expected_log)
check("the input log holds ${log}, not ${expected_log}" "${log}" STREQUAL "${expected_log}")

# Every X conversion of 1600 in the trace lies in the tap's frames 30 to 33.
file(STRINGS "${SCRATCH}/trace1.tsv" trace)
set(count 0)
foreach(line IN LISTS trace)
  if(line MATCHES "^([0-9]+)\t[0-9.]+\tconversion\t5\t1600\t")
    set(time ${CMAKE_MATCH_1})
    check("an X conversion of 1600 at cycle ${time}" time GREATER_EQUAL 16245510 AND time LESS 18486270)
    math(EXPR count "${count} + 1")
  endif()
endforeach()
check("the trace holds ${count} X conversions of 1600" count EQUAL 4)

# A bad script ends the run at once, with its line, before anything runs.
file(WRITE "${SCRATCH}/bad.txt" "mvale-input-script 1\ntap 300 1\n")
execute_process(
  COMMAND "${TOOL}" run --game "${GAME}" --rom "${ROM}" --module "${GAME}" --script "${SCRATCH}/bad.txt" --frames 5
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
check("a bad script gave ${code}: ${err}" code EQUAL 3 AND err MATCHES "error: .*bad.txt:2: X '300' is not a number from 0 to 255")
