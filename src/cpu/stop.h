#pragma once
// The one way a run ends when the translated code or the emulation cannot go on
// exactly: a JSON report on stderr (and in the report file), then exit code 1.
// The module sees only the reasons, the detail and guest_stop; the rest is host only.
#include "cpu/context.h"

namespace mvale {

enum class StopReason : u32 {
  UnboundSwi = 0,
  UnimplementedIo = 1,
  UnimplementedCp15 = 2,
  WaitForInterrupt = 3,
  UnboundCoprocessor = 4,
  DispatchMiss = 5,
  OverlayNotResident = 6,
  ReturnMismatch = 7,
  NotAnEntry = 8,
  FlowOffEnd = 9,
  JumpTableRange = 10,
  UndefinedInstruction = 11,
  UnsupportedInstruction = 12,
  Breakpoint = 13,
  MemoryFault = 14,
  Internal = 15,
  Hang = 16,
  UnmappedAccess = 17,
  UnimplementedRegisterBit = 18,
  ThreadFault = 19,
  OverlayMismatch = 20,
  ImageMismatch = 21,
  MemoryLimit = 22,
  UnsupportedVideo = 23,
  VideoMismatch = 24,
  GpuFault = 25,
  InvalidMsrMode = 26,
};

// What a stop carries besides its reason. `text` must stay valid until the process ends.
struct StopDetail {
  u32 pc = 0;       // the instruction or call site the stop belongs to
  u32 address = 0;  // the I/O address, dispatch target, returned-to address
  u32 width = 0;    // access width in bytes
  u32 value = 0;    // value written, SWI number, instruction word
  u32 extra = 0;    // a second value: expected return address, table size
  const char* text = nullptr;
};

inline constexpr int kStopExitCode = 1;

[[noreturn]] MVALE_API void guest_stop(Context& c, StopReason reason, const StopDetail& detail);
[[noreturn]] MVALE_API void guest_stop(Context& c, StopReason reason, u32 pc, u32 address = 0,
                                       const char* text = nullptr);

}  // namespace mvale

#ifndef MVALE_MODULE
#include <string>

namespace mvale {

// The calling thread's last stop (filled before the report, or instead of it when
// an escape is set). Once filled, detail.text is null and the text lives in `text`.
struct StopInfo {
  StopReason reason = StopReason::Internal;
  StopDetail detail;
  std::string text;
  u32 cpu = 0;
};

using PcHint = u32 (*)(const Context& c);
using BacktraceProvider = std::string (*)();  // returns the text of a JSON array
using StopHook = void (*)(const std::string& report);

// Report name and message of a reason; "?" and "" beyond the table.
const char* stop_reason_name(StopReason reason);
const char* stop_reason_text(StopReason reason);

StopInfo& stop_info();

// The report guest_stop would write, without ending the process.
std::string stop_report_json(const Context& c, StopReason reason, const StopDetail& detail);

// Process-wide callbacks; null (or an empty path) means none.
void stop_set_pc_hint(PcHint hint);
void stop_set_backtrace_provider(BacktraceProvider provider);
void stop_set_report_file(const std::string& path);
void stop_set_hook(StopHook hook);

// Per thread: a std::jmp_buf* to which a stop jumps with 1 instead of ending the
// process (tests and tools that want to see a stop); null clears it.
void stop_set_escape(void* jump_buffer);

// The stop of a host fault, for the SIGSEGV/SIGBUS handler: async-signal-safe.
// Formats the same report into a static buffer, writes it with write(2) to stderr
// and to the report file, and ends with _exit(1). It takes the stopping flag like
// guest_stop (a second stop exits at once), but calls no hook, no backtrace
// provider and no escape, since none of those are safe inside a signal handler.
// A pc of 0 is replaced by the pc hint's answer as in guest_stop (a hint only reads).
[[noreturn]] void stop_from_fault(const Context& c, StopReason reason, const StopDetail& detail) noexcept;

}  // namespace mvale
#endif
