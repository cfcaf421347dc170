# Installs the fixture's trimmed dump with `marrowvale --install` from Setup's own
# files, checks the game folder and runs it 600 frames headless; a second install
# to the same folder is refused. Run as: cmake -DSETUP=.. -DTOOL=.. -DROMS=.. -DSCRATCH=.. -P this
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/install_common.cmake)
file(REMOVE_RECURSE "${SCRATCH}")
set(games "${SCRATCH}/games")
set(game "${games}/Good Fellows")

install_game("${SETUP}" "${ROMS}/fixture.nds" "${game}" code err)
check("the install exited with ${code}:\n${err}" code EQUAL 0)
# The installer speaks alone: a line for each of the six steps as it starts, in
# order (the quick ones too), then the final line; the stages' own progress lines
# are not among them.
set(names "Checking your game" "Copying your game" "Unpacking it" "Translating the game" "Compiling the game" "Finishing")
set(expected "")
set(number 0)
foreach(name IN LISTS names)
  math(EXPR number "${number} + 1")
  string(APPEND expected "\\[${number}/6\\] ${name} \\([0-9]+ s\\)\n")
endforeach()
check("the console did not say each step and the end alone:\n${err}"
      err MATCHES "^${expected}installed in ${games}/Good Fellows \\([0-9]+ s\\)\n$")

foreach(file marrowvale marrowvale-guest.so knowledge/recompile_summary.json knowledge/hints/bindings.tsv
             "Marrowvale - Good Fellows/fixture.nds" data/local/rom)
  check("the game folder has no ${file}" EXISTS "${game}/${file}")
endforeach()
# The notices of what the program links, as Setup carries them.
file(GLOB notices RELATIVE "${SETUP}/licenses" "${SETUP}/licenses/*.txt")
check("Setup's files carry no notices" notices)
foreach(notice IN LISTS notices)
  check("the game folder has no licenses/${notice}" EXISTS "${game}/licenses/${notice}")
endforeach()
check("the generated sources were left" NOT EXISTS "${game}/data/local/generated")
file(GLOB_RECURSE leftovers "${game}/*.o" "${game}/*.log" "${game}/*.rsp" "${game}/*.cpp")
check("compiler output was left: ${leftovers}" NOT leftovers)
expect_no_work_folder("${games}")
file(SHA256 "${SETUP}/knowledge/recompile_summary.json" expected_summary)
file(SHA256 "${game}/knowledge/recompile_summary.json" produced_summary)
check("the installed summary differs from the expected one" expected_summary STREQUAL produced_summary)
# The module's SHA-256 as installed, which the loader compares before it loads the module.
file(SHA256 "${game}/marrowvale-guest.so" module_digest)
file(READ "${game}/knowledge/module.sha256" recorded_digest)
check("the recorded digest ${recorded_digest} is not the module's ${module_digest}" recorded_digest STREQUAL "${module_digest}\n")

# The installed game needs nothing beyond --game.
execute_process(COMMAND "${TOOL}" run --game "${game}" --frames 600 --reference
                OUTPUT_VARIABLE out ERROR_VARIABLE run_err RESULT_VARIABLE run_code)
check("the installed game exited with ${run_code}:\n${run_err}" run_code EQUAL 0)
string(JSON ok GET "${out}" ok)
string(JSON frames GET "${out}" progress frames)
check("the installed game's run: ok ${ok}, ${frames} frames" ok AND frames EQUAL 600)

# A second install to the same folder is refused and changes nothing.
file(SHA256 "${game}/marrowvale-guest.so" module_before)
install_game("${SETUP}" "${ROMS}/fixture.nds" "${game}" code err)
check("the second install exited with ${code}:\n${err}" code EQUAL 1)
check("the second install said:\n${err}"
      err MATCHES "install failed: ${games}/Good Fellows already exists. Choose another place: Setup leaves existing files alone.\n$")
file(SHA256 "${game}/marrowvale-guest.so" module_after)
check("the second install changed the game" module_before STREQUAL module_after)
expect_no_work_folder("${games}")
