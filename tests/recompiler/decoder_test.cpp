// The decoder and the lowering on the forms compiled code holds and the ones they refuse.
#include <gtest/gtest.h>

#include <format>
#include <tuple>

#include "arm/decoder.h"
#include "arm/llvm_disassembler.h"
#include "arm/lowering.h"
#include "common/failure.h"

namespace mvale {
namespace {

// Every one-instruction image starts here, so the expected targets and literal addresses follow
// from it: PC reads as 0x02000008 in ARM state and as 0x02000004 in Thumb state.
constexpr u32 kBase = 0x02000000;

// Writes the least significant byte first whatever the host's byte order: 0xE1A00000 becomes 00 00
// A0 E1.
Bytes words_le(std::initializer_list<u32> words) {
  Bytes b;
  for (u32 w : words)
    for (int k = 0; k < 4; ++k) b.push_back(u8(w >> (8 * k)));
  return b;
}

// The first halfword takes the lower address, which is why a BL pair written {0xF000, 0xF800}
// reads back as the raw word 0xF800F000.
Bytes halves_le(std::initializer_list<u16> halves) {
  Bytes b;
  for (u16 h : halves) {
    b.push_back(u8(h));
    b.push_back(u8(h >> 8));
  }
  return b;
}

// The address serves as image base and as instruction address, so the image is exactly this one
// word.
DecodedInstruction arm(u32 word, bool armv5 = true, u32 address = kBase) {
  const Bytes bytes = words_le({word});
  DecodedInstruction d;
  decode_instruction(d, bytes, address, address, false, armv5);
  return d;
}

// The number of halfwords matters: with one, a BL prefix or suffix has no partner; with two, the
// decoder may join them into a 4-byte instruction.
DecodedInstruction thumb(std::initializer_list<u16> halves, bool armv5 = true, u32 address = kBase) {
  const Bytes bytes = halves_le(halves);
  DecodedInstruction d;
  decode_instruction(d, bytes, address, address, true, armv5);
  return d;
}

struct FlowCase {
  u32 word;
  FlowKind flow;
  bool irregular;
};

// Small changes of a word change its flow. MOV PC, LR (0xE1A0F00E) returns, but with S set it is
// an exception return and with LSL #2 an indirect branch. LDR PC, [SP], #4 pops a return address,
// while a step of 8 or a plain offset of 4 does not count as a return. LDMDB R11 with SP and PC in
// its list is a frame-pointer return.
TEST(Decoder, ArmFlowKinds) {
  const FlowCase cases[] = {
      {0xE12FFF1E, FlowKind::return_, false},
      {0xE1A0F00E, FlowKind::return_, false},
      {0xE1B0F00E, FlowKind::exception_return, false},
      {0xE25EF004, FlowKind::exception_return, false},
      {0xE1A0F10E, FlowKind::indirect_branch, false},
      {0xE49DF004, FlowKind::return_, false},
      {0xE49DF008, FlowKind::indirect_branch, false},
      {0xE59DF004, FlowKind::indirect_branch, false},
      {0xE8BD8010, FlowKind::return_, false},
      {0xE91BA810, FlowKind::return_, false},
      {0xE8908000, FlowKind::indirect_branch, true},
      {0xE8FD8000, FlowKind::exception_return, false},
      {0xE08FF100, FlowKind::indirect_branch, false},
      {0xEF100000, FlowKind::swi, false},
      {0xE1200070, FlowKind::trap, false},
      {0xEB000000, FlowKind::call, false},
      {0xE12FFF33, FlowKind::indirect_call, false},
      {0xE1E0F000, FlowKind::indirect_branch, true},
  };
  for (const FlowCase& c : cases) {
    const DecodedInstruction d = arm(c.word);
    EXPECT_EQ(d.flow, c.flow) << std::hex << c.word;
    EXPECT_EQ(d.irregular, c.irregular) << std::hex << c.word;
    // Lowering decodes the same instruction separately, and an empty string means the two agree.
    // Each row is thus checked against the table and against the second decoding.
    EXPECT_EQ(explain_decode_difference(d, lower_instruction(d, true)), "") << std::hex << c.word;
  }
}

// A table jump needs the index scaled by 4, one ARM word per entry: ADD PC, PC, R0, LSL #2 is a
// table, the same with LSL #1 is not. The LDR PC form with writeback would change PC as its base,
// so it is refused.
TEST(Decoder, ArmTablesLiteralsValuesAndCompares) {
  EXPECT_EQ(arm(0xE08FF100).table_shape, TableShape::add_pc);
  EXPECT_EQ(arm(0xE08FF100).target_register, 0);
  EXPECT_EQ(arm(0xE08FF080).table_shape, TableShape::none);
  EXPECT_EQ(arm(0xE79FF100).table_shape, TableShape::ldr_pc);
  EXPECT_EQ(arm(0xE7BFF100).flow, FlowKind::undefined);
  EXPECT_EQ(arm(0xE7BFF100).reason, "writeback to PC");

  // LDR R0, [PC, #4] at 0x02000000 reads PC as 0x02000008, so its literal lies at 0x0200000C. The
  // LDRH form has width 2, and a store relative to PC is no literal.
  const DecodedInstruction ldr = arm(0xE59F0004);
  EXPECT_TRUE(ldr.literal);
  EXPECT_EQ(ldr.literal_address, 0x0200000Cu);
  EXPECT_EQ(ldr.literal_width, 4);
  EXPECT_EQ(arm(0xE1DF00B4).literal_width, 2);
  EXPECT_TRUE(arm(0xE1DF00B4).literal);
  EXPECT_FALSE(arm(0xE58F0004).literal);

  const DecodedInstruction mov = arm(0xE3A00001);
  EXPECT_EQ(mov.value_op, ValueOp::move);
  EXPECT_EQ(mov.value_rd, 0);
  EXPECT_EQ(mov.value_imm, 1);
  // 0xE1A00062 is RRX, whose result depends on the carry flag, so no value operation is recorded
  // for it.
  EXPECT_EQ(arm(0xE1A00062).value_op, ValueOp::none);
  // An LSR amount field of 0 encodes a shift by 32, not by 0.
  EXPECT_EQ(arm(0xE1A00022).value_shift, 1);
  EXPECT_EQ(arm(0xE1A00022).value_shift_amount, 32);

  EXPECT_EQ(arm(0xE3500005).compare_register, 0);
  EXPECT_EQ(arm(0xE3500005).compare_value, 5u);
  // 0xE3700005 is CMN R0, #5, which adds instead of subtracting, so it must not be recorded as a
  // comparison with 5.
  EXPECT_EQ(arm(0xE3700005).compare_register, kNoRegister);
  // The number comes from bits 16 to 23 of the word, so 0xEF100000 gives 0x10.
  EXPECT_EQ(arm(0xEF100000).swi_number, 0x10u);
}

// A refused encoding comes back as a record with undefined flow and a reason; it does not throw.
// The first table holds words refused on ARMv4T, the second words refused on ARMv5 too.
TEST(Decoder, RefusesWhatTheArchitectureLacks) {
  const std::pair<u32, const char*> armv4[] = {
      {0xE12FFF31, "BLX register on ARMv4T"},
      {0xE16F0F11, "CLZ on ARMv4T"},
      {0xE1200070, "BKPT on ARMv4T"},
      {0xE1010052, "saturating arithmetic on ARMv4T"},
      {0xE1000281, "halfword multiply on ARMv4T"},
      {0xE1C100D0, "LDRD/STRD on ARMv4T"},
      {0xFA000010, "condition 0xF on ARMv4T"},
      {0xF5D1F000, "condition 0xF on ARMv4T"},
  };
  for (const auto& [word, reason] : armv4) {
    const DecodedInstruction d = arm(word, false);
    EXPECT_EQ(d.flow, FlowKind::undefined) << std::hex << word;
    EXPECT_EQ(d.reason, reason) << std::hex << word;
    // The lowering gets the same architecture flag as the decoder, since with the other one it
    // could accept what the decoder refused.
    const InstructionRecord r = lower_instruction(d, false);
    EXPECT_EQ(r.instruction_class, InstructionClass::undefined);
    EXPECT_EQ(explain_decode_difference(d, r), "");
  }
  // In PLD the top four bits are 0xF as part of the opcode. On ARMv5 the record therefore holds
  // condition 14 (always), while on ARMv4T the word is refused and keeps 15.
  const DecodedInstruction pld = arm(0xF5D1F000, true);
  EXPECT_EQ(pld.flow, FlowKind::normal);
  EXPECT_EQ(pld.cond, 14);
  EXPECT_EQ(lower_instruction(arm(0xF5D1F004, true), true).instruction_class, InstructionClass::preload);
  EXPECT_EQ(arm(0xF5D1F000, false).cond, 15);

  // Some rows are built from a neighbouring word: clearing bit 20 of 0xE1100000 turns TST into the
  // miscellaneous space, and setting bit 8 of 0xE19100B1 fills a field that must be zero when the
  // offset is a register.
  const std::pair<u32, const char*> refused[] = {
      {0xE0400091, "multiply opcode"},
      {0xE3000000, "MOVW/MOVT space on ARMv5"},
      {0xE6000010, "media space on ARMv5"},
      {0xE8900000, "empty register list"},
      {0xE89F0001, "block transfer with PC as base"},
      {0xE1C130D0, "LDRD/STRD with an odd register"},
      {0xE1C1E0D0, "LDRD/STRD with PC"},
      {0xE1D1F0B0, "a halfword, signed or doubleword load into PC"},
      {0xE5D1F000, "a byte or user-mode load into PC"},
      {0xE00F0091, "invalid PC destination"},
      {0xE101F092, "invalid PC destination"},
      {0xE10F0091, "SWP with PC"},
      {0x11200070, "conditional BKPT"},
      {0xF8000000, "unconditional space"},
      {0xE1100000 & 0xFFEFFFFF, "miscellaneous space"},
      {0xE3200000, "miscellaneous space"},
      {0xE19100B1 | (1 << 8), "invalid extra transfer offset"},
      {0xE1600091, "extra load/store space"},
  };
  for (const auto& [word, reason] : refused) {
    const DecodedInstruction d = arm(word, true);
    EXPECT_EQ(d.flow, FlowKind::undefined) << std::hex << word;
    EXPECT_EQ(d.reason, reason) << std::hex << word;
  }
  // A refused literal load into PC keeps where its literal would be.
  const DecodedInstruction refused_literal = arm(0xE5DFF004);
  EXPECT_EQ(refused_literal.literal_address, 0x0200000Cu);
  EXPECT_EQ(refused_literal.literal_width, 1);
  // The address and width are filled in although the flag is clear, so a nonzero address alone
  // does not show that a literal is read.
  EXPECT_FALSE(refused_literal.literal);
}

TEST(Decoder, ThumbPairsAndShapes) {
  // Both offset halves are zero, so the target is the PC value, 0x02000000 + 4. BLX with the same
  // offset reaches the same address but in ARM state.
  const DecodedInstruction bl = thumb({0xF000, 0xF800});
  EXPECT_EQ(bl.flow, FlowKind::call);
  EXPECT_EQ(bl.size, 4);
  EXPECT_EQ(bl.target, 0x02000004u);
  EXPECT_TRUE(bl.target_thumb);
  EXPECT_EQ(bl.raw, 0xF800F000u);
  const DecodedInstruction blx = thumb({0xF000, 0xE800});
  EXPECT_EQ(blx.flow, FlowKind::call);
  EXPECT_EQ(blx.target, 0x02000004u);
  EXPECT_FALSE(blx.target_thumb);
  // An ARM target is word-aligned, so the lowest offset bit of the BLX suffix must be clear.
  EXPECT_EQ(thumb({0xF000, 0xE801}).reason, "BLX immediate with an odd offset");
  EXPECT_EQ(thumb({0xF000, 0xE800}, false).reason, "BLX immediate on ARMv4T");
  // 0x2001 is no BL suffix, so the prefix stands alone: 2 bytes long, it only sets LR (register
  // 14) to PC plus its high offset, here 0x02000004 + 0.
  const DecodedInstruction prefix = thumb({0xF000, 0x2001});
  EXPECT_EQ(prefix.size, 2);
  EXPECT_EQ(prefix.value_rd, 14);
  EXPECT_EQ(prefix.value_imm, 0x02000004);
  EXPECT_TRUE(prefix.irregular);
  EXPECT_EQ(lower_instruction(prefix, true).instruction_class, InstructionClass::lone_thumb_half);
  EXPECT_EQ(lower_instruction(bl, true).instruction_class, InstructionClass::branch_link);
  EXPECT_EQ(lower_instruction(bl, true).target, 0x02000004u);
  // A suffix without its prefix jumps through whatever LR holds, hence an indirect call.
  EXPECT_EQ(thumb({0xF800}).flow, FlowKind::indirect_call);
  EXPECT_EQ(thumb({0xE800}, false).reason, "BLX suffix on ARMv4T");

  // BX PC has a known target, the word-aligned PC value. Its bit 0 is clear, so execution goes on
  // in ARM state and the flow is a plain branch.
  const DecodedInstruction bx_pc = thumb({0x4778});
  EXPECT_EQ(bx_pc.flow, FlowKind::branch);
  EXPECT_EQ(bx_pc.target, 0x02000004u);
  EXPECT_FALSE(bx_pc.target_thumb);
  EXPECT_EQ(thumb({0x4487}).table_shape, TableShape::thumb_add_pc);
  EXPECT_EQ(thumb({0x46F7}).flow, FlowKind::return_);
  EXPECT_EQ(thumb({0xBD00}).flow, FlowKind::return_);
  EXPECT_EQ(thumb({0xBF00}).reason, "Thumb miscellaneous space");
  EXPECT_EQ(thumb({0xDE00}).reason, "Thumb condition 0xE");
  EXPECT_EQ(thumb({0xB400}).reason, "empty PUSH");
  EXPECT_EQ(thumb({0xBC00}).reason, "empty POP");
  EXPECT_EQ(thumb({0xC800}).reason, "empty LDMIA/STMIA");
  EXPECT_EQ(thumb({0x4790}, false).reason, "BLX register on ARMv4T");
  EXPECT_EQ(thumb({0xBE00}, false).reason, "BKPT on ARMv4T");
}

// Failure is thrown for a bad address or a short buffer, unlike an undefined encoding, which
// yields a record.
TEST(Decoder, FailsOnlyForRequestsOutsideTheImage) {
  const Bytes bytes = words_le({0xE1A00000});
  DecodedInstruction d;
  // Returns the failure's text, or an empty string if the decode succeeds. The image base stays
  // kBase, so only the address, state and buffer vary.
  auto message = [&](u32 address, bool in_thumb, ByteSpan span) {
    try {
      decode_instruction(d, span, kBase, address, in_thumb, true);
    } catch (const Failure& f) {
      return std::string(f.what());
    }
    return std::string();
  };
  EXPECT_EQ(message(kBase - 4, false, bytes), "decode at 0x01fffffc is below its image at 0x02000000");
  EXPECT_EQ(message(kBase + 1, true, bytes), "Thumb decode at odd 0x02000001");
  // Four bytes from offset 2 would also overrun the 4-byte buffer, so this message shows that
  // alignment is checked before the read.
  EXPECT_EQ(message(kBase + 2, false, bytes), "ARM decode at unaligned 0x02000002");
  EXPECT_EQ(message(kBase + 4, true, bytes), "read of 2 bytes at 0x4 is outside a 4-byte buffer");
  const Bytes three = {0, 0, 0};
  EXPECT_EQ(message(kBase, false, three), "read of 4 bytes at 0x0 is outside a 3-byte buffer");
}

TEST(Lowering, OperandsInArmTerms) {
  // With a shift amount taken from a register, PC reads as the instruction's address + 12 instead
  // of + 8. Only pc_value changes; pc_aligned stays at + 8.
  const InstructionRecord add_shift = lower_instruction(arm(0xE08F0211), true);
  EXPECT_EQ(add_shift.pc_value, 0x0200000Cu);
  EXPECT_EQ(add_shift.pc_aligned, 0x02000008u);
  EXPECT_EQ(lower_instruction(arm(0xE08F0101), true).pc_value, 0x02000008u);
  // At 0x02000002 the Thumb PC value is 0x02000006, and a literal load rounds it down to
  // 0x02000004.
  const InstructionRecord ldr_pc = lower_instruction(thumb({0x4801}, true, 0x02000002), true);
  EXPECT_EQ(ldr_pc.pc_value, 0x02000006u);
  EXPECT_EQ(ldr_pc.pc_aligned, 0x02000004u);
  // 0x4FF is 0xFF rotated right by 8. The rotation is recorded because a flag-setting logical
  // instruction takes its carry from a rotated immediate and leaves the carry alone otherwise.
  EXPECT_TRUE(lower_instruction(arm(0xE3A004FF), true).imm_rotated);
  EXPECT_FALSE(lower_instruction(arm(0xE3A00001), true).imm_rotated);
  EXPECT_EQ(lower_instruction(arm(0xE1A00022), true).shift_amount, 32);
  EXPECT_TRUE(lower_instruction(arm(0xE1A00062), true).rrx);
  const InstructionRecord by_register = lower_instruction(arm(0xE1A00332), true);
  EXPECT_TRUE(by_register.shift_by_register);
  EXPECT_EQ(by_register.rs, 3);
  const InstructionRecord swi = lower_instruction(arm(0xEF100000), true);
  EXPECT_EQ(swi.swi_number, 0x10u);
  // The comment is the whole 24-bit field, of which swi_number is the top byte. A Thumb SWI has
  // only 8 bits.
  EXPECT_EQ(swi.swi_comment, 0x100000u);
  EXPECT_EQ(lower_instruction(thumb({0xDFFE}), true).swi_comment, 0xFEu);
  const InstructionRecord rfe = lower_instruction(arm(0xE8FD8000), true);
  EXPECT_EQ(rfe.instruction_class, InstructionClass::block_transfer);
  EXPECT_TRUE(rfe.user_bank && rfe.load && !rfe.pre_index && rfe.writeback);
  const InstructionRecord mrs = lower_instruction(arm(0xE14F4000), true);
  EXPECT_EQ(mrs.instruction_class, InstructionClass::status_read);
  EXPECT_TRUE(mrs.spsr);
  EXPECT_EQ(lower_instruction(arm(0xE128F007), true).field_mask, 8);
  // An MSR with an empty field mask is accepted and writes no status field, whereas 0xE3200000,
  // without the ones in bits 12 to 15, is refused above.
  const InstructionRecord msr = lower_instruction(arm(0xE320F003), true);
  EXPECT_EQ(msr.instruction_class, InstructionClass::status_write);
  EXPECT_TRUE(msr.immediate);
  EXPECT_EQ(msr.field_mask, 0);
  EXPECT_EQ(lower_instruction(arm(0xF5D1F004, false), false).reason, "condition 0xF on ARMv4T");
}

TEST(Lowering, NamesTheFirstDisagreement) {
  DecodedInstruction d = arm(0xE1A01002);  // MOV R1, R2
  EXPECT_EQ(explain_decode_difference(d, lower_instruction(d, true)), "");
  // MOV R1, R2 writes the mask 0x0002. The altered record still lowers to that, and the message
  // gives the lowering's mask first, then the decoder's.
  d.writes = 0x0001;
  EXPECT_EQ(explain_decode_difference(d, lower_instruction(d, true)), "writes 0x0002 against 0x0001");
  DecodedInstruction u = arm(0xE1A01002);
  u.flow = FlowKind::undefined;
  // The lowering starts from a fresh decode, so the altered flow is on one side only.
  EXPECT_EQ(explain_decode_difference(u, lower_instruction(arm(0xE1A01002), true)), "undefined");
  DecodedInstruction c = arm(0xE1A01002);
  c.cond = 0;
  EXPECT_EQ(explain_decode_difference(c, lower_instruction(arm(0xE1A01002), true)), "condition");
}

// Every Thumb halfword, and ARM words across the encoding spaces, on both
// architectures: the two decodings agree and decoding twice gives one record.
TEST(Lowering, AgreesWithTheDecoderEverywhere) {
  std::string differences;
  int shown = 0;
  auto check = [&](const DecodedInstruction& d, bool armv5) {
    const std::string why = explain_decode_difference(d, lower_instruction(d, armv5));
    // At most 20 differences are listed to keep the output short; one is enough to fail the test.
    // The counter advances only on a difference.
    if (!why.empty() && shown++ < 20) differences += std::format("{:08x} {}: {}\n", d.raw, d.thumb ? "t" : "a", why);
  };
  for (const bool armv5 : {true, false}) {
    for (u32 h = 0; h < 0x10000; ++h) {
      // The 0xF800 that follows completes each BL prefix into a pair.
      const Bytes bytes = halves_le({u16(h), 0xF800});
      DecodedInstruction d;
      decode_instruction(d, bytes, kBase, kBase, true, armv5);
      check(d, armv5);
    }
    // A xorshift generator with a fixed seed gives the same words on each run and for both
    // architectures. The seed must not be zero, since zero would stay zero.
    u32 x = 0x12345678;
    for (int k = 0; k < 400000; ++k) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      check(arm(x, armv5), armv5);
    }
  }
  EXPECT_TRUE(differences.empty()) << differences;
}

// Registers r0 to r12 become "r" and numbers "#", while pc, sp and r13 keep their names, and a
// list still shows whether it holds lr or pc. A condition is replaced by <c> only if the text ends
// in it, or has it before ".w": condition 3 leaves a plain "ldr" unchanged.
TEST(DisassemblyForms, NormaliseLinesIntoForms) {
  const std::tuple<const char*, u8, const char*> cases[] = {
      {"mov\tr0, #1", 14, "mov r, #"},
      {"addeq\tr0, r1, #4", 0, "add<c> r, r, #"},
      {"ldr\tr0, [r1, #-4]!", 14, "ldr r, [r, #]!"},
      {"ldr\tr0, [pc, #-0x10]", 14, "ldr r, [pc, #]"},
      {"ldr\tr0, =0x1234", 14, "ldr r, =#"},
      {"push\t{r4, r5, lr}", 14, "push {list,lr}"},
      {"pop\t{r4, pc}", 14, "pop {list,pc}"},
      {"ldm\tr0, {r1, r2}", 14, "ldm r, {list}"},
      {"mcr\tp15, #0, r0, c7, c10, #4", 14, "mcr p15, #, r, c7, c10, #"},
      {"ldrb\tr13, [sp, r12]", 14, "ldrb r13, [sp, r]"},
      {"ldrcs\tr0, [r1]", 2, "ldr<c> r, [r]"},
      {"ldr\tr0, [r1]", 3, "ldr r, [r]"},
      {"ldreq.w\tr0, [r1]", 0, "ldr.w<c> r, [r]"},
      {"   movs\tr10, r12, lsl #3 @ comment", 14, "movs r, r, lsl #"},
      {"  \t ", 14, ""},
  };
  for (const auto& [line, cond, form] : cases) EXPECT_EQ(normalise_disassembly_text(line, cond), form) << line;
}

}  // namespace
}  // namespace mvale
