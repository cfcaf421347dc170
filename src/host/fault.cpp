#include "host/fault.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <mutex>

namespace mvale::host {
namespace {

constexpr int kMaxOwners = 32;
// Large enough for an owner that does real work inside the handler (a read-back from the GPU).
constexpr std::size_t kAltStackSize = std::size_t{1024} * 1024;

// The handler reads the table without locks: a slot is published by storing its
// sequence number last and withdrawn by clearing it first.
struct OwnerSlot {
  std::atomic<std::uint64_t> begin{0};
  std::atomic<std::uint64_t> end{0};
  std::atomic<FaultOwner> owner{nullptr};
  std::atomic<void*> data{nullptr};
  std::atomic<std::uint64_t> sequence{0};  // 0: free; larger: added later
};

OwnerSlot g_owners[kMaxOwners];
std::atomic<std::uint64_t> g_next_sequence{1};
std::mutex g_owners_mutex;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE};
struct sigaction g_previous[std::size(kSignals)];
std::once_flag g_install_once;

struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, kAltStackSize);
  }
};
thread_local AltStack t_alt_stack;

void pass_on(int signal, siginfo_t* info, void* context) {
  std::size_t index = 0;
  while (index + 1 < std::size(kSignals) && kSignals[index] != signal) ++index;
  const struct sigaction& previous = g_previous[index];
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
    previous.sa_handler(signal);
    return;
  }
  // Default action: returning re-executes the access, which faults again and
  // now ends the process as the signal's default does.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
}

void on_fault(int signal, siginfo_t* info, void* context) {
  int saved_errno = errno;
  auto* uc = static_cast<ucontext_t*>(context);
  Fault fault;
  fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  fault.pc = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  fault.write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
  fault.signal = signal;
  fault.synchronous = info->si_code > 0;  // SI_USER, SI_TKILL and SI_QUEUE are at or below 0
  fault.resume_pc = reinterpret_cast<std::uint64_t*>(&uc->uc_mcontext.gregs[REG_RIP]);
  fault.resume_sp = reinterpret_cast<std::uint64_t*>(&uc->uc_mcontext.gregs[REG_RSP]);

  OwnerSlot* best = nullptr;
  std::uint64_t best_sequence = 0;
  for (OwnerSlot& slot : g_owners) {
    std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
    if (sequence == 0 || sequence < best_sequence) continue;
    if (fault.address >= slot.begin.load(std::memory_order_relaxed) &&
        fault.address < slot.end.load(std::memory_order_relaxed)) {
      best = &slot;
      best_sequence = sequence;
    }
  }
  if (best) {
    FaultOwner owner = best->owner.load(std::memory_order_relaxed);
    void* data = best->data.load(std::memory_order_relaxed);
    if (owner && owner(fault, data)) {
      errno = saved_errno;
      return;
    }
  }
  pass_on(signal, info, context);
  errno = saved_errno;
}

}  // namespace

void prepare_fault_stack() {
  if (t_alt_stack.memory) return;
  void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;  // the thread keeps its own stack for signals
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, kAltStackSize);
    return;
  }
  t_alt_stack.memory = memory;
}

void install_fault_handler() {
  std::call_once(g_install_once, [] {
    struct sigaction action{};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
  });
  prepare_fault_stack();
}

int add_fault_owner(std::uint64_t begin, std::uint64_t end, FaultOwner owner, void* data) {
  std::lock_guard lock(g_owners_mutex);
  for (int i = 0; i < kMaxOwners; ++i) {
    OwnerSlot& slot = g_owners[i];
    if (slot.sequence.load(std::memory_order_relaxed) != 0) continue;
    slot.begin.store(begin, std::memory_order_relaxed);
    slot.end.store(end, std::memory_order_relaxed);
    slot.owner.store(owner, std::memory_order_relaxed);
    slot.data.store(data, std::memory_order_relaxed);
    slot.sequence.store(g_next_sequence.fetch_add(1), std::memory_order_release);
    return i;
  }
  return -1;
}

void resume_in_call(std::uint64_t* resume_pc, std::uint64_t* resume_sp, void (*routine)()) {
  *resume_sp = ((*resume_sp - 256) & ~std::uint64_t{15}) - 8;
  *resume_pc = reinterpret_cast<std::uintptr_t>(routine);
}

void remove_fault_owner(int handle) {
  if (handle < 0 || handle >= kMaxOwners) return;
  std::lock_guard lock(g_owners_mutex);
  g_owners[handle].sequence.store(0, std::memory_order_release);
}

}  // namespace mvale::host
