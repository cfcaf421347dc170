/*
 * Turns a Program into a folder of C++ sources. write_generated_sources translates each function
 * record, packs the texts into shards and on the same pass gathers the dispatch rows and stub
 * keys. No shard is emitted until that pass ends, because the stub and table files depend on all
 * of it. The other functions here build those files as text, with the counts kept in one
 * GenerateSummary. The source list, the removal of stale files and the digest come last, since
 * they work on the collected file set.
 */
#include "recompiler/generated_sources.h"

#include <array>
#include <format>
#include <map>

#include "codegen/emitter.h"
#include "codegen/owned_files.h"
#include "common/failure.h"
#include "common/sha256.h"
#include "common/text.h"

namespace mvale {
namespace {

// Slot 0 is the ARM9 program, slots 1 to 30 are overlays 0 to 29 and this slot is the ARM7, so
// overlay 4 has index 5 and the name "ov04". table_name and table_of must keep to the same
// numbering.
constexpr size_t kArm7Table = 31;

struct Shard {
  std::string text;
  // Callees to declare ahead of the text; as a set it gives one prototype however many functions
  // of the shard call the same symbol.
  std::set<std::string> symbols;
  std::set<IoStubKey> io_stubs;
};

std::string table_name(size_t index) {
  if (index == 0) return "arm9";
  if (index == kArm7Table) return "arm7";
  return std::format("ov{:02}", index - 1);
}

size_t table_of(const ProgramImage& image) {
  // The CPU is tested before the overlay number, so an ARM7 image goes to its one table whatever
  // its overlay field holds.
  if (image.cpu == Cpu::arm7) return kArm7Table;
  if (image.overlay < 0) return 0;
  return size_t(image.overlay) + 1;
}

std::string io_stub_declaration(const IoStubKey& key) {
  return key.write ? std::format("void {}(Context& c, u32 v, u32 pc);\n", io_stub_name(key))
                   : std::format("u32 {}(Context& c, u32 pc);\n", io_stub_name(key));
}

}  // namespace

// Takes the rows by value because it sorts them. Sorting by key puts duplicates side by side, so
// one pass over neighbours finds them; the symbol breaks ties, which keeps the failure message the
// same whatever order the rows came in.
std::string dispatch_table_source(std::string_view name, std::vector<DispatchRow> rows, GenerateSummary& summary) {
  std::sort(rows.begin(), rows.end(), [](const DispatchRow& a, const DispatchRow& b) {
    return a.key != b.key ? a.key < b.key : a.symbol < b.symbol;
  });
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].key == rows[i - 1].key) {
      fail("two functions at 0x{:08x} in the {} table: {} and {}", rows[i].key, name, rows[i - 1].symbol,
           rows[i].symbol);
    }
  }
  std::string text(kSourceHeader);
  for (const DispatchRow& row : rows) text += std::format("u32 {}(Context& c);\n", row.symbol);
  const std::string table = std::format("kDispatch_{}", name);
  // A const object at namespace scope has internal linkage in C++, so the extern declaration goes
  // before the definition to let tables.cpp refer to it. The count below needs the same.
  text += std::format("\nextern const DispatchEntry {0}[];\nconst DispatchEntry {0}[] = {{\n", table);
  for (const DispatchRow& row : rows) text += std::format("    {{0x{:08x}u, &{}}},\n", row.key, row.symbol);
  // The closing null row is left out of the count. It also keeps the array legal when there are no
  // rows: an empty table has one element and a count of 0.
  text += std::format("    {{0, nullptr}}}};\nextern const u32 {0}_count;\nconst u32 {0}_count = {1};\n", table,
                      rows.size());
  ++summary.dispatch_tables;
  summary.dispatch_entries += rows.size();
  return text;
}

