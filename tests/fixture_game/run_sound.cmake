# The fixture's sound exercise: a run's WAV peaks at the 1 kHz tone and its sound log replays
# without a difference; without a microphone source every conversion is the silent 2048; with a
# blow and a clip (the blow's own microphone trace played back) two runs give the same WAV, log,
# trace and results block byte for byte, and the conversions spread around 2048.
# A copy of the log with one read address changed names that read.
# Run as: cmake -DTOOL=.. -DGAME=.. -DROM=.. -DMANIFEST=.. -DCHANGE_READ=.. -DSCRIPT=.. -DSCRATCH=.. -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

include(${CMAKE_CURRENT_LIST_DIR}/fixture_results.cmake)

function(run name)
  execute_process(
    COMMAND "${TOOL}" run --game "${GAME}" --rom "${ROM}" --module "${GAME}" --frames 100
            --ram-out "${SCRATCH}/${name}.ram" --sound-log "${SCRATCH}/${name}.nslg"
            --audio-wav "${SCRATCH}/${name}.wav" --mic-trace "${SCRATCH}/${name}-mic.wav" ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  check("run ${name} exited with ${code}:\n${err}\n${out}" code EQUAL 0)
  set(out_${name} "${out}" PARENT_SCOPE)
endfunction()


# Without a source: the tone, the replay, silent conversions counted as the run counts them.
run(quiet)
string(JSON hz GET "${out_quiet}" audio analysis dominant_frequencies_hz_at_the_loudest_moment peaks 0 hz)
check("the loudest moment peaks at ${hz} Hz" hz GREATER 996 AND hz LESS 1004)
execute_process(COMMAND "${TOOL}" sound-replay "${SCRATCH}/quiet.nslg" OUTPUT_VARIABLE replay RESULT_VARIABLE code)
string(JSON differing GET "${replay}" differing_frames)
string(JSON mismatches GET "${replay}" mismatches)
string(JSON steps GET "${replay}" steps)
check("sound-replay: ${replay}" code EQUAL 0 AND differing EQUAL 0 AND mismatches EQUAL 0 AND steps GREATER 50000)
execute_process(COMMAND "${CHANGE_READ}" "${SCRATCH}/quiet.nslg" "${SCRATCH}/changed.nslg" RESULT_VARIABLE code)
check("change-sound-log-read exited with ${code}" code EQUAL 0)
execute_process(COMMAND "${TOOL}" sound-replay "${SCRATCH}/changed.nslg" OUTPUT_VARIABLE replay RESULT_VARIABLE code)
string(JSON first GET "${replay}" first_message)
check("sound-replay of the changed log: ${replay}" NOT code EQUAL 0 AND first MATCHES
      "^step [0-9]+: the mixer read 0x[0-9a-f]+, the recorded run read 0x[0-9a-f]+$")
result_word("${SCRATCH}/quiet.ram" sound done 0 done)
result_word("${SCRATCH}/quiet.ram" sound mic_conversions 0 conversions)
result_word("${SCRATCH}/quiet.ram" sound mic_min 0 low)
result_word("${SCRATCH}/quiet.ram" sound mic_max 0 high)
result_word("${SCRATCH}/quiet.ram" sound capture0_nonzero 0 capture0)
result_word("${SCRATCH}/quiet.ram" sound capture1_nonzero 0 capture1)
result_word("${SCRATCH}/quiet.ram" sound capture1_cnt 0 capture1_cnt)
result_word("${SCRATCH}/quiet.ram" sound oneshot_cnt 0 oneshot_cnt)
check("the exercise ended (${done}); captured words ${capture0} and ${capture1}" done EQUAL 1 AND capture0 GREATER 100
      AND capture1 GREATER 100)
check("SNDCAP1CNT after its one-shot: ${capture1_cnt}; SOUND3CNT after its end: ${oneshot_cnt}" capture1_cnt EQUAL 14
      AND oneshot_cnt LESS 2147483648)
check("without a source the conversions lie in ${low}..${high}" low EQUAL 2048 AND high EQUAL 2048)
string(JSON aux GET "${out_quiet}" microphone aux_conversions)
math(EXPR expected "${conversions} + 2")  # and the peripheral exercise's two
check("the run converted ${aux} times, the cartridge counted ${conversions} and two more" aux EQUAL expected)

# A blow, then the blow's trace played back as a clip: two runs alike byte for byte.
run(blow --script "${SCRIPT}")
file(READ "${SCRIPT}" text)
string(REPLACE "mark blown" "at 40\nclip ${SCRATCH}/blow-mic.wav 2\nmark blown" text "${text}")
file(WRITE "${SCRATCH}/clip.txt" "${text}")
run(clip1 --script "${SCRATCH}/clip.txt")
run(clip2 --script "${SCRATCH}/clip.txt")
foreach(file .wav .nslg -mic.wav .ram)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SCRATCH}/clip1${file}" "${SCRATCH}/clip2${file}"
                  RESULT_VARIABLE differs)
  check("the two scripted runs wrote different ${file} files" differs EQUAL 0)
endforeach()
result_word("${SCRATCH}/clip1.ram" sound mic_min 0 low)
result_word("${SCRATCH}/clip1.ram" sound mic_max 0 high)
check("with a blow and a clip the conversions lie in ${low}..${high}" low LESS 2048 AND high GREATER 2048)
