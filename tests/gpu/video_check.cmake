# marrowvale-tool video-check and run with the GPU composer: the nine rasteriser checks
# pass at scale 1 held against the reference, and --compare above scale 1 is refused
# wherever polygons are drawn (the 2D cases compare at any scale).
# Run as: cmake -DTOOL=.. -DGAME=.. -P this
cmake_minimum_required(VERSION 3.25)
set(ENV{VK_ICD_FILENAMES} /usr/share/vulkan/icd.d/lvp_icd.x86_64.json)
set(refusal "--compare compares at scale 1 only: above it the 3D image has detail the reference renderer does not draw")

execute_process(COMMAND "${TOOL}" video-check --renderer gpu --compare --cases raster TIMEOUT 300
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
if(NOT code STREQUAL "0" OR NOT out MATCHES "\n9 passed, 0 failed\n$")
  message(FATAL_ERROR "video-check --renderer gpu --compare --cases raster ended with ${code}:\n${out}\n${err}")
endif()
string(REGEX MATCHALL "ok: gpu 3D: " passed "${out}")
list(LENGTH passed count)
if(NOT count EQUAL 9)
  message(FATAL_ERROR "not every rasteriser check passed:\n${out}")
endif()

# expect_refusal(COMMAND_NAME ARGS...): exit code 2, the refusal as the first line of standard error.
function(expect_refusal command)
  execute_process(COMMAND "${TOOL}" ${command} ${ARGN} TIMEOUT 60
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE code)
  if(NOT code STREQUAL "2" OR NOT err MATCHES "^marrowvale-tool ${command}: ${refusal}\n")
    message(FATAL_ERROR "marrowvale-tool ${command} ${ARGN}\nended with ${code}:\n${err}")
  endif()
endfunction()

expect_refusal(video-check --renderer gpu --compare --scale 2 --cases raster)
expect_refusal(video-check --renderer gpu --compare --scale 4)
expect_refusal(video-check --renderer reference --compare --scale 3 --cases all)
expect_refusal(run --game "${GAME}" --render --compare --render-scale 2 --frames 1)
expect_refusal(run --game "${GAME}" --compare --render-scale 4 --frames 1)
