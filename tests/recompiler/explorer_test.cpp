// The explorer, the candidate checks and the function bodies on small images.
#include <gtest/gtest.h>

#include <array>
#include <format>

#include "analysis/explorer.h"
#include "analysis/explorer_state.h"
#include "analysis/program.h"
#include "common/failure.h"

namespace mvale {
namespace {

constexpr u32 kBase = 0x02000000;

ProgramImage code_image(std::vector<u32> words, Cpu cpu = Cpu::arm9, u32 base = kBase, size_t size = 0x100) {
  ProgramImage image;
  image.cpu = cpu;
  image.name = "static";
  image.kind = ImageKind::code;
  image.base = base;
  words.resize(std::max(words.size(), size / 4), 0xE12FFF1E);  // BX LR fills the rest
  for (const u32 w : words)
    for (int k = 0; k < 4; ++k) image.bytes.push_back(u8(w >> (8 * k)));
  image.size = u32(image.bytes.size());
  return image;
}

ImageSet one_image(std::vector<u32> words, Cpu cpu = Cpu::arm9) {
  ImageSet set;
  set.images.push_back(code_image(std::move(words), cpu, cpu == Cpu::arm9 ? kBase : 0x037F8000));
  set.overlay_base = 0x0215A0C0;
  set.overlay_end = 0x02200000;
  return set;
}

Explored explore_from(const ImageSet& set, u32 address, Cpu cpu = Cpu::arm9) {
  return explore(set, {EntryPoint{address, EntryKind::entry, cpu}});
}

u32 table_entries(const Explored& x, u32 address) {
  for (const Finding& f : x.jump_tables)
    if (f.address == address) return f.value;
  return 0;
}

TEST(Explorer, BoundsJumpTablesByTheirCompare) {
  struct Case {
    std::vector<u32> words;
    u32 branch;
    u32 entries;
  };
  const Case cases[] = {
      {{0xE3500005, 0x308FF100}, kBase + 4, 5},              // CMP #5, ADDCC
      {{0xE3500005, 0x908FF100}, kBase + 4, 6},              // CMP #5, ADDLS
      {{0xE3500005, 0x8A00000D, 0xE08FF100}, kBase + 8, 6},  // CMP #5, BHI out, ADD
      {{0xE3500005, 0x2A00000D, 0xE08FF100}, kBase + 8, 5},  // CMP #5, BCS out, ADD
      {{0xE3500005, 0xE08FF100}, kBase + 4, 0},              // no guard between them
      {{0xE3500005, 0x808FF100}, kBase + 4, 0},              // ADDHI: no compare bound
      {{0xE3500B01, 0x908FF100}, kBase + 4, 1025},           // CMP #1024, inclusive
      {{0xE3500B02, 0x908FF100}, kBase + 4, 0},              // CMP #2048: beyond any table
  };
  for (const Case& c : cases) {
    const Explored x = explore_from(one_image(c.words), kBase);
    EXPECT_EQ(table_entries(x, c.branch), c.entries) << std::hex << c.words[1];
    if (c.entries == 0) {
      ASSERT_FALSE(x.unresolved_transfers.empty());
      EXPECT_EQ(x.unresolved_transfers[0].text, "indirect branch (unbounded table)");
    }
  }
}

TEST(Explorer, ClaimsConflictAndKeepTheFirstState) {
  // LDR R0, [PC, #-8] loads its own word: a literal over ARM code.
  const Explored x = explore_from(one_image({0xE51F0008}), kBase);
  ASSERT_EQ(x.conflicts.size(), 1u);
  EXPECT_EQ(x.conflicts[0].text, "0x02000000 reached as literal pool word and as ARM code");
  // LDR R0, [PC, #0] loads the word at +8, then the code runs into it.
  const Explored z = explore_from(one_image({0xE59F0000, 0xE1A00000, 0x00000000}), kBase);
  ASSERT_EQ(z.conflicts.size(), 1u);
  EXPECT_EQ(z.conflicts[0].text, "control reaches data or the middle of an instruction");
  EXPECT_EQ(z.conflicts[0].address, kBase + 8);
  // An entry reached as Thumb and later as ARM stays Thumb.
  ImageSet set = one_image({});
  const Explored y = explore(set, {EntryPoint{kBase + 1, EntryKind::entry, Cpu::arm9},
                                   EntryPoint{kBase, EntryKind::autoload_hook, Cpu::arm9}});
  ASSERT_FALSE(y.entries.empty());
  EXPECT_TRUE(y.entries[0].thumb);
  bool conflict = false;
  for (const Finding& f : y.conflicts) conflict |= f.text == "function entered as ARM and Thumb";
  EXPECT_TRUE(conflict);
}

TEST(Explorer, FailsOnInvalidEntryPoints) {
  ImageSet set = one_image({});
  set.images[0].kind = ImageKind::data;
  try {
    explore_from(set, kBase);
    FAIL();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "invalid arm9 entry at 0x02000000");
  }
}

TEST(RegisterTracking, IoSitesIrqHandlersAndConstantTargets) {
  // LDR R0, =0x04000208; STRH R1, [R0]; LDR R2, =handler; LDR R3, =0x027C3FFC;
  // STR R2, [R3]; LDR R3, =target; BX R3; pool.
  std::vector<u32> words = {0xE59F0014, 0xE1C010B0, 0xE59F2010, 0xE59F3010, 0xE5832000, 0xE59F300C,
                            0xE12FFF13, 0x04000208, 0x02000081, 0x027C3FFC, 0x02000090};
  words.resize(0x80 / 4, 0xE12FFF1E);
  words.push_back(0x47704770);  // the handler: Thumb BX LR
  const Explored x = explore_from(one_image(words), kBase);
  ASSERT_FALSE(x.io_sites.empty());
  EXPECT_EQ(x.io_sites[0].io_address, 0x04000208u);
  EXPECT_EQ(x.io_sites[0].width, 2);
  EXPECT_FALSE(x.io_sites[0].load);
  EXPECT_TRUE(x.io_sites[0].exact);
  ASSERT_EQ(x.irq_handlers.size(), 1u);
  EXPECT_EQ(x.irq_handlers[0].value, 0x02000081u);
  bool handler = false, target = false;
  for (const ExploredEntry& e : x.entries) {
    handler |= e.address == 0x02000080 && e.thumb && e.kind == EntryKind::irq_handler;
    target |= e.address == 0x02000090 && !e.thumb && e.kind == EntryKind::register_target;
  }
  EXPECT_TRUE(handler);
  EXPECT_TRUE(target);
  EXPECT_TRUE(x.unresolved_transfers.empty());
}

TEST(CandidateChecks, RejectsWhatCompilersDoNotEmit) {
  struct Case {
    std::vector<u32> words;
    u32 address;
    const char* reason;
  };
  const Case cases[] = {
      {{0xE1B00000, 0x03A01001, 0xE12FFF1E}, kBase, ""},  // MOVS, MOVEQ, BX LR
      {{0x03A01001, 0xE1B00000, 0xE12FFF1E}, kBase, "a conditional instruction before any sets the flags"},
      {{}, kBase + 2, "misaligned"},
      {{0xEB00003E}, kBase, "call to something that is not a known function"},
      {{0xE59F0000, 0xEAFFFFFF, 0xE12FFF1E}, kBase, "branch into a literal"},
      {{0xEE000010}, kBase, "coprocessor instruction"},
  };
  for (const Case& c : cases) {
    ImageSet set = one_image(c.words);
    std::vector<std::vector<Claim>> claims(1, std::vector<Claim>(set.images[0].size / 2, Claim::none));
    const CandidateResult r = check_candidate(set, claims, [](s32, u32) { return false; }, 0, c.address);
    EXPECT_EQ(r.reason, c.reason) << std::hex << c.address;
    EXPECT_EQ(r.ok, std::string_view(c.reason).empty());
  }
  // 7 of 10 conditional is too many, 6 is not.
  for (const int conditional : {6, 7}) {
    std::vector<u32> words{0xE1B00000};
    for (int k = 1; k < 9; ++k) words.push_back(k <= conditional ? 0x03A01001 : 0xE1A00000);
    words.push_back(0xE12FFF1E);
    ImageSet set = one_image(words);
    std::vector<std::vector<Claim>> claims(1, std::vector<Claim>(set.images[0].size / 2, Claim::none));
    const CandidateResult r = check_candidate(set, claims, [](s32, u32) { return false; }, 0, kBase);
    EXPECT_EQ(r.ok, conditional == 6) << r.reason;
  }
}

// The Thumb walk keeps the ARM walk's rules, on halfwords.
TEST(CandidateChecks, WalksThumbCodeByTheSameRules) {
  struct Case {
    std::vector<u16> halves;
    u32 address;
    const char* reason;
  };
  const Case cases[] = {
      {{0x3001, 0x4770}, kBase, ""},  // ADDS R0, #1; BX LR
      {{}, kBase + 1, "misaligned"},
      {{0xD000, 0x3001, 0x4770}, kBase, "a conditional instruction before any sets the flags"},
      {{0x4801, 0xE001, 0x4770, 0x0000, 0x1234, 0x5678}, kBase, "branch into a literal"},  // LDR; B onto it
      {{0xF800, 0x4770}, kBase, "trap or lone Thumb half"},
      {{0xF000, 0xF806, 0x4770}, kBase, "call to something that is not a known function"},  // BL +0x10
  };
  for (const Case& c : cases) {
    std::vector<u32> words((c.halves.size() + 1) / 2, 0);
    for (size_t k = 0; k < c.halves.size(); ++k) words[k / 2] |= u32(c.halves[k]) << (16 * (k % 2));
    ImageSet set = one_image(words);
    std::vector<std::vector<Claim>> claims(1, std::vector<Claim>(set.images[0].size / 2, Claim::none));
    const CandidateResult r = check_candidate(set, claims, [](s32, u32) { return false; }, 0, c.address, true);
    EXPECT_EQ(r.reason, c.reason) << std::hex << c.halves.size();
    EXPECT_EQ(r.ok, std::string_view(c.reason).empty());
    if (c.halves.size() == 3 && c.halves[0] == 0xF000) {
      EXPECT_EQ(r.call_target, kBase + 0x10);
      EXPECT_TRUE(r.call_target_thumb);
    }
  }
}

TEST(FunctionBodies, EndAtTheNextEntryAndShareEpilogues) {
  // A at 0 falls through into B at 8; C at 0x20 and D at 0x28 both branch to the
  // epilogue at 0x40, which is no entry.
  std::vector<u32> words(0x50 / 4, 0xE1A00000);
  words[1] = 0xEBFFFFFF;  // BL to B (+8): makes B an entry
  words[3] = 0xE12FFF1E;  // B ends
  words[4] = 0xEB000002;  // BL C
  words[5] = 0xEB000003;  // BL D
  words[6] = 0xE12FFF1E;
  words[8] = 0xEA000006;   // C: B epilogue
  words[10] = 0xEA000004;  // D: B epilogue
  words[16] = 0xE12FFF1E;  // epilogue
  const ImageSet set = one_image(words);
  const Explored x = explore_from(set, kBase);
  const Program p = build_function_bodies(set, x);
  const FunctionRecord* a = find_function_body(p, 0, kBase);
  const FunctionRecord* b = find_function_body(p, 0, kBase + 8);
  ASSERT_TRUE(a && b);
  for (const u32 h : a->body) EXPECT_LT(h, kBase + 8) << std::hex << h;
  EXPECT_EQ(b->body.front(), kBase + 8);
  EXPECT_EQ(p.shared_by_several_bodies, 1u);
  EXPECT_EQ(function_symbol(p, 0, kBase + 8), "a9_02000008");
  const EntryCheck other_state = check_function_entry(p, 0, kBase + 8, true);
  EXPECT_EQ(other_state.status, EntryStatus::not_an_entry);
  EXPECT_EQ(other_state.message, "0x02000008 is a function entry in the other state");
  const EntryCheck nowhere = check_function_entry(p, 0, 0x01000000, false);
  EXPECT_EQ(nowhere.status, EntryStatus::in_no_image);
  EXPECT_EQ(nowhere.message, "0x01000000 is in no program image of the arm9");
  const EntryCheck overlay = check_function_entry(p, 0, 0x0215A0C0, false);
  EXPECT_EQ(overlay.status, EntryStatus::other_overlay);
  EXPECT_TRUE(overlay.overlays.empty());
}

TEST(Explorer, ResolvesOverlayReferencesAmongTheOverlays) {
  ImageSet set = one_image({0xEB05682E, 0xE12FFF1E});  // BL 0x0215A0C0 from 0x02000000; BX LR
  for (int overlay = 0; overlay < 3; ++overlay) {
    // Overlay 0 holds an ARM push of LR there, overlay 1 Thumb code, overlay 2 no code.
    std::vector<u32> words = overlay == 0   ? std::vector<u32>{0xE92D4010, 0xE8BD8010}
                             : overlay == 1 ? std::vector<u32>{0x4770B510}
                                            : std::vector<u32>(64, 0xFFFFFFFF);
    ProgramImage image = code_image(words, Cpu::arm9, 0x0215A0C0, 0x100);
    image.kind = ImageKind::overlay;
    image.overlay = overlay;
    image.name = std::format("overlay_{:02}", overlay);
    set.images.push_back(image);
  }
  const Explored x = explore_from(set, kBase);
  ASSERT_EQ(x.overlay_references.size(), 1u);
  EXPECT_EQ(x.overlay_references[0].text, "call");
  EXPECT_EQ(x.overlay_references[0].value, 0x0215A0C0u);
  ASSERT_EQ(x.overlay_definitions.count(0x0215A0C0), 1u);
  EXPECT_EQ(x.overlay_definitions.at(0x0215A0C0), std::vector<s32>{0});
}

TEST(ProgramLookups, SuccessorsOfLiteralBranchesByCpu) {
  // LDR PC, [PC, #-4] with the literal 0x02001237 right behind it.
  for (const Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    const u32 base = cpu == Cpu::arm9 ? kBase : 0x037F8000;
    ImageSet set;
    std::vector<u32> words(0x2000 / 4, 0xE12FFF1E);
    words[0] = 0xE51FF004;
    words[1] = base + 0x1237;
    set.images.push_back(code_image(words, cpu, base, 0x2000));
    set.overlay_base = 0x0215A0C0;
    set.overlay_end = 0x02200000;
    const Explored x = explore_from(set, base, cpu);
    const Program p = build_function_bodies(set, x);
    const Successors next = instruction_successors(p, 0, x.instructions[0].at(base));
    ASSERT_EQ(next.targets.size(), 1u);
    EXPECT_EQ(next.targets[0], base + (cpu == Cpu::arm9 ? 0x1236u : 0x1234u));
    EXPECT_FALSE(next.falls_through);
  }
  // BXEQ LR falls through and has no targets; BX LR has neither.
  const ImageSet set = one_image({0x012FFF1E, 0xE12FFF1E});
  const Explored x = explore_from(set, kBase);
  const Program p = build_function_bodies(set, x);
  EXPECT_TRUE(instruction_successors(p, 0, x.instructions[0].at(kBase)).falls_through);
  EXPECT_FALSE(instruction_successors(p, 0, x.instructions[0].at(kBase + 4)).falls_through);
  EXPECT_EQ(image_label(p, 0), "a9");
  EXPECT_EQ(symbol_prefix(p, 0), "a9_static");
}

// The gap scan's shortcut over straight runs gives the verdict the walk gives.
TEST(CandidateChecks, QuickVerdictsMatchTheWalk) {
  std::vector<u32> words(0x400 / 4, 0);  // ANDEQ R0, R0, R0 throughout
  words[0] = 0xE1B00000;                 // MOVS: flags first
  for (std::size_t k = 1; k < 20; ++k) words[k] = 0xE1A00000;
  words[40] = 0xEA000010;  // a branch: the walk goes on
  words[60] = 0xE7F000F0;  // undefined in this space? (media space on ARMv5)
  words[100] = 0xE12FFF1E;
  words[110] = 0xE1B00000;  // MOVS, then plain code up to the known entry at 0x200
  for (std::size_t k = 111; k < 128; ++k) words[k] = 0xE1A00000;
  words[129] = 0xE12FFF1E;
  const ImageSet set = one_image(words);
  Explorer explorer(set);
  explorer.add_entry(0, kBase + 0x200, false, EntryKind::entry, -1, 0);
  while (!explorer.worklist.empty()) {
    const WorkItem item = explorer.worklist.back();
    explorer.worklist.pop_back();
    explorer.decode_function(item);
  }
  const std::vector<QuickVerdict> quick = explorer.quick_verdicts(0);
  const EntryPredicate entry = [&](s32 image, u32 address) { return explorer.is_entry(image, address); };
  int settled = 0, accepted = 0;
  for (u32 w = 0; w < set.images[0].size / 4; ++w) {
    const u32 a = kBase + 4 * w;
    if (quick[w].kind == QuickVerdict::walk) continue;
    ++settled;
    const CandidateResult r = check_candidate(set, explorer.result.claims, entry, 0, a);
    EXPECT_EQ(r.ok, quick[w].kind == QuickVerdict::accept) << std::hex << a << " " << r.reason;
    EXPECT_EQ(r.call_target, 0u);
    if (r.ok) {
      EXPECT_EQ(r.last_address, quick[w].last_address);
      ++accepted;
    }
  }
  EXPECT_GT(settled, 60);
  EXPECT_EQ(accepted, 18);
}

}  // namespace
}  // namespace mvale

