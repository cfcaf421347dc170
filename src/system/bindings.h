#pragma once
// The SDK routines the machine runs natively around their translated bodies: the
// thread context save and load, the overlay start and its cache flush, the BIOS
// logo copy, the spin wait and the two start-up ends. The game program exports one
// binding per routine; the generated dispatch tables call it in place of the routine.
#include <string>
#include <string_view>
#include <vector>

#include "cpu/cpu_id.h"
#include "system/machine.h"

namespace mvale {

// The first row of the CPU (0 or 1) with exactly this name, or null.
BindingRow* find_binding(Machine& m, std::string_view name, Cpu cpu);
// Empty when every data value of the row is well formed (call_site a list of
// ADDRESS[:arm|:thumb], every other key a 32-bit number), else what is not.
std::string binding_data_problem(const BindingRow& row);
// The key's value as a number (decimal, or hexadecimal after 0x), or `fallback` when absent.
u32 binding_value(const BindingRow& row, const std::string& key, u32 fallback);
// The return addresses of the listed call sites (+4, +1 more for "thumb").
std::vector<u32> binding_call_sites(const BindingRow& row);
// The listed call site whose return address is `return_address`, or 0.
u32 binding_site_value(const BindingRow& row, u32 return_address);

}  // namespace mvale

// The exports, named by the bound routine's address; each takes the translated body.
mvale::u32 bind_a9_0207fb00(mvale::Context& c, mvale::GuestFn translated);
mvale::u32 bind_a7_037fc3fc(mvale::Context& c, mvale::GuestFn translated);
mvale::u32 bind_a9_0207fb4c(mvale::Context& c, mvale::GuestFn translated);
mvale::u32 bind_a7_037fc430(mvale::Context& c, mvale::GuestFn translated);
mvale::u32 bind_a9_020888e0(mvale::Context& c, mvale::GuestFn translated);
mvale::u32 bind_a9_0208022c(mvale::Context& c, mvale::GuestFn translated);
mvale::u32 bind_a9_0206cc0c(mvale::Context& c, mvale::GuestFn translated);
mvale::u32 bind_a9_02080c98(mvale::Context& c, mvale::GuestFn translated);
mvale::u32 bind_a9_02000b24(mvale::Context& c, mvale::GuestFn translated);
mvale::u32 bind_a7_037f846c(mvale::Context& c, mvale::GuestFn translated);
