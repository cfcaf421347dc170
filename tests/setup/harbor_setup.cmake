# HarborSetup installs the fixture with a relative --to into the caller's working
# folder and leaves no temporary folder; a copy with its end cut off, and payloads
# with members outside the temporary folder, are refused with exit code 3.
# Run as: cmake -DHARBOR_SETUP=.. -DBARE=.. -DPACK=.. -DROMS=.. -DSCRATCH=.. -P this
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/install_common.cmake)
file(REMOVE_RECURSE "${SCRATCH}")
set(tmp "${SCRATCH}/tmp")
set(work "${SCRATCH}/work")
file(MAKE_DIRECTORY "${tmp}" "${work}")
# No display: no splash, and no box waits for a player.
set(env ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY "XDG_RUNTIME_DIR=${tmp}" "TMPDIR=${tmp}")

function(expect_tmp_empty what)
  file(GLOB left LIST_DIRECTORIES true "${tmp}/*")
  check("${what}: left ${left}" NOT left)
endfunction()

execute_process(COMMAND ${env} "${HARBOR_SETUP}" --rom "${ROMS}/fixture.nds" --to "games/Good Fellows"
                WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
check("HarborSetup exited with ${code}:\n${err}" code EQUAL 0)
check("no final line:\n${err}" err MATCHES "\ninstalled in ${work}/games/Good Fellows \\([0-9]+ s\\)\n$")
foreach(file marrowvale marrowvale-guest.so knowledge/recompile_summary.json "Marrowvale - Good Fellows/fixture.nds")
  check("the game folder has no ${file}" EXISTS "${work}/games/Good Fellows/${file}")
endforeach()
# Whoever may read the game folder may run the game (Setup's own copy is its owner's alone).
foreach(file marrowvale marrowvale-guest.so)
  execute_process(COMMAND stat -c %a "${work}/games/Good Fellows/${file}" OUTPUT_VARIABLE mode
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  check("${file} is installed with mode ${mode}" mode STREQUAL "755")
endforeach()
expect_tmp_empty("the install")

# The padded and the full dumps install the same game.
file(SHA256 "${work}/games/Good Fellows/marrowvale-guest.so" trimmed_module)
foreach(dump padded full)
  execute_process(COMMAND ${env} "${HARBOR_SETUP}" --rom "${ROMS}/fixture_${dump}.nds" --to "${work}/games/${dump}"
                  OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE code)
  check("the ${dump} dump: HarborSetup exited with ${code}:\n${err}" code EQUAL 0)
  check("the ${dump} dump has no ROM copy" EXISTS "${work}/games/${dump}/Marrowvale - Good Fellows/fixture_${dump}.nds")
  file(SHA256 "${work}/games/${dump}/marrowvale-guest.so" module)
  check("the ${dump} dump built another module" module STREQUAL trimmed_module)
  expect_tmp_empty("the ${dump} dump")
endforeach()

# Exit codes of the install mode pass through.
execute_process(COMMAND ${env} "${HARBOR_SETUP}" --ROM x WORKING_DIRECTORY "${work}"
                ERROR_VARIABLE err RESULT_VARIABLE code)
check("bad options: ${code}\n${err}" code EQUAL 2 AND err MATCHES "--install takes --rom FILE and --to FOLDER, not --ROM")
expect_tmp_empty("bad options")

# A copy with its end cut off.
file(COPY_FILE "${HARBOR_SETUP}" "${SCRATCH}/cut")
execute_process(COMMAND truncate -s -1000 "${SCRATCH}/cut" RESULT_VARIABLE cut_code)
check("truncate failed" cut_code EQUAL 0)
execute_process(COMMAND ${env} "${SCRATCH}/cut" --rom "${ROMS}/fixture.nds" --to "${work}/cut-game"
                ERROR_VARIABLE err RESULT_VARIABLE code)
check("the cut copy: ${code}\n${err}" code EQUAL 3 AND err MATCHES "This copy of HarborSetup is incomplete\\. Download it again\\.")
check("the cut copy installed" NOT EXISTS "${work}/cut-game")
expect_tmp_empty("the cut copy")

# Payloads that would write outside the temporary folder.
file(WRITE "${SCRATCH}/member" "x")
foreach(name "../x" "a\\..\\x" "/abs" "a/./x" "c:x" "a//x")
  string(MAKE_C_IDENTIFIER "${name}" id)
  execute_process(COMMAND "${PACK}" "${SCRATCH}/evil-${id}" "${BARE}" "marrowvale=${SCRATCH}/member" "${name}=${SCRATCH}/member"
                  RESULT_VARIABLE pack_code ERROR_VARIABLE pack_err)
  check("packing ${name}: ${pack_err}" pack_code EQUAL 0)
  execute_process(COMMAND ${env} "${SCRATCH}/evil-${id}" ERROR_VARIABLE err RESULT_VARIABLE code)
  # One line, one prefix: what was refused, naming the member, then the advice.
  string(REPLACE "/" "\\" shown "${name}")  # a cabinet's members use backslashes
  string(FIND "${err}" "${shown}" named)
  check("the payload with ${name}: ${code}\n${err}" code EQUAL 3 AND named GREATER 0 AND
        err MATCHES "^HarborSetup: Setup could not unpack its files \\([^\n]+\\)\\. Check the free space in your temporary folder \\(it needs about 1 GB\\)\\.\n$")
  check("the payload with ${name} wrote outside" NOT EXISTS "${tmp}/x" AND NOT EXISTS "${SCRATCH}/x" AND NOT EXISTS "/abs")
  expect_tmp_empty("the payload with ${name}")
endforeach()
