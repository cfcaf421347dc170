/*
 * Runs the same guest code state through two machines so that a test program can compare the
 * results: the translated functions in host memory, and a Unicorn engine with matching memory
 * ranges. A CpuSnapshot is the common currency: load_context and store_context move it in and out
 * of a translated Context, Reference::load and Reference::store do the same for the engine. A
 * trial loads one snapshot into both sides, runs each, and stores each back. On the engine side,
 * hooks set a flag when a whole function leaves the permitted memory, and the run is then rejected
 * after it ends.
 */
#include "reference/reference_cpu.h"

#include <array>
#include <csetjmp>
#include <cstring>
#include <format>

#include "common/failure.h"
#include "cpu/layout.h"
#include "cpu/stop.h"

namespace mvale::reference {
namespace {

// One mode for each register bank to visit. Sys stands for the user registers, which it shares,
// and it has no SPSR.
constexpr std::array<u32, 6> kOtherModes = {kModeSys, kModeFiq, kModeIrq, kModeAbt, kModeUnd, kModeSvc};

// A table, because Unicorn's ids for R13 and R14 do not follow on from R12; R8 to R12 are
// consecutive, which load and store rely on when they add an index to R8.
constexpr int kRegisterIds[15] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                  UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14};

void check_uc(uc_err err, const char* what) {
  if (err != UC_ERR_OK) fail("unicorn: {}: {}", what, uc_strerror(err));
}

}  // namespace

// Plain arithmetic without a range check: the address must lie in a zone that is mapped for that
// CPU before the pointer is used.
u8* host_at(Cpu cpu, u32 address) {
  return reinterpret_cast<u8*>((cpu == Cpu::arm9 ? layout::kArm9Base : layout::kArm7Base) + static_cast<u64>(address));
}

std::unique_ptr<DsMemory> map_translated_memory() {
  auto memory = create_ds_memory();
  reserve_guest_space(Cpu::arm9);
  reserve_guest_space(Cpu::arm7);
  memory->set_zone(Cpu::arm9, 0x01000000, 0x02000000, {{0x01FF8000, 0x8000, kDsItcm, true}});
  memory->set_zone(Cpu::arm9, 0x02000000, 0x03000000,
                   {{0x02000000, 0x400000, kDsMainRam, true}, {0x027C0000, 0x4000, kDsDtcm, true}});
  memory->set_zone(Cpu::arm7, 0x02000000, 0x03000000, {{0x02000000, 0x400000, kDsMainRam, true}});
  // The ARM7's images run on from shared WRAM into its own WRAM.
  memory->set_zone(Cpu::arm7, 0x03000000, 0x04000000,
                   {{0x037F8000, 0x8000, kDsSharedWram, true}, {0x03800000, 0x10000, kDsArm7Wram, true}});
  // Both CPUs get the same backing bytes here, so what one side writes to low memory is seen
  // through the other.
  memory->set_zone(Cpu::arm9, 0x00000000, 0x01000000, {{0x00000000, kLowSize, kDsVram, true}});
  memory->set_zone(Cpu::arm7, 0x00000000, 0x01000000, {{0x00000000, kLowSize, kDsVram, true}});
  return memory;
}

void load_context(Context& c, Cpu cpu, const CpuSnapshot& s) {
  context_init(c, cpu_number(cpu));
  for (int i = 0; i < 15; ++i) c.r[i] = s.r[i];
  c.flags = s.cpsr & kFlagsMask;
  // T is left out: the translated function was already chosen for its instruction set, and
  // store_context derives T again from the returned address.
  c.cpsr = s.cpsr & (kCpsrI | kCpsrF | kModeMask);
  c.spsr = s.spsr;
  std::memcpy(c.bank_sp, s.bank_sp, sizeof c.bank_sp);
  std::memcpy(c.bank_lr, s.bank_lr, sizeof c.bank_lr);
  std::memcpy(c.bank_spsr, s.bank_spsr, sizeof c.bank_spsr);
  std::memcpy(c.fiq_r8_12, s.fiq_r8_12, sizeof c.fiq_r8_12);
  std::memcpy(c.usr_r8_12, s.usr_r8_12, sizeof c.usr_r8_12);
  std::memcpy(host_at(cpu, kWindow), s.window.data(), s.window.size());
}