namespace mvale {
namespace {

// A function reached by a tail branch of its image and named by a pointer: an entry,
// though the branch joined its code to the caller's body.
TEST(PointerScan, APointerToABlockStartMakesAnEntry) {
  // B +8 (to the BX LR at +8); a word; BX LR; a word pointing at +8.
  const ImageSet set = one_image({0xEA000000, 0xE1A00000, 0xE12FFF1E, kBase + 8});
  const Explored x = explore_from(set, kBase);
  bool pointed = false;
  for (const ExploredEntry& e : x.entries) pointed |= e.address == kBase + 8 && e.kind == EntryKind::pointer;
  EXPECT_TRUE(pointed);
}

// An odd word that code loads as a literal names a Thumb function when the Thumb walk
// accepts its target; one whose target the walk rejects names nothing.
TEST(PointerScan, AThumbPointerLoadedAsALiteralMakesAnEntryWhenItsCodeWalksCleanly) {
  const ImageSet set = one_image({0xE59F0004, 0xE59F1004, 0xE12FFF1E, kBase + 0x15, kBase + 0x19,
                                  0x47703001,    // ADDS R0, #1; BX LR
                                  0xD0FED0FE});  // BEQ to itself, twice: no flags set
  const Explored x = explore_from(set, kBase);
  bool leaf = false;
  for (const ExploredEntry& e : x.entries) {
    leaf |= e.address == kBase + 0x14 && e.thumb && e.kind == EntryKind::pointer;
    EXPECT_FALSE(e.address == kBase + 0x18 || e.address == kBase + 0x1A) << std::hex << e.address;
  }
  EXPECT_TRUE(leaf);
}

// An odd word among Thumb pointers to known entries names a Thumb function, though no
// code loads it and the gap scan cannot reach it (unknown bytes before it).
TEST(PointerScan, AThumbPointerAmongKnownThumbPointersMakesAnEntry) {
  const ImageSet set = one_image({0xFA000006, 0xFA000006, 0xE12FFF1E,  // BLX +0x20, BLX +0x24, BX LR
                                  kBase + 0x21, kBase + 0x25, kBase + 0x2D, 0, 0, 0x47703001,
                                  0x47703002,    // ADDS R0, #n; BX LR at +0x20 and +0x24
                                  0x4770DE00,    // a trap, then BX LR: nothing starts here
                                  0x47703801});  // SUBS R0, #1; BX LR at +0x2C
  const Explored x = explore_from(set, kBase);
  std::string found;
  for (const ExploredEntry& e : x.entries) found += std::format("{:x}/{}/{} ", e.address - kBase, e.thumb, int(e.kind));
  EXPECT_NE(found.find(std::format("2c/true/{}", int(EntryKind::pointer))), std::string::npos) << found;
  EXPECT_EQ(found.find("28/"), std::string::npos) << found;
  EXPECT_EQ(found.find("2a/"), std::string::npos) << found;
}

// Thumb halfwords, two to a word, from kBase.
std::vector<u32> thumb_words(const std::vector<u16>& halfwords) {
  std::vector<u32> words((halfwords.size() + 1) / 2, 0);
  for (size_t k = 0; k < halfwords.size(); ++k) words[k / 2] |= u32(halfwords[k]) << (16 * (k % 2));
  return words;
}

// A Thumb BL at `site` to `target`, as its two halfwords.
std::array<u16, 2> thumb_bl(u32 site, u32 target) {
  const u32 offset = target - (site + 4);
  return {u16(0xF000 | ((offset >> 12) & 0x7FF)), u16(0xF800 | ((offset >> 1) & 0x7FF))};
}

// A Thumb BL beyond a B's reach to code inside the span of its function: a jump where the
// code there ignores the link, a call where it returns through it (a function between the
// function's parts).
TEST(FarJumps, ABlIntoItsFunctionsSpanIsAJumpOnlyWhereTheCodeIgnoresTheLink) {
  struct Case {
    u16 after_add;  // what follows ADDS R0, #1 at 0x800
    bool jump;
  };
  for (const Case c : {Case{0x4770, false}, Case{0xBD10, true}}) {  // BX LR; POP {R4, PC}
    std::vector<u16> h(0x1100 / 2, 0x2001);                         // MOVS R0, #1
    h[0] = 0xB510;                                                  // PUSH {R4, LR}
    const auto to_tail = thumb_bl(kBase + 2, kBase + 0x1000);
    h[1] = to_tail[0];
    h[2] = to_tail[1];
    h[0x800 / 2] = 0x3001;  // ADDS R0, #1
    h[0x802 / 2] = c.after_add;
    const auto back = thumb_bl(kBase + 0x1002, kBase + 0x800);
    h[0x1002 / 2] = back[0];
    h[0x1004 / 2] = back[1];
    h[0x1006 / 2] = 0xBD10;  // POP {R4, PC}
    const Explored x = explore_from(one_image(thumb_words(h)), kBase | 1);
    EXPECT_EQ(x.instructions[0].at(kBase + 2).flow, FlowKind::branch);
    EXPECT_EQ(x.instructions[0].at(kBase + 0x1002).flow, c.jump ? FlowKind::branch : FlowKind::call) << c.jump;
    bool entry = false;
    for (const ExploredEntry& e : x.entries) entry |= e.address == kBase + 0x800;
    EXPECT_EQ(entry, !c.jump);
  }
}

bool bound_by_a_constant(const Explored& x, u32 site, u32 number) {
  for (const Finding& f : x.table_bounds)
    if (f.address == site && f.text == kConstantCaseBound) return f.value == number;
  return false;
}

// A switch entered with a constant case number (a state machine's known next state) goes
// to that case alone: the other entries are dead and neither explored nor claimed.
TEST(ThumbSwitches, AConstantCaseNumberBindsOneCase) {
  // MOVS R2, #5; LSLS R4, R2, #2; LDR R2, =table; LDR R2, [R2, R4]; MOV PC, R2; case 5: MOVS R0, #1; BX LR.
  std::vector<u32> words = thumb_words({0x2205, 0x0094, 0x4A02, 0x5912, 0x4697, 0x2001, 0x4770, 0x46C0});
  words.push_back(kBase + 0x20);
  words.resize(8, 0);
  for (u32 k = 0; k < 8; ++k) words.push_back(k == 5 ? kBase + 0x0B : 0x08000001 + 4 * k);
  const Explored x = explore_from(one_image(words), kBase | 1);
  EXPECT_EQ(table_entries(x, kBase + 8), 6u);
  EXPECT_TRUE(bound_by_a_constant(x, kBase + 8, 5));
  EXPECT_TRUE(x.instructions[0].contains(kBase + 0x0A));
  for (u32 k = 0; k < 8; ++k) {
    EXPECT_EQ(x.claims[0][(0x20 + 4 * k) / 2], k == 5 ? Claim::table : Claim::none) << k;
  }
  EXPECT_TRUE(x.unresolved_transfers.empty());
  EXPECT_TRUE(x.outside_targets.empty());

  // MOVS R0, #2; BL the signed-byte case helper; entries 0-2 follow the call (halved
  // offsets from it): case 2 at +12.
  const auto bl = thumb_bl(kBase + 2, kBase + 0x40);
  std::vector<u16> code = {0x2002, bl[0], bl[1], 0x7E7F, 0x0003, 0x46C0, 0x2007, 0x4770};
  code.resize(0x20, 0x46C0);
  for (const u16 h : {u16(0xB402), u16(0x4671), u16(0x0849), u16(0x0049), u16(0x5609), u16(0x0049), u16(0x448E),
                      u16(0xBC02), u16(0x4770)})
    code.push_back(h);
  const Explored y = explore_from(one_image(thumb_words(code)), kBase | 1);
  EXPECT_EQ(table_entries(y, kBase + 2), 3u);
  EXPECT_TRUE(bound_by_a_constant(y, kBase + 2, 2));
  EXPECT_TRUE(y.instructions[0].contains(kBase + 0x0C));
  EXPECT_EQ(y.claims[0][0x06 / 2], Claim::table);
  EXPECT_EQ(y.claims[0][0x08 / 2], Claim::table);
  EXPECT_FALSE(y.instructions[0].contains(kBase + 0x06 + 2 * 0x7F));
  EXPECT_TRUE(y.unresolved_transfers.empty());

  // The same, but case 2 goes back to the call with R0 of 0 or 1 (CMP R0, #1; BLS): found
  // after the switch was bound, that path makes the constant no bound.
  code[6] = 0x2801;
  code[7] = 0xD9F8;
  code[8] = 0x4770;
  const Explored z = explore_from(one_image(thumb_words(code)), kBase | 1);
  EXPECT_EQ(table_entries(z, kBase + 2), 0u);
  EXPECT_FALSE(bound_by_a_constant(z, kBase + 2, 2));
  ASSERT_EQ(z.unresolved_transfers.size(), 1u);
  EXPECT_EQ(z.unresolved_transfers[0].address, kBase + 2);
  EXPECT_EQ(z.unresolved_transfers[0].text, "indirect branch (unbounded table)");
}

}  // namespace
}  // namespace mvale

