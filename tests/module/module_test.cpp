#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <format>

#include "../common/scratch.h"
#include "../host/test_support.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/sha256.h"
#include "cpu/dispatch.h"
#include "cpu/guest_code.h"
#include "cpu/runtime.h"
#include "host/process.h"
#include "setup/module.h"
#include "setup/module_check.h"
#include "setup/module_recipe.h"

namespace mvale::setup {
namespace {

std::filesystem::path module_dir(const char* name) { return std::filesystem::path(MVALE_MODULES_DIR) / name; }

using testing_support::failure_of;

std::string advice(const std::filesystem::path& dir, const char* sentence) {
  return std::format("the game module {} {}. Run HarborSetup again to reinstall the game.",
                     display_path(dir / kModuleFileName), sentence);
}

const std::vector<std::string>& exports() { return module_recipe().exports; }

// The digest record the install writes beside a module, here of `bytes`.
void record_digest(const std::filesystem::path& folder, ByteSpan bytes) {
  write_text_file(folder / kModuleDigestFileName, to_hex(sha256(bytes)) + "\n");
}

std::vector<std::string> problems_of(const char* name) {
  return check_module_file(module_dir(name) / kModuleFileName, exports());
}

class GoodModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = load_module(module_dir("guest_module_good"));
    tables_install(tables_);
    build_host_pc_index();
  }
  void SetUp() override {
    context_init(c_, 9);
    set_resident_overlay(kNoOverlay);
  }
  static inline const GuestTables* tables_ = nullptr;
  Context c_;
};

TEST_F(GoodModule, ItsTablesAreInstalled) {
  ASSERT_NE(tables_, nullptr);
  EXPECT_EQ(tables_installed(), tables_);
  EXPECT_EQ(tables_->arm9.count, 5u);
  EXPECT_EQ(tables_->overlays[3].count, 1u);
  EXPECT_EQ(tables_->overlays[19].count, 1u);
  EXPECT_EQ(tables_->overlays[4].count, 0u);
  EXPECT_EQ(tables_->arm7.count, 1u);
  EXPECT_EQ(tables_->image_count, 4u);
  EXPECT_STREQ(tables_->images[2].name, "arm9.overlay_19");
  EXPECT_EQ(tables_->overlay_base, 0x0215a0c0u);
  EXPECT_EQ(tables_->overlay_end, 0x0215a100u);
  EXPECT_EQ(tables_->bound_bodies_arm9.count, 1u);
  EXPECT_EQ(tables_->bound_bodies_arm7.count, 0u);
  // A second load of the same module hands over the same tables.
  EXPECT_EQ(load_module(module_dir("guest_module_good")), tables_);
}

TEST_F(GoodModule, IndirectCallsReachTranslatedFunctions) {
  c_.r[0] = 41;
  c_.r[14] = 0x02000104;
  EXPECT_EQ(dispatch_call(c_, 0x02000000, 0x02000100), 0x02000104u);
  EXPECT_EQ(c_.r[0], 42u);
  // A Thumb entry answers only with bit 0 set.
  EXPECT_EQ(dispatch_lookup(tables_->arm9, 0x02000020), nullptr);
  EXPECT_NE(dispatch_lookup(tables_->arm9, 0x02000021), nullptr);

  c_.r[0] = 7;
  c_.r[14] = 0x037f8100;
  context_init(c_, 7);
  c_.r[14] = 0x037f8100;
  EXPECT_EXIT(dispatch_call(c_, 0x037f8000, 0x037f80f0), ::testing::ExitedWithCode(1),
              "\"unimplemented_io\".*\"address\": \"0x04000130\"");
}

TEST_F(GoodModule, IndirectCallsAndJumpsAreRealTailCalls) {
  // a9_02000010 calls r1 through dispatch_call; a9_02000040 records the host
  // address it returns to. With the tail call in dispatch_call that address lies in
  // a9_02000010 itself, and maps back to its guest address.
  c_.r[1] = 0x02000040;
  c_.r[14] = 0x02000200;
  EXPECT_EQ(dispatch_call(c_, 0x02000010, 0x020001f0), 0x02000200u);
  u64 back = u64{c_.r[4]} << 32 | c_.r[3];
  const GuestFunctionRecord* record = guest_function_at(back);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->address, 0x02000010u);
  EXPECT_EQ(record->cpu, Cpu::arm9);
  EXPECT_EQ(record->overlay, -1);

  // Through a Thumb function that tail-jumps to r2 with dispatch_jump: still no
  // host frame of the runtime in between.
  c_.r[1] = 0x02000021;
  c_.r[2] = 0x02000040;
  c_.r[3] = c_.r[4] = 0;
  c_.r[14] = 0x02000200;
  EXPECT_EQ(dispatch_call(c_, 0x02000010, 0x020001f0), 0x02000200u);
  back = u64{c_.r[4]} << 32 | c_.r[3];
  record = guest_function_at(back);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->address, 0x02000010u);
}

