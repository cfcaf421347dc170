// The analysis of the fixture cartridge: every function the code reaches is found,
// the jump tables have their true sizes, and nothing is reported as a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <map>
#include <set>

#include "../common/scratch.h"
#include "analysis/code_analysis.h"
#include "analysis/program.h"
#include "arm/lowering.h"
#include "common/bytes.h"
#include "common/json_writer.h"
#include "elf_symbols.h"
#include "install/extract.h"

namespace mvale {
namespace {

namespace fs = std::filesystem;

struct FixtureAnalysis {
  std::vector<EntryPoint> entries;
  CodeAnalysis analysis;
  Program program;
};

const FixtureAnalysis& fixture() {
  static const FixtureAnalysis* shared = [] {
    const fs::path game = testing_support::scratch_root() / "analysis-fixture";
    fs::remove_all(game);
    const InstallPaths paths = install_paths(game, MVALE_BINARY_DIR "/tests/cartridge/out/fixture.nds");
    JsonWriter summary;
    summary.begin_object();
    extract_rom(paths, summary);
    auto* result = new FixtureAnalysis{read_entries(paths.local_data_folder), analyse_code(paths), {}};
    result->program = build_function_bodies(result->analysis.images, result->analysis.explored);
    fs::remove_all(game);
    return result;
  }();
  return *shared;
}

std::string describe(const ImageSet& images, const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& f : findings)
    text +=
        std::format("{}:{:08x} {} 0x{:x}\n", image_name(images.images[size_t(f.image)]), f.address, f.text, f.value);
  return text;
}

// The image an ELF function lies in: an overlay section names its overlay.
s32 image_of(const ImageSet& images, Cpu cpu, const test::ElfFunction& f) {
  if (f.section.starts_with(".ov")) {
    const int overlay = std::stoi(f.section.substr(3));
    for (size_t i = 0; i < images.images.size(); ++i) {
      if (images.images[i].cpu == cpu && images.images[i].overlay == overlay) return s32(i);
    }
    return -1;
  }
  return images.find_image(cpu, f.address, -1);
}

TEST(FixtureAnalysis, ReportsNoFault) {
  const FixtureAnalysis& f = fixture();
  const Explored& x = f.analysis.explored;
  EXPECT_TRUE(x.undefined_instructions.empty()) << describe(f.analysis.images, x.undefined_instructions);
  EXPECT_TRUE(x.conflicts.empty()) << describe(f.analysis.images, x.conflicts);
  EXPECT_TRUE(x.outside_targets.empty()) << describe(f.analysis.images, x.outside_targets);
  EXPECT_TRUE(x.push_lr_rejects.empty()) << describe(f.analysis.images, x.push_lr_rejects);
  EXPECT_EQ(f.program.not_covered, 0u);
}

// Where a function symbol ended up: "entry" (a function entry in its state),
// "joined" (no entry, but decoded in its state inside another function's body: the
// target of a branch inside the image, or a continuation after an explicit return
// address), or a fault.
std::string placement(const Program& program, s32 image, const test::ElfFunction& fn) {
  if (const FunctionRecord* body = find_function_body(program, image, fn.address))
    return body->thumb == fn.thumb ? "entry" : "entry in the other state";
  const auto& instructions = program.exploration->instructions[size_t(image)];
  const auto it = instructions.find(fn.address);
  if (it == instructions.end()) return "not decoded";
  if (it->second.thumb != fn.thumb) return "decoded in the other state";
  for (const FunctionRecord& record : program.functions) {
    if (record.image == image && std::binary_search(record.body.begin(), record.body.end(), fn.address))
      return "joined";
  }
  return "in no body";
}

TEST(FixtureAnalysis, FindsEveryFunctionSymbolAtItsAddressAndState) {
  const FixtureAnalysis& f = fixture();
  const ImageSet& images = f.analysis.images;
  std::set<std::string> joined, faults;
  size_t entries = 0;
  for (const auto& [elf, cpu] : {std::pair{"arm9.elf", Cpu::arm9}, std::pair{"arm7.elf", Cpu::arm7}}) {
    for (const test::ElfFunction& fn : test::read_elf_functions(fs::path(MVALE_BINARY_DIR "/tests/cartridge") / elf)) {
      const s32 image = image_of(images, cpu, fn);
      ASSERT_GE(image, 0) << fn.name;
      const std::string where = placement(f.program, image, fn);
      const std::string name =
          std::format("{} {}:{}", cpu_name(cpu), image_name(images.images[size_t(image)]), fn.name);
      if (where == "entry") {
        ++entries;
      } else if (where == "joined") {
        joined.insert(name);
      } else {
        faults.insert(name + " " + where);
      }
    }
  }
  EXPECT_GT(entries, 100u);
  // Reached only by a branch inside their image or as a return continuation: part
  // of the body that reaches them, as the explorer joins such code.
  const std::set<std::string> expected_joined = {
      // The support library's division routines branch to these on a zero divisor.
      "arm7 arm7.wram:__aeabi_idiv0",
      "arm7 arm7.wram:__aeabi_ldiv0",
      "arm9 arm9.static:__aeabi_idiv0",
      "arm9 arm9.static:__aeabi_ldiv0",
      "arm9 arm9.static:corpus_run_arm9_arm",    // the corpus line's tail call
      "arm9 arm9.static:store_while_capturing",  // the capture scene's tail calls
      // The linker's veneers into the Thumb copies, which the corpus line's tail calls reach.
      "arm9 arm9.static:__corpus_run_arm9_thumb_o2_from_arm",
      "arm9 arm9.static:__corpus_run_arm9_thumb_os_from_arm",
      "arm9 arm9.static:__corpus_run_arm9_clang_thumb_from_arm",
      "arm9 arm9.static:__classes_run_from_arm",
  };
  EXPECT_EQ(joined, expected_joined);
  std::string text;
  for (const std::string& fault : faults) text += fault + "\n";
  EXPECT_TRUE(faults.empty()) << text;
}

// No instruction is decoded from what the assembler marked as data (literal pools,
// tables), in any image: the C corpus's switch tables and pools included.
TEST(FixtureAnalysis, DecodesNoInstructionFromData) {
  const FixtureAnalysis& f = fixture();
  const ImageSet& images = f.analysis.images;
  std::string inside;
  size_t ranges = 0;
  for (const auto& [elf, cpu] : {std::pair{"arm9.elf", Cpu::arm9}, std::pair{"arm7.elf", Cpu::arm7}}) {
    for (const test::ElfRange& r : test::read_elf_data_ranges(fs::path(MVALE_BINARY_DIR "/tests/cartridge") / elf)) {
      const s32 image = image_of(images, cpu, {"", r.begin, false, r.section});
      if (image < 0) continue;  // data of no program image
      ++ranges;
      const auto& decoded = f.analysis.explored.instructions[size_t(image)];
      for (auto it = decoded.lower_bound(r.begin > 4 ? r.begin - 4 : 0); it != decoded.end() && it->first < r.end;
           ++it) {
        if (it->first + it->second.size > r.begin) inside += std::format("{} {} 0x{:08x}\n", elf, r.section, it->first);
      }
    }
  }
  EXPECT_GT(ranges, 50u);
  EXPECT_TRUE(inside.empty()) << inside;
}

TEST(FixtureAnalysis, TheUnreferencedFunctionComesFromTheGapScan) {
  const FixtureAnalysis& f = fixture();
  const ImageSet& images = f.analysis.images;
  int found = 0;
  for (const auto& [elf, cpu] : {std::pair{"arm9.elf", Cpu::arm9}, std::pair{"arm7.elf", Cpu::arm7}}) {
    for (const test::ElfFunction& fn : test::read_elf_functions(fs::path(MVALE_BINARY_DIR "/tests/cartridge") / elf)) {
      if (fn.name != "shape_unreferenced") continue;
      const FunctionRecord* body = find_function_body(f.program, image_of(images, cpu, fn), fn.address);
      ASSERT_NE(body, nullptr) << elf;
      EXPECT_EQ(body->kind, EntryKind::gap) << elf;
      ++found;
    }
  }
  EXPECT_EQ(found, 2);
}

TEST(FixtureAnalysis, BoundsTheJumpTablesWithTheirEntryCounts) {
  const FixtureAnalysis& f = fixture();
  const ImageSet& images = f.analysis.images;
  // The table shapes of shapes_arm.S, on both CPUs: the branch's offset in its
  // function, its kind, entries and the bound's text ("" for a compare).
  struct Expected {
    const char* function;
    u32 offset;
    const char* kind;
    u32 entries;
    const char* bound;
  };
  const Expected expected[] = {
      {"shape_add_pc_compare", 4, "add pc", 5, ""},
      {"shape_add_pc_below", 4, "add pc", 4, ""},
      {"shape_ldr_pc_guarded", 8, "ldr pc", 3, ""},
      {"shape_add_pc_range", 12, "add pc", 4, "range"},
      // Index 0-4 enters the run of additions; the count reaches the return.
      {"shape_unrolled", 4, "add pc", 6, "unrolled run"},
  };
  std::map<std::pair<s32, u32>, const Finding*> tables, bounds;
  for (const Finding& t : f.analysis.explored.jump_tables) tables[{t.image, t.address}] = &t;
  for (const Finding& t : f.analysis.explored.table_bounds) bounds[{t.image, t.address}] = &t;
  // Each table lies in the function whose symbol precedes it: the hand-made shapes hold ten, and
  // the rest are the C corpus's switches.
  std::map<std::pair<s32, u32>, std::string> owners;
  size_t shape_tables = 0;
  for (const auto& [elf, cpu] : {std::pair{"arm9.elf", Cpu::arm9}, std::pair{"arm7.elf", Cpu::arm7}}) {
    for (const test::ElfFunction& fn : test::read_elf_functions(fs::path(MVALE_BINARY_DIR "/tests/cartridge") / elf))
      owners[{image_of(images, cpu, fn), fn.address}] = fn.name;
  }
  for (const auto& [key, table] : tables) {
    auto owner = owners.upper_bound(key);
    ASSERT_NE(owner, owners.begin());
    --owner;
    ASSERT_EQ(owner->first.first, key.first) << std::format("a table at 0x{:08x} before every function", key.second);
    if (owner->second.starts_with("shape_")) ++shape_tables;
  }
  EXPECT_EQ(shape_tables, 10u);
  EXPECT_GT(tables.size(), shape_tables);
  for (const auto& [elf, cpu] : {std::pair{"arm9.elf", Cpu::arm9}, std::pair{"arm7.elf", Cpu::arm7}}) {
    for (const test::ElfFunction& fn : test::read_elf_functions(fs::path(MVALE_BINARY_DIR "/tests/cartridge") / elf)) {
      for (const Expected& e : expected) {
        if (fn.name != e.function) continue;
        const s32 image = image_of(images, cpu, fn);
        const auto t = tables.find({image, fn.address + e.offset});
        ASSERT_NE(t, tables.end()) << elf << " " << e.function;
        EXPECT_EQ(t->second->text, e.kind) << elf << " " << e.function;
        EXPECT_EQ(t->second->value, e.entries) << elf << " " << e.function;
        const auto b = bounds.find({image, fn.address + e.offset});
        EXPECT_EQ(b == bounds.end() ? std::string() : b->second->text, e.bound) << elf << " " << e.function;
      }
    }
  }
}

TEST(FixtureAnalysis, DecoderAndLoweringAgreeOnEveryInstruction) {
  const FixtureAnalysis& f = fixture();
  std::string differences;
  size_t count = 0;
  for (size_t i = 0; i < f.analysis.images.images.size(); ++i) {
    const bool armv5 = f.analysis.images.images[i].cpu == Cpu::arm9;
    for (const auto& [address, d] : f.analysis.explored.instructions[i]) {
      ++count;
      const std::string why = explain_decode_difference(d, lower_instruction(d, armv5));
      if (!why.empty()) differences += std::format("{:08x} {:08x}: {}\n", address, d.raw, why);
    }
  }
  EXPECT_GT(count, 1000u);
  EXPECT_TRUE(differences.empty()) << differences;
}

// Everything of the result in one text, in its own order.
std::string dump(const Explored& x) {
  std::string text;
  auto list = [&](const char* name, const std::vector<Finding>& findings) {
    text += name;
    for (const Finding& f : findings)
      text += std::format(" {}:{:x}:{}:{}:{:x}", f.image, f.address, f.thumb, f.text, f.value);
    text += '\n';
  };
  for (const ExploredEntry& e : x.entries)
    text += std::format("e {}:{:x}:{}:{}:{}:{:x}\n", e.image, e.address, e.thumb, u32(e.kind), e.from_image,
                        e.from_address);
  for (size_t i = 0; i < x.instructions.size(); ++i) {
    for (const auto& [address, d] : x.instructions[i])
      text += std::format("i {}:{:x}:{:x}:{}:{:x}\n", i, address, d.raw, u32(d.flow), d.target);
    for (const Claim c : x.claims[i]) text += char('0' + u8(c));
    text += '\n';
  }
  for (const IoSite& s : x.io_sites)
    text += std::format("io {}:{:x}:{:x}:{}:{}:{}\n", s.image, s.address, s.io_address, s.load, s.width, s.exact);
  list("unresolved", x.unresolved_transfers);
  list("overlay", x.overlay_references);
  list("irq", x.irq_handlers);
  list("tables", x.jump_tables);
  list("bounds", x.table_bounds);
  list("returns", x.return_points);
  for (const auto& [target, overlays] : x.overlay_definitions) {
    text += std::format("def {:x}", target);
    for (const s32 o : overlays) text += std::format(" {}", o);
    text += '\n';
  }
  text += std::format("iterations {}\n", x.iterations);
  return text;
}

TEST(FixtureAnalysis, IsTheSameOnEveryRun) {
  const FixtureAnalysis& f = fixture();
  const Explored again = explore(f.analysis.images, f.entries);
  EXPECT_EQ(dump(again), dump(f.analysis.explored));
}

// The verdict's finding on the fixture itself: with the far calls' loop call gone (its BL
// made two NOPs), only a literal names the first helper, which follows data; the explorer
// reports its code as unclaimed, with the literal that points into it.
TEST(FixtureAnalysis, ACalleeNoCallReachesAnyMoreIsUnclaimedCode) {
  const FixtureAnalysis& f = fixture();
  ImageSet images = f.analysis.images;
  u32 caller = 0, helper = 0;
  for (const test::ElfFunction& fn :
       test::read_elf_functions(fs::path(MVALE_BINARY_DIR "/tests/cartridge") / "arm7.elf")) {
    if (fn.name == "far_calls_run") caller = fn.address;
    if (fn.name == "far_scramble") helper = fn.address;
  }
  ASSERT_NE(caller, 0u);
  ASSERT_NE(helper, 0u);
  const s32 image = images.find_image(Cpu::arm7, caller, -1);
  ASSERT_GE(image, 0);
  ProgramImage& img = images.images[size_t(image)];
  // The first BL of the caller: the call of the helper through its stub, in the loop.
  u32 at = caller;
  while ((le16(img.bytes.data() + (at - img.base)) & 0xF800) != 0xF000) at += 2;
  for (const u32 half : {at, at + 2}) {
    img.bytes[half - img.base] = 0xC0;
    img.bytes[half - img.base + 1] = 0x46;
  }
  const Explored x = explore(images, f.entries);
  bool named = false;
  for (const Finding& u : x.unclaimed_code) named |= u.address == helper && u.thumb;
  EXPECT_TRUE(named) << describe(images, x.unclaimed_code);
  bool pointed = false;
  for (const Finding& p : x.pointers_into_unclaimed_code) pointed |= p.value == (helper | 1);
  EXPECT_TRUE(pointed) << describe(images, x.pointers_into_unclaimed_code);
  EXPECT_TRUE(f.analysis.explored.unclaimed_code.empty())
      << describe(f.analysis.images, f.analysis.explored.unclaimed_code);
}

}  // namespace
}  // namespace mvale
