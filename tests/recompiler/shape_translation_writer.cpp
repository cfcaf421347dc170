// Translates whole shape programs (tests/recompiler/shapes) into one source of a game
// module, each program's functions in a namespace of its own, with a table that names
// each program's `start`.
#include <cstdio>
#include <exception>
#include <format>
#include <set>

#include "codegen/emitter.h"
#include "codegen/owned_files.h"
#include "common/file.h"
#include "shape_program.h"

using namespace mvale;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: shape_translation_writer OUTPUT SHAPES_FOLDER NAME...\n");
    return 2;
  }
  try {
    // Shared by all programs, since the stubs are defined once at the top of the output, outside
    // the namespaces.
    std::set<IoStubKey> stubs;
    std::string programs;
    std::string table;
    for (int k = 3; k < argc; ++k) {
      const std::string name = argv[k];
      const auto shape = test::load_shape_program(argv[2], name);
      const Program& program = shape->program;
      emit::Stats stats;
      std::set<std::string> symbols;
      std::string functions;
      for (const FunctionRecord& record : program.functions) {
        TranslatedFunction t = translate_function(program, record, stats);
        functions += t.text;
        symbols.insert(function_symbol(program, record.image, record.address));
        // Callees are declared along with the program's own functions, so a body can call one
        // defined later in the text; the set keeps one declaration for each symbol.
        symbols.insert(t.callees.begin(), t.callees.end());
        stubs.insert(t.io_stubs.begin(), t.io_stubs.end());
      }
      // Programs loaded at the same base can yield equal symbols, which the namespace keeps apart.
      // The name must therefore be a valid C++ identifier.
      programs += std::format("namespace {} {{\n", name);
      for (const std::string& symbol : symbols) programs += std::format("u32 {}(Context& c);\n", symbol);
      programs += functions + "}\n\n";
      // Bit 0 is cleared because it marks Thumb and is no part of the address: 0x02000101 becomes
      // 0x02000100.
      table += std::format("    {{\"{}\", {}::{}}},\n", name, name, function_symbol(program, 0, shape->start & ~1u));
    }
    std::string text = std::format("// {}\n#include \"cpu/guest.h\"\n\n", kGenerateMarker);
    for (const IoStubKey& key : stubs) text += io_stub_definition(key);
    text += "\n" + programs;
    text += "struct ShapeRun { const char* name; GuestFn start; };\n";
    text += "extern \"C\" __attribute__((visibility(\"default\"))) const ShapeRun shape_runs[] = {\n";
    // The null row ends the table for a reader that has no count.
    text += table + "    {nullptr, nullptr},\n};\n";
    // Written only after every program is translated, so a failed translation leaves an existing
    // output as it was.
    write_text_file(argv[1], text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shape_translation_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
