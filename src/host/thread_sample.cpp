#include "host/thread_sample.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <unwind.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace mvale::host {
namespace {

constexpr std::uint64_t kMaxFrameSpan = 16u << 20;

std::atomic<bool> g_has_target{false};
pthread_t g_target;
const void* g_extra = nullptr;
std::size_t g_extra_size = 0;
sem_t g_answered;
ThreadSample g_buffer;
std::once_flag g_installed;

int sample_signal() { return SIGRTMIN + 3; }

// Reads guest-independent host memory without faulting: a bad frame pointer ends the walk.
bool read_words(std::uint64_t address, std::uint64_t* out, std::size_t count) {
  iovec local{out, count * sizeof(std::uint64_t)};
  iovec remote{reinterpret_cast<void*>(address), count * sizeof(std::uint64_t)};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(local.iov_len);
}

void on_sample_signal(int, siginfo_t*, void* raw) {
  int saved_errno = errno;
  auto* uc = static_cast<ucontext_t*>(raw);
  ThreadSample& s = g_buffer;
  s.rip = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  s.rsp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
  s.rbp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RBP]);
  s.frame_count = 0;
  s.frames[s.frame_count++] = s.rip;
  // A leaf function without a frame of its own: its return address is at RSP.
  std::uint64_t top = 0;
  if (read_words(s.rsp, &top, 1)) s.frames[s.frame_count++] = top;
  std::uint64_t frame = s.rbp;
  while (s.frame_count < kSampleFrames && frame >= s.rsp && frame - s.rsp < kMaxFrameSpan && frame % 8 == 0) {
    std::uint64_t pair[2];
    if (!read_words(frame, pair, 2)) break;
    s.frames[s.frame_count++] = pair[1];
    if (pair[0] <= frame) break;
    frame = pair[0];
  }
  if (g_extra != nullptr) std::memcpy(s.extra, g_extra, g_extra_size);
  sem_post(&g_answered);
  errno = saved_errno;
}

void install() {
  sem_init(&g_answered, 0, 0);
  struct sigaction action{};
  action.sa_sigaction = &on_sample_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(sample_signal(), &action, nullptr);
}

}  // namespace

void set_sampled_thread(const void* extra, std::size_t extra_size) {
  std::call_once(g_installed, install);
  g_extra = extra;
  g_extra_size = extra_size < kSampleExtraSize ? extra_size : kSampleExtraSize;
  g_target = pthread_self();
  g_has_target.store(true, std::memory_order_release);
}

void clear_sampled_thread() { g_has_target.store(false, std::memory_order_release); }

bool sample_thread(ThreadSample& out, std::int64_t timeout_ns) {
  if (!g_has_target.load(std::memory_order_acquire)) return false;
  // An answer of an earlier request that timed out must not count for this one.
  while (sem_trywait(&g_answered) == 0) {
  }
  if (pthread_kill(g_target, sample_signal()) != 0) return false;
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeout_ns / 1'000'000'000;
  deadline.tv_nsec += timeout_ns % 1'000'000'000;
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  for (;;) {
    if (sem_timedwait(&g_answered, &deadline) == 0) break;
    if (errno != EINTR) return false;
  }
  out = g_buffer;
  return true;
}

namespace {

struct StackWalk {
  std::uint64_t* out;
  int max;
  int count;
};

_Unwind_Reason_Code collect(_Unwind_Context* context, void* data) {
  auto* walk = static_cast<StackWalk*>(data);
  if (walk->count >= walk->max) return _URC_END_OF_STACK;
  walk->out[walk->count++] = _Unwind_GetIP(context);
  return _URC_NO_REASON;
}

}  // namespace

int capture_own_stack(std::uint64_t* out, int max) {
  StackWalk walk{out, max, 0};
  _Unwind_Backtrace(&collect, &walk);
  return walk.count;
}

}  // namespace mvale::host