std::string overlay_stubs_source(const Program& program, const std::set<OverlayStubKey>& stub_keys,
                                 GenerateSummary& summary) {
  const ImageSet& images = *program.images;
  // The stubs are entered from outside the overlays, so their addresses are resolved from the
  // first ARM9 image that is neither an overlay nor data.
  s32 context = -1;
  for (size_t i = 0; i < images.images.size(); ++i) {
    const ProgramImage& image = images.images[i];
    if (image.cpu == Cpu::arm9 && image.overlay < 0 && image.kind != ImageKind::data) {
      context = s32(i);
      break;
    }
  }
  if (context < 0 && !stub_keys.empty()) fail("overlay stubs without an ARM9 program image to resolve them in");
  std::string declarations;
  std::set<std::string> declared;
  std::string stubs;
  for (const OverlayStubKey& key : stub_keys) {
    const bool thumb = key.thumb;
    const u32 address = key.address;
    const std::string name = overlay_stub_name(address, thumb);
    const EntryCheck check = check_function_entry(program, context, address, thumb);
    std::string cases;
    for (s32 overlay : check.overlays) {
      const FunctionRecord* function = nullptr;
      s32 image_index = -1;
      for (size_t i = 0; i < images.images.size(); ++i) {
        if (images.images[i].overlay == overlay && images.images[i].cpu == Cpu::arm9) {
          image_index = s32(i);
          break;
        }
      }
      if (image_index >= 0) function = find_function_body(program, image_index, address);
      // A candidate overlay gets a case only if it has a function body at the address in the same
      // instruction state; the others are counted and reach the default stop at run time.
      if (function == nullptr || function->thumb != thumb) {
        ++summary.overlay_stub_candidates_dropped;
        continue;
      }
      const std::string symbol = function_symbol(program, image_index, address);
      // The insert result tells whether the symbol is new, so each one is declared once across all
      // the stubs.
      if (declared.insert(symbol).second) declarations += std::format("u32 {}(Context& c);\n", symbol);
      // musttail makes the compiler reuse the stub's stack frame, so a chain of jumps through
      // stubs does not deepen the host stack. It requires caller and callee to have matching
      // signatures.
      cases += std::format("        case {}: [[clang::musttail]] return {}(c);\n", overlay, symbol);
    }
    stubs += std::format(
        "// the overlay region at 0x{:08x} ({}), from outside it\nu32 {}(Context& c) {{\n"
        "    switch (resident_overlay()) {{\n{}        default: stop_overlay(c, 0x{:08x}u, c.jump_site);\n"
        "    }}\n}}\n\n",
        address, thumb ? "thumb" : "arm", name, cases, address | (thumb ? 1u : 0u));
    ++summary.overlay_stubs;
  }
  return std::string(kSourceHeader) + declarations + "\n" + stubs;
}

std::string io_stubs_source(const std::set<IoStubKey>& stubs, GenerateSummary& summary) {
  std::string text(kSourceHeader);
  for (const IoStubKey& key : stubs) {
    text += io_stub_definition(key);
    ++summary.io_stubs;
  }
  return text;
}

std::string tables_source(const Program& program) {
  const ImageSet& images = *program.images;
  std::string text(kSourceHeader);
  // guest_tables refers to all 32 tables, including those without functions, so each is declared
  // here and write_generated_sources emits a file for each.
  for (size_t t = 0; t <= kArm7Table; ++t) {
    text += std::format("extern const DispatchEntry kDispatch_{0}[];\nextern const u32 kDispatch_{0}_count;\n",
                        table_name(t));
  }
  std::array<std::vector<DispatchRow>, 2> bound;  // ARM9, ARM7
  for (const FunctionRecord& record : program.functions) {
    const Cpu cpu = images.images[size_t(record.image)].cpu;
    const auto it = program.bindings.find({cpu, record.address});
    // Wrapped functions alone are listed here; their translated body is reached under the symbol
    // with "_translated" added, and the row pairs it with the address.
    if (it == program.bindings.end() || it->second != BindingKind::wrap) continue;
    const std::string body = function_symbol(program, record.image, record.address) + "_translated";
    text += std::format("u32 {}(Context& c);\n", body);
    bound[static_cast<size_t>(cpu)].push_back({record.address | (record.thumb ? 1u : 0u), body});
  }
  for (const Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    std::vector<DispatchRow>& rows = bound[static_cast<size_t>(cpu)];
    std::sort(rows.begin(), rows.end(), [](const DispatchRow& a, const DispatchRow& b) {
      return a.key != b.key ? a.key < b.key : a.symbol < b.symbol;
    });
    text += std::format("static const DispatchEntry kBoundBodies_{}[] = {{\n", cpu_name(cpu));
    for (const DispatchRow& row : rows) text += std::format("    {{0x{:08x}u, {}}},\n", row.key, row.symbol);
    // An array needs at least one element, so an empty list gets a filler row. The size written
    // into guest_tables is still 0, as it comes from the vector.
    text += rows.empty() ? "    {0, nullptr},\n};\n" : "};\n";
  }
  text += "\nstatic const GuestImageInfo kImages[] = {\n";
  u32 image_rows = 0;
  for (const ProgramImage& image : images.images) {
    if (image.kind == ImageKind::data) continue;
    text += std::format("    {{\"{}\", {}, {}, 0x{:08x}u, 0x{:x}u}},\n", image_name(image), cpu_number(image.cpu),
                        image.overlay, image.base, image.size);
    ++image_rows;
  }
  text += "};\n\nnamespace mvale {\nconst GuestTables& guest_tables() {\n    static const GuestTables tables = {\n";
  text += "        {kDispatch_arm9, kDispatch_arm9_count},\n        {\n";
  // The 30 matches slots 1 to 30 of the table numbering and has to change together with
  // kArm7Table.
  for (int n = 0; n < 30; ++n)
    text += std::format("            {{kDispatch_ov{0:02}, kDispatch_ov{0:02}_count}},\n", n);
  text += "        },\n        {kDispatch_arm7, kDispatch_arm7_count},\n";
  text +=
      std::format("        kImages, {}, 0x{:08x}u, 0x{:08x}u,\n", image_rows, images.overlay_base, images.overlay_end);
  text += std::format(
      "        {{kBoundBodies_arm9, {}}},\n        {{kBoundBodies_arm7, {}}},\n    }};\n    return tables;\n}}\n"
      "}}  // namespace mvale\n",
      bound[0].size(), bound[1].size());
  return text;
}

