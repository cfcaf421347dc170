// The review tables' instruction texts: LLVM's line as one cell, naming the target that
// answered where it is not the CPU's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/explorer.h"
#include "recompiler/analysis_tables.h"

namespace mvale {
namespace {

TEST(AnalysisTables, AnInstructionTextNamesANewerTargetOnlyWhereItAnswered) {
  EXPECT_EQ(llvm_table_text("\tmul\tr0, r1, r0\n", LlvmSource::armv6), "mul r0, r1, r0 @ armv6");
  EXPECT_EQ(llvm_table_text("\tadd\tr0, r1, r0", LlvmSource::own_target), "add r0, r1, r0");

  // MUL r0, r1, r0; ADD r0, r1, r0; BX lr on the ARM7, in ARM state.
  CodeAnalysis analysis;
  ProgramImage image;
  image.cpu = Cpu::arm7;
  image.name = "static";
  image.kind = ImageKind::code;
  image.base = 0x037F8000;
  for (const u32 w : {0xE0000091u, 0xE0810000u, 0xE12FFF1Eu})
    for (int k = 0; k < 4; ++k) image.bytes.push_back(u8(w >> (8 * k)));
  image.size = u32(image.bytes.size());
  analysis.images.images.push_back(std::move(image));
  analysis.images.overlay_base = 0x0215A0C0;
  analysis.images.overlay_end = 0x02200000;
  analysis.explored = explore(analysis.images, {EntryPoint{0x037F8000, EntryKind::entry, Cpu::arm7}});
  EXPECT_EQ(llvm_instruction_text(analysis, 0, 0x037F8000), "mul r0, r1, r0 @ armv6");
  EXPECT_EQ(llvm_instruction_text(analysis, 0, 0x037F8004), "add r0, r1, r0");
  EXPECT_EQ(llvm_instruction_text(analysis, 0, 0x037F8008), "bx lr");
  EXPECT_EQ(llvm_instruction_text(analysis, 0, 0x037F800C), "");
}

}  // namespace
}  // namespace mvale
