/*
 * Wraps the translated bodies of bound guest routines in the host's own work. Each binding runs
 * the body alone when no machine is current, and otherwise counts its use in its table row. The
 * context save and load work as a pair through the CPU's slot: the save notes the thread being
 * left, the load hands the switch to the fibers. The overlay start and the cache flush share
 * `overlays.pending_check`, which the start sets before its body runs and the flush must clear
 * before that body returns.
 */
#include "system/bindings.h"

#include <cstring>
#include <format>

#include "cpu/arena.h"
#include "cpu/dispatch.h"
#include "cpu/stop.h"
#include "system/cpu_fibers.h"
#include "system/display_capture.h"
#include "system/image_checks.h"
#include "system/interrupt_entry.h"

namespace mvale {
namespace {

constexpr u32 kLr = 14;
// Copy sources from here up count as BIOS reads.
constexpr u32 kBiosRange = 0xFFFF0000;

BindingRow* row_for(Machine& m, const char* name, const Context& c) { return find_binding(m, name, cpu_of(c)); }

// Notes the thread from r0 before the body runs, since the body may change the register. A missing
// row costs only the counts, not the bookkeeping.
u32 context_save(Context& c, GuestFn body) {
  Machine* m = current_machine();
  if (m == nullptr) return body(c);
  Cpu cpu = cpu_of(c);
  if (BindingRow* row = row_for(*m, "thread_context_save", c)) {
    ++row->calls;
    ++row->condition_matched;
  }
  CpuSlot& slot = m->slots[cpu];
  slot.saved_context = c.r[0];
  slot.save_pending = 1;
  slot.current_thread = c.r[0];
  c.thread = c.r[0];
  return body(c);
}

u32 context_load(Context& c, GuestFn body) {
  Machine* m = current_machine();
  if (m == nullptr) return body(c);
  Cpu cpu = cpu_of(c);
  if (BindingRow* row = row_for(*m, "thread_context_load", c)) {
    ++row->calls;
    ++row->condition_matched;
  }
  // Both registers are read before the body, which is free to overwrite them. What the body
  // returns is the address at which the entering thread resumes.
  u32 entering = c.r[0];
  u32 load_site = c.r[kLr];
  u32 resume = body(c);
  CpuSlot& slot = m->slots[cpu];
  // The flag decides, because saved_context may still hold an older save: a load with no save
  // before it leaves no thread, given as 0.
  u32 leaving = slot.save_pending != 0 ? slot.saved_context : 0;
  // Cleared before the switch, so that the same save is not used by a second load.
  slot.save_pending = 0;
  switch_guest_thread(*m, cpu, 0, leaving, 0, entering, resume, load_site);
  return load_site;
}

// The images are checked before the body runs, and with or without a row.
u32 startup_done(Context& c, GuestFn body) {
  Machine* m = current_machine();
  if (m == nullptr) return body(c);
  if (BindingRow* row = row_for(*m, "startup_done", c)) ++row->calls;
  check_startup_images(*m, c);
  return body(c);
}

}  // namespace

}  // namespace mvale

using mvale::Context;
using mvale::GuestFn;
using mvale::u32;

// The ARM9 and ARM7 routines share one implementation, which takes the CPU from the context.
u32 bind_a9_0207fb00(Context& c, GuestFn translated) { return mvale::context_save(c, translated); }
u32 bind_a7_037fc3fc(Context& c, GuestFn translated) { return mvale::context_save(c, translated); }
u32 bind_a9_0207fb4c(Context& c, GuestFn translated) { return mvale::context_load(c, translated); }
u32 bind_a7_037fc430(Context& c, GuestFn translated) { return mvale::context_load(c, translated); }
u32 bind_a9_02000b24(Context& c, GuestFn translated) { return mvale::startup_done(c, translated); }
u32 bind_a7_037f846c(Context& c, GuestFn translated) { return mvale::startup_done(c, translated); }

