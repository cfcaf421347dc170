// The fixture cartridge's game module, built from the generated source set of its
// recompile, checked, loaded and installed; and the recompile itself run again on a
// copy of the game folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <format>
#include <set>
#include <string>
#include <vector>

#include "../common/json_member.h"
#include "../common/scratch.h"
#include "../host/test_support.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/sha256.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "install/image_set.h"
#include "recompiler/recompile.h"
#include "setup/module.h"
#include "setup/module_check.h"
#include "setup/module_recipe.h"
#include "system/module_images.h"

#include "reference/binding_stand_ins.h"

namespace mvale {
namespace {

using testing_support::find_member;
using testing_support::member;
namespace fs = std::filesystem;

const fs::path kGame = MVALE_FIXTURE_GAME;
using testing_support::failure_of;

JsonValue read_json(const fs::path& path) {
  const Bytes bytes = read_file(path, 1 << 24);
  return parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The export names the bindings table asks of the game program: "bind_" and the symbol.
std::vector<std::string> binding_exports() {
  std::vector<std::string> names;
  const TsvTable table = read_tsv(kGame / "knowledge" / "hints" / "bindings.tsv");
  for (const auto& row : table.rows) {
    const std::string address = row.at(1).substr(2);
    names.push_back(std::format("_Z16bind_{}_{}RN5mvale7ContextEPFjS1_E", row.at(0) == "arm7" ? "a7" : "a9", address));
  }
  return names;
}

TEST(FixtureModule, PassesTheModuleCheckWithTheProgramsExportsAndBindings) {
  std::vector<std::string> exports = setup::module_recipe().exports;
  const std::vector<std::string> bindings = binding_exports();
  ASSERT_EQ(bindings.size(), 10u);
  exports.insert(exports.end(), bindings.begin(), bindings.end());
  const std::vector<std::string> problems = setup::check_module_file(kGame / setup::kModuleFileName, exports);
  std::string text;
  for (const std::string& p : problems) text += p + "\n";
  EXPECT_TRUE(problems.empty()) << text;
}

// The module's image table is the extraction's: a module translated from another
// extraction (other image sizes, another image list) is refused with a sentence.
TEST(FixtureModule, IsRefusedAgainstTheImagesOfAnotherExtraction) {
  const GuestTables& tables = *setup::load_module(kGame);
  const ImageSet images = read_images(kGame / "data" / "local");
  EXPECT_EQ(failure_of([&] { check_module_images(tables, images); }), "(no failure)");
  const std::string advice = ". Run HarborSetup again to reinstall the game.";
  ImageSet resized = images;
  resized.images[0].size += 4;
  EXPECT_EQ(failure_of([&] { check_module_images(tables, resized); }),
            std::format("the game module was built from another extraction of the game (its image arm9.static at "
                        "0x{0:08x} of 0x{1:x} bytes differs from the extraction's arm9.static at 0x{0:08x} of 0x{2:x} "
                        "bytes)",
                        images.images[0].base, images.images[0].size, images.images[0].size + 4) +
                advice);
  ImageSet fewer = images;
  fewer.images.pop_back();
  EXPECT_NE(failure_of([&] { check_module_images(tables, fewer); }).find("built from another extraction"),
            std::string::npos);
  ImageSet moved = images;
  moved.overlay_end += 0x20;
  EXPECT_EQ(failure_of([&] { check_module_images(tables, moved); }),
            std::format("the game module was built from another extraction of the game (its overlay region is "
                        "0x{0:08x}-0x{1:08x}, the extraction's 0x{0:08x}-0x{2:08x})",
                        images.overlay_base, images.overlay_end, images.overlay_end + 0x20) +
                advice);
}

TEST(FixtureModule, LoadsAndInstallsEveryImageAndOverlayTable) {
  const GuestTables* tables = setup::load_module(kGame);
  ASSERT_NE(tables, nullptr);
  tables_install(tables);
  EXPECT_EQ(tables_installed(), tables);

  const JsonValue summary = read_json(kGame / "knowledge" / "recompile_summary.json");
  const JsonValue& functions = member(summary, "functions");
  u64 entries = tables->arm9.count + tables->arm7.count;
  for (u32 n = 0; n < layout::kOverlayCount; ++n) {
    EXPECT_GT(tables->overlays[n].count, 0u) << "overlay " << n;
    entries += tables->overlays[n].count;
  }
  EXPECT_EQ(double(entries), member(functions, "total").number);
  EXPECT_EQ(double(tables->arm7.count), member(functions, "arm7").number);
  EXPECT_EQ(double(tables->arm9.count), member(functions, "arm9").number);

  // Every program image but the data ones, in the image set's order.
  const ImageSet images = read_images(kGame / "data" / "local");
  std::vector<std::string> expected;
  for (const ProgramImage& image : images.images) {
    if (image.kind != ImageKind::data) expected.push_back(image_name(image));
  }
  ASSERT_EQ(tables->image_count, expected.size());
  for (u32 i = 0; i < tables->image_count; ++i) EXPECT_EQ(tables->images[i].name, expected[i]);
  EXPECT_EQ(tables->overlay_base, images.overlay_base);
  EXPECT_EQ(tables->overlay_end, images.overlay_end);

  // The bound bodies: seven wrapped ARM9 functions and three ARM7 ones.
  EXPECT_EQ(tables->bound_bodies_arm9.count, 7u);
  EXPECT_EQ(tables->bound_bodies_arm7.count, 3u);
  EXPECT_NE(dispatch_lookup(tables->bound_bodies_arm9, 0x02000b24), nullptr);
  EXPECT_NE(dispatch_find(Cpu::arm9, 0x02000b24), nullptr);
  EXPECT_NE(dispatch_find(Cpu::arm7, 0x037f846c), nullptr);
  // A bound function's dispatch entry is its wrapper, not the translated body.
  EXPECT_NE(dispatch_find(Cpu::arm9, 0x02000b24), dispatch_lookup(tables->bound_bodies_arm9, 0x02000b24));
}

// A copy of the fixture's game folder with the extraction and the hints but without
// the generated set. Only the extraction is copied of data/: runs of the fixture write
// its saves and reports meanwhile (a save through a .tmp that is renamed away).
class RecompileRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing_support::scratch_root() /
              std::format("recompile-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "data" / "local");
    fs::copy(kGame / "data" / "local" / "rom", folder_ / "data" / "local" / "rom", fs::copy_options::recursive);
    fs::copy(kGame / "knowledge", folder_ / "knowledge", fs::copy_options::recursive);
    for (const char* file :
         {"recompile_summary.json", "transfer_classes.tsv", "polling_loops.tsv", "video_mirror_sites.tsv"}) {
      fs::remove(folder_ / "knowledge" / file);
    }
    paths_.local_data_folder = folder_ / "data" / "local";
    paths_.knowledge_folder = folder_ / "knowledge";
  }
  JsonValue run(const std::string& stage, int expected_status = 0) {
    JsonWriter result;
    result.begin_object();
    EXPECT_EQ(recompile(paths_, {stage, 0x8000}, result), expected_status);
    result.end_object();
    return parse_json(result.text());
  }
  fs::path generated() const { return paths_.local_data_folder / "generated"; }
  fs::path folder_;
  InstallPaths paths_;
};

TEST_F(RecompileRun, ASecondRunWritesNothingAndGivesTheExpectedDigest) {
  const std::string expected =
      json_string_member(member(read_json(MVALE_EXPECTED_RECOMPILE_SUMMARY), "generated"), "sha256", "");
  ASSERT_EQ(expected.size(), 64u);

  const JsonValue first = run("all");
  EXPECT_EQ(json_string_member(first, "stage", ""), "all");
  EXPECT_TRUE(member(first, "ok").boolean);
  const JsonValue& g1 = member(first, "generated");
  EXPECT_EQ(json_string_member(g1, "sha256", ""), expected);
  EXPECT_EQ(member(g1, "files_written").number, member(g1, "files").number);
  EXPECT_EQ(member(g1, "files").number, member(g1, "shards").number + 36);
  for (const char* table : {"transfer_classes.tsv", "polling_loops.tsv", "video_mirror_sites.tsv"}) {
    EXPECT_TRUE(fs::exists(paths_.knowledge_folder / table)) << table;
  }
  // The summary written is the one the result carries.
  const Bytes written = read_file(paths_.knowledge_folder / "recompile_summary.json", 1 << 24);
  const JsonValue summary = parse_json(std::string_view(reinterpret_cast<const char*>(written.data()), written.size()));
  EXPECT_EQ(json_string_member(member(summary, "generated"), "sha256", ""), expected);

  // A foreign file stays out of the digest; an owned shard of an earlier run goes.
  write_text_file(generated() / "notes.txt", "mine\n");
  write_text_file(generated() / "a9_static_7f000000.cpp", "// Generated by marrowvale-tool recompile. Do not edit.\n");
  const auto stamp = fs::last_write_time(generated() / "tables.cpp");
  const JsonValue second = run("generate");
  const JsonValue& g2 = member(second, "generated");
  EXPECT_EQ(json_string_member(g2, "sha256", ""), expected);
  EXPECT_EQ(member(g2, "files_written").number, 0);
  EXPECT_EQ(member(g2, "files_unchanged").number, member(g2, "files").number);
  EXPECT_EQ(member(g2, "stale_files_removed").number, 1);
  ASSERT_EQ(member(g2, "foreign_files_left_alone").array.size(), 1u);
  EXPECT_EQ(member(g2, "foreign_files_left_alone").array[0].string, "notes.txt");
  EXPECT_FALSE(fs::exists(generated() / "a9_static_7f000000.cpp"));
  EXPECT_EQ(fs::last_write_time(generated() / "tables.cpp"), stamp);
}

TEST_F(RecompileRun, TheAnalysisStageWritesNothingAndAnUnknownStageIsRefusedFirst) {
  const JsonValue result = run("analysis");
  EXPECT_TRUE(member(result, "ok").boolean);
  EXPECT_EQ(find_member(result, "generated"), nullptr);
  EXPECT_FALSE(fs::exists(generated()));
  EXPECT_FALSE(fs::exists(paths_.knowledge_folder / "recompile_summary.json"));
  EXPECT_FALSE(fs::exists(paths_.knowledge_folder / "transfer_classes.tsv"));
  // The whole summary document is in the result, without the generated-only members.
  const JsonValue& summary = member(result, "summary");
  ASSERT_EQ(summary.kind, JsonKind::object);
  EXPECT_EQ(json_string_member(summary, "game", ""), "Marrowvale: Good Fellows (USA)");
  EXPECT_NE(find_member(summary, "functions"), nullptr);
  EXPECT_EQ(find_member(summary, "generated"), nullptr);
  EXPECT_EQ(find_member(member(summary, "io"), "handler_stubs"), nullptr);
  for (const std::string stage : {"Generate", "generate ", ""}) {
    JsonWriter out;
    out.begin_object();
    EXPECT_EQ(testing_support::failure_of([&] { recompile(paths_, {stage, 0x8000}, out); }),
              std::format("unknown stage '{}': use analysis, generate, tests or all", stage));
  }
  EXPECT_FALSE(fs::exists(generated()));
}

// A table nothing bounds (LDR PC indexed by the caller's R0, no compare before it) put
// where the ARM7's autoload hook starts: the recompile calls itself incomplete and names it.
TEST_F(RecompileRun, AnUnboundableTableMakesTheRecompileIncompleteNamingTheSite) {
  constexpr u32 kHook = 0x037f8c00, kWramBase = 0x037f8000;
  const fs::path rom = paths_.local_data_folder / "rom";
  Bytes wram = read_file(rom / "arm7" / "wram.bin", 1 << 20);
  const u32 ldr_pc_indexed = 0xe79ff100;  // ldr pc, [pc, r0, lsl #2]
  std::memcpy(wram.data() + (kHook - kWramBase), &ldr_pc_indexed, 4);
  const std::string old_digest = to_hex(sha256(read_file(rom / "arm7" / "wram.bin", 1 << 20)));
  write_file(rom / "arm7" / "wram.bin", wram);
  const Bytes table = read_file(rom / "images.tsv", 1 << 20);
  std::string text(reinterpret_cast<const char*>(table.data()), table.size());
  const std::size_t at = text.find(old_digest);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, old_digest.size(), to_hex(sha256(wram)));
  write_text_file(rom / "images.tsv", text);

