#include "host/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <boost/context/detail/fcontext.hpp>
#include <cstdio>
#include <cstdlib>

namespace mvale::host {
namespace {

namespace bctx = boost::context::detail;

thread_local Fiber t_root;
thread_local Fiber* t_current = nullptr;

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Whoever resumes notes where the fiber it left stopped.
void note_left(bctx::transfer_t t) { static_cast<Fiber*>(t.data)->handle = t.fctx; }

[[noreturn]] void fiber_start(bctx::transfer_t t) {
  note_left(t);
  Fiber* self = t_current;
  self->entry(self->argument);
  // There is nothing to return into: the fiber's stack has no caller.
  std::fputs("internal error: a fiber's entry function returned\n", stderr);
  std::fflush(stderr);
  std::_Exit(3);
}

}  // namespace

Fiber* root_fiber() {
  if (t_root.converted == 0) {
    t_root.converted = 1;
    if (t_current == nullptr) t_current = &t_root;
  }
  return &t_root;
}

Fiber* create_fiber(std::size_t stack_reserve, void (*entry)(std::uint64_t), std::uint64_t argument) {
  std::size_t page = page_size();
  std::size_t stack = (std::max(stack_reserve, kFiberCommit) + page - 1) / page * page;
  std::size_t size = stack + page;
  // Pages are committed as the stack touches them; the lowest page stays a guard.
  void* mapping =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    munmap(mapping, size);
    return nullptr;
  }
  auto* fiber = new Fiber{};
  fiber->entry = entry;
  fiber->argument = argument;
  fiber->mapping = mapping;
  fiber->mapping_size = size;
  fiber->handle = bctx::make_fcontext(static_cast<char*>(mapping) + size, stack, &fiber_start);
  return fiber;
}

void switch_to_fiber(Fiber* fiber) {
  Fiber* from = current_fiber();
  if (fiber == from) return;
  t_current = fiber;
  note_left(bctx::jump_fcontext(fiber->handle, from));
}

Fiber* current_fiber() {
  if (t_current == nullptr) root_fiber();
  return t_current;
}

void delete_fiber(Fiber* fiber) {
  if (fiber == nullptr || fiber->converted != 0) return;
  munmap(fiber->mapping, fiber->mapping_size);
  delete fiber;
}

}  // namespace mvale::host