TEST_F(GoodModule, HostAddressesMapBackToGuestFunctions) {
  struct Case {
    GuestFn fn;
    u32 address, cpu;
    s32 overlay;
  };
  const Case cases[] = {
      {tables_->overlays[3].entries[0].fn, 0x0215a0c0, 9, 3},
      {tables_->overlays[19].entries[0].fn, 0x0215a0c0, 9, 19},
      {tables_->arm7.entries[0].fn, 0x037f8000, 7, -1},
      {tables_->arm9.entries[2].fn, 0x02000020, 9, -1},               // Thumb: bit 0 cleared
      {tables_->bound_bodies_arm9.entries[0].fn, 0x02000070, 9, -1},  // the body under a binding
  };
  for (const Case& c : cases) {
    const GuestFunctionRecord* record = guest_function_at(reinterpret_cast<u64>(c.fn) + 4);
    ASSERT_NE(record, nullptr) << std::hex << c.address;
    EXPECT_EQ(record->address, c.address);
    EXPECT_EQ(record->cpu, cpu_from_number(c.cpu));
    EXPECT_EQ(record->overlay, c.overlay);
  }
  // The program's own code is no guest function.
  EXPECT_EQ(guest_function_at(reinterpret_cast<u64>(&load_module)), nullptr);
}

TEST_F(GoodModule, ItsCodeAndTheBlockTransferHelpersAreGuestCode) {
  for (const DispatchTable* table : {&tables_->arm9, &tables_->arm7, &tables_->overlays[19]})
    for (u32 i = 0; i < table->count; ++i)
      EXPECT_TRUE(is_guest_code(reinterpret_cast<u64>(table->entries[i].fn) + 4))
          << std::hex << table->entries[i].address;
  EXPECT_TRUE(is_guest_code(reinterpret_cast<u64>(&block_read)));
  EXPECT_TRUE(is_guest_code(reinterpret_cast<u64>(&block_write)));
  // Neither the program's own code nor the module's tables.
  EXPECT_FALSE(is_guest_code(reinterpret_cast<u64>(&load_module)));
  EXPECT_FALSE(is_guest_code(reinterpret_cast<u64>(&io_read)));
  EXPECT_FALSE(is_guest_code(reinterpret_cast<u64>(tables_)));
}

TEST_F(GoodModule, OverlayStubsFollowTheResidentOverlay) {
  const s8 candidates[] = {3, 19, -1};
  EXPECT_EQ(overlay_select(candidates, 19), 19);
  EXPECT_EQ(overlay_select(candidates, kNoOverlay), -1);
  for (u32 overlay : {3u, 19u}) {
    set_resident_overlay(overlay);
    c_.r[14] = 0x02000300;
    EXPECT_EQ(dispatch_call(c_, 0x02000030, 0x020002f0), 0x02000300u);
    EXPECT_EQ(c_.r[0], overlay == 3 ? 0x300u : 0x1900u);
    c_.r[14] = 0x02000300;
    EXPECT_EQ(dispatch_call(c_, 0x0215a0c0, 0x020002f0), 0x02000300u);  // the resident overlay's table
  }
  set_resident_overlay(7);
  EXPECT_EXIT(dispatch_call(c_, 0x02000030, 0x020002f0), ::testing::ExitedWithCode(1),
              "\"overlay_not_resident\".*\"pc\": \"0x02000034\".*\"address\": \"0x0215a0c0\"");
  set_resident_overlay(kNoOverlay);
  EXPECT_EXIT(dispatch_call(c_, 0x0215a0c0, 0x020002f0), ::testing::ExitedWithCode(1), "\"dispatch_miss\"");
  EXPECT_EXIT(dispatch_call(c_, 0x02000004, 0x020002f0), ::testing::ExitedWithCode(1),
              "\"dispatch_miss\".*\"address\": \"0x02000004\"");
}

TEST(ModuleCheck, AcceptsTheGoodModulesAndRefusesLibraryCalls) {
  EXPECT_EQ(problems_of("guest_module_good"), std::vector<std::string>{});
  EXPECT_EQ(problems_of("guest_module_probe"), std::vector<std::string>{});
  EXPECT_EQ(problems_of("guest_module_memcpy"),
            std::vector<std::string>{"imports memcpy, which the game program does not export"});
  std::vector<std::string> broken = {
      "needs the shared library libc.so.6",
      "uses symbol versions",
      "imports memcpy, which the game program does not export",
      "exports extra_export besides harbor_module",
      "runs code when it is loaded (.init_array)",
      "does not export harbor_module",
  };
  std::vector<std::string> found = problems_of("guest_module_broken");
  std::sort(found.begin(), found.end());
  std::sort(broken.begin(), broken.end());
  EXPECT_EQ(found, broken);
}

