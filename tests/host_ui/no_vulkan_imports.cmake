# Fails when PROGRAM imports a Vulkan function from a shared library: every one must
# come through volk, which opens the loader at run time.
# Run as: cmake -DPROGRAM=.. -P this
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND nm -D --undefined-only "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "[ \t]U vk[A-Za-z0-9_]*" imports "${symbols}")
if(imports)
  message(FATAL_ERROR "${PROGRAM} imports Vulkan functions:${imports}")
endif()