GenerateSummary write_generated_sources(const Program& program, const GeneratedSourcesOutput& output,
                                        emit::Stats& stats) {
  if (output.shard_window == 0) fail("shard window must be nonzero");
  if (output.shard_text_bytes == 0) fail("the shards' text budget must be nonzero");
  std::filesystem::create_directories(output.folder);
  const ImageSet& images = *program.images;

  std::map<std::string, Shard> shards;
  std::array<std::vector<DispatchRow>, kArm7Table + 1> tables;
  std::set<OverlayStubKey> overlay_stubs;
  std::set<IoStubKey> io_stubs;
  // The pointer stays valid while shards are added, because inserting into a std::map does not
  // move its elements; a vector would break this.
  Shard* shard_in_use = nullptr;
  Cpu cpu_in_use = Cpu::arm9;
  for (const FunctionRecord& record : program.functions) {
    TranslatedFunction translated = translate_function(program, record, stats);
    const ProgramImage& image = images.images[size_t(record.image)];
    // The compile of a shard takes time in proportion to its text: consecutive functions
    // of one CPU fill a shard up to the budget, so that shards come out of similar size
    // (a function above the budget has one of its own). A shard is named after its
    // first function.
    if (shard_in_use == nullptr || image.cpu != cpu_in_use ||
        shard_in_use->text.size() + translated.text.size() > output.shard_text_bytes) {
      // With a budget of 1000, a shard holding 900 bytes still takes a text of 100 but not one of
      // 101, which opens a new shard. The first record always lands here because the pointer is
      // null.
      shard_in_use = &shards[std::format("{}_{:08x}.cpp", symbol_prefix(program, record.image), record.address)];
      cpu_in_use = image.cpu;
    }
    Shard& shard = *shard_in_use;
    shard.text += translated.text;
    overlay_stubs.insert(translated.overlay_stubs.begin(), translated.overlay_stubs.end());
    shard.symbols.merge(translated.callees);
    shard.io_stubs.insert(translated.io_stubs.begin(), translated.io_stubs.end());
    // The keys are kept twice: per shard for the declarations it needs, and over all shards so
    // that io_stubs.cpp defines each stub once.
    io_stubs.insert(translated.io_stubs.begin(), translated.io_stubs.end());
    tables[table_of(image)].push_back(
        {record.address | (record.thumb ? 1u : 0u), function_symbol(program, record.image, record.address)});
  }

  GenerateSummary summary;
  GeneratedFiles files;
  files.set.folder = output.folder;
  files.summary = &summary;
  for (const auto& [name, shard] : shards) {
    std::string text(kSourceHeader);
    text += "// clang-format off\n";
    for (const std::string& symbol : shard.symbols) text += std::format("u32 {}(Context& c);\n", symbol);
    for (const IoStubKey& key : shard.io_stubs) text += io_stub_declaration(key);
    text += "\n";
    text += shard.text;
    add_generated_file(files, name, text);
    ++summary.shards;
  }
  for (size_t t = 0; t <= kArm7Table; ++t) {
    const std::string name = table_name(t);
    add_generated_file(files, std::format("dispatch_{}.cpp", name),
                       dispatch_table_source(name, std::move(tables[t]), summary));
  }
  add_generated_file(files, "overlay_stubs.cpp", overlay_stubs_source(program, overlay_stubs, summary));
  add_generated_file(files, "io_stubs.cpp", io_stubs_source(io_stubs, summary));
  add_generated_file(files, "tables.cpp", tables_source(program));

  // The list is built from the set as it stands before this call adds to it, so the sources have
  // to be added first.
  add_generated_file(files, "sources.cmake", owned_sources_list(files.set, kGenerateMarker, "MVALE_GUEST_SOURCES"));

  // Needs the full set of names: a file added after this point would not be among the names to
  // keep.
  summary.stale_files_removed = clean_stale_outputs(output.folder, files.set.names, summary.foreign_files_left_alone);

  summary.sha256 = owned_set_digest(files.set);
  return summary;
}

}  // namespace mvale
