# The fixture's diagnostics scenarios (tests/cartridge/common/diagnostics.h) through the tool:
# an unmodelled register stops the run with its report on stdout, in run.json and on stderr, or
# is surveyed run-long; a spin ends in the hang report naming the spinning function; the profile
# finds the checksum kernel and names the program's own functions, or says it cannot.
# Run as: cmake -DTOOL=.. -DGAME=.. -DROM=.. -DMANIFEST=.. -DSCRIPTS=.. -DSTRIP=.. -DSCRATCH=.. -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

include(${CMAKE_CURRENT_LIST_DIR}/fixture_results.cmake)

# scenario(NAME RUN TOOL ARGS...): a scripted run of the scenario; out, err, code and seconds.
function(scenario name run tool)
  string(TIMESTAMP start "%s")
  execute_process(
    COMMAND "${tool}" run --game "${GAME}" --rom "${ROM}" --module "${GAME}"
            --script "${SCRIPTS}/diagnostics_${name}.txt" --ram-out "${SCRATCH}/ram_${run}.bin" ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code TIMEOUT 60)
  string(TIMESTAMP end "%s")
  math(EXPR seconds "${end} - ${start}")
  set(out_${run} "${out}" PARENT_SCOPE)
  set(err_${run} "${err}" PARENT_SCOPE)
  set(code_${run} "${code}" PARENT_SCOPE)
  set(seconds_${run} "${seconds}" PARENT_SCOPE)
endfunction()

function(symbol name var)
  file(STRINGS "${MANIFEST}/symbols.tsv" row REGEX "^arm9\t[0-9a-f]+\t.\t${name}$")
  string(REGEX REPLACE "^arm9\t([0-9a-f]+)\t.*" "\\1" address "${row}")
  set(${var} ${address} PARENT_SCOPE)
endfunction()

# An unmodelled register stops the run at its first read, even in a profiled run.
scenario(unmodelled stop "${TOOL}" --frames 120 --profile)
check("the unmodelled register's run exited with ${code_stop}:\n${err_stop}" code_stop EQUAL 1)
file(READ "${GAME}/data/local/reports/run.json" run_json)
check("run.json is not what stdout carried:\n${run_json}\n${out_stop}" run_json STREQUAL out_stop)
string(JSON outcome GET "${out_stop}" outcome)
string(JSON reason GET "${out_stop}" stop guest_stop reason)
string(JSON address GET "${out_stop}" stop guest_stop address)
check("the stop is ${outcome}, ${reason} at ${address}" outcome STREQUAL "stopped" AND reason STREQUAL "unimplemented_io"
      AND address STREQUAL "0x04000128")
string(JSON profile ERROR_VARIABLE no_profile GET "${out_stop}" profile)
check("a stopped run's report has a profile" no_profile)
check("the report does not end in \"ok\": false" out_stop MATCHES "\n  \"ok\": false\n}\n$")
# "stop" holds the stop report as guest_stop printed it on stderr, byte for byte.
string(FIND "${out_stop}" "\n  \"stop\": " stop_at)
string(FIND "${out_stop}" ",\n  \"progress\": " progress_at)
math(EXPR stop_at "${stop_at} + 11")
math(EXPR stop_length "${progress_at} - ${stop_at}")
string(SUBSTRING "${out_stop}" ${stop_at} ${stop_length} stop_text)
string(FIND "${err_stop}" "\n{\n  \"guest_stop\"" report_at)
math(EXPR report_at "${report_at} + 1")
string(SUBSTRING "${err_stop}" ${report_at} -1 stderr_report)
check("the \"stop\" member differs from the stderr report:\n${stop_text}\n---\n${stderr_report}"
      "${stop_text}\n" STREQUAL "${stderr_report}")

# Surveyed, the run goes on: one frontier entry per CPU and width, each hit once a frame the CPU read it.
scenario(unmodelled survey "${TOOL}" --frames 60 --survey)
check("the survey exited with ${code_survey}:\n${err_survey}" code_survey EQUAL 1)
string(JSON ok GET "${out_survey}" ok)
string(JSON frames GET "${out_survey}" progress frames)
string(JSON survey GET "${out_survey}" survey)
check("the survey: ok ${ok}, ${frames} frames, survey ${survey}" NOT ok AND frames EQUAL 60 AND survey)
string(JSON entries LENGTH "${out_survey}" frontier)
check("the frontier has ${entries} entries" entries EQUAL 4)
set(forms)
foreach(i RANGE 3)
  string(JSON cpu GET "${out_survey}" frontier ${i} cpu)
  string(JSON width GET "${out_survey}" frontier ${i} width)
  string(JSON access GET "${out_survey}" frontier ${i} access)
  string(JSON hits GET "${out_survey}" frontier ${i} hits)
  string(JSON device GET "${out_survey}" frontier ${i} device)
  if(cpu STREQUAL "arm9")
    result_word("${SCRATCH}/ram_survey.bin" diagnostics serial_frames 0 read_frames)
  else()
    result_word("${SCRATCH}/ram_survey.bin" diagnostics serial_frames 1 read_frames)
  endif()
  check("frontier ${i}: ${cpu} ${width} ${access} ${device}, ${hits} hits in ${read_frames} frames"
        access STREQUAL "read" AND device STREQUAL "serial" AND hits EQUAL read_frames AND read_frames GREATER 0)
  list(APPEND forms "${cpu}/${width}")
