// Translates the emitter cases into one source of a game module, with the I/O
// stubs they use and a table that names each case's function.
#include <cstdio>
#include <exception>
#include <format>
#include <set>

#include "codegen/emitter.h"
#include "codegen/owned_files.h"
#include "common/file.h"
#include "emitter_cases.h"

using namespace mvale;
using namespace mvale::emitter_cases;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: emitter_case_writer OUTPUT\n");
    return 2;
  }
  try {
    // The program points into the images and instructions that this object owns, so it must
    // outlive the translation.
    auto built = build_case_program();
    const Program& program = built->program;
    emit::Stats stats;
    std::string functions;
    // Sets write each declaration and stub once, in a fixed order, even when several cases use the
    // same one.
    std::set<std::string> symbols;
    std::set<IoStubKey> stubs;
    for (const Case& c : cases()) {
      // Matches the order in which build_case_program adds its images, ARM9 first.
      s32 image = c.arm7 ? 1 : 0;
      std::vector<TranslatedFunction> done;
      if (c.single) {
        done.push_back(translate_test_function(program, image, c.address, std::nullopt, case_symbol(c), stats));
        symbols.insert(case_symbol(c));
      } else {
        for (u32 entry : c.entries) {
          const FunctionRecord* record = find_function_body(program, image, c.address + entry);
          done.push_back(translate_function(program, *record, stats));
          symbols.insert(function_symbol(program, image, c.address + entry));
        }
      }
      for (const TranslatedFunction& t : done) {
        functions += t.text;
        stubs.insert(t.io_stubs.begin(), t.io_stubs.end());
      }
    }
    std::string text = std::format("// {}\n#include \"cpu/guest.h\"\n\n", kGenerateMarker);
    // Declaring every symbol first lets the functions call each other in any order.
    for (const std::string& symbol : symbols) text += std::format("u32 {}(Context& c);\n", symbol);
    text += "\n";
    for (const IoStubKey& key : stubs) text += io_stub_definition(key);
    text += "\n" + functions;
    text += "struct EmitterCase { const char* name; GuestFn fn; };\n";
    // C linkage and default visibility keep the table's plain name visible outside the module.
    text += "extern \"C\" __attribute__((visibility(\"default\"))) const EmitterCase emitter_cases[] = {\n";
    for (const Case& c : cases()) {
      text += std::format("    {{\"{}\", {}}},\n", c.name, case_symbol(c));
      // The further functions of a sequence as "name#1", "name#2", ...
      for (size_t e = 1; !c.single && e < c.entries.size(); ++e) {
        // seq_call has entries 0 and 0x10, so it gets the rows "seq_call" and "seq_call#1", the
        // second naming the function at its address + 0x10.
        text +=
            std::format("    {{\"{}#{}\", {}_{:08x}}},\n", c.name, e, c.arm7 ? "a7" : "a9", c.address + c.entries[e]);
      }
    }
    // The null row ends the table, which carries no count.
    text += "    {nullptr, nullptr},\n};\n";
    // Written only after all cases are translated, so a failed translation leaves the output
    // untouched.
    write_text_file(argv[1], text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emitter_case_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
