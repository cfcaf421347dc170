#pragma once
// Cooperative fibers on one thread (Boost.Context fcontext): the emulation thread's
// own fiber, CPU fibers and guest-thread fibers. Stacks are private mappings with a
// guard page below them; a fiber's entry never returns (if it does, the process ends).
#include <cstddef>
#include <cstdint>

namespace mvale::host {

struct Fiber {
  void* handle = nullptr;  // where the fiber continues while it does not run
  void (*entry)(std::uint64_t) = nullptr;
  std::uint64_t argument = 0;
  std::uint8_t converted = 0;  // 1 for the thread's own fiber, which is never deleted
  void* mapping = nullptr;     // the stack with its guard page
  std::size_t mapping_size = 0;
};

inline constexpr std::size_t kFiberCommit = std::size_t{64} * 1024;

// The calling thread's own fiber; the first call makes it the current fiber.
Fiber* root_fiber();

// A new fiber whose stack reserves `stack_reserve` bytes; null when the system refuses.
Fiber* create_fiber(std::size_t stack_reserve, void (*entry)(std::uint64_t), std::uint64_t argument);

// Switches to `fiber`; returns when something switches back to the caller.
void switch_to_fiber(Fiber* fiber);

Fiber* current_fiber();

// Frees the fiber and its stack; null and the thread's own fiber are left alone.
// Never the running fiber.
void delete_fiber(Fiber* fiber);

}  // namespace mvale::host