TEST(ModuleCheck, RefusesDamagedFilesWithinBounds) {
  Bytes good = read_file(module_dir("guest_module_good") / kModuleFileName, u64{1} << 30);
  EXPECT_EQ(failure_of([&] { module_problems(ByteSpan(good.data(), 3), exports()); }),
            "read of 1 bytes at 0x3 is outside a 3-byte buffer");
  Bytes text(64, 'x');
  EXPECT_EQ(failure_of([&] { module_problems(text, exports()); }), "not an ELF file");
  // Truncated: the section headers sit at the end of the file.
  EXPECT_NE(
      failure_of([&] { module_problems(ByteSpan(good.data(), good.size() - 100), exports()); }).find("is outside a"),
      std::string::npos);
  // Section headers that point far outside the file.
  Bytes moved = good;
  for (std::size_t i = 0; i < 8; ++i) moved[0x28 + i] = 0xFF;
  EXPECT_NE(failure_of([&] { module_problems(moved, exports()); }).find("outside a"), std::string::npos);
  // Damage found through the file names the file.
  std::filesystem::path damaged = testing_support::scratch_root() / "truncated-module.so";
  std::filesystem::create_directories(damaged.parent_path());
  write_file(damaged, ByteSpan(good.data(), 3));
  EXPECT_EQ(failure_of([&] { check_module_file(damaged, exports()); }),
            display_path(damaged) + " is damaged: read of 1 bytes at 0x3 is outside a 3-byte buffer");
}

TEST(LoadModule, RefusesMissingWrongAndIncompleteModules) {
  std::filesystem::path missing = module_dir("no_such_folder");
  EXPECT_EQ(failure_of([&] { load_module(missing); }),
            advice(missing, "could not be loaded (errno 2: No such file or directory)"));
  std::filesystem::path damaged = testing_support::scratch_root() / "damaged-module";
  std::filesystem::create_directories(damaged);
  write_text_file(damaged / kModuleFileName, "not a shared object");
  const std::string text = "not a shared object";
  record_digest(damaged, ByteSpan(reinterpret_cast<const u8*>(text.data()), text.size()));
  std::string message = failure_of([&] { load_module(damaged); });
  EXPECT_EQ(message, advice(damaged, "is damaged (not an ELF file)"));
  for (const char* name : {"guest_module_abi2", "guest_module_shape"}) {
    EXPECT_EQ(failure_of([&] { load_module(module_dir(name)); }),
              advice(module_dir(name), "was built for another version of marrowvale"));
  }
  for (const char* name : {"guest_module_no_entry", "guest_module_null_tables"}) {
    EXPECT_EQ(failure_of([&] { load_module(module_dir(name)); }), advice(module_dir(name), "is incomplete"));
  }
  // Every name of the export list is exported: the probe imports them all and
  // loads with every symbol bound.
  EXPECT_NE(load_module(module_dir("guest_module_probe")), nullptr);
}