endforeach()
# The census: the register is known on both CPUs, each reached by its two load sites, and unmodelled.
string(JSON serial GET "${out_survey}" hardware serial)
string(JSON registers GET "${serial}" census_registers)
string(JSON implemented GET "${serial}" implemented)
string(JSON sites GET "${serial}" unimplemented_access_sites)
check("the serial group: ${serial}" registers EQUAL 2 AND implemented EQUAL 0 AND sites EQUAL 4)
list(SORT forms)
list(JOIN forms " " forms)
check("the frontier's forms are ${forms}" "${forms}" STREQUAL "arm7/2 arm7/4 arm9/2 arm9/4")

# A spin that never waits: the hang report within the watchdog's time, naming the spinning function.
scenario(spin hang "${TOOL}" --frames 600 --watchdog 2000)
check("the spin exited with ${code_hang}:\n${err_hang}" code_hang EQUAL 1)
check("the hang took ${seconds_hang} s" seconds_hang LESS_EQUAL 10)
string(JSON outcome GET "${out_hang}" outcome)
string(JSON waited GET "${out_hang}" stop hang no_progress_ms)
string(JSON cpus LENGTH "${out_hang}" stop hang cpus)
string(JSON innermost GET "${out_hang}" stop hang host_stack_guest_functions 0)
symbol(diagnostics_spin spin)
check("the hang: ${outcome}, ${waited} ms, ${cpus} CPU records, innermost ${innermost} (the spin at 0x${spin})"
      outcome STREQUAL "hang" AND waited EQUAL 2000 AND cpus EQUAL 2 AND innermost MATCHES "^arm9 0x${spin} \\+0x[0-9a-f]+$")
check("the hang report is not on stderr:\n${err_hang}" err_hang MATCHES "\n{\n  \"hang\": {\n    \"message\": ")

# The kernel every frame, profiled: the kernel leads the guest functions; the tool's own are named.
scenario(kernel profile "${TOOL}" --frames 120 --profile)
check("the profiled kernel run exited with ${code_profile}:\n${err_profile}" code_profile EQUAL 0)
result_word("${SCRATCH}/ram_profile.bin" diagnostics kernel_frames 0 kernel_frames)
check("the kernel ran in ${kernel_frames} frames" kernel_frames GREATER 100)
symbol(kernel_checksum_arm kernel)
string(JSON first GET "${out_profile}" profile samples top_guest_functions 0 function)
check("the busiest guest function is ${first}, not the kernel at 0x${kernel}" first STREQUAL "0x${kernel}")
string(JSON runtime LENGTH "${out_profile}" profile samples top_runtime_functions)
check("no runtime function was sampled" runtime GREATER 0)
math(EXPR last "${runtime} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${out_profile}" profile samples top_runtime_functions ${i} function)
  check("runtime function ${i} is not named" NOT name STREQUAL "(no link map)")
endforeach()
# A copy of the tool without its symbol table cannot name them.
file(COPY "${TOOL}" DESTINATION "${SCRATCH}/stripped")
get_filename_component(tool_name "${TOOL}" NAME)
execute_process(COMMAND "${STRIP}" --strip-all "${SCRATCH}/stripped/${tool_name}" RESULT_VARIABLE code)
check("${STRIP} failed" code EQUAL 0)
scenario(kernel stripped "${SCRATCH}/stripped/${tool_name}" --frames 60 --profile)
check("the stripped tool's run exited with ${code_stripped}:\n${err_stripped}" code_stripped EQUAL 0)
string(JSON runtime LENGTH "${out_stripped}" profile samples top_runtime_functions)
math(EXPR last "${runtime} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${out_stripped}" profile samples top_runtime_functions ${i} function)
  check("runtime function ${i} of the stripped tool is named ${name}" name STREQUAL "(no link map)")
endforeach()
