// The table and stub sources of the generated set, on a small hand-made Program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../common/scratch.h"
#include "../host/test_support.h"
#include "codegen/emitter.h"
#include "common/file.h"
#include "recompiler/generated_sources.h"

namespace mvale {
namespace {

// An image of zero bytes as long as its stated size, so code can later be written at any offset
// inside it. An overlay number of -1 marks an image that is not an overlay.
ProgramImage image(Cpu cpu, const char* name, ImageKind kind, u32 base, u32 size, s32 overlay) {
  ProgramImage i;
  i.cpu = cpu;
  i.name = name;
  i.kind = kind;
  i.base = base;
  i.size = size;
  i.overlay = overlay;
  i.bytes.assign(size, 0);
  return i;
}

// static, itcm, dtcm (data), overlays 3 and 19 at one base, the ARM7's wram.
struct SmallProgram {
  // The program keeps a pointer to this member, so the two must stay together: a copied
  // SmallProgram would still point at the images of the one it was copied from.
  ImageSet images;
  Program program;
  SmallProgram() {
    // The position in this list is the image index that add() takes: 0 is static, 3 and 4 are the
    // two overlays, 5 is the ARM7's wram. Inserting an image before the end shifts those indices.
    images.images = {image(Cpu::arm9, "static", ImageKind::code, 0x02000000, 0x400, -1),
                     image(Cpu::arm9, "itcm", ImageKind::code, 0x01ff8000, 0x100, -1),
                     image(Cpu::arm9, "dtcm", ImageKind::data, 0x027c0000, 0x20, -1),
                     image(Cpu::arm9, "overlay_03", ImageKind::overlay, 0x0215a0c0, 0x40, 3),
                     image(Cpu::arm9, "overlay_19", ImageKind::overlay, 0x0215a0c0, 0x40, 19),
                     image(Cpu::arm7, "wram", ImageKind::code, 0x037f8000, 0x80, -1)};
    images.overlay_base = 0x0215a0c0;
    images.overlay_end = 0x0215a100;
    program.images = &images;
    add(0, 0x02000010, false);
    add(0, 0x02000020, true);
    // Overlays 3 and 19 both have an ARM function at 0x0215a0c0, so an address alone does not
    // identify a function; the index key needs the image too.
    add(3, 0x0215a0c0, false);
    add(4, 0x0215a0c0, false);
    // Only overlay 19 has a function here, and it is Thumb. The overlay stub test relies on an ARM
    // jump to this address finding no candidate.
    add(4, 0x0215a0e0, true);
    add(5, 0x037f8000, false);
  }
  void add(s32 image_index, u32 address, bool thumb) {
    FunctionRecord f;
    f.image = image_index;
    f.address = address;
    f.thumb = thumb;
    f.body = {address};
    // The index is taken before the push, when the size still equals the position the new record
    // is about to get.
    program.function_index[image_key(image_index, address)] = program.functions.size();
    program.functions.push_back(f);
  }
};

// The small program with code to translate: every function one `bx lr`.
struct TranslatableProgram : SmallProgram {
  Explored explored;
  TranslatableProgram() {
    // These three are looked up by image index, so they need one element per image, including the
    // images that hold no function.
    explored.instructions.resize(images.images.size());
    program.jump_tables.resize(images.images.size());
    program.return_points.resize(images.images.size());
    program.exploration = &explored;
    for (const FunctionRecord& f : program.functions) {
      ProgramImage& i = images.images[size_t(f.image)];
      const u32 offset = f.address - i.base;
      const u32 word = f.thumb ? 0x4770 : 0xE12FFF1E;
      // The bytes go in low byte first, 1E FF 2F E1 for the ARM word and 70 47 for the Thumb one.
      // They must be in place before the decode below, which reads them from the image.
      for (u32 b = 0; b < (f.thumb ? 2u : 4u); ++b) i.bytes[offset + b] = u8(word >> (8 * b));
      decode_instruction(explored.instructions[size_t(f.image)][f.address], i.bytes, i.base, f.address, f.thumb,
                         i.cpu == Cpu::arm9);
    }
  }
};

// Writes the set with a text budget per shard; the shards' names with the symbols of the
// functions each defines, in order.
std::map<std::string, std::vector<std::string>> shards_with_budget(const TranslatableProgram& p, u32 budget) {
  // The budget is part of the folder's name, and the folder is emptied first, so shards left by an
  // earlier run cannot be counted.
  const std::filesystem::path folder = testing_support::scratch_root() / ("shards-" + std::to_string(budget));
  std::filesystem::remove_all(folder);
  emit::Stats stats;
  const GenerateSummary summary = write_generated_sources(p.program, {folder, 0x8000, budget}, stats);
  std::map<std::string, std::vector<std::string>> shards;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // The set also has sources that are not shards; only names with a CPU prefix hold translated
    // functions.
    if (!name.starts_with("a7_") && !name.starts_with("a9_")) continue;
    const Bytes bytes = read_file(e.path(), 1 << 20);
    const std::string text(bytes.begin(), bytes.end());
    // The entry is made before any symbol is found, so a shard that defines no function still
    // shows up, with an empty list, and fails the comparison.
    std::vector<std::string>& defined = shards[name];
    for (const FunctionRecord& f : p.program.functions) {
      const std::string symbol = function_symbol(p.program, f.image, f.address);
      // A small helper's definition carries an inlining attribute before its type.
      const std::size_t at = text.find(" " + symbol + "(Context& c) {");
      // Functions are visited in the program's order, not the text's, so the offset of the
      // definition is kept behind an '@' for sorting later. The search includes the opening brace,
      // so a mere declaration does not match.
      if (at != std::string::npos) defined.push_back(std::format("{}@{}", symbol, at));
    }
  }
  EXPECT_EQ(summary.shards, shards.size());
  std::filesystem::remove_all(folder);
  return shards;
}

// Sorts by the number after the '@' and then drops it. The offsets are compared as numbers because
// as text 1000 would come before 200.
std::vector<std::string> symbols_in_order(std::vector<std::string> defined) {
  std::sort(defined.begin(), defined.end(), [](const std::string& a, const std::string& b) {
    return std::stoul(a.substr(a.find('@') + 1)) < std::stoul(b.substr(b.find('@') + 1));
  });
  for (std::string& d : defined) d.resize(d.find('@'));
  return defined;
}

TEST(GeneratedShards, FillUpToTheBudgetWithinOneCpuAndTakeTheirFirstFunctionsName) {
  TranslatableProgram p;
  emit::Stats stats;
  // The budgets below are built from the measured text of each function, in the program's order,
  // so the test holds when the translator's output changes length. Indices 0-4 are the ARM9
  // functions and 5 is the ARM7 one.
  std::vector<u32> sizes;
  for (const FunctionRecord& f : p.program.functions)
    sizes.push_back(u32(translate_function(p.program, f, stats).text.size()));
  using Shards = std::map<std::string, std::vector<std::string>>;
  auto names = [](const Shards& shards) {
    std::map<std::string, std::vector<std::string>> in_order;
    for (const auto& [name, defined] : shards) in_order[name] = symbols_in_order(defined);
    return in_order;
  };
  // Everything fits: one shard per CPU, the ARM9's across its images.
  EXPECT_EQ(names(shards_with_budget(p, 1u << 30)),
            (Shards{{"a7_wram_037f8000.cpp", {"a7_037f8000"}},
                    {"a9_static_02000010.cpp",
                     {"a9_02000010", "a9_02000020", "a9o03_0215a0c0", "a9o19_0215a0c0", "a9o19_0215a0e0"}}}));
  // Exactly the first three functions' text: the shard crosses from the static image into
  // overlay 3; one byte less, and the third function starts the next shard.
  const u32 three = sizes[0] + sizes[1] + sizes[2];
  // These three state what the expected splits rest on. Both overlay 19 functions fit in one shard
  // under either budget, so with the full budget they share the second shard.
  ASSERT_LE(sizes[3] + sizes[4], three - 1);
  // With one byte less, overlay 3's function opens the second shard and the first of overlay 19
  // still fits behind it.
  ASSERT_LE(sizes[2] + sizes[3], three - 1);
  // The last function no longer fits there, so it must open a third shard.
  ASSERT_GT(sizes[2] + sizes[3] + sizes[4], three - 1);
  EXPECT_EQ(names(shards_with_budget(p, three)),
            (Shards{{"a7_wram_037f8000.cpp", {"a7_037f8000"}},
                    {"a9_static_02000010.cpp", {"a9_02000010", "a9_02000020", "a9o03_0215a0c0"}},
                    {"a9_ov19_0215a0c0.cpp", {"a9o19_0215a0c0", "a9o19_0215a0e0"}}}));
  // The second shard is named after overlay 3 although it also holds a function of overlay 19, as
  // the name comes from its first function alone.
  EXPECT_EQ(names(shards_with_budget(p, three - 1)),
            (Shards{{"a7_wram_037f8000.cpp", {"a7_037f8000"}},
                    {"a9_static_02000010.cpp", {"a9_02000010", "a9_02000020"}},
                    {"a9_ov03_0215a0c0.cpp", {"a9o03_0215a0c0", "a9o19_0215a0c0"}},
                    {"a9_ov19_0215a0e0.cpp", {"a9o19_0215a0e0"}}}));
  // Every function larger than the budget: one shard each.
  EXPECT_EQ(names(shards_with_budget(p, 1)), (Shards{{"a7_wram_037f8000.cpp", {"a7_037f8000"}},
                                                     {"a9_ov03_0215a0c0.cpp", {"a9o03_0215a0c0"}},
                                                     {"a9_ov19_0215a0c0.cpp", {"a9o19_0215a0c0"}},
                                                     {"a9_ov19_0215a0e0.cpp", {"a9o19_0215a0e0"}},
                                                     {"a9_static_02000010.cpp", {"a9_02000010"}},
                                                     {"a9_static_02000020.cpp", {"a9_02000020"}}}));
  // A budget of 1 still gives every function a shard, but 0 is refused.
  EXPECT_EQ(testing_support::failure_of([&] {
              write_generated_sources(p.program, {testing_support::scratch_root() / "none", 0x8000, 0}, stats);
            }),
            "the shards' text budget must be nonzero");
}

// Keys carry the Thumb state in bit 0, so 0x02000020 and 0x02000021 are two rows for one address.
// Rows follow the key and not the symbol, which is why a9_02000020x comes before a9_02000020.
TEST(DispatchTableSource, SortsByKeyKeepsBothStatesAndCountsRows) {
  GenerateSummary summary;
  const std::string text = dispatch_table_source(
      "arm9", {{0x02000021, "a9_02000020"}, {0x01ff8000, "a9_01ff8000"}, {0x02000020, "a9_02000020x"}}, summary);
  EXPECT_EQ(text, std::string(kSourceHeader) +
                      "u32 a9_01ff8000(Context& c);\nu32 a9_02000020x(Context& c);\nu32 a9_02000020(Context& c);\n"
                      "\nextern const DispatchEntry kDispatch_arm9[];\nconst DispatchEntry kDispatch_arm9[] = {\n"
                      "    {0x01ff8000u, &a9_01ff8000},\n    {0x02000020u, &a9_02000020x},\n"
                      "    {0x02000021u, &a9_02000020},\n    {0, nullptr}};\nextern const u32 kDispatch_arm9_count;\n"
                      "const u32 kDispatch_arm9_count = 3;\n");
  // The closing {0, nullptr} row is not counted: three functions give three entries.
  EXPECT_EQ(summary.dispatch_tables, 1u);
  EXPECT_EQ(summary.dispatch_entries, 3u);

  // A table without functions keeps its closing row, since a C++ array cannot be empty, and its
  // count is 0.
  const std::string empty = dispatch_table_source("ov13", {}, summary);
  EXPECT_NE(empty.find("const DispatchEntry kDispatch_ov13[] = {\n    {0, nullptr}};\n"), std::string::npos);
  EXPECT_NE(empty.find("const u32 kDispatch_ov13_count = 0;\n"), std::string::npos);

  // The same key twice is an error. The message names the symbols in sorted order, a9_a first,
  // although a9_b was passed first.
  EXPECT_EQ(testing_support::failure_of(
                [&] { dispatch_table_source("arm9", {{0x02000010, "a9_b"}, {0x02000010, "a9_a"}}, summary); }),
            "two functions at 0x02000010 in the arm9 table: a9_a and a9_b");
}

// The three targets cover an address that both overlays define, one defined only in the other
// state, and one that nothing defines. The last two still get a stub, whose only branch is the
// stop. A Thumb target has a 't' after its name and passes its address with bit 0 set, 0x0215a0f1
// for 0x0215a0f0.
TEST(OverlayStubsSource, SwitchesOnTheResidentOverlayInNumberOrder) {
  SmallProgram p;
  GenerateSummary summary;
  const std::string text =
      overlay_stubs_source(p.program, {{0x0215a0c0, false}, {0x0215a0e0, false}, {0x0215a0f0, true}}, summary);
  EXPECT_EQ(text, std::string(kSourceHeader) +
                      "u32 a9o03_0215a0c0(Context& c);\nu32 a9o19_0215a0c0(Context& c);\n\n"
                      "// the overlay region at 0x0215a0c0 (arm), from outside it\nu32 ovs_0215a0c0(Context& c) {\n"
                      "    switch (resident_overlay()) {\n"
                      "        case 3: [[clang::musttail]] return a9o03_0215a0c0(c);\n"
                      "        case 19: [[clang::musttail]] return a9o19_0215a0c0(c);\n"
                      "        default: stop_overlay(c, 0x0215a0c0u, c.jump_site);\n    }\n}\n\n"
                      // The Thumb function at 0x0215a0e0 is no ARM candidate.
                      "// the overlay region at 0x0215a0e0 (arm), from outside it\nu32 ovs_0215a0e0(Context& c) {\n"
                      "    switch (resident_overlay()) {\n"
                      "        default: stop_overlay(c, 0x0215a0e0u, c.jump_site);\n    }\n}\n\n"
                      "// the overlay region at 0x0215a0f0 (thumb), from outside it\nu32 ovs_0215a0f0t(Context& c) {\n"
                      "    switch (resident_overlay()) {\n"
                      "        default: stop_overlay(c, 0x0215a0f1u, c.jump_site);\n    }\n}\n\n");
  EXPECT_EQ(summary.overlay_stubs, 3u);
}

TEST(IoStubsSource, ReadsBeforeWritesAndTheArm7First) {
  // The key is write flag, size in bytes, address and CPU. The ARM7's stub comes out first
  // although its address is the highest, so the CPU outranks the address. Names give the size in
  // bits: 2 bytes become r16 or w16.
  std::set<IoStubKey> stubs = {
      {true, 2, 0x04000130, Cpu::arm9}, {false, 2, 0x04000130, Cpu::arm9}, {false, 4, 0x04000208, Cpu::arm7}};
  GenerateSummary summary;
  EXPECT_EQ(io_stubs_source(stubs, summary),
            std::string(kSourceHeader) +
                "u32 io7_r32_04000208(Context& c, u32 pc) { return io_read(c, 0x04000208u, 4, pc); }\n"
                "u32 io9_r16_04000130(Context& c, u32 pc) { return io_read(c, 0x04000130u, 2, pc); }\n"
                "void io9_w16_04000130(Context& c, u32 v, u32 pc) { io_write(c, 0x04000130u, 2, v, pc); }\n");
  EXPECT_EQ(summary.io_stubs, 3u);
}

TEST(TablesSource, ListsTheCodeImagesAndTheWrappedBodies) {
  SmallProgram p;
  // The only binding of the three that yields a bound body. The function is Thumb, so its row
  // below has the key 0x02000021.
  p.program.bindings[{Cpu::arm9, 0x02000020}] = BindingKind::wrap;
  p.program.bindings[{Cpu::arm9, 0x02000010}] = BindingKind::native;  // no body of its own
  p.program.bindings[{Cpu::arm9, 0x02000030}] = BindingKind::wrap;    // no function there
  const std::string text = tables_source(p.program);
  EXPECT_NE(text.find("u32 a9_02000020_translated(Context& c);\n"
                      "static const DispatchEntry kBoundBodies_arm9[] = {\n"
                      "    {0x02000021u, a9_02000020_translated},\n};\n"
                      "static const DispatchEntry kBoundBodies_arm7[] = {\n    {0, nullptr},\n};\n"),
            std::string::npos)
      << text;
  // The data image dtcm is left out, so six images give five rows. The numbers after the name are
  // the CPU, the overlay or -1, the base and the size.
  EXPECT_NE(text.find("static const GuestImageInfo kImages[] = {\n"
                      "    {\"arm9.static\", 9, -1, 0x02000000u, 0x400u},\n"
                      "    {\"arm9.itcm\", 9, -1, 0x01ff8000u, 0x100u},\n"
                      "    {\"arm9.overlay_03\", 9, 3, 0x0215a0c0u, 0x40u},\n"
                      "    {\"arm9.overlay_19\", 9, 19, 0x0215a0c0u, 0x40u},\n"
                      "    {\"arm7.wram\", 7, -1, 0x037f8000u, 0x80u},\n};\n"),
            std::string::npos)
      << text;
  // The overlay list starts at ov00 although this program has only overlays 3 and 19, so a table's
  // place in the list is its overlay number.
  EXPECT_NE(text.find("        {kDispatch_arm9, kDispatch_arm9_count},\n        {\n"
                      "            {kDispatch_ov00, kDispatch_ov00_count},\n"),
            std::string::npos);
  // The ARM7's bound bodies count 0 although their array has a filler row, so readers must go by
  // the count and not by the array's length.
  EXPECT_NE(text.find("            {kDispatch_ov29, kDispatch_ov29_count},\n        },\n"
                      "        {kDispatch_arm7, kDispatch_arm7_count},\n"
                      "        kImages, 5, 0x0215a0c0u, 0x0215a100u,\n"
                      "        {kBoundBodies_arm9, 1},\n        {kBoundBodies_arm7, 0},\n    };\n    return tables;\n"
                      "}\n}  // namespace mvale\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace mvale
