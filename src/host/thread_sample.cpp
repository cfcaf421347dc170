/*
 * Interrupts one published thread with a real-time signal and reads its registers, or its whole
 * stack, from inside the signal's handler. A sampler takes g_sampler_mutex, sets g_mode and calls
 * request, which numbers the request, signals the thread and waits on g_answered. The handler
 * fills g_buffer, notes the request's number and posts. The sampler copies the result out before
 * it lets go of its mutex, because all requests share that one buffer. Separately,
 * capture_own_stack walks the caller's own stack without a signal.
 */
#include "host/thread_sample.h"

#include <libunwind.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace mvale::host {
namespace {

struct Published {
  pid_t tid = 0;
  pthread_t thread{};
  std::uint64_t generation = 0;  // 0: none
};

std::mutex g_published_mutex;
Published g_published;
// Counts up under g_published_mutex and is not reset by unpublishing, so the first generation is 1
// and an old number does not come back for a new thread.
std::uint64_t g_generations = 0;

std::mutex g_sampler_mutex;  // one request in flight
std::atomic<int> g_mode{0};  // 0 the instruction pointer only, 1 hold
std::atomic<std::uint64_t> g_request{0};
std::uint64_t g_answered_request = 0;
sem_t g_answered;
ThreadSample g_buffer;
std::once_flag g_installed;

int sample_signal() { return SIGRTMIN + 3; }

// Reads through the kernel, so that an unmapped address gives a failed call instead of a second
// fault inside the handler.
bool read_word(std::uint64_t address, std::uint64_t& out) {
  iovec local{&out, sizeof(out)};
  iovec remote{reinterpret_cast<void*>(address), sizeof(out)};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof(out));
}

// The interrupted frames: libunwind started from the signal's registers; a frame
// without unwind data gives the word on top of its stack as its return address.
void walk_interrupted_stack(const ucontext_t& uc, ThreadSample& s) {
  unw_context_t own;
  unw_cursor_t cursor;
  if (unw_getcontext(&own) != 0 || unw_init_local(&cursor, &own) != 0) return;
  const greg_t* g = uc.uc_mcontext.gregs;
  const struct {
    int unw;
    int greg;
  } kRegisters[] = {{UNW_X86_64_RAX, REG_RAX}, {UNW_X86_64_RDX, REG_RDX}, {UNW_X86_64_RCX, REG_RCX},
                    {UNW_X86_64_RBX, REG_RBX}, {UNW_X86_64_RSI, REG_RSI}, {UNW_X86_64_RDI, REG_RDI},
                    {UNW_X86_64_RBP, REG_RBP}, {UNW_X86_64_R8, REG_R8},   {UNW_X86_64_R9, REG_R9},
                    {UNW_X86_64_R10, REG_R10}, {UNW_X86_64_R11, REG_R11}, {UNW_X86_64_R12, REG_R12},
                    {UNW_X86_64_R13, REG_R13}, {UNW_X86_64_R14, REG_R14}, {UNW_X86_64_R15, REG_R15}};
  // The cursor starts in this handler's own frame; overwriting its registers moves it to the
  // interrupted code.
  for (const auto& r : kRegisters) unw_set_reg(&cursor, r.unw, static_cast<unw_word_t>(g[r.greg]));
  unw_set_reg(&cursor, UNW_REG_SP, static_cast<unw_word_t>(g[REG_RSP]));
  unw_set_reg(&cursor, UNW_REG_IP, static_cast<unw_word_t>(g[REG_RIP]));
  while (s.frame_count < kSampleFrames) {
    unw_proc_info_t info;
    if (unw_get_proc_info(&cursor, &info) == 0 && info.unwind_info != 0) {
      if (unw_step(&cursor) <= 0) return;
    } else {
      unw_word_t sp = 0;
      std::uint64_t top = 0;
      if (unw_get_reg(&cursor, UNW_REG_SP, &sp) != 0 || !read_word(sp, top)) return;
      // Does what a return instruction would: with SP 0x7000 and the word 0x401234 there, the next
      // frame has IP 0x401234 and SP 0x7008.
      unw_set_reg(&cursor, UNW_REG_SP, sp + 8);
      unw_set_reg(&cursor, UNW_REG_IP, top);
    }
    unw_word_t ip = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) return;
    s.frames[s.frame_count++] = ip;
  }
}