void store_context(const Context& c, Cpu cpu, u32 next, CpuSnapshot& s) {
  for (int i = 0; i < 15; ++i) s.r[i] = c.r[i];
  s.r[15] = next;
  // Bit 0 of the returned address carries the instruction set: 0x02000101 sets T, 0x02000100
  // leaves it clear.
  s.cpsr = c.flags | c.cpsr | ((next & 1) ? kCpsrT : 0);
  const u32 slot = bank_index(c.cpsr);
  // Slot 0 has no SPSR, so it is stored as 0, as Reference::store does, and a leftover value
  // cannot show up as a difference.
  s.spsr = slot != 0 ? c.spsr : 0;
  std::memcpy(s.bank_sp, c.bank_sp, sizeof c.bank_sp);
  std::memcpy(s.bank_lr, c.bank_lr, sizeof c.bank_lr);
  std::memcpy(s.bank_spsr, c.bank_spsr, sizeof c.bank_spsr);
  std::memcpy(s.fiq_r8_12, c.fiq_r8_12, sizeof c.fiq_r8_12);
  std::memcpy(s.usr_r8_12, c.usr_r8_12, sizeof c.usr_r8_12);
  // The registers a mode other than FIQ does not bank are the user ones.
  if ((c.cpsr & kModeMask) != kModeFiq) std::memcpy(s.usr_r8_12, &c.r[8], sizeof s.usr_r8_12);
  std::memcpy(s.window.data(), host_at(cpu, kWindow), s.window.size());
}

// setjmp returns 0 at first and the function runs; a stop jumps back here with a nonzero value,
// and `next` keeps its old value. The buffer is static, so guarded runs must not be nested or run
// on two threads at once.
bool run_guarded(GuestFn fn, Context& c, u32& next) {
  static std::jmp_buf escape;
  if (setjmp(escape) != 0) {
    // The buffer refers to this call's stack frame, so it must be withdrawn on both ways out.
    stop_set_escape(nullptr);
    return false;
  }
  stop_set_escape(&escape);
  next = fn(c);
  stop_set_escape(nullptr);
  return true;
}

std::string stopped_text() {
  return std::format("the translation stopped: {} {}", stop_reason_name(stop_info().reason), stop_info().text);
}

Reference::Reference(Cpu cpu, Watch watch) : cpu_(cpu) {
  check_uc(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "open");
  check_uc(uc_ctl_set_cpu_model(uc_, cpu == Cpu::arm9 ? UC_CPU_ARM_946 : UC_CPU_ARM_TI925T), "cpu model");
  check_uc(uc_mem_map(uc_, 0, kLowSize, UC_PROT_ALL), "map low memory");
  check_uc(uc_mem_map(uc_, 0x01FF8000, 0x8000, UC_PROT_ALL), "map ITCM");
  check_uc(uc_mem_map(uc_, 0x02000000, 0x400000, UC_PROT_ALL), "map main RAM");
  check_uc(uc_mem_map(uc_, 0x027C0000, 0x4000, UC_PROT_ALL), "map DTCM");
  // One range for shared WRAM (0x8000) and the ARM7's own (0x10000), which adjoin at 0x03800000.
  // The engine maps every range for either CPU; on_access sorts out which belong to the one being
  // run.
  check_uc(uc_mem_map(uc_, 0x037F8000, 0x18000, UC_PROT_ALL), "map WRAM");
  if (watch == Watch::accesses) {
    uc_hook hook;
    // A begin above the end (1, 0) is Unicorn's way to hook all addresses.
    check_uc(
        uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_access), this, 1, 0),
        "hook");
    // No function's code lies in low memory: a run that executes there runs the trial's
    // random bytes (a return to an address near the sentinel), and may fall into the
    // sentinel as if it had returned.
    check_uc(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&on_low_code), this, 0, kLowSize - 1),
             "hook");
  }
}

Reference::~Reference() { uc_close(uc_); }

void Reference::write(u32 address, ByteSpan bytes) {
  check_uc(uc_mem_write(uc_, address, bytes.data(), bytes.size()), "write");
}

void Reference::write_code(u32 address, ByteSpan bytes) {
  write(address, bytes);
  // The end is exclusive. Without this the engine could go on running blocks it translated from
  // the old bytes.
  check_uc(uc_ctl_remove_cache(uc_, address, address + static_cast<u32>(bytes.size())), "remove cache");
}

void Reference::read(u32 address, MutableByteSpan bytes) {
  check_uc(uc_mem_read(uc_, address, bytes.data(), bytes.size()), "read");
}

// The caller puts the sentinel into the link register of `s`; nothing here does. After a fault or
// a stray `s` is unchanged, but after the step limit it holds the state reached and `error` is
// empty.
bool Reference::run_function(u32 address, bool thumb, CpuSnapshot& s, std::string& error, u64 step_limit) {
  watch_ = true;
  strayed_ = false;
  load(s);
  const uc_err err = uc_emu_start(uc_, address | (thumb ? 1 : 0), kReturnSentinel, 0, step_limit);
  watch_ = false;
  if (err != UC_ERR_OK) {
    error = uc_strerror(err);
    return false;
  }
  // The hooks do not halt the engine, so a stray run goes on to its end and is rejected here.
  if (strayed_) {
    error = "an access outside the harness's memory or not aligned";
    return false;
  }
  store(s);
  error.clear();
  // store puts T into bit 0 of r[15], so a return in Thumb state reads 0xFF01 and must match too.
  return (s.r[15] & ~1u) == kReturnSentinel;
}

