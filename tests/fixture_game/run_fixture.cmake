# The installed fixture runs headless: 600 frames, both start-up checks and every
# overlay check passed, thread switches and VBlank interrupts on both CPUs, the
# cartridge's own results block agreeing with the machine, and a second run
# ending in the same state. Run as: cmake -DTOOL=.. -DGAME=.. -DROM=.. -DSCRATCH=.. -P this
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(frames 600)

# check(MESSAGE condition...): the condition's words follow the message.
function(check message)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

function(u32_at file offset var)
  file(READ "${file}" hex OFFSET ${offset} LIMIT 4 HEX)
  string(SUBSTRING "${hex}" 6 2 b3)
  string(SUBSTRING "${hex}" 4 2 b2)
  string(SUBSTRING "${hex}" 2 2 b1)
  string(SUBSTRING "${hex}" 0 2 b0)
  math(EXPR value "0x${b3}${b2}${b1}${b0}")
  set(${var} ${value} PARENT_SCOPE)
endfunction()

foreach(run 1 2)
  execute_process(
    COMMAND "${TOOL}" run --game "${GAME}" --rom "${ROM}" --module "${GAME}" --frames ${frames}
            --ram-out "${SCRATCH}/ram${run}.bin"
    OUTPUT_VARIABLE out${run} ERROR_VARIABLE err${run} RESULT_VARIABLE code)
  check("run ${run} exited with ${code}:\n${err${run}}\n${out${run}}" code EQUAL 0)
endforeach()

set(json "${out1}")
string(JSON ok GET "${json}" ok)
check("the run is not ok:\n${json}" ok)
string(JSON ran GET "${json}" frames)
check("the run ran ${ran} frames" ran EQUAL ${frames})
string(JSON checks LENGTH "${json}" checks)
check("expected 2 start-up and 30 overlay checks, found ${checks}" checks EQUAL 32)
math(EXPR last "${checks} - 1")
foreach(i RANGE ${last})
  string(JSON passed GET "${json}" checks ${i} ok)
  string(JSON what GET "${json}" checks ${i} what)
  check("check failed: ${what}" passed)
endforeach()
foreach(cpu 0 1)
  string(JSON switches GET "${json}" cpus ${cpu} thread_switches)
  string(JSON vblanks GET "${json}" cpus ${cpu} vblank_irqs)
  string(JSON taken${cpu} GET "${json}" cpus ${cpu} irqs_taken)
  check("no thread switch on CPU ${cpu}" switches GREATER 0)
  check("no VBlank interrupt on CPU ${cpu}" vblanks GREATER 0)
endforeach()
string(JSON state1 GET "${out1}" final_state_sha256)
string(JSON state2 GET "${out2}" final_state_sha256)
check("two runs ended in different states: ${state1} and ${state2}" state1 STREQUAL state2)
file(SHA256 "${SCRATCH}/ram1.bin" ram1)
file(SHA256 "${SCRATCH}/ram2.bin" ram2)
check("two runs left different main RAM" ram1 STREQUAL ram2)

# The results block at 0x02153000 (main RAM offset 0x153000): magic, the ARM9 and
# ARM7 main loops' frame counters, their VBlank interrupt counters, overlays loaded.
set(ram "${SCRATCH}/ram1.bin")
u32_at("${ram}" 1388544 magic)
check("the results block has no magic" magic EQUAL 1481004621)
u32_at("${ram}" 1388548 game_frames)
u32_at("${ram}" 1388552 arm7_frames)
u32_at("${ram}" 1388556 game_vblanks)
u32_at("${ram}" 1388560 arm7_vblanks)
u32_at("${ram}" 1388564 overlays)
# The main loops start after the start-up work of the first frames; from then on
# they count every VBlank interrupt the machine delivers.
# The video scene's HBlank interrupts are the ARM9's others; its counter is found by name.
get_filename_component(cartridge_out "${ROM}" DIRECTORY)
file(STRINGS "${cartridge_out}/manifest/symbols.tsv" hblank_symbol REGEX "^arm9\t[0-9a-f]+\t.\tvideo_hblank_irqs$")
string(REGEX REPLACE "^arm9\t([0-9a-f]+)\t.*" "\\1" hblank_address "${hblank_symbol}")
math(EXPR hblank_offset "0x${hblank_address} - 0x02000000")
u32_at("${ram}" ${hblank_offset} hblank_irqs)
math(EXPR game_irqs "${game_vblanks} + ${hblank_irqs}")
check("ARM9: ${game_frames} frames, ${game_vblanks} VBlank and ${hblank_irqs} HBlank IRQs counted, ${taken0} IRQs taken" game_frames EQUAL game_vblanks AND game_irqs EQUAL taken0)
check("ARM7: ${arm7_frames} frames, ${arm7_vblanks} VBlank IRQs counted, ${taken1} IRQs taken" arm7_frames EQUAL arm7_vblanks AND arm7_vblanks EQUAL taken1)
math(EXPR least "${frames} - 2")
check("the ARM9 main loop counted only ${game_frames} of ${frames} frames" game_frames GREATER_EQUAL least)
check("the cartridge loaded ${overlays} overlays" overlays EQUAL 30)
message(STATUS "fixture ran ${frames} frames: ARM9 loop ${game_frames}, ARM7 loop ${arm7_frames}, state ${state1}")
