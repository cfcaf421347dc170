// Runs the generated instruction tests (recompile --stage tests) against an
// outside reference CPU, the Unicorn engine: ARM946 for the ARM9, TI925T (an
// ARMv4T core) for the ARM7. Each test runs on edge-case and random register,
// flag and memory states; registers, flags, mode, banks, the next pc and the
// bytes of the data window must agree, apart from the known differences below.
// Usage: reference_harness --module FILE --game FOLDER [--trials N]
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <format>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "arm/decoder.h"
#include "arm/llvm_disassembler.h"
#include "arm/lowering.h"
#include "common/command_line.h"
#include "common/failure.h"
#include "common/file.h"
#include "cpu/arena.h"
#include "cpu/context.h"
#include "cpu/dispatch.h"
#include "cpu/insn_tests.h"
#include "cpu/stop.h"
#include "host/dynamic_library.h"
#include "install/image_set.h"
#include "setup/module.h"

#include "reference/binding_stand_ins.h"
#include "reference/reference_cpu.h"

namespace mvale {
namespace {

using namespace reference;

struct Difference {
  std::string field;
  u32 expected = 0;  // the reference
  u32 got = 0;       // the translation
};

// A difference that is no fault of the translation: documented UNPREDICTABLE
// behaviour, or a known way in which the reference differs from the hardware.
struct KnownDifference {
  const char* reason;
  bool (*applies)(const InstructionRecord& r, Cpu cpu, const Difference& d);
};

bool is_flag(const std::string& field, char flag) { return field == std::string("flag ") + flag; }

const KnownDifference kKnownDifferences[] = {
    {"ARMv4T leaves the C flag UNPREDICTABLE after a multiply that sets flags",
     [](const InstructionRecord& r, Cpu cpu, const Difference& d) {
       const std::string& field = d.field;
       return cpu == Cpu::arm7 && r.sets_flags && is_flag(field, 'C') &&
              (r.instruction_class == InstructionClass::multiply ||
               r.instruction_class == InstructionClass::long_multiply);
     }},
    {"a stored PC is IMPLEMENTATION DEFINED (address + 12 on these cores); the reference stores address + 8",
     [](const InstructionRecord& r, Cpu, const Difference& d) {
       const std::string& field = d.field;
       return field == "memory" &&
              ((r.instruction_class == InstructionClass::single_transfer && !r.load && r.rd == 15) ||
               (r.instruction_class == InstructionClass::block_transfer && !r.load && (r.register_list & 0x8000) != 0));
     }},
    {"a block transfer with writeback and its base in the list is UNPREDICTABLE (LDM) or stores an UNPREDICTABLE "
     "value unless the base is the lowest register (STM)",
     [](const InstructionRecord& r, Cpu, const Difference& d) {
       const std::string& field = d.field;
       const bool base_lowest = (r.register_list & ((1u << r.rn) - 1)) == 0;
       return r.instruction_class == InstructionClass::block_transfer && r.writeback &&
              ((r.register_list >> r.rn) & 1) != 0 && (r.load || !base_lowest) &&
              (field == std::format("r{}", r.rn) || field == "memory");
     }},
    {"a user-bank transfer with writeback is UNPREDICTABLE",
     [](const InstructionRecord& r, Cpu, const Difference&) {
       return r.instruction_class == InstructionClass::block_transfer && r.user_bank && r.writeback;
     }},
    {"a register-specified shift with R15 as an operand is UNPREDICTABLE",
     [](const InstructionRecord& r, Cpu, const Difference&) {
       return r.instruction_class == InstructionClass::data_processing && r.shift_by_register &&
              (r.rn == 15 || r.rm == 15 || r.rd == 15);
     }},
    {"a load into the PC of an ARM address that is not word aligned is UNPREDICTABLE",
     [](const InstructionRecord& r, Cpu cpu, const Difference& d) {
       const bool loads_pc =
           r.load && ((r.instruction_class == InstructionClass::single_transfer && r.rd == 15) ||
                      (r.instruction_class == InstructionClass::block_transfer && (r.register_list & 0x8000) != 0));
       return loads_pc && d.field == "pc" && (cpu == Cpu::arm9 ? (d.expected & 3) == 2 : (d.expected & 3) != 0);
     }},
};

const KnownDifference* find_known(const InstructionRecord& r, Cpu cpu, const Difference& d) {
  for (const KnownDifference& k : kKnownDifferences) {
    if (k.applies(r, cpu, d)) return &k;
  }
  return nullptr;
}

struct Settings {
  std::filesystem::path module;
  std::filesystem::path game;
  std::filesystem::path installed;  // a game folder with the module of the same ROM: whole functions
  u32 trials = 64;
};

Settings parse(int argc, char** argv) {
  Settings o;
  const OptionValues given =
      parse_option_values(arguments(argc, argv), {"--module", "--game", "--installed-game", "--trials"});
  o.module = path_from_utf8(given.get("--module"));
  o.game = path_from_utf8(given.get("--game"));
  o.installed = path_from_utf8(given.get("--installed-game"));
  o.trials = static_cast<u32>(given.number("--trials", o.trials, 0xFFFFFFFF));
  if (o.module.empty() || o.game.empty()) fail("usage: reference_harness --module FILE --game FOLDER [--trials N]");
  return o;
}

// The translated side of one trial: a context from the state, the test function
// run, and the context read back into the state's shape.
// Returns the stop's text when the translation stopped the run.
std::optional<std::string> run_translated(const InsnTest& test, Cpu cpu, CpuSnapshot& s) {
  static Context c;
  load_context(c, cpu, s);
  u32 next = 0;
  if (!run_guarded(test.fn, c, next)) return stopped_text();
  store_context(c, cpu, next, s);
  return std::nullopt;
}

std::vector<Difference> compare(const CpuSnapshot& expected, const CpuSnapshot& got, Cpu cpu) {
  std::vector<Difference> out;
  auto check = [&](std::string field, u32 e, u32 g) {
    if (e != g) out.push_back({std::move(field), e, g});
  };
  for (int i = 0; i < 15; ++i) check(std::format("r{}", i), expected.r[i], got.r[i]);
  check("pc", expected.r[15], got.r[15]);
  const char* names = "NZCVQ";
  for (int b = 0; b < (cpu == Cpu::arm9 ? 5 : 4); ++b) {
    const u32 bit = 1u << (31 - b);
    check(std::string("flag ") + names[b], (expected.cpsr & bit) ? 1 : 0, (got.cpsr & bit) ? 1 : 0);
  }
  check("mode and interrupt masks", expected.cpsr & 0xDF, got.cpsr & 0xDF);
  check("spsr", expected.spsr, got.spsr);
  const u32 current = bank_index(expected.cpsr);
  for (u32 slot = 0; slot < kBankCount; ++slot) {
    if (slot == current) continue;
    check(std::format("banked sp {}", slot), expected.bank_sp[slot], got.bank_sp[slot]);
    check(std::format("banked lr {}", slot), expected.bank_lr[slot], got.bank_lr[slot]);
    if (slot != 0) check(std::format("banked spsr {}", slot), expected.bank_spsr[slot], got.bank_spsr[slot]);
  }
  for (int i = 0; i < 5; ++i) {
    check(std::format("fiq r{}", 8 + i), expected.fiq_r8_12[i], got.fiq_r8_12[i]);
    check(std::format("user r{}", 8 + i), expected.usr_r8_12[i], got.usr_r8_12[i]);
  }
  for (size_t i = 0; i < expected.window.size(); ++i) {
    if (expected.window[i] != got.window[i]) {
      out.push_back({"memory", expected.window[i], got.window[i]});
      out.back().field = "memory";
      out.back().expected = kWindow + static_cast<u32>(i);  // the first differing address
      out.back().got = (u32(expected.window[i]) << 8) | got.window[i];
      break;
    }
  }
  return out;
}

// The RAM a whole function's trial starts from again: main RAM (both CPUs see it), DTCM and the
// ARM7's WRAM, which hold the current-thread words, the stacks and the bss.
struct RamCopy {
  Cpu cpu;
  u32 address;
  u32 size;
  bool shared;
  std::vector<u8> bytes;
};
const RamCopy kRestoredRam[] = {
    {Cpu::arm9, 0x02000000, 0x400000, true, {}},
    {Cpu::arm9, 0x027C0000, 0x4000, false, {}},
    {Cpu::arm7, 0x037F8000, 0x18000, false, {}},
};

constexpr std::array<u32, 8> kEdges = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000001, 31, 32};

// Registers that address memory point into the window; offsets stay small.
void steer_addresses(const InstructionRecord& r, Cpu cpu, CpuSnapshot& s, std::mt19937& rng) {
  const auto cls = r.instruction_class;
  const bool memory = cls == InstructionClass::single_transfer || cls == InstructionClass::block_transfer ||
                      cls == InstructionClass::swap;
  // The accessed address is aligned to the access: for unaligned words the
  // reference does an ARMv6 unaligned access where these cores rotate, and
  // unaligned halfwords are UNPREDICTABLE.
  if (memory && r.rn != 15) {
    const u32 align = cls == InstructionClass::single_transfer ? (r.width >= 4 ? 4 : r.width) : 4;
    const u32 target = kWindowMiddle + ((rng() % 0x200) & ~(align - 1)) - 0x100;
    const bool immediate_offset = cls == InstructionClass::single_transfer && !r.register_offset && r.pre_index;
    s.r[r.rn] = immediate_offset ? (r.add_offset ? target - r.imm : target + r.imm) : target;
  }
  if (cls == InstructionClass::single_transfer && r.register_offset && r.rm != r.rn) {
    u32 v = (rng() % 16) * 4;
    if (r.rrx || r.shift == 3 || (r.shift == 0 && r.shift_amount > 4)) v = 0;
    if (r.rrx) s.cpsr &= ~kFlagC;
    s.r[r.rm] = v;
  }
  // MSR: reserved PSR bits (and Q on the ARM7) written as zero, and for the CPSR's control field a
  // valid mode and no T bit; anything else is UNPREDICTABLE.
  if (cls == InstructionClass::status_write && !r.immediate) {
    constexpr u32 kModes[] = {kModeUsr, kModeFiq, kModeIrq, kModeSvc, kModeAbt, kModeUnd, kModeSys};
    s.r[r.rm] &= cpu == Cpu::arm9 ? 0xF80000FFu : 0xF00000FFu;  // no Q flag on ARMv4T
    if (!r.spsr && (r.field_mask & 1)) s.r[r.rm] = (s.r[r.rm] & ~0x3Fu) | kModes[rng() % 7];
  }
  if (cls == InstructionClass::branch_exchange || cls == InstructionClass::branch_link_exchange) {
    // An ARM target with bit 1 set is UNPREDICTABLE.
    s.r[r.rm] = (rng() & 1) ? (kWindowMiddle | 1) : kWindowMiddle;
  }
}

CpuSnapshot make_state(u32 trial, const InstructionRecord& r, Cpu cpu, std::mt19937& rng) {
  CpuSnapshot s;
  auto value = [&](u32 i) -> u32 {
    if (trial < 8) return kEdges[(i + trial) % kEdges.size()];
    const u32 pick = rng() % 8;
    if (pick == 0) return kEdges[rng() % kEdges.size()];
    if (pick == 1) return rng() % 64;  // shift amounts and small counts
    return static_cast<u32>(rng());
  };
  for (u32 i = 0; i < 15; ++i) s.r[i] = value(i);
  const u32 flag_mask = cpu == Cpu::arm9 ? 0x1F : 0x1E;  // no Q flag on ARMv4T
  const u32 psr_flags = cpu == Cpu::arm9 ? 0xF8000000u : 0xF0000000u;
  const u32 flags = (trial < 8 ? (trial * 5) : rng()) & flag_mask;
  s.cpsr = (flags << 27) | kCpsrI | kCpsrF | kModeSvc;
  for (u32 slot = 0; slot < kBankCount; ++slot) {
    s.bank_sp[slot] = static_cast<u32>(rng());
    s.bank_lr[slot] = static_cast<u32>(rng());
    s.bank_spsr[slot] = (static_cast<u32>(rng()) & psr_flags) | kCpsrI | kModeSys;
  }
  s.bank_sp[3] = s.r[13];
  s.bank_lr[3] = s.r[14];
  s.spsr = (static_cast<u32>(rng()) & psr_flags) | kModeUsr;
  s.bank_spsr[3] = s.spsr;
  for (int i = 0; i < 5; ++i) {
    s.fiq_r8_12[i] = static_cast<u32>(rng());
    s.usr_r8_12[i] = s.r[8 + i];
  }
  s.window.resize(kWindowSize);
  for (auto& b : s.window) b = static_cast<u8>(rng());
  steer_addresses(r, cpu, s, rng);
  return s;
}

std::string describe(const Difference& d) {
  if (d.field == "memory")
    return std::format("memory at 0x{:08x}: expected {:02x}, got {:02x}", d.expected, d.got >> 8, d.got & 0xFF);
  return std::format("{}: expected 0x{:08x}, got 0x{:08x}", d.field, d.expected, d.got);
}

std::string state_text(const CpuSnapshot& s) {
  std::string t;
  for (int i = 0; i < 15; ++i) t += std::format("r{}={:08x} ", i, s.r[i]);
  t += std::format("cpsr={:08x} spsr={:08x}", s.cpsr, s.spsr);
  return t;
}

// The names of the kInsns rows in their order (read from tables.cpp, since the
// test functions are hidden in the module) and the tests file defining each.
std::vector<std::string> test_names(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::ifstream in(folder / "tables.cpp");
  std::string line;
  bool rows = false;
  while (std::getline(in, line)) {
    if (line.starts_with("static const InsnTest kInsns[]"))
      rows = true;
    else if (rows && line.starts_with("};"))
      break;
    else if (rows && line.find('&') != std::string::npos)
      out.push_back(line.substr(line.find('&') + 1, line.find('}') - line.find('&') - 1));
  }
  return out;
}

std::map<std::string, std::string> test_files(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("tests_")) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("u32 t") && line.ends_with("(Context& c) {")) out[line.substr(4, line.find('(') - 4)] = name;
    }
  }
  return out;
}

