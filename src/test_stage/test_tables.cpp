// The tests stage's last step: the tables source and the sources list for the
// harness, the removal of stale outputs, the set digest and the member "tests".
#include <algorithm>
#include <format>

#include "codegen/owned_files.h"
#include "common/file.h"
#include "common/sha256.h"
#include "common/system_info.h"
#include "test_stage/instruction_test_stage.h"

namespace mvale {
namespace {

int bit(bool value) { return value ? 1 : 0; }

// Builds the C++ source that lists the tests, forms and functions. The rows are positional
// initialisers, so their order must match the members of the harness structs. Doubled braces in
// the format strings produce single ones.
std::string tables_source(const TestStage& stage) {
  std::string text = std::format("// {}\n#include \"cpu/insn_tests.h\"\n\nusing namespace mvale;\n\n", kTestsMarker);
  // The table takes the address of each test function, so they are declared first, outside
  // namespace mvale like the rows that use them.
  for (const InsnTest& t : stage.tests) text += std::format("u32 {}(Context& c);\n", t.name);
  text += "\nstatic const InsnTest kInsns[] = {\n";
  std::vector<const InsnTest*> rows;
  rows.reserve(stage.tests.size());
  for (const InsnTest& t : stage.tests) rows.push_back(&t);
  // Sorts pointers, leaving stage.tests as it is. The sort is stable, so tests of one form keep
  // the order in which they were made.
  std::ranges::stable_sort(rows, {}, [](const InsnTest* t) { return t->form; });
  for (const InsnTest* t : rows) {
    text += std::format("    {{0x{:08x}u, 0x{:08x}u, {}, {}, {}, {}, {}, {}, &{}}},\n", t->address, t->word, t->form,
                        cpu_number(t->cpu), bit(t->thumb), t->overlay, t->size, bit(t->runtime_bound), t->name);
  }
  text += "};\n\nstatic const FormInfo kForms[] = {\n";
  // Written in stage order, because the form number in a kInsns row is a position in this table.
  for (const FormInfo& f : stage.forms) {
    // The source closes the row only where it is named, so the other rows stay as they were.
    const std::string_view source = llvm_source_name(f.llvm_source);
    text += std::format("    {{{}, {}, {}, {}, {}, {}, {}{}}},\n", c_string_literal(f.text), cpu_number(f.cpu),
                        bit(f.thumb), f.reached, f.tests, c_string_literal(f.reason), bit(f.probe),
                        source.empty() ? std::string() : ", " + c_string_literal(source));
  }
  text += "};\n\nstatic const FunctionTest kFunctions[] = {\n";
  for (const FunctionTest& f : stage.functions) {
    text += std::format("    {{0x{:08x}u, {}, {}, {}, {}, {}}},\n", f.address, cpu_number(f.cpu), bit(f.thumb),
                        f.overlay, f.instructions, bit(f.model_differs));
  }
  text += "};\n\nnamespace mvale {\nconst GuestTestTables& guest_test_tables() {\n";
  // The counts come from the same vectors as the rows and therefore match the array lengths.
  text += std::format(
      "    static const GuestTestTables tables = {{kInsns, {}, kForms, {}, kFunctions, {}}};\n    return tables;\n}}\n"
      "}}  // namespace mvale\n",
      stage.tests.size(), stage.forms.size(), stage.functions.size());
  return text;
}

}  // namespace

bool finish_test_stage(TestStage& stage, JsonWriter& out) {
  TestFileRegistry& registry = stage.batch.registry;
  add_test_file(registry, "tables.cpp", tables_source(stage));
  // The list is built from the registry before this file is added to it, and after the test files
  // and tables.cpp have been registered.
  add_test_file(registry, "sources.cmake", owned_sources_list(registry, kTestsMarker, "MVALE_TEST_SOURCES"));
  std::vector<std::string> left_alone;
  // Needs the complete set of names, so it runs after the last file has been added; a current file
  // missing from the registry could not be told from a stale one.
  const u64 removed = clean_stale_outputs(stage.options.directory, registry.names, left_alone);
  const std::string digest = owned_set_digest(registry);

  u64 with_tests = 0;
  u64 without_tests = 0;
  for (const FormInfo& f : stage.forms) {
    if (f.probe) continue;
    // The conditional yields one of the two counters itself, and the increment acts on that one.
    // Probe forms are left out of both.
    ++(f.tests > 0 ? with_tests : without_tests);
  }
  // A run without any tested form fails too. One reached form whose candidates all stop by design,
  // such as a breakpoint, leaves without_tests at 1 and makes this false, while a runtime-bound
  // form has tests and passes.
  const bool ok = with_tests > 0 && without_tests == 0 && stage.probes_skipped == 0 && stage.llvm_disagreements == 0 &&
                  stage.stats.disagreements == 0 && stage.stats.unsupported.empty();

  out.key("tests").begin_object();
  out.key("directory").string(display_path(stage.options.directory));
  out.field("reached_instructions", stage.reached_instructions);
  // The sum is used because stage.forms also holds probe forms.
  out.field("forms_in_reached_code", with_tests + without_tests);
  out.field("forms_with_tests", with_tests);
  out.field("forms_without_tests_count", without_tests);
  out.field("llvm_disagreements", stage.llvm_disagreements);
  out.field("decoder_disagreements", stage.stats.disagreements);
  out.field("probes", stage.probes);
  out.field("probes_skipped", stage.probes_skipped);
  // This and the next value repeat the limits 8 and 12 in make_form_tests and must change together
  // with them.
  out.field("encodings_per_form_limit", u64{8});
  out.field("encodings_per_conditional_form_limit", u64{12});
  out.field("test_functions", static_cast<u64>(stage.tests.size()));
  out.field("files", static_cast<u64>(stage.batch.file_names.size()));
  out.key("by_cpu_and_state").begin_object();
  for (const auto& [key, counts] : stage.by_cpu_and_state) {
    out.key(key).begin_object();
    out.field("forms", counts.forms);
    out.field("forms_with_tests", counts.forms_with_tests);
    out.field("test_functions", counts.test_functions);
    out.field("reached_instructions", counts.reached_instructions);
    out.end_object();
  }
  out.end_object();
  out.key("forms_without_tests").begin_array();
  for (const FormInfo& f : stage.forms) {
    if (f.probe || f.tests > 0) continue;
    out.begin_object();
    out.field("cpu", u64{cpu_number(f.cpu)});
    out.key("state").string(f.thumb ? "thumb" : "arm");
    out.key("form").string(f.text);
    out.field("reached", u64{f.reached});
    out.key("reason").string(f.reason);
    if (const std::string_view source = llvm_source_name(f.llvm_source); !source.empty())
      out.key("llvm_source").string(source);
    out.end_object();
  }
  out.end_array();
  u64 arm9 = 0;
  u64 in_overlays = 0;
  u64 differs = 0;
  for (const FunctionTest& f : stage.functions) {
    // The comparisons add 0 or 1; an overlay number of 0 or more means the function lies in an
    // overlay.
    arm9 += f.cpu == Cpu::arm9;
    in_overlays += f.overlay >= 0;
    differs += f.model_differs;
  }
  out.key("functions").begin_object();
  out.field("analysed", static_cast<u64>(stage.program.functions.size()));
  out.field("fit_for_whole_function_runs", static_cast<u64>(stage.functions.size()));
  out.field("arm9", arm9);
  // Computed as the remainder, so the two CPU counts add up to the number of fit functions.
  out.field("arm7", static_cast<u64>(stage.functions.size()) - arm9);
  out.field("in_overlays", in_overlays);
  out.field("holding_an_instruction_the_model_runs_differently", differs);
  out.key("not_fit_because").begin_object();
  for (const auto& [reason, n] : stage.not_fit) out.field(reason, n);
  out.end_object();
  out.end_object();
  out.key("sha256").string(digest);
  out.key("foreign_files_left_alone").begin_array();
  for (const std::string& path : left_alone) out.string(path);
  out.end_array();
  out.field("total_bytes", registry.bytes);
  out.field("files_written", registry.written);
  out.field("files_unchanged", registry.unchanged);
  out.field("stale_files_removed", removed);
  // Nanoseconds since generate_instruction_tests began, so census, translation and file writing
  // are included; 2,500,000,000 gives 2.5.
  out.key("seconds").number(static_cast<double>(host_now_ns() - stage.start_ns) / 1e9);
  // A false verdict is reported and returned rather than thrown, after the files have been
  // written.
  out.key("ok").boolean(ok);
  // Closes the member "tests"; the object around it stays open for the caller.
  out.end_object();
  return ok;
}

}  // namespace mvale
