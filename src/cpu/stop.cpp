/*
 * Ends a run with a single JSON report and exit code 1. guest_stop fills in a missing pc, then
 * either jumps to the calling thread's escape buffer or claims the process's one report, writes it
 * to stderr and the report file, runs the hook and exits. stop_from_fault makes the same claim but
 * builds the text in a static buffer, because a signal handler may not allocate. Both share
 * write_report, a template over the two writers, so their members stay alike. The hooks and paths
 * are plain globals and must be set before guest threads run.
 */
#include "cpu/stop.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/bytes.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "cpu/cpu_id.h"
#include "cpu/dispatch.h"
#include "cpu/report_names.h"
#include "cpu/runtime.h"
#include "host/signal_safe.h"

namespace mvale {
namespace {

struct ReasonRow {
  const char* name;
  const char* text;
};

// Indexed by the numeric value of StopReason, so the rows must stay in enum order: DispatchMiss is
// 5 and finds the sixth row, "dispatch_miss". A reason added to the enum needs its row at the same
// position, or later reports carry the wrong name.
constexpr ReasonRow kReasons[] = {
    {"unbound_swi", "the guest executed a SWI that no BIOS routine is bound to yet"},
    {"unimplemented_io", "the guest accessed an I/O register that nothing implements yet"},
    {"unimplemented_cp15", "the guest executed a CP15 operation that nothing records"},
    {"wait_for_interrupt", "the guest waited for an interrupt (CP15 halt) and no halt is bound yet"},
    {"unbound_coprocessor", "the guest executed a coprocessor instruction for a coprocessor other than CP15"},
    {"dispatch_miss", "the guest called or branched indirectly to an address that is not a verified function entry"},
    {"overlay_not_resident",
     "the guest called into the overlay region while none of the overlays that define the target is resident"},
    {"return_mismatch",
     "a function returned to an address other than its caller's (a loaded context, a longjmp or a skipped call)"},
    {"not_an_entry",
     "a direct branch or call targets an address that is not a function entry in the state it is entered in"},
    {"flow_off_end", "execution ran off the end of the known code of a function"},
    {"jump_table_range", "a jump table branch computed an index outside the recovered table"},
    {"undefined_instruction", "the guest executed an undefined instruction"},
    {"unsupported_instruction", "the guest executed an instruction that has no defined behaviour in this runtime"},
    {"breakpoint", "the guest executed BKPT"},
    {"memory_fault", "the host faulted on a guest memory access"},
    {"internal", "a runtime invariant failed"},
    {"hang", "the run cannot make progress: nothing can wake the CPUs, or the watchdog saw no progress"},
    {"unmapped_access", "the guest loaded from or stored to an address that no memory is mapped at"},
    {"unimplemented_register_bit", "the guest accessed a register using an unsupported width or value"},
    {"thread_fault", "a guest thread switch does not match the contexts the SDK saved and loaded"},
    {"overlay_mismatch", "the bytes of a loaded overlay differ from the extracted overlay image"},
    {"image_mismatch", "RAM after the start-up code differs from the extracted images"},
    {"memory_limit", "the run passed its host memory limit"},
    {"unsupported_video", "a frame uses a video feature the pipeline does not implement"},
    {"video_mismatch", "the GPU composer and the CPU reference differ on a frame"},
    {"gpu_fault", "a Vulkan call failed or a GPU wait timed out"},
    {"invalid_msr_mode", "MSR selects an invalid processor mode"},
};

constexpr const char* kNote =
    "registers are as of the last spill before the stop: promoted registers are written back before a stop, an "
    "I/O handler, a call and a helper";

// Process state: installed before a run and read without locking.
PcHint g_pc_hint = nullptr;
BacktraceProvider g_backtrace = nullptr;
StopHook g_hook = nullptr;
std::string g_report_file;          // UTF-8, as given
// Converted ahead of time in stop_set_report_file, because the conversion allocates and can throw,
// neither of which the fault stop can afford.
std::string g_report_file_native;   // the same as a native path, for the fault stop
std::string g_report_file_partial;  // where the fault stop writes before its rename
// Goes from 0 to 1 once and is not reset; the thread whose exchange saw 0 owns the report.
std::atomic<u8> g_stopping{0};

thread_local StopInfo t_info;
thread_local void* t_escape = nullptr;
// Set only on the thread that owns the report, which lets a nested stop there be told from a stop
// on another thread.
thread_local bool t_stopping = false;

// "0x" and eight lowercase hexadecimal digits, without allocating.
host::NumberText hex32(u32 value) { return host::hex_text(value, 8, true); }

// The JSON writer's layout over a fixed buffer, for the stop of a host fault where
// nothing may allocate. Text that does not fit is cut; the calls are always valid.
class FixedJsonWriter {
 public:
  // The buffer is borrowed and gets no terminating zero; text() is a view into it, valid as long
  // as the buffer is.
  FixedJsonWriter(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

  FixedJsonWriter& begin_object() { return open('{'); }
  FixedJsonWriter& begin_array() { return open('['); }
  FixedJsonWriter& end_object() { return close('}'); }
  FixedJsonWriter& end_array() { return close(']'); }
  // The separator goes out before the name, and key_pending_ then keeps the value that follows on
  // the same line without a comma of its own.
  FixedJsonWriter& key(std::string_view name) {
    separate();
    append_escaped(name);
    append(": ");
    key_pending_ = true;
    return *this;
  }
  FixedJsonWriter& string(std::string_view value) {
    place_value();
    append_escaped(value);
    return *this;
  }
  // Nothing is escaped or checked here, so the argument must already be valid JSON, such as a
  // decimal number.
  FixedJsonWriter& raw(std::string_view json) {
    place_value();
    append(json);
    return *this;
  }
  std::string_view text() const { return {buffer_, used_}; }

 private:
  // The report nests three levels: the outer object, guest_stop and the array r. Beyond eight
  // levels the depth is still counted, but commas are no longer tracked.
  static constexpr int kMaxDepth = 8;

  // The separator is placed before the depth grows, since the comma belongs to the parent. The
  // level being opened uses slot depth_ before the increment, so a level at depth d keeps its flag
  // in slot d - 1.
  FixedJsonWriter& open(char kind) {
    place_value();
    append(std::string_view(&kind, 1));
    if (depth_ < kMaxDepth) has_members_[depth_] = false;
    ++depth_;
    return *this;
  }
  // After the decrement, depth_ is both the slot of the level being closed and the indent of its
  // bracket. An empty container skips the line break and closes as "[]"; closing the outermost one
  // ends the text with a newline.
  FixedJsonWriter& close(char bracket) {
    --depth_;
    if (depth_ < kMaxDepth && has_members_[depth_]) {
      append("\n");
      indent();
    }
    append(std::string_view(&bracket, 1));
    if (depth_ == 0) append("\n");
    return *this;
  }
  // The first member of a level gets no comma, only the line break; each later one puts the comma
  // after its predecessor.
  void separate() {
    if (depth_ > 0 && depth_ <= kMaxDepth) {
      if (has_members_[depth_ - 1]) append(",");
      has_members_[depth_ - 1] = true;
    }
    append("\n");
    indent();
  }
  void place_value() {
    if (key_pending_) {
      key_pending_ = false;
      return;
    }
    if (depth_ > 0) separate();  // an array element
  }
  void indent() {
    for (int i = 0; i < depth_; ++i) append("  ");
  }
  // used_ never passes size_, so the subtraction cannot wrap. With 16380 of 16384 bytes used, a
  // ten-byte text adds 4 bytes, and every later call adds none.
  void append(std::string_view text) {
    std::size_t n = text.size() < size_ - used_ ? text.size() : size_ - used_;
    std::memcpy(buffer_ + used_, text.data(), n);
    used_ += n;
  }
  void append_escaped(std::string_view text) {
    append("\"");
    for (std::size_t i = 0; i < text.size();) {
      unsigned char ch = static_cast<unsigned char>(text[i]);
      if (ch == '"' || ch == '\\') {
        char escaped[2] = {'\\', static_cast<char>(ch)};
        append({escaped, 2});
      } else if (ch == '\t') {
        append("\\t");
      } else if (ch == '\n') {
        append("\\n");
      } else if (ch == '\r') {
        append("\\r");
      } else if (ch < 0x20) {
        append("\\u");
        append(host::hex_text(ch, 4).view());
      } else if (ch >= 0x80) {
        // A valid sequence is copied whole and skips the increment at the loop's end. An invalid
        // byte becomes one replacement character and only that byte is passed over, so decoding
        // resumes at the next one.
        int length = utf8_sequence_length(bytes_of(text.substr(i)));
        if (length == 0) {
          append("\\ufffd");
        } else {
          append(text.substr(i, static_cast<std::size_t>(length)));
          i += static_cast<std::size_t>(length);
          continue;
        }
      } else {
        append(text.substr(i, 1));
      }
      ++i;
    }
    append("\"");
  }

  char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
  int depth_ = 0;
  bool has_members_[kMaxDepth] = {};
  bool key_pending_ = false;
};

// The report's members, written through either writer. `backtrace` is the
// provider's text, or null for none.
template <typename Writer>
void write_report(Writer& w, const Context& c, StopReason reason, const StopDetail& detail, const char* backtrace) {
  // This also runs inside the fault handler, so whatever is called here must neither allocate nor
  // lock; hence the views of fixed number texts and the local name buffer.
  Cpu cpu = cpu_from_number(c.cpu);
  w.begin_object().key("guest_stop").begin_object();
  w.key("cpu").string(cpu_name(cpu));
  w.key("reason").string(stop_reason_name(reason));
  w.key("message").string(stop_reason_text(reason));
  w.key("pc").string(hex32(detail.pc).view());
  w.key("address").string(hex32(detail.address).view());
  // A zero width or extra means the stop has none and the member is left out, while address and
  // value are written even when zero.
  if (detail.width != 0) w.key("width").raw(host::decimal_text(u64{detail.width}).view());
  w.key("value").string(hex32(detail.value).view());
  if (detail.extra != 0) w.key("extra").string(hex32(detail.extra).view());
  // A register name makes sense only for an I/O address. UnimplementedRegisterBit needs the is_io
  // test because its address may lie elsewhere.
  if (reason == StopReason::UnimplementedIo ||
      (reason == StopReason::UnimplementedRegisterBit && is_io(detail.address))) {
    char name[64];
    io_register_name_to(cpu, detail.address, name, sizeof(name));
    w.key("register").string(name);
  }
  if (reason == StopReason::UnboundSwi) w.key("bios_function").string(swi_name(cpu, detail.value));
  if (detail.text != nullptr) w.key("text").string(detail.text);
  w.key("image").string(guest_image_at(cpu, detail.pc));
  // The signed cast makes an overlay number of 0xffffffff read as -1. Only the ARM9 report has
  // this member.
  if (c.cpu == 9) w.key("resident_overlay").raw(host::decimal_text(s64{static_cast<s32>(g_resident_overlay)}).view());
  w.key("thread").string(hex32(c.thread).view());
  w.key("r").begin_array();
  for (int i = 0; i < 15; ++i) w.string(hex32(c.r[i]).view());
  // The stop's own pc takes the sixteenth place, so the array reads as r0 to r15.
  w.string(hex32(detail.pc).view());
  w.end_array();
  // The context keeps the condition flags apart from the other CPSR bits; the guest's full value
  // is the two combined.
  w.key("cpsr").string(hex32(c.flags | c.cpsr).view());
  w.key("spsr").string(hex32(c.spsr).view());
  // The provider returns a finished JSON array, so it is inserted raw; as a string it would be
  // quoted and escaped.
  if (backtrace != nullptr) w.key("backtrace").raw(backtrace);
  w.key("note").string(kNote);
  w.end_object().end_object();
}

// A pc of 0 counts as unknown. It stays 0 when no hint is installed.
StopDetail with_pc_hint(const Context& c, const StopDetail& detail) {
  StopDetail copy = detail;
  if (copy.pc == 0 && g_pc_hint != nullptr) copy.pc = g_pc_hint(c);
  return copy;
}

// The text is copied into a string owned by the thread and the pointer cleared, so code reached
// through the escape holds no pointer whose target may be gone.
void fill_info(const Context& c, StopReason reason, const StopDetail& detail) {
  t_info.reason = reason;
  t_info.detail = detail;
  t_info.text = detail.text != nullptr ? detail.text : "";
  t_info.cpu = c.cpu;
  t_info.detail.text = nullptr;
}

// Takes the process's one report. A second stop on the thread that is reporting
// (a hook that stops again) ends the process at once; one on another thread waits
// for the reporting thread to end the process, so that its report is not cut off.
void take_stop_or_exit() noexcept {
  // The exchange is atomic, so of two threads stopping together exactly one sees 0 and goes on to
  // report.
  if (g_stopping.exchange(1) == 0) {
    t_stopping = true;
    return;
  }
  if (t_stopping) host::exit_now(kStopExitCode);
  host::wait_forever();
}

// Static because the fault stop cannot allocate. One buffer is enough, since take_stop_or_exit
// lets a single thread through.
char g_fault_report[16384];

}  // namespace

const char* stop_reason_name(StopReason reason) {
  u32 index = static_cast<u32>(reason);
  return index < std::size(kReasons) ? kReasons[index].name : "?";
}

const char* stop_reason_text(StopReason reason) {
  u32 index = static_cast<u32>(reason);
  return index < std::size(kReasons) ? kReasons[index].text : "";
}

StopInfo& stop_info() { return t_info; }

// The local string must outlive write_report, which receives only a pointer into it. Without a
// provider that pointer is null and the report has no backtrace member.
std::string stop_report_json(const Context& c, StopReason reason, const StopDetail& detail) {
  std::string backtrace;
  if (g_backtrace != nullptr) backtrace = g_backtrace();
  JsonWriter w;
  write_report(w, c, reason, detail, g_backtrace != nullptr ? backtrace.c_str() : nullptr);
  return w.text();
}

void stop_set_pc_hint(PcHint hint) { g_pc_hint = hint; }
void stop_set_backtrace_provider(BacktraceProvider provider) { g_backtrace = provider; }
void stop_set_hook(StopHook hook) { g_hook = hook; }
// The buffer's setjmp frame must still be active whenever this thread stops. A stop does not clear
// the escape, so a later stop jumps to it again until null is set.
void stop_set_escape(void* jump_buffer) { t_escape = jump_buffer; }

// The native paths are cleared first, so an empty or unusable path leaves them empty and the fault
// stop writes no file. The partial name only adds a suffix, which keeps it in the report's own
// directory for the rename.
void stop_set_report_file(const std::string& path) {
  g_report_file = path;
  g_report_file_native.clear();
  g_report_file_partial.clear();
  if (path.empty()) return;
  try {
    g_report_file_native = path_from_utf8(path).native();
    g_report_file_partial = g_report_file_native + ".partial";
  } catch (const Failure&) {  // NOLINT(bugprone-empty-catch): an unusable path; guest_stop's write then fails
  }
}

void guest_stop(Context& c, StopReason reason, const StopDetail& detail) {
  StopDetail copy = with_pc_hint(c, detail);
  // The escape comes before the claim, so a caught stop leaves g_stopping untouched and the
  // process can stop again. longjmp runs no destructors, which is why the report string is created
  // only after this branch.
  if (t_escape != nullptr) {
    fill_info(c, reason, copy);
    std::longjmp(*static_cast<std::jmp_buf*>(t_escape), 1);
  }
  take_stop_or_exit();
  fill_info(c, reason, copy);
  std::string report = stop_report_json(c, reason, copy);
  // stderr comes first, so the report is already out if writing the file fails.
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (!g_report_file.empty()) {
    try {
      replace_text_file(path_from_utf8(g_report_file), report);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a stop cannot fail; the report is on stderr already.
    }
  }
  // The hook runs once the report is written. If it stops again, take_stop_or_exit ends the
  // process without a second report.
  if (g_hook != nullptr) g_hook(report);
  std::fflush(stdout);
  host::exit_now(kStopExitCode);
}

void guest_stop(Context& c, StopReason reason, u32 pc, u32 address, const char* text) {
  guest_stop(c, reason, StopDetail{.pc = pc, .address = address, .text = text});
}

// Unlike guest_stop, this leaves stop_info() as it was, because filling it copies the text into a
// std::string and may allocate.
void stop_from_fault(const Context& c, StopReason reason, const StopDetail& detail) noexcept {
  StopDetail copy = with_pc_hint(c, detail);
  take_stop_or_exit();
  FixedJsonWriter w(g_fault_report, sizeof(g_fault_report));
  write_report(w, c, reason, copy, nullptr);
  std::string_view report = w.text();
  host::write_all_to_stderr(report);
  host::write_all_to_stderr("\n");
  if (!g_report_file_native.empty())
    host::replace_file_now(g_report_file_native.c_str(), g_report_file_partial.c_str(), report);
  host::exit_now(kStopExitCode);
}

// Stops named by translated code.

void stop_return_mismatch(Context& c, u32 got, u32 expected, u32 site) {
  guest_stop(c, StopReason::ReturnMismatch,
             StopDetail{.pc = site,
                        .address = got,
                        .extra = expected,
                        .text = "address returned to, then the caller's return address in extra"});
}

void stop_not_entry(Context& c, u32 target, u32 site, const char* text) {
  guest_stop(c, StopReason::NotAnEntry, StopDetail{.pc = site, .address = target, .text = text});
}

void stop_flow_off_end(Context& c, u32 pc) {
  guest_stop(c, StopReason::FlowOffEnd, StopDetail{.pc = pc, .address = pc});
}

void stop_jump_table(Context& c, u32 index, u32 size, u32 site) {
  // An index of 9 into a table of 8 is reported as value 0x00000009 and extra 0x00000008.
  guest_stop(c, StopReason::JumpTableRange, StopDetail{.pc = site, .value = index, .extra = size});
}

void stop_overlay(Context& c, u32 target, u32 site) {
  // The value is the overlay number at the moment of the stop, in hexadecimal; on the ARM9 the
  // report also gives it signed as resident_overlay.
  guest_stop(c, StopReason::OverlayNotResident,
             StopDetail{.pc = site,
                        .address = target,
                        .value = g_resident_overlay,
                        .text = "the resident overlay (value) defines no function at the target"});
}

void stop_undefined(Context& c, u32 pc, u32 word) {
  guest_stop(c, StopReason::UndefinedInstruction, StopDetail{.pc = pc, .value = word});
}

void stop_unsupported(Context& c, u32 pc, u32 word, const char* text) {
  guest_stop(c, StopReason::UnsupportedInstruction, StopDetail{.pc = pc, .value = word, .text = text});
}

void stop_breakpoint(Context& c, u32 pc) { guest_stop(c, StopReason::Breakpoint, StopDetail{.pc = pc, .address = pc}); }

void stop_coprocessor(Context& c, u32 pc, u32 word) {
  guest_stop(c, StopReason::UnboundCoprocessor, StopDetail{.pc = pc, .value = word});
}

}  // namespace mvale
