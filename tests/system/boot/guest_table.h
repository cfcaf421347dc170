#pragma once
// Hand-written guest functions of the tests, registered by address per CPU and
// installed as the process's dispatch tables (no game module is needed).
#include <vector>

#include "cpu/dispatch.h"

namespace mvale::testing_support {

// Registers a function at a guest address (a static object per function).
struct GuestFunction {
  GuestFunction(u32 cpu, u32 address, GuestFn fn);
};

// Installs the tables of every registered function (once; later calls reinstall).
void install_test_tables();

}  // namespace mvale::testing_support