namespace mvale {
namespace {

bool bound_by_followed_values(const Explored& x, u32 site) {
  for (const Finding& f : x.table_bounds)
    if (f.address == site && f.text == kFollowedValuesBound) return true;
  return false;
}

// A Thumb function from kBase: `code` (halfwords, at most 0x28 bytes), the literal `table`'s
// address at 0x28, the three-entry table at 0x30 and a leaf returning 1 at 0x40.
Explored explore_switch(std::vector<u16> code, const std::vector<u32>& cases) {
  code.resize(0x28 / 2, 0x46C0);
  std::vector<u32> words = thumb_words(code);
  words.push_back(kBase + 0x30);
  words.push_back(0);
  for (const u32 c : cases) words.push_back(kBase + c + 1);
  words.resize(0x40 / 4, 0);
  words.push_back(0x47702001);  // MOVS R0, #1; BX LR
  return explore_from(one_image(words), kBase | 1);
}

// Bounds that only the values followed over the function's blocks give: a table base
// loaded before a loop that calls, kept in a register the call preserves or spilled to
// the stack. What the call may change (a scratch register, a slot whose address it is
// given) bounds nothing: the table stays reported.
TEST(ThumbSwitches, ValuesFollowedThroughTheFunctionBindWhatTheStraightLineDoesNot) {
  const auto bl = thumb_bl(kBase + 0x06, kBase + 0x40);
  // PUSH {R4, LR}; LDR R4, =table; MOVS R1, #0; loop: BL leaf; CMP R0, #2; BHI done;
  // LSLS R0, R0, #2; LDR R0, [R4, R0]; MOV PC, R0; three cases adding 1-3 to R1, each
  // B loop; done: MOVS R0, R1; POP {R4, PC}.
  const std::vector<u16> kept = {0xB510, 0x4C09, 0x2100, bl[0],  bl[1],  0x2802, 0xD808, 0x0080, 0x5820,
                                 0x4687, 0x3101, 0xE7F6, 0x3102, 0xE7F4, 0x3103, 0xE7F2, 0x0008, 0xBD10};
  const Explored x = explore_switch(kept, {0x14, 0x18, 0x1C});
  EXPECT_EQ(table_entries(x, kBase + 0x12), 3u);
  EXPECT_TRUE(bound_by_followed_values(x, kBase + 0x12));
  for (const u32 c : {0x14u, 0x18u, 0x1Cu}) EXPECT_TRUE(x.instructions[0].contains(kBase + c)) << c;
  EXPECT_TRUE(x.unresolved_transfers.empty());
  EXPECT_TRUE(x.conflicts.empty());

  // A case that is itself a switch no value bounds (LDR R0, [R1, R0]; MOV PC, R0): its
  // cases could come back with any number, so neither table is bound.
  std::vector<u16> nested = kept;
  nested[14] = 0x5808;
  nested[15] = 0x4687;
  const Explored n = explore_switch(nested, {0x14, 0x18, 0x1C});
  EXPECT_EQ(table_entries(n, kBase + 0x12), 0u);
  EXPECT_TRUE(n.instructions[0].contains(kBase + 0x1C));
  EXPECT_EQ(n.unresolved_transfers.size(), 2u);

  // The base in R2, which the call may change.
  std::vector<u16> scratch = kept;
  scratch[1] = 0x4A09;  // LDR R2, =table
  scratch[8] = 0x5810;  // LDR R0, [R2, R0]
  const Explored y = explore_switch(scratch, {0x14, 0x18, 0x1C});
  EXPECT_EQ(table_entries(y, kBase + 0x12), 0u);
  ASSERT_EQ(y.unresolved_transfers.size(), 1u);
  EXPECT_EQ(y.unresolved_transfers[0].text, "indirect branch (unbounded table)");

  // PUSH {LR}; SUB SP, #8; LDR R3, =table; STR R3, [SP, #4]; NOP; BL leaf; LDR R3, [SP, #4];
  // CMP R0, #2; BHI done; LSLS R0, R0, #2; LDR R0, [R3, R0]; MOV PC, R0; cases B done;
  // done: ADD SP, #8; POP {PC}.
  const auto bl2 = thumb_bl(kBase + 0x0A, kBase + 0x40);
  std::vector<u16> spilled = {0xB500, 0xB082, 0x4B08, 0x9301, 0x46C0, bl2[0], bl2[1], 0x9B01, 0x2802, 0xD806,
                              0x0080, 0x5818, 0x4687, 0xE002, 0xE001, 0xE000, 0x46C0, 0xB002, 0xBD00};
  const Explored z = explore_switch(spilled, {0x1A, 0x1C, 0x1E});
  EXPECT_EQ(table_entries(z, kBase + 0x18), 3u);
  EXPECT_TRUE(bound_by_followed_values(z, kBase + 0x18));
  EXPECT_TRUE(z.unresolved_transfers.empty());

  // The callee gets SP in R0 (MOV R0, SP before the call): it may write the slot.
  spilled[4] = 0x4668;
  const Explored w = explore_switch(spilled, {0x1A, 0x1C, 0x1E});
  EXPECT_EQ(table_entries(w, kBase + 0x18), 0u);
  ASSERT_EQ(w.unresolved_transfers.size(), 1u);
  EXPECT_EQ(w.unresolved_transfers[0].address, kBase + 0x18);
}

// A Thumb function from kBase in `code` (at most 0x18 bytes), the literal at 0x18 naming the
// Thumb leaf at 0x38 (ADDS R0, #1; BX LR), and strings between them: the leaf follows data,
// where neither the gap scan nor the pointer scan starts a Thumb walk.
Explored explore_call_via(std::vector<u16> code) {
  code.resize(0x18 / 2, 0x46C0);
  std::vector<u32> words = thumb_words(code);
  words.push_back(kBase + 0x39);
  for (const u32 w : {0x00726166u, 0u, 0x00616976u, 0u, 0u, 0u, 0u}) words.push_back(w);  // "far", "via"
  words.push_back(0x47703001);
  return explore_from(one_image(words), kBase | 1);
}

bool has_entry(const Explored& x, u32 address, EntryKind kind) {
  for (const ExploredEntry& e : x.entries)
    if (e.address == address && e.kind == kind) return true;
  return false;
}

// ARMv4T Thumb calls a register's value with a BL to a lone BX Rn: the value the register
// holds there is the call's target, found on the straight line or followed over a loop.
TEST(CallVia, ABlToABxStubCallsWhatItsRegisterHolds) {
  // PUSH {R4, LR}; LDR R3, =leaf; BL stub; POP {R4, PC}; ...; stub at 0x14: BX R3.
  const auto bl = thumb_bl(kBase + 0x04, kBase + 0x14);
  std::vector<u16> straight = {0xB510, 0x4B05, bl[0], bl[1], 0xBD10, 0x46C0, 0x46C0, 0x46C0, 0x46C0, 0x46C0, 0x4718};
  const Explored x = explore_call_via(straight);
  EXPECT_TRUE(has_entry(x, kBase + 0x38, EntryKind::register_target));
  EXPECT_TRUE(x.instructions[0].contains(kBase + 0x3A));
  EXPECT_TRUE(x.unclaimed_code.empty());

  // PUSH {R4-R6, LR}; LDR R6, =leaf; MOVS R4, #0; loop: MOVS R0, R4; BL stub; ADDS R4, #1;
  // CMP R4, #3; BNE loop; POP {R4-R6, PC}; stub: BX R6. The call is a block of its own.
  const auto bl2 = thumb_bl(kBase + 0x08, kBase + 0x14);
  const std::vector<u16> loop = {0xB570, 0x4E05, 0x2400, 0x0020, bl2[0], bl2[1],
                                 0x3401, 0x2C03, 0xD1F9, 0xBD70, 0x4730};
  const Explored y = explore_call_via(loop);
  EXPECT_TRUE(has_entry(y, kBase + 0x38, EntryKind::register_target));
  EXPECT_TRUE(y.unclaimed_code.empty());
  EXPECT_TRUE(y.conflicts.empty());
}

// What no function claims but walks as one is a finding, with the words that point into it:
// the leaf that no call reaches once the BL is gone.
TEST(UnclaimedCode, CodeNoFunctionClaimsIsFoundWithThePointersToIt) {
  const std::vector<u16> no_call = {0xB510, 0x4B05, 0x46C0, 0x46C0, 0xBD10};
  const Explored x = explore_call_via(no_call);
  ASSERT_EQ(x.unclaimed_code.size(), 1u);
  EXPECT_EQ(x.unclaimed_code[0].address, kBase + 0x38);
  EXPECT_TRUE(x.unclaimed_code[0].thumb);
  EXPECT_EQ(x.unclaimed_code[0].value, kBase + 0x3A);
  ASSERT_EQ(x.pointers_into_unclaimed_code.size(), 1u);
  EXPECT_EQ(x.pointers_into_unclaimed_code[0].address, kBase + 0x18);
  EXPECT_EQ(x.pointers_into_unclaimed_code[0].value, kBase + 0x39);
}

// clang's Thumb switch: ADD Rk, PC; LDRB (or LSLS first and LDRH); LSLS; ADD PC, with the
// table right after it. The compare bounds a byte table; a halfword table whose number is
// masked (no compare) ends where its first case begins.
TEST(ThumbSwitches, InlineTablesAfterAnAddPc) {
  // CMP R0, #3; BHI default; ADD R0, PC; LDRB R0, [R0, #4]; LSLS R0, R0, #1; ADD PC, R0;
  // bytes 1, 3, 5, 7; four cases and the default, each MOVS R0, #n; BX LR.
  const std::vector<u16> bytes = {0x2803, 0xD80D, 0x4478, 0x7900, 0x0040, 0x4487, 0x0301, 0x0705, 0x2001,
                                  0x4770, 0x46C0, 0x46C0, 0x2002, 0x4770, 0x46C0, 0x46C0, 0x2003, 0x4770,
                                  0x46C0, 0x46C0, 0x2004, 0x4770, 0x46C0, 0x46C0, 0x2000, 0x4770};
  const Explored x = explore_from(one_image(thumb_words(bytes)), kBase | 1);
  EXPECT_EQ(table_entries(x, kBase + 0x0A), 4u);
  for (const u32 c : {0x10u, 0x14u, 0x18u, 0x1Cu}) EXPECT_TRUE(x.instructions[0].contains(kBase + c)) << c;
  EXPECT_TRUE(x.unresolved_transfers.empty());

  // MOVS R1, #3; ANDS R0, R1; LSLS R0, R0, #1; ADD R0, PC; LDRH R0, [R0, #4]; LSLS R0, R0, #1;
  // ADD PC, R0; halfwords 3, 5, 7, 9; four cases.
  const std::vector<u16> halfwords = {0x2103, 0x4008, 0x0040, 0x4478, 0x8880, 0x0040, 0x4487, 3,      5,     7,
                                      9,      0x2001, 0x4770, 0x2002, 0x4770, 0x2003, 0x4770, 0x2004, 0x4770};
  const Explored y = explore_from(one_image(thumb_words(halfwords)), kBase | 1);
  EXPECT_EQ(table_entries(y, kBase + 0x0C), 4u);
  bool extent = false;
  for (const Finding& f : y.table_bounds) extent |= f.address == kBase + 0x0C && f.text == kTableExtentBound;
  EXPECT_TRUE(extent);
  for (const u32 c : {0x16u, 0x1Au, 0x1Eu, 0x22u}) EXPECT_TRUE(y.instructions[0].contains(kBase + c)) << c;
  EXPECT_TRUE(y.conflicts.empty());
}

// A C++ vtable names the functions only virtual calls reach: after an offset-to-top and an
// RTTI word, slots of code pointers, its first slot named by a literal (a constructor's
// vptr store). Each slot's code that walks as a function becomes an entry; words that are
// no vtable's shape name nothing.
TEST(PointerScan, AVtableNamesTheFunctionsInItsSlots) {
  struct Case {
    u32 offset_to_top;
    bool entries;
  };
  for (const Case c : {Case{0, true}, Case{0xFFFFFFF8u, true}, Case{5, false}}) {
    // LDR R0, =vtable + 8; BX LR; the literal; the vtable at 0x10 (slots at 0x18 and 0x1C);
    // a string; the two virtual functions at 0x28 and 0x2C (ADDS R0, #n; BX LR).
    const std::vector<u32> words = {0x47704800,   kBase + 0x18, 0,          0, c.offset_to_top, 0,
                                    kBase + 0x29, kBase + 0x2D, 0x00627473, 0, 0x47703001,      0x47703002};
    const Explored x = explore_from(one_image(words), kBase | 1);
    EXPECT_EQ(has_entry(x, kBase + 0x28, EntryKind::pointer), c.entries) << c.offset_to_top;
    EXPECT_EQ(has_entry(x, kBase + 0x2C, EntryKind::pointer), c.entries) << c.offset_to_top;
  }
}

}  // namespace
}  // namespace mvale
