#include "emitter_cases.h"

#include <format>
#include <map>
#include <stdexcept>

#include "arm/decoder.h"

namespace mvale::emitter_cases {

namespace {

constexpr u32 kArm9Base = 0x02100000;
constexpr u32 kArm7Base = 0x037F8000;
constexpr u32 kCaseStride = 0x100;
constexpr u32 kNowhere = 0x023F0000;  // in main RAM, in no image

// Single instructions on both CPUs: name, word.
struct Word {
  const char* name;
  u32 word;
};

constexpr Word kBothCpus[] = {
    // multiplies present on both cores
    {"mul", 0xE0000392},
    {"mla", 0xE0201392},
    {"muls", 0xE0100392},
    {"umull", 0xE0810392},
    {"umlal", 0xE0A10392},
    {"smull", 0xE0C10392},
    {"smlal", 0xE0E10392},
    {"umulls", 0xE0910392},
    // single transfers: r0 data, r1 base, r2 offset
    {"ldr", 0xE5910000},
    {"ldr_pre_wb", 0xE5B10004},
    {"ldr_post", 0xE4910004},
    {"ldr_reg_sub_lsl2", 0xE7110102},
    {"ldrb", 0xE5D10000},
    {"ldrsb", 0xE1D100D0},
    {"ldrh", 0xE1D100B0},
    {"ldrsh", 0xE1D100F0},
    {"str", 0xE5810000},
    {"strb", 0xE5C10000},
    {"strh", 0xE1C100B0},
    {"str_base_pre_wb", 0xE5A11004},
    {"ldr_base_post", 0xE4911004},
    {"str_pc", 0xE581F000},
    {"ldr_pc", 0xE591F000},
    // r1 plus an immediate: r1 alone picks the form through base and offset
    {"ldr_m3", 0xE5110003},
    {"ldr_pfff", 0xE5910FFF},
    {"ldrh_p5", 0xE1D100B5},
    {"ldrsh_p7", 0xE1D100F7},
    {"ldrsb_m1", 0xE15100D1},
    {"str_m2", 0xE5010002},
    {"strh_p3", 0xE1C100B3},
    {"strb_p6", 0xE5C10006},
    // swaps
    {"swp", 0xE1010092},
    {"swpb", 0xE1410092},
    // block transfers
    {"stmdb_push", 0xE92D40F0},
    {"ldmia_r0wb_r0r1", 0xE8B00003},
    {"ldmia_r1wb_r0r1", 0xE8B10003},
    {"stmia_r1wb_r0r1", 0xE8A10003},
    {"stmia_r0wb_r0r1", 0xE8A00003},
    {"ldmfd_pc_user", 0xE8FD800F},
    {"ldmfd_pc", 0xE8BD800F},
    {"stm_user", 0xE8C06000},
    {"ldm_user", 0xE8D06000},
    {"stm_pc", 0xE8808000},
    // branches
    {"b_forward", 0xEA00003E},
    {"bl", 0xEB00003E},
    {"bx_r0", 0xE12FFF10},
    {"mov_pc_r2", 0xE1A0F002},
    {"movs_pc_lr", 0xE1B0F00E},
    {"subs_pc_lr_4", 0xE25EF004},
    // status registers
    {"mrs_cpsr", 0xE10F0000},
    {"mrs_spsr", 0xE14F0000},
    {"msr_cpsr_f", 0xE128F000},
    {"msr_cpsr_c_imm", 0xE321F01F},
    {"msr_cpsr_fc", 0xE129F000},
    {"msr_spsr_fsxc", 0xE16FF000},
    {"msr_spsr_f_imm", 0xE368F20F},
    // system
    {"swi", 0xEF0B0000},
    {"mrc_control", 0xEE110F10},
    {"mcr_clean", 0xEE070F15},
    {"mcr_wait", 0xEE070F90},
    {"undefined", 0xE7F000F0},
    // PC as an operand
    {"add_pc_imm", 0xE28F0004},
    {"add_pc_regshift", 0xE081031F},
};

constexpr Word kArm9Only[] = {
    {"smlabb", 0xE1001382}, {"smlatb", 0xE10013A2}, {"smlabt", 0xE10013C2},  {"smlatt", 0xE10013E2},
    {"smulbb", 0xE1600382}, {"smultt", 0xE16003E2}, {"smlawb", 0xE1201382},  {"smlawt", 0xE12013C2},
    {"smulwb", 0xE12003A2}, {"smulwt", 0xE12003E2}, {"smlalbb", 0xE1410382}, {"qadd", 0xE1010052},
    {"qsub", 0xE1210052},   {"qdadd", 0xE1410052},  {"qdsub", 0xE1610052},   {"clz", 0xE16F0F12},
    {"ldrd", 0xE1C120D0},   {"strd", 0xE1C120F0},   {"blx_r3", 0xE12FFF33},  {"blx_imm", 0xFA00003E},
    {"bkpt", 0xE1200070},
};

const DataProcessingForm kForms[] = {
    {"imm", 0x02000045},
    {"imm_rot_high", 0x020004FF},
    {"imm_rot_low", 0x02000F3F},
    {"reg", 0x002},
    {"lsl5", 0x282},
    {"lsr1", 0x0A2},
    {"lsr32", 0x022},
    {"asr7", 0x3C2},
    {"asr32", 0x042},
    {"ror9", 0x4E2},
    {"rrx", 0x062},
    {"lsl_reg", 0x312},
    {"lsr_reg", 0x332},
    {"asr_reg", 0x352},
    {"ror_reg", 0x372},
};

}  // namespace

const SelfRaisingStore kSelfRaisingStores[kSelfRaisingStoreCount] = {
    {"ime", 0x04000208, 4},      {"if", 0x04000214, 4},      {"fifo_clear", 0x04000184, 2},
    {"ipc_sync", 0x04000180, 2}, {"dma_irq", 0x040000DC, 4}, {"none", 0x04000000, 4}};

namespace {

std::vector<Case> make_cases() {
  std::vector<Case> out;
  auto single = [&](std::string name, bool arm7, bool thumb, std::vector<u32> code) {
    Case c;
    c.name = std::move(name);
    c.arm7 = arm7;
    c.thumb = thumb;
    c.code = std::move(code);
    out.push_back(std::move(c));
  };
  auto sequence = [&](std::string name, bool arm7, std::vector<u32> code, size_t instructions,
                      std::vector<u32> entries = {0}, std::vector<bool> thumb_entries = {}, bool thumb = false) {
    Case c;
    c.name = std::move(name);
    c.arm7 = arm7;
    c.thumb = thumb;
    c.thumb_entries = std::move(thumb_entries);
    c.single = false;
    c.code = std::move(code);
    c.instructions = instructions;
    c.entries = std::move(entries);
    out.push_back(std::move(c));
  };
  for (u32 op = 0; op < 16; ++op) {
    for (int s = 0; s < 2; ++s) {
      if (op >= 8 && op <= 11 && s == 0) continue;
      for (size_t f = 0; f < std::size(kForms); ++f) {
        for (bool arm7 : {false, true}) {
          single(data_processing_case_name(op, s != 0, f) + (arm7 ? "_a7" : "_a9"), arm7, false,
                 {data_processing_word(op, s != 0, kForms[f].operand)});
        }
      }
    }
  }
  for (const Word& w : kBothCpus) {
    single(std::string(w.name) + "_a9", false, false, {w.word});
    single(std::string(w.name) + "_a7", true, false, {w.word});
  }
  for (const Word& w : kArm9Only) single(std::string(w.name) + "_a9", false, false, {w.word});
  // Thumb: a BL pair, BX PC, ADDS, LSLS, SWI.
  single("t_bl_a9", false, true, {0xF000, 0xF800});
  single("t_bx_pc_a9", false, true, {0x4778});
  single("t_adds_a9", false, true, {0x1888});
  single("t_lsls_a7", true, true, {0x00C8});
  single("t_swi_a7", true, true, {0xDF0B});

  // r0 = r0 + (r0 - 1) + ... + 1
  sequence("seq_countdown", false, {0xE3A01000, 0xE0811000, 0xE2500001, 0x1AFFFFFC, 0xE1A00001, 0xE12FFF1E}, 6);
  // A function that calls another and adds one to its result.
  sequence("seq_call", false, {0xE52DE004, 0xEB000001, 0xE2800001, 0xE49DF004, 0xE3A00005, 0xE12FFF1E}, 6, {0, 0x10});
  // The same adding r1 after the call, of a callee that only sets r0 (quiet), and of one
  // that loops (subs r0, r0, #1; bne; bx lr).
  sequence("seq_call_quiet", false, {0xE52DE004, 0xEB000001, 0xE0800001, 0xE49DF004, 0xE3A00005, 0xE12FFF1E}, 6,
           {0, 0x10});
  sequence("seq_call_loop", false, {0xE52DE004, 0xEB000001, 0xE0800001, 0xE49DF004, 0xE2500001, 0x1AFFFFFD, 0xE12FFF1E},
           7, {0, 0x10});
  // The same with a callee that branches back to its exit placed above (b body; exit: bx lr;
  // body: mov r0, #5; b exit): a backward branch that closes no loop.
  sequence("seq_call_back_to_exit", false,
           {0xE52DE004, 0xEB000001, 0xE0800001, 0xE49DF004, 0xEA000000, 0xE12FFF1E, 0xE3A00005, 0xEAFFFFFC}, 8,
           {0, 0x10});
  // A loop whose cases branch back to the tail they share (mov r0, #0; head: cmp r1, #0;
  // beq a; b b; tail: subs r2, r2, #1; bne head; bx lr; a: add r0, r0, #1; b tail;
  // b: add r0, r0, #2; b tail).
  sequence("seq_loop_shared_tail", false,
           {0xE3A00000, 0xE3510000, 0x0A000003, 0xEA000004, 0xE2522001, 0x1AFFFFFA, 0xE12FFF1E, 0xE2800001,
            0xEAFFFFFA, 0xE2800002, 0xEAFFFFF8},
           11);
  // A cycle entered at two places (cmp r1, #0; beq b; a: add r0, r0, #1; b: subs r2, r2, #1;
  // bne a; bx lr): no natural loop.
  sequence("seq_two_entry_cycle", false, {0xE3510000, 0x0A000000, 0xE2800001, 0xE2522001, 0x1AFFFFFC, 0xE12FFF1E}, 6);
  sequence("seq_cond", false, {0xE350000A, 0xB3A00001, 0xA3A00002, 0xE12FFF1E}, 4);
  sequence("seq_literal", false, {0xE59F0000, 0xE12FFF1E, 0x12345678}, 2);
  for (bool arm7 : {false, true}) {
    sequence(arm7 ? "seq_io_a7" : "seq_io_a9", arm7, {0xE59F1004, 0xE1D100B0, 0xE12FFF1E, 0x04000131}, 3);
  }
  // Never ends by itself: r1 holds a constant, r0 counts by it, the flags from the add.
  sequence("seq_spin", false, {0xE3A01010, 0xE0900001, 0xEAFFFFFD}, 3);
  // Loops that never end around one flag setter whose flags only the safe point reads:
  // cmp r0, r1; cmn r0, r1; rsbs r2, r0, r1; Thumb cmp r0, r1. Then cmp r0, r1 followed
  // by addsne r2, r2, #0, so the safe point sees the flags of either.
  sequence("seq_spin_cmp", false, {0xE1500001, 0xEAFFFFFD}, 2);
  sequence("seq_spin_cmn", false, {0xE1700001, 0xEAFFFFFD}, 2);
  sequence("seq_spin_rsbs", false, {0xE0702001, 0xEAFFFFFD}, 2);
  sequence("t_seq_spin_cmp_a9", false, {0x4288, 0xE7FD}, 2, {0}, {}, true);
  sequence("seq_spin_cmp_or_adds", false, {0xE1500001, 0x12922000, 0xEAFFFFFC}, 3);
  // Loops that never end around add r0, r3, r2, lsr #1: after and r3, r2, #1 (r2 as the
  // loop head found it), and after add r2, r2, #1 (r2 written first).
  sequence("seq_spin_shift", false, {0xE2023001, 0xE08300A2, 0xEAFFFFFC}, 3);
  sequence("seq_spin_shift_written", false, {0xE2822001, 0xE08300A2, 0xEAFFFFFC}, 3);
  // A loop that never ends around one of four trips (r2 += 1 each): no safe point on the
  // inner back edge. The same with 200 trips, and with a counter that starts unknown,
  // keeps it.
  sequence("seq_spin_counted", false, {0xE3A02000, 0xE3A01004, 0xE2822001, 0xE2511001, 0x1AFFFFFC, 0xEAFFFFFA}, 6);
  // The same entered inside its inner loop, at the SUBS: the counter is then unknown.
  sequence("seq_spin_counted_entered_inside", false,
           {0xE3A02000, 0xE3A01004, 0xE2822001, 0xE2511001, 0x1AFFFFFC, 0xEAFFFFFA}, 6, {0xC});
  out.back().body_from = 0;
  sequence("seq_spin_counted_long", false, {0xE3A02000, 0xE3A010C8, 0xE2822001, 0xE2511001, 0x1AFFFFFC, 0xEAFFFFFA}, 6);
  sequence("seq_spin_counted_unknown", false, {0xE3A02000, 0xE1A01003, 0xE2822001, 0xE2511001, 0x1AFFFFFC, 0xEAFFFFFA},
           6);
  // Thumb: an up-counting loop of eight trips (cmp r1, #8; bne) in a loop that never ends.
  sequence("t_seq_spin_counted_a9", false, {0x2200, 0x2100, 0x3201, 0x3101, 0x2908, 0xD1FB, 0xE7F9}, 7, {0}, {}, true);
  // Spins while the word at r0 has bit 0 clear.
  sequence("seq_poll", false, {0xE5901000, 0xE3110001, 0x0AFFFFFC, 0xE12FFF1E}, 4);
  // A switch over r0 through an "add pc" table of three branches.
  sequence("seq_switch", false,
           {0xE3500002, 0x908FF100, 0xEA000008, 0xEA000001, 0xEA000002, 0xEA000003, 0xE3A0000A, 0xE12FFF1E, 0xE3A0000B,
            0xE12FFF1E, 0xE3A0000C, 0xE12FFF1E, 0xE3A00063, 0xE12FFF1E},
           14);
  // MULS on the ARM7 followed by a reader of C.
  sequence("seq_muls_carry_a7", true, {0xE0100392, 0xE0A00001, 0xE12FFF1E}, 3);

  // Thumb: r0 = r0 + (r0 - 1) + ... + 1, on the ARM7.
  sequence("t_seq_countdown_a7", true, {0x2100, 0x1809, 0x3801, 0xD1FC, 0x0008, 0x4770}, 6, {0}, {}, true);
  // Thumb: a halt through HALTCNT (STRB of 0x80 to 0x04000301), then r0 = 1.
  sequence("t_seq_haltcnt_a7", true, {0x4902, 0x2080, 0x7008, 0x2001, 0x4770, 0x46C0, 0x0301, 0x0400}, 5, {0}, {},
           true);
  // The same through a computed address: STRB of 0x80 to r1 + 1.
  sequence("t_seq_haltcnt_computed_a7", true, {0x2080, 0x7048, 0x2001, 0x4770}, 4, {0}, {}, true);
  // A store that raises an interrupt for its own CPU, then r0 = 2: by a constant address
  // (a literal) and through r1, in ARM and Thumb code, for each kind of register that can.
  for (const SelfRaisingStore& k : kSelfRaisingStores) {
    const std::string base = std::string("self_irq_") + k.kind;
    const u32 arm_store = k.width == 4 ? 0xE5810000u : 0xE1C100B0u;
    const u32 thumb_store = k.width == 4 ? 0x6008u : 0x8008u;
    sequence(base + "_constant", false, {0xE59F100C, 0xE3A00001, arm_store, 0xE3A00002, 0xE12FFF1E, k.address}, 5);
    sequence(base + "_computed", false, {0xE3A00001, arm_store, 0xE3A00002, 0xE12FFF1E}, 4);
    sequence("t_" + base + "_constant", false,
             {0x4902, 0x2001, thumb_store, 0x2002, 0x4770, 0x46C0, k.address & 0xFFFF, k.address >> 16}, 5, {0}, {},
             true);
    sequence("t_" + base + "_computed", false, {0x2001, thumb_store, 0x2002, 0x4770}, 4, {0}, {}, true);
  }
  // seq_spin_counted with a store of r2 through r3 in its inner loop, whose back edge
  // keeps no safe point.
  sequence("seq_spin_counted_storing", false,
           {0xE3A02000, 0xE3A01004, 0xE2822001, 0xE5832000, 0xE2511001, 0x1AFFFFFB, 0xEAFFFFF9}, 7);
  // MSR that clears the I bit, then r0 = 2.
  sequence("seq_msr_enables_irq", false, {0xE10F0000, 0xE3C00080, 0xE121F000, 0xE3A00002, 0xE12FFF1E}, 5);
  // Loops that halt through r1 + 1 and add r3 lsl #1 to r0, r2 times: the halt at the
  // head, before the add; and the halt after SUBS, whose N, C and V only spills read.
  sequence("seq_halt_then_shift_a7", true, {0xE5C15001, 0xE0800083, 0xE2522001, 0x1AFFFFFB, 0xE12FFF1E}, 5);
  sequence("seq_shift_then_halt_a7", true, {0xE0800083, 0xE2522001, 0xE5C15001, 0x1AFFFFFB, 0xE12FFF1E}, 5);
  // Thumb PUSH, a literal load, POP {pc}.
  sequence("t_seq_push_pop_a9", false, {0xB500, 0x4801, 0xBD00, 0x0000, 0x5678, 0x1234}, 3, {0}, {}, true);
  // ARMv4T Thumb: a switch through the support library's byte-table case helper (at
  // +0x20), cases 10, 11 and 12 or 99, and the return through a popped register.
  sequence("t_seq_case_uqi_a7", true,
           {0xB500, 0x2802, 0xD809, 0xF000, 0xF80B, 0x0402, 0x0006, 0x200A, 0xE004, 0x200B, 0xE002, 0x200C, 0xE000,
            0x2063, 0xBC02, 0x4708, 0xB402, 0x4671, 0x0849, 0x0049, 0x5C09, 0x0049, 0x448E, 0xBC02, 0x4770},
           25, {0, 0x20}, {}, true);
  // ARM calls a Thumb function with BLX and adds one to its result.
  sequence("seq_blx_thumb", false, {0xE52DE004, 0xFA000001, 0xE2800001, 0xE49DF004, 0x47702007}, 5, {0, 0x10},
           {false, true});

  // Indirect transfers whose targets are classified for the summary.
  sequence("cls_object_field", false, {0xE5943008, 0xE12FFF33, 0xE12FFF1E}, 3);
  sequence("cls_argument_field", false, {0xE5903008, 0xE12FFF33, 0xE12FFF1E}, 3);
  sequence("cls_call_result", false, {0xE52DE004, 0xEB000002, 0xE12FFF10, 0xE12FFF1E, 0xE12FFF1E, 0xE12FFF1E}, 6,
           {0, 0x14});
  sequence("cls_inherited", false, {0xE12FFF1C}, 1);
  sequence("cls_argument", false, {0xE12FFF11}, 1);
  sequence("cls_ldr_pc", false, {0xE510F004}, 1);
  sequence("cls_four_moves", false, {0xE1A01000, 0xE1A02001, 0xE1A03002, 0xE1A04003, 0xE12FFF14}, 5);
  sequence("cls_five_moves", false, {0xE1A01000, 0xE1A02001, 0xE1A03002, 0xE1A04003, 0xE1A05004, 0xE12FFF15}, 6);

  // Two paths that set r0 to the same constant, or to different ones, then load through it.
  sequence("seq_const_same", false,
           {0xE3510000, 0x0A000001, 0xE3A00622, 0xEA000000, 0xE3A00622, 0xE5902000, 0xE12FFF1E}, 7);
  sequence("seq_const_differ", false,
           {0xE3510000, 0x0A000001, 0xE3A00622, 0xEA000000, 0xE3A00623, 0xE5902000, 0xE12FFF1E}, 7);
  // Polling loops: on a leaf function that reads SPICNT, on DIVCNT, and on memory with a counter.
  for (bool arm7 : {false, true}) {
    sequence(arm7 ? "poll_reader_a7" : "poll_reader_a9", arm7,
             {0xEB000002, 0xE3100001, 0x0AFFFFFC, 0xE12FFF1E, 0xE59F1004, 0xE1D100B0, 0xE12FFF1E, 0x040001C0}, 7,
             {0, 0x10});
  }
  sequence("poll_divcnt", false, {0xE59F100C, 0xE1D100B0, 0xE3100902, 0x1AFFFFFC, 0xE12FFF1E, 0x04000280}, 5);
  sequence("poll_counted_memory", false, {0xE5902000, 0xE2511001, 0x0A000001, 0xE3520000, 0x0AFFFFFA, 0xE12FFF1E}, 6);
  // Control that leaves the known code: past the end, and a call to an address in no image.
  sequence("seq_off_end", false, {0xE3500000, 0x012FFF1E}, 2);
  sequence("seq_bl_nowhere", false, {0xEB000000, 0xE12FFF1E}, 2);  // the BL is aimed below, after the layout
  // Reads Z and never writes a flag.
  sequence("seq_reads_flags", false, {0x13A00001, 0xE12FFF1E}, 2);
  // Entered at +4, with code below the entry that it loops back to: counts r0 up to 3.
  sequence("seq_entry_inside", false, {0xE2800001, 0xE3500003, 0xBAFFFFFC, 0xE12FFF1E}, 4, {4});
  out.back().body_from = 0;
  // The same shape whose entry adds r1 lsl #1, a shift the loop head above it could compute.
  sequence("seq_entry_inside_shift", false, {0xE2800001, 0xE0800081, 0xE2522001, 0x1AFFFFFB, 0xE12FFF1E}, 5, {4});
  out.back().body_from = 0;

  // Sums the word at r1 + 4 and the halfword at r1 + 2 of r2 records into r0, stepping r1
  // by r4, which the loop reads back from a stack slot: sub sp, sp, #8; str r4, [sp, #4];
  // L: ldr r3, [r1, #4]; add r0, r0, r3; ldrh r3, [r1, #2]; add r0, r0, r3;
  // ldr r3, [sp, #4]; add r1, r1, r3; subs r2, r2, #1; bne L; add sp, sp, #8; bx lr.
  sequence("seq_records", false,
           {0xE24DD008, 0xE58D4004, 0xE5913004, 0xE0800003, 0xE1D130B2, 0xE0800003, 0xE59D3004, 0xE0811003, 0xE2522001,
            0x1AFFFFF7, 0xE28DD008, 0xE12FFF1E},
           12);

  u32 next9 = kArm9Base;
  u32 next7 = kArm7Base;
  for (Case& c : out) {
    u32& next = c.arm7 ? next7 : next9;
    c.address = next;
    next += kCaseStride;
  }
  for (Case& c : out) {
    if (c.name == "seq_bl_nowhere") c.code[0] = 0xEB000000u | (((kNowhere - (c.address + 8)) >> 2) & 0xFFFFFFu);
  }
  return out;
}

}  // namespace

const std::vector<DataProcessingForm>& data_processing_forms() {
  static const std::vector<DataProcessingForm> forms(std::begin(kForms), std::end(kForms));
  return forms;
}

std::string data_processing_case_name(u32 opcode, bool s, size_t form) {
  static constexpr const char* kNames[16] = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc",
                                             "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"};
  return std::format("dp_{}{}_{}", kNames[opcode], s ? "s" : "", kForms[form].name);
}