  const JsonValue result = run("analysis", 1);
  EXPECT_FALSE(member(result, "ok").boolean);
  const JsonValue& unbounded = member(member(result, "analysis"), "unbounded_tables");
  ASSERT_EQ(unbounded.array.size(), 1u);
  EXPECT_EQ(unbounded.array[0].string, std::format("arm7.wram:{:08x}", kHook));
  // And says why, for the tool's line and the install's sentence.
  RecompileProducts products;
  JsonWriter again;
  again.begin_object();
  EXPECT_EQ(recompile(paths_, {"analysis", 0x8000}, again, products), 1);
  EXPECT_EQ(products.incomplete,
            std::vector<std::string>{std::format("jump tables without a bound: 1 (first arm7.wram:{:08x})", kHook)});
}

TEST_F(RecompileRun, ABrokenHintTableFailsEveryStageWithItsSentence) {
  write_text_file(paths_.knowledge_folder / "hints" / "outer_frame_returns.tsv", "cpu\tsite\n");
  const std::string message =
      std::format("{}: unexpected header", display_path(paths_.knowledge_folder / "hints" / "outer_frame_returns.tsv"));
  for (const char* stage : {"analysis", "generate", "tests"}) {
    JsonWriter out;
    out.begin_object();
    EXPECT_EQ(testing_support::failure_of([&] { recompile(paths_, {stage, 0x8000}, out); }), message) << stage;
  }
  EXPECT_FALSE(fs::exists(generated()));
}

}  // namespace
}  // namespace mvale
