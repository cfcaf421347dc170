# The code generator's tests: the cases are translated by emitter_case_writer at
# build time, compiled with the module recipe into a game module, and run by
# emitter_tests on real contexts and guest memory.
add_executable(emitter_case_writer emitter_case_writer.cpp emitter_cases.cpp)
target_link_libraries(emitter_case_writer PRIVATE mvale_codegen mvale_cpu_machine_double mvale_warnings)

set(emitter_generated ${CMAKE_CURRENT_BINARY_DIR}/emitter_cases_generated.cpp)
add_custom_command(
  OUTPUT ${emitter_generated}
  COMMAND emitter_case_writer ${emitter_generated}
  DEPENDS emitter_case_writer
  COMMENT "Translating the emitter cases"
  VERBATIM)
mvale_guest_module(emitter_cases_module SOURCES ${emitter_generated})

mvale_test(emitter_tests
  SOURCES emitter_run_test.cpp emitter_text_test.cpp emitter_cases.cpp
  LIBS mvale_codegen mvale_cpu_machine_double mvale_cpu mvale_host GTest::gmock)
add_dependencies(emitter_tests emitter_cases_module)
target_include_directories(emitter_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(emitter_tests PRIVATE
  MVALE_EMITTER_MODULE="${CMAKE_CURRENT_BINARY_DIR}/emitter_cases_module/marrowvale-guest.so")
mvale_export_to_module(emitter_tests)

# Every function of the fixture cartridge, translated and compiled with the module recipe.
add_executable(fixture_translation_writer fixture_translation_writer.cpp)
target_link_libraries(fixture_translation_writer PRIVATE mvale_codegen mvale_install mvale_cpu_machine_double
                                                         mvale_warnings)
set(fixture_generated ${CMAKE_CURRENT_BINARY_DIR}/fixture_translation.cpp)
set(fixture_counts ${CMAKE_CURRENT_BINARY_DIR}/fixture_translation.tsv)
add_custom_command(
  OUTPUT ${fixture_generated} ${fixture_counts}
  COMMAND fixture_translation_writer ${MVALE_CARTRIDGE_OUT}/fixture.nds ${PROJECT_SOURCE_DIR}/knowledge/hints/bindings.tsv
          ${CMAKE_CURRENT_BINARY_DIR}/fixture_work
          ${fixture_generated} ${fixture_counts}
  DEPENDS fixture_translation_writer cartridge ${MVALE_CARTRIDGE_OUT}/fixture.nds
          ${PROJECT_SOURCE_DIR}/knowledge/hints/bindings.tsv
  COMMENT "Translating the fixture cartridge"
  VERBATIM)
mvale_guest_module(fixture_translation_module SOURCES ${fixture_generated})
add_custom_target(fixture_translation_counts DEPENDS ${fixture_counts})
add_dependencies(emitter_tests fixture_translation_module fixture_translation_counts)
target_compile_definitions(emitter_tests PRIVATE MVALE_FIXTURE_COUNTS="${fixture_counts}"
  MVALE_FIXTURE_MODULE="${CMAKE_CURRENT_BINARY_DIR}/fixture_translation_module/marrowvale-guest.so")
