#pragma once
// The process-wide handler of host faults: memory faults (SIGSEGV, SIGBUS) and
// instructions the processor refuses (SIGILL, SIGTRAP, SIGFPE). Ranges of host
// addresses have owners; a fault inside a range goes to its owner, which either
// resolves it (the access is retried) or ends the process itself. A fault that no
// owner resolves takes the signal's previous disposition.
#include <cstdint>

namespace mvale::host {

struct Fault {
  std::uint64_t address = 0;  // the faulting data address; of an instruction fault, what the kernel names
  std::uint64_t pc = 0;       // the host instruction that faulted
  bool write = false;
  int signal = 0;  // SIGSEGV, SIGBUS, SIGILL, SIGTRAP or SIGFPE
  // Raised by the processor for the instruction at `pc` (not sent by another thread or process).
  bool synchronous = false;
  // The interrupted thread's instruction and stack pointers, which an owner may
  // change: a handler that returns true then resumes the thread there.
  std::uint64_t* resume_pc = nullptr;
  std::uint64_t* resume_sp = nullptr;
};

// Runs inside the signal handler, on the thread that faulted: it may only do what
// is async-signal-safe. Returns true when the access can be retried.
using FaultOwner = bool (*)(const Fault& fault, void* data);

// Installs the handler once per process (SA_SIGINFO | SA_ONSTACK) and gives the
// calling thread its alternate signal stack. Idempotent.
void install_fault_handler();

// Gives the calling thread an alternate signal stack, so that a fault on a thread
// whose stack is exhausted still reaches the handler. Every thread that can fault
// in an owned range calls it once; the stack is freed when the thread ends.
void prepare_fault_stack();

// Makes `owner` responsible for host addresses [begin, end); a later owner of an
// overlapping range takes precedence. Returns a handle for remove_fault_owner, or
// -1 when the table of owners is full. Not for use inside a handler.
int add_fault_owner(std::uint64_t begin, std::uint64_t end, FaultOwner owner, void* data);
void remove_fault_owner(int handle);

// Moves a faulted thread's resume point (a Fault's resume_pc and resume_sp) to the start
// of `routine`, as if it had been called there: below the red zone, with the stack aligned
// as at a function's entry. The routine must not return.
void resume_in_call(std::uint64_t* resume_pc, std::uint64_t* resume_sp, void (*routine)());

}  // namespace mvale::host