std::string disassembly(Cpu cpu, bool thumb, u32 word, u32 address) {
  try {
    LlvmDisassembler d;
    open_llvm_disassembler(d, cpu == Cpu::arm9, thumb);
    const u8 bytes[4] = {u8(word), u8(word >> 8), u8(word >> 16), u8(word >> 24)};
    std::string text;
    if (llvm_disassemble(d, ByteSpan(bytes, thumb ? 2 : 4), address, text)) {
      while (!text.empty() && (text.front() == '\t' || text.front() == ' ')) text.erase(0, 1);
      for (char& ch : text)
        if (ch == '\t') ch = ' ';
      return text;
    }
  } catch (const Failure&) {
  }
  return "(undecodable)";
}

int run(const Settings& options) {
  const std::filesystem::path local = options.game / "data" / "local";
  const ImageSet images = read_images(local);
  const auto memory = map_translated_memory();

  std::string error;
  void* module = host::open_library(options.module.string(), error);
  if (module == nullptr) fail("cannot load {}: {}", options.module.string(), error);
  using TablesFn = const GuestTestTables& (*)();
  auto tables_fn = reinterpret_cast<TablesFn>(host::find_symbol(module, "_ZN5mvale17guest_test_tablesEv", error));
  if (tables_fn == nullptr) fail("the module has no guest_test_tables: {}", error);
  const GuestTestTables& tables = tables_fn();
  const auto files = test_files(local / "generated_tests");
  const auto names = test_names(local / "generated_tests");
  if (names.size() != tables.insn_count)
    fail("tables.cpp names {} tests, the module {}", names.size(), tables.insn_count);

  Reference arm9(Cpu::arm9), arm7(Cpu::arm7);
  // Every image that is no overlay stays in place; an overlay is put in when a test needs it.
  auto place = [&](const ProgramImage& image) {
    if (image.base < kWindow + kWindowSize && kWindow < image.base + image.size)
      fail("image {} overlaps the data window", image_name(image));

    std::memcpy(host_at(image.cpu, image.base), image.bytes.data(), image.bytes.size());
    (image.cpu == Cpu::arm9 ? arm9 : arm7).write_code(image.base, image.bytes);
  };
  for (const ProgramImage& image : images.images) {
    if (image.overlay < 0) place(image);
  }
  s32 placed_overlay = -1;

  std::mt19937 rng(0x5eed);
  u64 passed = 0, failed = 0, explained = 0, runtime_bound = 0;
  std::map<std::string, u64> explained_by_reason;
  for (u64 t = 0; t < tables.insn_count; ++t) {
    const InsnTest& test = tables.insns[t];
    const Cpu cpu = cpu_from_number(static_cast<u32>(test.cpu));
    const FormInfo& form = tables.forms[test.form];
    if (test.runtime_bound) {
      ++runtime_bound;
      continue;
    }
    if (test.overlay >= 0 && test.overlay != placed_overlay) {
      for (const ProgramImage& image : images.images) {
        if (image.cpu == Cpu::arm9 && image.overlay == test.overlay) place(image);
      }
      placed_overlay = test.overlay;
    }
    DecodedInstruction decoded;
    const u8 bytes[4] = {u8(test.word), u8(test.word >> 8), u8(test.word >> 16), u8(test.word >> 24)};
    decode_instruction(decoded, ByteSpan(bytes, test.size), test.address, test.address, test.thumb != 0,
                       cpu == Cpu::arm9);
    const InstructionRecord record = lower_instruction(decoded, cpu == Cpu::arm9);
    Reference& reference = cpu == Cpu::arm9 ? arm9 : arm7;
    // A probe stands at its host's address: the reference runs the probe's word there.
    u8 original[4];
    reference.read(test.address, MutableByteSpan(original, test.size));
    reference.write_code(test.address, ByteSpan(bytes, test.size));
    std::optional<std::string> fault;
    std::vector<std::string> reasons;
    auto note = [&](const char* reason) {
      if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(reason);
    };
    for (u32 trial = 0; trial < options.trials && !fault; ++trial) {
      const CpuSnapshot input = make_state(trial, record, cpu, rng);
      CpuSnapshot expected = input, got = input;
      // A BX from Thumb to ARM code can run one instruction too many in the reference:
      // it stops at the exchange's target.
      const bool exchange = record.instruction_class == InstructionClass::branch_exchange ||
                            record.instruction_class == InstructionClass::branch_link_exchange;
      const u32 stop_at = exchange && record.rm < 15 ? input.r[record.rm] & ~1u : 0xFFFFFFFF;
      if (auto refused = reference.run(test.address, test.thumb != 0, expected, stop_at)) {
        // Only an UNPREDICTABLE form may be refused; nothing is left to compare then.
        const KnownDifference* known = find_known(record, cpu, {"refused by the reference", 0, 0});
        if (known) {
          note(known->reason);
        } else {
          fault = std::format("the reference does not run it: {}", *refused);
        }
        break;
      }
      if (auto stopped = run_translated(test, cpu, got)) {
        fault = std::format("{}\n  inputs: {}", *stopped, state_text(input));
        break;
      }
      for (const Difference& d : compare(expected, got, cpu)) {
        if (const KnownDifference* known = find_known(record, cpu, d)) {
          note(known->reason);
          continue;
        }
        fault = std::format("{}\n  inputs: {}", describe(d), state_text(input));
        break;
      }
    }
    reference.write_code(test.address, ByteSpan(original, test.size));
    if (fault) {
      ++failed;
      const auto file = files.find(names[t]);
      std::printf("FAIL %s %s: %s 0x%08x %s %08x \"%s\" (form \"%s\"%s%s)\n  %s\n",
                  file == files.end() ? "?" : file->second.c_str(), names[t].c_str(), cpu_name(cpu).data(),
                  test.address, test.thumb ? "thumb" : "arm", test.word,
                  disassembly(cpu, test.thumb != 0, test.word, test.address).c_str(), form.text,
                  form.llvm_source ? " from " : "", form.llvm_source ? form.llvm_source : "", fault->c_str());
    } else {
      ++passed;
      if (!reasons.empty()) {
        ++explained;
        for (const std::string& reason : reasons) ++explained_by_reason[reason];
      }
    }
  }
  u64 functions_run = 0, functions_explained = 0, function_trials_skipped = 0, functions_not_compared = 0;
  const bool trace = !get_env("MVALE_HARNESS_TRACE").empty();
  // Every trial of a whole function starts both sides from the same memory: the images as
  // placed, their bss zero and the current-thread words as the images leave them. What one trial
  // leaves (a thread it created, a counter it raised) must not steer the next.
  std::vector<RamCopy> start_ram;
  for (const RamCopy& range : kRestoredRam) {
    RamCopy copy = range;
    copy.bytes.assign(host_at(copy.cpu, copy.address), host_at(copy.cpu, copy.address) + copy.size);
    start_ram.push_back(std::move(copy));
  }
  // An overlay placed later is part of the start for the trials that follow.
  auto keep_placed = [&](const ProgramImage& image) {
    for (RamCopy& copy : start_ram) {
      if (copy.cpu != Cpu::arm9 || image.base < copy.address || image.base + image.size > copy.address + copy.size)
        continue;
      std::memcpy(copy.bytes.data() + (image.base - copy.address), image.bytes.data(), image.bytes.size());
    }
  };
  auto restore_ram = [&](Reference& reference, Cpu cpu) {
    for (const RamCopy& copy : start_ram) {
      std::memcpy(host_at(copy.cpu, copy.address), copy.bytes.data(), copy.bytes.size());
      if (copy.cpu == cpu || copy.shared) reference.write(copy.address, copy.bytes);
    }
  };
  if (!options.installed.empty()) {
    const GuestTables* guest = setup::load_module(options.installed);
    tables_install(guest);
    for (u64 f = 0; f < tables.function_count; ++f) {
      const FunctionTest& ft = tables.functions[f];
      const Cpu cpu = cpu_from_number(static_cast<u32>(ft.cpu));
      if (ft.overlay >= 0 && ft.overlay != placed_overlay) {
        for (const ProgramImage& image : images.images) {
          if (image.cpu == Cpu::arm9 && image.overlay == ft.overlay) {
            place(image);
            keep_placed(image);
          }
        }
        placed_overlay = ft.overlay;
      }
      if (ft.overlay >= 0) set_resident_overlay(static_cast<u32>(ft.overlay));
      const DispatchTable& table = cpu == Cpu::arm7  ? guest->arm7
                                   : ft.overlay >= 0 ? guest->overlays[ft.overlay]
                                                     : guest->arm9;
      GuestFn fn = dispatch_lookup(table, ft.address | (ft.thumb ? 1 : 0));
      if (fn == nullptr) fn = dispatch_lookup(table, ft.address);
      Reference& reference = cpu == Cpu::arm9 ? arm9 : arm7;
      const std::string what =
          std::format("function {} 0x{:08x} {}{}", cpu_name(cpu), ft.address, ft.thumb ? "thumb" : "arm",
                      ft.overlay >= 0 ? std::format(" overlay {}", ft.overlay) : "");
      if (fn == nullptr) {
        ++failed;
        std::printf("FAIL %s: the module has no translated function there\n", what.c_str());
        continue;
      }
      ++functions_run;
      if (trace) std::fprintf(stderr, "running %s\n", what.c_str());
      std::optional<std::string> fault;
      bool differs = false;
      u32 compared = 0;
      std::vector<u8> low(kLowSize);
      for (u32 trial = 0; trial < 16 && !fault; ++trial) {
        for (auto& b : low) b = static_cast<u8>(rng());
        CpuSnapshot input = make_state(8 + trial, InstructionRecord{}, cpu, rng);
        for (int i = 0; i < 13; ++i)
          input.r[i] = (rng() & 1) ? (rng() % 16) * 4 : kWindowMiddle + ((rng() % 0x400) & ~3u) - 0x200;
        input.r[13] = input.bank_sp[3] = kWindow + kWindowSize - 0x40;
        input.r[14] = input.bank_lr[3] = kReturnSentinel;
        for (int i = 0; i < 5; ++i) input.usr_r8_12[i] = input.r[8 + i];
        CpuSnapshot expected = input, got = input;
        restore_ram(reference, cpu);
        reference.write(0, low);
        std::string refused;
        if (!reference.run_function(ft.address, ft.thumb != 0, expected, refused)) {
          ++function_trials_skipped;  // the reference faulted or ran too long on these inputs
          continue;
        }
        std::memcpy(host_at(cpu, 0), low.data(), low.size());
        static Context c;
        load_context(c, cpu, input);
        u32 next = 0;
        if (!run_guarded(fn, c, next)) {
          // An index outside the table the analysis bounded stops by design; the
          // fixture never gives one, random inputs do.
          if (stop_info().reason == StopReason::JumpTableRange) {
            ++function_trials_skipped;
            continue;
          }
          fault = std::format("{}\n  inputs: {}", stopped_text(), state_text(input));
          break;
        }
        store_context(c, cpu, next, got);
        std::vector<Difference> diffs = compare(expected, got, cpu);
        std::vector<u8> low_after(kLowSize);
        reference.read(0, low_after);
        for (u32 i = 0; i < kLowSize; ++i) {
          if (low_after[i] != host_at(cpu, 0)[i]) {
            diffs.push_back({std::format("low memory at 0x{:08x}", i), low_after[i], host_at(cpu, 0)[i]});
            break;
          }
        }
        ++compared;
        // A PSR written from memory with reserved bits set is UNPREDICTABLE; the
        // reference keeps only the defined bits.
        const u32 defined = cpu == Cpu::arm9 ? 0xF80000FFu : 0xF00000FFu;
        std::erase_if(diffs, [&](const Difference& d) {
          const bool psr = d.field == "spsr" || d.field.starts_with("banked spsr");
          return psr && ((d.expected ^ d.got) & defined) == 0;
        });
        if (diffs.empty()) continue;
        if (ft.model_differs) {
          differs = true;  // the table marks an instruction the emulation runs differently
          continue;
        }
        fault = std::format("{}\n  inputs: {}", describe(diffs[0]), state_text(input));
      }
      if (fault) {
        ++failed;
        std::printf("FAIL %s (%u instructions)\n  %s\n", what.c_str(), ft.instructions, fault->c_str());
      } else if (compared == 0) {
        ++functions_not_compared;  // every trial was skipped: neither passed nor failed
        if (trace) std::fprintf(stderr, "never compared: %s\n", what.c_str());
      } else {
        ++passed;
        functions_explained += differs;
      }
    }
    std::printf(
        "%llu whole functions run, %llu of them marked as running an instruction differently; %llu trials "
        "skipped where the reference faulted, strayed or did not return, and %llu functions never compared\n",
        static_cast<unsigned long long>(functions_run), static_cast<unsigned long long>(functions_explained),
        static_cast<unsigned long long>(function_trials_skipped),
        static_cast<unsigned long long>(functions_not_compared));
  }
  std::printf("%llu runtime-bound tests not run (they call the BIOS or CP15 model)\n",
              static_cast<unsigned long long>(runtime_bound));
  for (const auto& [reason, n] : explained_by_reason)
    std::printf("known difference in %llu tests: %s\n", static_cast<unsigned long long>(n), reason.c_str());
  (void)explained;
  std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(passed),
              static_cast<unsigned long long>(failed));
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace mvale

int main(int argc, char** argv) {
  try {
    return mvale::run(mvale::parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 2;
  }
}