void on_sample_signal(int, siginfo_t*, void* raw) {
  // The interrupted code may be about to read errno after a failed call, and the calls made here
  // can change it.
  const int saved_errno = errno;
  const auto* uc = static_cast<const ucontext_t*>(raw);
  ThreadSample& s = g_buffer;
  s.rip = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  s.rsp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
  s.frame_count = 1;
  s.frames[0] = s.rip;
  // Read once, before the post: after it the sampler may finish and a later request may change
  // g_mode while this handler still has to decide whether to block.
  const bool hold = g_mode.load(std::memory_order_acquire) == 1;
  if (hold) walk_interrupted_stack(*uc, s);
  // The number and the buffer must be written before the post, which lets the sampler read them.
  g_answered_request = g_request.load(std::memory_order_acquire);
  sem_post(&g_answered);
  // The signal stays blocked while its handler runs, so later requests to a held thread end in
  // their timeout.
  if (hold)
    for (;;) pause();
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

// Sends the signal to the published thread of `generation` (any, for 0) and waits
// for its answer; the caller holds g_sampler_mutex.
bool request(std::uint64_t generation, std::int64_t timeout_ns) {
  const std::uint64_t id = g_request.fetch_add(1, std::memory_order_acq_rel) + 1;
  // Drops posts left by answers that came after their request had timed out.
  while (sem_trywait(&g_answered) == 0) {
  }
  {
    // Held over both the check and the send, so that the slot cannot be cleared or taken over in
    // between. It is released before the wait, so publishing is not delayed by a slow answer.
    std::lock_guard lock(g_published_mutex);
    if (g_published.generation == 0 || (generation != 0 && g_published.generation != generation)) return false;
    if (syscall(SYS_tgkill, getpid(), g_published.tid, sample_signal()) != 0) return false;
  }
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeout_ns / 1'000'000'000;
  deadline.tv_nsec += timeout_ns % 1'000'000'000;
  // sem_timedwait rejects a nanosecond part of a full second or more: 900,000,000 + 200,000,000
  // becomes one more second and 100,000,000.
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  for (;;) {
    if (sem_timedwait(&g_answered, &deadline) == 0) {
      if (g_answered_request == id) return true;
      continue;  // a late answer to an earlier request
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::uint64_t publish_emulation_thread() {
  // The handler must be in place before the tid can be seen, since the default action of a
  // real-time signal ends the process.
  std::call_once(g_installed, install);
  std::lock_guard lock(g_published_mutex);
  g_published.tid = static_cast<pid_t>(syscall(SYS_gettid));
  g_published.thread = pthread_self();
  g_published.generation = ++g_generations;
  return g_published.generation;
}

void unpublish_emulation_thread(std::uint64_t generation) {
  std::lock_guard lock(g_published_mutex);
  if (g_published.generation == generation) g_published = Published{};
}

std::uint64_t published_emulation_thread() {
  std::lock_guard lock(g_published_mutex);
  return g_published.generation;
}

bool sample_emulation_rip(std::uint64_t generation, std::uint64_t& rip, std::int64_t timeout_ns) {
  std::lock_guard lock(g_sampler_mutex);
  g_mode.store(0, std::memory_order_release);
  if (!request(generation, timeout_ns)) return false;
  rip = g_buffer.rip;
  return true;
}

bool hold_emulation_thread(ThreadSample& out, std::int64_t timeout_ns) {
  std::lock_guard lock(g_sampler_mutex);
  g_mode.store(1, std::memory_order_release);
  const bool answered = request(0, timeout_ns);
  if (answered) out = g_buffer;
  return answered;
}

namespace {

struct StackWalk {
  std::uint64_t* out;
  int max;
  int count;
};

_Unwind_Reason_Code collect(_Unwind_Context* context, void* data) {
  auto* walk = static_cast<StackWalk*>(data);
  // Any code but _URC_NO_REASON stops the backtrace, so a full array ends the walk; a max of 0
  // stores nothing.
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