// Damaged files never reach dlopen: a truncated module gets the loader's sentence,
// and a flipped byte anywhere in what the dynamic loader reads (headers, symbols,
// hash tables, relocations, the dynamic table and the tables' data) is refused or
// loads tables that point into the module; no case ends in a signal.
TEST(LoadModule, DamagedModulesGetASentenceNeverASignal) {
  const Bytes good = read_file(module_dir("guest_module_good") / kModuleFileName, u64{1} << 30);
  const std::filesystem::path dir = testing_support::scratch_root() / "damaged-modules";
  std::filesystem::remove_all(dir);
  for (const std::size_t length : {good.size() / 2, good.size() - 1, std::size_t{64}, std::size_t{0}}) {
    const auto folder = dir / std::format("truncated-{}", length);
    write_file(folder / kModuleFileName, ByteSpan(good.data(), length));
    const std::string message = failure_of([&] { load_module(folder); });
    EXPECT_TRUE(
        message.starts_with(std::format("the game module {} is damaged (", display_path(folder / kModuleFileName))))
        << message;
    EXPECT_TRUE(message.ends_with("). Run HarborSetup again to reinstall the game.")) << message;
  }

  const ModuleFile layout = inspect_module(good, exports());
  std::vector<std::size_t> offsets;
  for (const ModuleSegment& s : layout.segments) {
    if (s.executable) continue;  // machine code is not the loader's to read
    for (u64 at = s.offset; at < s.offset + s.file_size; ++at) offsets.push_back(at);
  }
  ASSERT_GT(offsets.size(), 1000u);
  u32 refused = 0, loaded = 0;
  for (std::size_t i = 0; i < offsets.size(); i += 3) {
    const auto folder = dir / "flipped";
    Bytes bytes = good;
    bytes[offsets[i]] ^= (i / 3) % 2 ? 0x80 : 0x01;
    std::filesystem::remove_all(folder);
    write_file(folder / kModuleFileName, bytes);
    record_digest(folder, bytes);  // damaged before the install recorded it: the file's checks alone
    // A refusal throws, which ends the child with code 1.
    const int child = host::fork_child([&] {
      const GuestTables* t = load_module(folder);
      // What a run reads first: every table entry and every image name.
      volatile u64 sum = 0;
      for (u32 k = 0; k < t->arm9.count; ++k) sum += *reinterpret_cast<const volatile u8*>(t->arm9.entries[k].fn);
      for (u32 k = 0; k < t->image_count; ++k) sum += static_cast<u8>(t->images[k].name[0]);
    });
    ASSERT_GE(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "a flipped byte at 0x" << std::hex << offsets[i] << " ended the load with signal "
                                   << std::dec << WTERMSIG(status);
    (WEXITSTATUS(status) == 1 ? refused : loaded) += 1;
  }
  EXPECT_GT(refused, 0u);
  EXPECT_GT(loaded, 0u);
  std::filesystem::remove_all(dir);
}

// The SHA-256 recorded at install stands between the file and dlopen: one changed
// byte of code, which every check of the file's structure passes, is refused, as
// is a module without its record.
TEST(LoadModule, OnlyTheModuleTheRecordNamesLoads) {
  const Bytes good = read_file(module_dir("guest_module_good") / kModuleFileName, u64{1} << 30);
  const ModuleFile layout = inspect_module(good, exports());
  u64 code = 0;
  for (const ModuleSegment& s : layout.segments)
    if (s.executable && s.file_size > 0) code = s.offset + s.file_size / 2;
  ASSERT_NE(code, 0u);
  Bytes flipped = good;
  flipped[code] ^= 0x01;
  ASSERT_TRUE(module_problems(flipped, exports()).empty());  // the structure alone cannot tell
  const std::filesystem::path dir = std::filesystem::path(MVALE_BINARY_DIR) / "test-tmp" / "module-digests";
  std::filesystem::remove_all(dir);
  const std::string differs = "is damaged (its SHA-256 differs from the one recorded at install)";
  struct Case {
    const char* name;
    const Bytes* module;
    std::string record;    // "-": none
    std::string sentence;  // empty: loads
  } cases[] = {
      {"recorded", &good, to_hex(sha256(good)) + "\n", ""},
      {"flipped", &flipped, to_hex(sha256(good)) + "\n", differs},
      {"other", &good, to_hex(sha256(flipped)) + "\n", differs},
      {"upper-case", &good, "X" + to_hex(sha256(good)).substr(1) + "\n", "holds no SHA-256"},
      {"short", &good, to_hex(sha256(good)).substr(1) + "\n", "holds no SHA-256"},
      {"empty", &good, "", "holds no SHA-256"},
      {"none", &good, "-", "is damaged (the SHA-256 recorded at install cannot be read: cannot open "},
  };
  for (const Case& c : cases) {
    const std::filesystem::path folder = dir / c.name;
    write_file(folder / kModuleFileName, *c.module);
    if (c.record != "-") write_text_file(folder / kModuleDigestFileName, c.record);
    const std::string message = failure_of([&] { load_module(folder); });
    if (c.sentence.empty()) {
      EXPECT_EQ(message, "(no failure)") << c.name;
    } else {
      EXPECT_TRUE(message.starts_with(std::format("the game module {} ", display_path(folder / kModuleFileName))))
          << message;
      EXPECT_NE(message.find(c.sentence), std::string::npos) << c.name << ": " << message;
      EXPECT_TRUE(message.ends_with(". Run HarborSetup again to reinstall the game.")) << message;
    }
  }
}

TEST(ModuleRecipe, CarriesTheBuildsFlagsAndExports) {
  const ModuleRecipe& recipe = module_recipe();
  EXPECT_EQ(recipe.compiler, "/usr/bin/clang++-19");
  EXPECT_EQ(recipe.linker, "/usr/bin/ld.lld-19");
  EXPECT_NE(std::find(recipe.compile_flags.begin(), recipe.compile_flags.end(), "-ffreestanding"),
            recipe.compile_flags.end());
  EXPECT_EQ(recipe.compile_flags.back(), "@CLANG_RESOURCE_DIR@/include");
  EXPECT_NE(std::find(recipe.link_flags.begin(), recipe.link_flags.end(), "marrowvale-guest.so"),
            recipe.link_flags.end());
  EXPECT_EQ(recipe.exports.size(), 46u);  // the guest ABI and the ten SDK bindings
  EXPECT_NE(std::find(recipe.exports.begin(), recipe.exports.end(), "_Z16bind_a9_0207fb00RN5mvale7ContextEPFjS1_E"),
            recipe.exports.end());
}

}  // namespace
}  // namespace mvale::setup
