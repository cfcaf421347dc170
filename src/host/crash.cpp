#include "host/crash.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "host/fault.h"
#include "host/signal_safe.h"

namespace mvale::host {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 48;
constexpr std::size_t kPathMax = 4096;

char g_program[64];
char g_report[kPathMax];
char g_report_partial[kPathMax];
std::uint64_t g_base = 0;  // the program's load address
std::atomic<bool> g_reported{false};
char g_text[4096];  // formatted in place: nothing in the handler may allocate

// Appends into g_text, never past its end.
struct Text {
  std::size_t length = 0;

  void add(const char* s) {
    while (*s && length + 1 < sizeof(g_text)) g_text[length++] = *s++;
  }
  void add_hex(std::uint64_t value) { add(hex_text(value)); }
  void add_decimal(std::uint64_t value) { add(decimal_text(value)); }
  void add(const NumberText& number) {
    for (char ch : number.view())
      if (length + 1 < sizeof(g_text)) g_text[length++] = ch;
  }
};

const char* fault_kind(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS: return "access violation";
    case SIGILL: return "illegal instruction";
    case SIGFPE: return "arithmetic fault";
    default: return "abort";
  }
}

// Reads two words of this process's memory without faulting: an unreadable frame
// ends the walk instead of a second crash.
bool read_frame(std::uint64_t address, std::uint64_t (&words)[2]) {
  iovec local{words, sizeof(words)};
  iovec remote{reinterpret_cast<void*>(address), sizeof(words)};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof(words));
}

void on_crash(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // Whatever happens next ends the process with the signal's default action.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  if (!g_reported.exchange(true)) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    const auto pc = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    std::uint64_t frame = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RBP]);
    Text t;
    t.add("the game crashed: ");
    t.add(fault_kind(signal));
    t.add(" at ");
    t.add(g_program);
    t.add("+0x");
    t.add_hex(pc - g_base);
    if (signal == SIGSEGV || signal == SIGBUS) {
      t.add((uc->uc_mcontext.gregs[REG_ERR] & 2) ? ", writing address 0x" : ", reading address 0x");
      t.add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    t.add(", thread ");
    t.add_decimal(static_cast<std::uint64_t>(::gettid()));
    t.add("; call chain:");
    // The faulting instruction, then the return addresses of the frame-pointer chain.
    t.add(" +0x");
    t.add_hex(pc - g_base);
    for (int count = 1; count < kMaxFrames; ++count) {
      std::uint64_t words[2];  // the caller's frame pointer, the return address
      if (frame == 0 || (frame & 7) != 0 || !read_frame(frame, words) || words[1] == 0) break;
      t.add(" +0x");
      t.add_hex(words[1] - g_base);
      // Frames lie at rising addresses; anything else is no frame pointer.
      if (words[0] <= frame || words[0] - frame > (64u << 20)) break;
      frame = words[0];
    }
    t.add("\n");
    const std::string_view text(g_text, t.length);
    write_all_to_stderr(text);
    replace_file_now(g_report, g_report_partial, text);
  }
  // Pending until the handler returns, then delivered with the default action.
  ::raise(signal);
  errno = saved_errno;
}

}  // namespace

void install_crash_handler(const char* program, const std::filesystem::path& report) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  std::strncpy(g_program, program, sizeof(g_program) - 1);
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(report, error).string();
  const std::string partial = absolute + ".partial";
  if (!report.empty() && !error && partial.size() < sizeof(g_report_partial)) {
    std::memcpy(g_report, absolute.c_str(), absolute.size() + 1);
    std::memcpy(g_report_partial, partial.c_str(), partial.size() + 1);
  }
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&install_crash_handler), &info) && info.dli_fbase)
    g_base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  // A stack overflow leaves no room on the thread's own stack for the handler.
  prepare_fault_stack();
  struct sigaction action{};
  action.sa_sigaction = on_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace mvale::host
