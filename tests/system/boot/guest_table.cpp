/*
 * Collects guest functions from static constructors into one list per CPU, then sorts and installs
 * them as dispatch tables.
 */
#include "guest_table.h"

#include <algorithm>

#include "../../common/guest_tables.h"
#include "cpu/layout.h"

namespace mvale::testing_support {
namespace {

std::vector<DispatchEntry>& entries(u32 cpu) {
  // Function-local, so the lists exist before a static GuestFunction of another file registers
  // into them.
  static std::vector<DispatchEntry> lists[2];
  return lists[cpu == 7 ? 1 : 0];
}

}  // namespace

GuestFunction::GuestFunction(u32 cpu, u32 address, GuestFn fn) { entries(cpu).push_back({address, fn}); }

void install_test_tables() {
  static GuestTables tables{};
  for (u32 cpu : {9u, 7u})
    std::sort(entries(cpu).begin(), entries(cpu).end(),
              [](const DispatchEntry& a, const DispatchEntry& b) { return a.address < b.address; });
  tables = build_guest_tables({.arm9 = entries(9), .arm7 = entries(7)});
  tables_install(&tables);
}

}  // namespace mvale::testing_support