// Overlay start: the machine must know which overlay occupies the region, and the
// loader's cache flush must have checked its bytes before the overlay runs.
u32 bind_a9_020888e0(Context& c, GuestFn translated) {
  using namespace mvale;
  Machine* m = current_machine();
  if (m == nullptr) return translated(c);
  BindingRow* row = find_binding(*m, "overlay_start", cpu_of(c));
  u32 address = row != nullptr ? row->address : 0;
  if (row != nullptr) {
    ++row->calls;
    ++row->condition_matched;
  }
  u32 info = c.r[0];
  u32 number = 0;
  {
    // The block ends the host's access before any translated code runs.
    HostAccess access(*m, Cpu::arm9, info, 4);
    number = *reinterpret_cast<const u32*>(guest_base(Cpu::arm9) + info);
  }
  // Checked before the id is stored as a signed number: one of 0x80000000 or more would turn
  // negative, which means that no check is pending.
  if (number >= layout::kOverlayCount)
    guest_stop(
        c, StopReason::OverlayMismatch,
        StopDetail{.pc = address, .value = number, .text = "FS_StartOverlay was given an overlay id outside 0..29"});
  // Must be set before the body, because the flush that looks at it runs inside that body.
  m->overlays.pending_check = static_cast<s32>(number);
  m->overlays.info_address = info;
  set_resident_overlay(number);
  m->overlays.loads.push_back({.overlay = number, .frame = m->frames});
  u32 result = translated(c);
  if (m->overlays.pending_check >= 0) {
    // StopDetail takes a bare pointer, so the text is static to outlive this call.
    static std::string text;
    text = std::format(
        "overlay {} was started without its image check: the cache routine's binding did not act at the call site "
        "named in bindings.tsv",
        number);
    guest_stop(c, StopReason::OverlayMismatch, StopDetail{.pc = address, .value = number, .text = text.c_str()});
  }
  return result;
}

u32 bind_a9_0208022c(Context& c, GuestFn translated) {
  using namespace mvale;
  Machine* m = current_machine();
  if (m == nullptr) return translated(c);
  BindingRow* row = find_binding(*m, "cache_flush_range", cpu_of(c));
  if (row == nullptr) return translated(c);
  ++row->calls;
  // The caller's return address picks out the flush that belongs to an overlay load. Flushes from
  // elsewhere, or with no overlay pending, are counted and run as they are.
  u32 site = binding_site_value(*row, c.r[14]);
  if (site != 0 && m->overlays.pending_check >= 0) {
    ++row->condition_matched;
    check_overlay_image(*m, c, static_cast<u32>(m->overlays.pending_check), c.r[0], c.r[1], site);
    // One check per start: a second flush from a listed site finds nothing pending.
    m->overlays.pending_check = -1;
  }
  return translated(c);
}

// The BIOS is not dumped: the start-up code's copy of the logo is served from the
// ROM header's copy of it; any other BIOS read stops.
u32 bind_a9_0206cc0c(Context& c, GuestFn translated) {
  using namespace mvale;
  Machine* m = current_machine();
  if (m == nullptr) return translated(c);
  BindingRow* row = find_binding(*m, "bios_logo_window", cpu_of(c));
  if (row == nullptr) return translated(c);
  ++row->calls;
  u32 source = c.r[0];
  if (source < kBiosRange) return translated(c);
  ++row->condition_matched;
  u32 destination = c.r[1];
  u32 length = c.r[2];
  u32 start = m->logo_window_start;
  // `source >= start` comes first so that the subtraction cannot wrap, and the sum is taken in 64
  // bits. With a window of 0x9C bytes, a copy from start + 0x90 may take 0xC bytes but not 0x10.
  bool served =
      source >= start && source % 4 == 0 && length % 4 == 0 && u64{source - start} + length <= m->logo_window.size();
  if (!served)
    guest_stop(
        c, StopReason::UnmappedAccess,
        StopDetail{.pc = row->address,
                   .address = source,
                   .width = length,
                   .text = "a read of the ARM9 BIOS ROM outside the logo window named in bindings.tsv: the BIOS is "
                           "not dumped"});
  const u8* from = m->logo_window.data() + (source - start);
  u8* to = reinterpret_cast<u8*>(guest_base(Cpu::arm9) + destination);
  {
    HostAccess access(*m, Cpu::arm9, destination, length);
    std::memcpy(to, from, length);
  }
  // The translated body is skipped on this path, so the registers are set here: both pointers
  // moved past the copy, r12 at the destination's end and the last word copied in r2. An empty
  // copy sets r12 alone, as there is no last word to read.
  if (length == 0) {
    c.r[12] = destination;
  } else {
    c.r[0] = source + length;
    c.r[1] = destination + length;
    c.r[12] = destination + length;
    std::memcpy(&c.r[2], from + length - 4, 4);
  }
  // With no body to supply it, the return address comes from r14.
  return c.r[14];
}

// Translated code takes no virtual time: the spin's time is waited on the clock.
u32 bind_a9_02080c98(Context& c, GuestFn translated) {
  using namespace mvale;
  Machine* m = current_machine();
  if (m == nullptr) return translated(c);
  // Read before the body, which may count the register down.
  u32 count = c.r[0];
  u32 result = translated(c);
  if (BindingRow* row = find_binding(*m, "spin_wait", cpu_of(c))) {
    ++row->calls;
    ++row->condition_matched;
  }
  // A count of 1000 waits 250 * 2 + 2 = 502; counts 0 to 3 wait 2. The product is taken in 64
  // bits.
  cpu_timed_wait(*m, cpu_of(c), u64{count / 4} * 2 + 2);
  return result;
}
