// The outside reference CPU of the developer harnesses, the Unicorn engine: an
// ARM946 for the ARM9 and a TI925T (an ARMv4T core) for the ARM7, over the same
// memory the translated side maps, and the register state both sides are put in
// and read back into.
#pragma once

#include <unicorn/unicorn.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/types.h"
#include "cpu/arena.h"
#include "cpu/context.h"
#include "cpu/cpu_id.h"

namespace mvale::reference {

// Loads and stores of the instruction tests are steered into this window of main RAM.
inline constexpr u32 kWindow = 0x02200000;
inline constexpr u32 kWindowSize = 0x2000;
inline constexpr u32 kWindowMiddle = kWindow + kWindowSize / 2;

// Whole functions also get small numbers as pointers: the lowest 64 KiB are memory.
inline constexpr u32 kLowSize = 0x10000;
// Whole functions return here.
inline constexpr u32 kReturnSentinel = 0xFF00;

struct CpuSnapshot {
  u32 r[16] = {};
  u32 cpsr = 0;  // flags, I, F, mode (T as bit 5 after a run)
  u32 spsr = 0;
  u32 bank_sp[kBankCount] = {};
  u32 bank_lr[kBankCount] = {};
  u32 bank_spsr[kBankCount] = {};
  u32 fiq_r8_12[5] = {};
  u32 usr_r8_12[5] = {};
  std::vector<u8> window;
};

// The host bytes of a guest address of one CPU.
u8* host_at(Cpu cpu, u32 address);

// The translated side's memory, the same ranges the reference maps: ITCM and DTCM
// (ARM9), main RAM, shared and ARM7 WRAM (ARM7), and the lowest 64 KiB of both.
std::unique_ptr<DsMemory> map_translated_memory();

// A state into a context of the translated code (the window included), and back;
// `next` is the address the translated code returned.
void load_context(Context& c, Cpu cpu, const CpuSnapshot& s);
void store_context(const Context& c, Cpu cpu, u32 next, CpuSnapshot& s);

// Runs translated code with the stop's escape set: true with the address it
// returned in `next`, false when the translation stopped (see stopped_text).
bool run_guarded(GuestFn fn, Context& c, u32& next);
// "the translation stopped: " and the reason and text of the last stop.
std::string stopped_text();

// What the reference watches while it runs a whole function. Watching every
// access finds runs that left the harness's memory, at a cost in speed.
enum class Watch { accesses, nothing };

class Reference {
 public:
  explicit Reference(Cpu cpu, Watch watch = Watch::accesses);
  ~Reference();
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  void write(u32 address, ByteSpan bytes);
  // Code changed under the reference: its translated blocks there must go.
  void write_code(u32 address, ByteSpan bytes);
  void read(u32 address, MutableByteSpan bytes);

  // Runs a whole function from `address` until it returns to the sentinel; false
  // with `error` set when it faulted or strayed, false alone when it did not
  // return within `step_limit` instructions (0: no limit, and no counting).
  bool run_function(u32 address, bool thumb, CpuSnapshot& s, std::string& error, u64 step_limit = 2'000'000);

  // Runs one instruction; empty, or the reference's error when it does not run it.
  // `stop_at`: where the run must end if it gets there, before running what is there.
  std::optional<std::string> run(u32 address, bool thumb, CpuSnapshot& s, u32 stop_at = 0xFFFFFFFF);

  // The state into the reference: every bank, then the current mode's registers.
  void load(const CpuSnapshot& s);
  // The reference's state after a run, the other banks read by visiting their modes.
  void store(CpuSnapshot& s);

 private:
  static void on_access(uc_engine*, uc_mem_type, u64 address, int size, s64, void* self);
  static void on_low_code(uc_engine* uc, u64 address, u32 size, void* self);
  u32 reg(int id);
  void set(int id, u32 v);

  Cpu cpu_;
  bool watch_ = false;
  bool strayed_ = false;
  uc_engine* uc_ = nullptr;
};

}  // namespace mvale::reference
