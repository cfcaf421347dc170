// Translates every function of the fixture cartridge into one source of a game
// module: extracts the ROM, analyses it, builds the function bodies and runs the
// code generator over each. Writes the source and a table of the counts.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <format>
#include <set>

#include "analysis/code_analysis.h"
#include "codegen/emitter.h"
#include "codegen/owned_files.h"
#include "common/file.h"
#include "common/json_writer.h"
#include "common/tsv.h"
#include "install/extract.h"

using namespace mvale;

// Runs the whole chain from ROM to generated source in one process. Extraction fills the work
// folder, the analysis of it becomes a Program, the binding table is attached to that Program, and
// each function record is then translated in turn. Symbols and I/O stubs are gathered in sets
// along the way, so the source can open with one declaration or stub per distinct key, ahead of
// the bodies. Exit status is 2 for a wrong argument count, 1 for an exception and 0 otherwise;
// disagreements and unsupported instructions go into the counts and do not change it.
int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: fixture_translation_writer ROM BINDINGS WORK_FOLDER OUTPUT COUNTS\n");
    return 2;
  }
  try {
    const std::filesystem::path work = argv[3];
    // Deletes the folder with all its contents, so the argument must not name one that holds
    // anything to keep.
    std::filesystem::remove_all(work);
    const InstallPaths paths = install_paths(work, argv[1]);
    JsonWriter summary;
    summary.begin_object();
    extract_rom(paths, summary);
    CodeAnalysis analysis = analyse_code(paths);
    Program program = build_function_bodies(analysis.images, analysis.explored);
    // The shipped binding hints: the fixture's routines sit at the hinted addresses.
    TsvTable bindings = read_tsv(argv[2]);
    const int cpu_column = tsv_column(bindings, "cpu");
    const int address_column = tsv_column(bindings, "address");
    const int kind_column = tsv_column(bindings, "kind");
    for (const auto& row : bindings.rows) {
      // Any text other than "arm7" selects the ARM9 here, and any kind other than "wrap" becomes
      // native below.
      Cpu cpu = row.at(static_cast<size_t>(cpu_column)) == "arm7" ? Cpu::arm7 : Cpu::arm9;
      u32 address = static_cast<u32>(parse_number(row.at(static_cast<size_t>(address_column))));
      bool wrap = row.at(static_cast<size_t>(kind_column)) == "wrap";
      // The bindings must be in place before the translation loop, which hands the program to the
      // generator. A later row for the same CPU and address replaces an earlier one.
      program.bindings[{cpu, address}] = wrap ? BindingKind::wrap : BindingKind::native;
    }
    emit::Stats stats;
    std::string functions;
    std::set<std::string> symbols;
    std::set<IoStubKey> stubs;
    u64 instructions = 0;
    u64 bound = 0;
    for (const FunctionRecord& record : program.functions) {
      TranslatedFunction t = translate_function(program, record, stats);
      functions += t.text;
      symbols.insert(function_symbol(program, record.image, record.address));
      // Callees need declarations too; the set merges a function that is both translated and
      // called.
      symbols.insert(t.callees.begin(), t.callees.end());
      stubs.insert(t.io_stubs.begin(), t.io_stubs.end());
      instructions += t.instructions;
      // Counted from the wording of the generated text, so a change to that wording in the
      // generator changes this count.
      if (t.text.starts_with("u32 bind_") || t.text.find("_translated(Context& c);") != std::string::npos) ++bound;
    }
    std::string text = std::format("// {}\n#include \"cpu/guest.h\"\n\n", kGenerateMarker);
    for (const std::string& symbol : symbols) text += std::format("u32 {}(Context& c);\n", symbol);
    for (const IoStubKey& key : stubs) text += io_stub_definition(key);
    text += "\n" + functions;
    write_text_file(argv[4], text);
    std::string counts = std::format(
        "functions\t{}\ntranslated\t{}\ninstructions\t{}\nemitted\t{}\ndisagreements\t{}\nunsupported\t{}\n"
        "io_stubs\t{}\npolling_loops\t{}\nbound\t{}\n",
        program.functions.size(), stats.functions, instructions, stats.emitted, stats.disagreements,
        stats.unsupported.size(), stubs.size(), stats.polling_loops.size(), bound);
    for (const std::string& example : stats.examples) counts += "example\t" + example + "\n";
    for (const auto& u : stats.unsupported) counts += std::format("unsupported_row\t{:08x}\t{}\n", u.address, u.reason);
    write_text_file(argv[5], counts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fixture_translation_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