// The instruction count of 1 ends the run. watch_ stays false, so the hooks ignore these accesses.
std::optional<std::string> Reference::run(u32 address, bool thumb, CpuSnapshot& s, u32 stop_at) {
  load(s);
  const uc_err err = uc_emu_start(uc_, address | (thumb ? 1 : 0), stop_at, 0, 1);
  // A transfer to unmapped code stops at the fetch, with the pc already there.
  if (err != UC_ERR_OK && err != UC_ERR_FETCH_UNMAPPED) return uc_strerror(err);
  store(s);
  return std::nullopt;
}

u32 Reference::reg(int id) {
  u32 v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void Reference::set(int id, u32 v) { uc_reg_write(uc_, id, &v); }

void Reference::load(const CpuSnapshot& s) {
  // Writing the mode into CPSR switches the bank that R13, R14 and SPSR refer to. The current mode
  // must come last, or its live registers would be overwritten by the banked copies.
  for (u32 mode : kOtherModes) {
    set(UC_ARM_REG_CPSR, mode | kCpsrI | kCpsrF);
    const u32 slot = bank_index(mode);
    set(UC_ARM_REG_R13, s.bank_sp[slot]);
    set(UC_ARM_REG_R14, s.bank_lr[slot]);
    if (slot != 0) set(UC_ARM_REG_SPSR, s.bank_spsr[slot]);
    const u32* high = mode == kModeFiq ? s.fiq_r8_12 : s.usr_r8_12;
    for (int i = 0; i < 5; ++i) set(UC_ARM_REG_R8 + i, high[i]);
  }
  set(UC_ARM_REG_CPSR, s.cpsr);
  for (int i = 0; i < 15; ++i) set(kRegisterIds[i], s.r[i]);
  if (bank_index(s.cpsr) != 0) set(UC_ARM_REG_SPSR, s.spsr);
  write(kWindow, s.window);
}

void Reference::store(CpuSnapshot& s) {
  s.cpsr = reg(UC_ARM_REG_CPSR);
  s.r[15] = reg(UC_ARM_REG_PC) | ((s.cpsr & kCpsrT) ? 1 : 0);
  for (int i = 0; i < 15; ++i) s.r[i] = reg(kRegisterIds[i]);
  const u32 mode = s.cpsr & kModeMask;
  s.spsr = bank_index(mode) != 0 ? reg(UC_ARM_REG_SPSR) : 0;
  check_uc(uc_mem_read(uc_, kWindow, s.window.data(), s.window.size()), "read window");
  const u32 cpsr = s.cpsr;
  for (u32 m : kOtherModes) {
    // The current mode's bank is already in r and spsr, so its slots in the snapshot keep their
    // earlier values. FIQ is still visited when current, because its r8 to r12 also belong in
    // fiq_r8_12.
    if (bank_index(m) == bank_index(mode) && m != kModeFiq) continue;
    set(UC_ARM_REG_CPSR, m | kCpsrI | kCpsrF);
    const u32 slot = bank_index(m);
    if (slot != bank_index(mode)) {
      s.bank_sp[slot] = reg(UC_ARM_REG_R13);
      s.bank_lr[slot] = reg(UC_ARM_REG_R14);
      if (slot != 0) s.bank_spsr[slot] = reg(UC_ARM_REG_SPSR);
    }
    u32* high = m == kModeFiq ? s.fiq_r8_12 : s.usr_r8_12;
    for (int i = 0; i < 5; ++i) high[i] = reg(UC_ARM_REG_R8 + i);
  }
  set(UC_ARM_REG_CPSR, cpsr & ~kCpsrT);
}

// Whole functions on random inputs reach memory the host side does not map, and
// unaligned words, which the reference accesses as ARMv6 does: such runs are not compared.
void Reference::on_access(uc_engine*, uc_mem_type, u64 address, int size, s64, void* self) {
  auto* r = static_cast<Reference*>(self);
  if (!r->watch_) return;
  const auto a = static_cast<u32>(address);
  const auto n = static_cast<u32>(size);
  // The length test includes the access size: 4 bytes at 0xFFFE give 0x10002, beyond 0x10000, and
  // count as outside.
  auto inside = [&](u32 base, u32 length) { return a >= base && a - base + n <= length; };
  const bool mapped =
      inside(0, kLowSize) || inside(0x02000000, 0x400000) ||
      (r->cpu_ == Cpu::arm9 ? inside(0x01FF8000, 0x8000) || inside(0x027C0000, 0x4000) : inside(0x037F8000, 0x18000));
  // Sizes are powers of two, so n - 1 masks the misaligned bits: a word at 0x02000002 strays, a
  // halfword there does not.
  if (!mapped || (a & (n - 1)) != 0) r->strayed_ = true;
}

void Reference::on_low_code(uc_engine*, u64 address, u32, void* self) {
  auto* r = static_cast<Reference*>(self);
  if (r->watch_ && static_cast<u32>(address) != kReturnSentinel) r->strayed_ = true;
}

}  // namespace mvale::reference
