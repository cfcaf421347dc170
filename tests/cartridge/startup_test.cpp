// Runs each CPU's start-up code of the packed cartridge on a small interpreter of the ARM
// instructions it uses, from the entry in the header to startup_done, and checks that RAM then
// holds the extracted images exactly, as the machine's start-up check will demand.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "arm_interpreter.h"
#include "fixture_files.h"
#include "common/types.h"

namespace mvale {
namespace {

using cart::Arm;
using cart::le32;
using cart::Memory;
using cart::kDir;

struct Cpu {
  const char* name;
  size_t header;  // offset of its binary's header entry
};

void expect_equal_at(Memory& m, u32 address, ByteSpan image, const std::string& what) {
  size_t differ = 0, first = image.size();
  for (size_t i = 0; i < image.size(); ++i) {
    const u8* p = m.at(address + static_cast<u32>(i));
    if (!p || *p != image[i]) {
      if (differ++ == 0) first = i;
    }
  }
  EXPECT_EQ(differ, 0u) << what << ": the first difference at offset 0x" << std::hex << first;
}

void expect_zero(Memory& m, u32 from, u32 to, const std::string& what) {
  for (u32 a = from; a < to; ++a)
    if (*m.at(a) != 0) {
      ADD_FAILURE() << what << " is not clear at 0x" << std::hex << a;
      return;
    }
}

class Startup : public ::testing::TestWithParam<Cpu> {};

TEST_P(Startup, ReachesStartupDoneWithTheImagesInRam) {
  const Cpu cpu = GetParam();
  const Bytes rom = cart::load_bytes(kDir + "/out/fixture.nds");
  ASSERT_GE(rom.size(), 0x200u);
  const u32 offset = le32(rom, cpu.header), entry = le32(rom, cpu.header + 4);
  const u32 ram = le32(rom, cpu.header + 8), size = le32(rom, cpu.header + 12);
  Memory m;
  // The direct boot: the stored binary copied to its load address.
  for (u32 i = 0; i < size; ++i) *m.at(ram + i) = rom[offset + i];
  const auto sym = cart::fixture_symbols(cpu.name);
  Arm arm(m);
  EXPECT_EQ(arm.run(entry, sym.at("startup_done"), 50'000'000), "");

  // What the extraction cuts from the unpacked binary must now be in RAM.
  Bytes binary = cart::load_bytes(kDir + "/" + cpu.name + ".bin");
  const u32 params = sym.at("module_params") - ram;
  if (std::string(cpu.name) == "arm9") {
    for (u32 i = 0; i < 4; ++i) binary[params + 20 + i] = rom[offset + params + 20 + i];
  }
  const u32 list_start = le32(binary, params), list_end = le32(binary, params + 4);
  const u32 autoload_start = le32(binary, params + 8);
  expect_equal_at(m, ram, ByteSpan(binary).first(autoload_start - ram), std::string(cpu.name) + ".static");
  expect_zero(m, le32(binary, params + 12), le32(binary, params + 16), "the static bss");
  u32 source = autoload_start;
  for (u32 e = list_start; e < list_end; e += 12) {
    const u32 to = le32(binary, e - ram), n = le32(binary, e - ram + 4), bss = le32(binary, e - ram + 8);
    std::ostringstream what;
    what << "the autoload block at 0x" << std::hex << to;
    expect_equal_at(m, to, ByteSpan(binary).subspan(source - ram, n), what.str());
    expect_zero(m, to + n, to + n + bss, what.str() + "'s bss");
    source += n;
  }
}

INSTANTIATE_TEST_SUITE_P(BothCpus, Startup, ::testing::Values(Cpu{"arm9", 0x20}, Cpu{"arm7", 0x30}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mvale