u32 data_processing_word(u32 opcode, bool s, u32 operand) {
  bool compare = opcode >= 8 && opcode <= 11;
  bool move = opcode == 13 || opcode == 15;
  u32 rn = move ? 0 : 1;
  u32 rd = compare ? 0 : 0;
  return 0xE0000000u | operand | opcode << 21 | (s ? 1u : 0u) << 20 | rn << 16 | rd << 12;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = make_cases();
  return all;
}

const Case& find_case(const std::string& name) {
  for (const Case& c : cases()) {
    if (c.name == name) return c;
  }
  throw std::out_of_range("no emitter case " + name);
}

std::string case_symbol(const Case& c) {
  if (c.single) return "case_" + c.name;
  return std::format("{}_{:08x}", c.arm7 ? "a7" : "a9", c.address + c.entries[0]);
}

std::unique_ptr<CaseProgram> build_case_program() {
  auto out = std::make_unique<CaseProgram>();
  const std::vector<Case>& all = cases();
  u32 end9 = kArm9Base, end7 = kArm7Base;
  for (const Case& c : all) (c.arm7 ? end7 : end9) = c.address + kCaseStride;
  for (int i = 0; i < 2; ++i) {
    ProgramImage image;
    image.cpu = i == 0 ? Cpu::arm9 : Cpu::arm7;
    image.name = i == 0 ? "static" : "wram";
    image.kind = ImageKind::code;
    image.base = i == 0 ? kArm9Base : kArm7Base;
    image.size = (i == 0 ? end9 : end7) - image.base;
    image.bytes.assign(image.size, 0);
    out->images.images.push_back(std::move(image));
  }
  out->images.overlay_base = 0x02300000;
  out->images.overlay_end = 0x02300000;
  for (const Case& c : all) {
    ProgramImage& image = out->images.images[c.arm7 ? 1 : 0];
    u32 offset = c.address - image.base;
    u32 unit = c.thumb ? 2 : 4;
    for (size_t k = 0; k < c.code.size(); ++k) {
      for (u32 b = 0; b < unit; ++b) image.bytes[offset + k * unit + b] = static_cast<u8>(c.code[k] >> (8 * b));
    }
  }
  out->explored.instructions.resize(2);
  out->program.jump_tables.resize(2);
  out->program.return_points.resize(2);
  for (const Case& c : all) {
    const s32 index = c.arm7 ? 1 : 0;
    const ProgramImage& image = out->images.images[static_cast<size_t>(index)];
    const u32 unit = c.thumb ? 2 : 4;
    const size_t count = c.instructions == 0 ? c.code.size() : c.instructions;
    if (c.name == "seq_switch") out->program.jump_tables[0][c.address + 4] = JumpTable{TableShape::add_pc, 3};
    if (c.name == "t_seq_case_uqi_a7") out->program.jump_tables[1][c.address + 6] = {TableShape::case_helper, 3, 0};
    for (size_t e = 0; e < c.entries.size(); ++e) {
      u32 begin = c.address + c.entries[e];
      u32 body_begin = e == 0 && c.entries[0] != 0 ? c.address + c.body_from : begin;
      u32 end = e + 1 < c.entries.size() ? c.address + c.entries[e + 1] : c.address + static_cast<u32>(count * unit);
      FunctionRecord record;
      record.image = index;
      record.address = begin;
      record.thumb = c.thumb_entries.empty() ? c.thumb : c.thumb_entries[e];
      for (u32 at = body_begin; at < end;) {
        DecodedInstruction d;
        decode_instruction(d, image.bytes, image.base, at, record.thumb, !c.arm7);
        if (c.name == "t_seq_case_uqi_a7" && at == c.address + 6) {  // as the explorer settles them
          d.flow = FlowKind::indirect_branch;
          d.table_shape = TableShape::case_helper;
        }
        if (c.name == "t_seq_case_uqi_a7" && at == c.address + 0x1E) d.flow = FlowKind::return_;
        out->explored.instructions[static_cast<size_t>(index)][at] = d;
        record.body.push_back(at);
        at += d.size;
      }
      out->program.function_index[image_key(index, begin)] = out->program.functions.size();
      out->program.functions.push_back(std::move(record));
    }
  }
  out->program.images = &out->images;
  out->program.exploration = &out->explored;
  return out;
}

}  // namespace mvale::emitter_cases
