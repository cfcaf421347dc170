/*
 * Models DMA as registers plus latched progress. Writes to the address and count registers only
 * store masked values; the write that turns the enable bit on copies them into the current
 * addresses and the remaining count, then either transfers at once or arms the channel. The start
 * entry points later look for armed channels whose control names their timing and pass them to
 * dma_transfer, which moves the units, saves the progress and decides whether the channel waits
 * for more, repeats or switches off.
 */
#include "system/dma.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/state_mix.h"
#include "cpu/io_addresses.h"
#include "cpu/layout.h"
#include "cpu/stop.h"
#include "system/display_capture.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr u32 kMainRamMask = 0x3FFFFF;

constexpr u32 kGeometryUnitsPerStart = 112;

// A channel's four registers span 12 bytes, so they share one index: DMA2CNT_H is at offset 34,
// and 34 / 12 = 2.
u32 channel_of(u32 address) { return (address - io::kDma0sad) / 12; }

// What a word count of zero stands for: one more than the largest count word_count_mask lets
// through.
u32 default_units(Cpu cpu, u32 channel) { return cpu == Cpu::arm9 ? 0x200000 : channel == 3 ? 0x10000 : 0x4000; }

u32 word_count_mask(Cpu cpu, u32 channel) { return cpu == Cpu::arm9 ? 0x1FFFFF : channel == 3 ? 0xFFFF : 0x3FFF; }

// Setting 3 steps upwards like 0; its address reload happens in dma_transfer once a repeating
// channel completes its count.
s32 address_step(u32 control_bits, u32 unit) {
  switch (control_bits) {
    case 1: return -static_cast<s32>(unit);
    case 2: return 0;
    default: return static_cast<s32>(unit);
  }
}

// I/O goes through the register handlers, so a unit has a register read's side effects. Main RAM
// repeats every 4 MiB: 0x02400010 reads offset 0x10. Other addresses below 0x02000000 read as
// zero.
u32 read_unit(Machine& m, Cpu cpu, u32 address, u32 unit) {
  if (is_io(address)) return machine_io_read(m, m.contexts[cpu], address, unit, 0);
  u32 value = 0;
  if ((address >> 24) == 0x02) {
    std::memcpy(&value, m.ds_memory->host() + kDsMainRam + (address & kMainRamMask), unit);
  } else if (address >= 0x02000000) {
    std::memcpy(&value, reinterpret_cast<const u8*>(guest_base(cpu) + address), unit);
  }
  return value;
}

// Mirrors read_unit: what would read as zero there is dropped here.
void write_unit(Machine& m, Cpu cpu, u32 address, u32 unit, u32 value) {
  if ((address >> 24) == 0x02) {
    std::memcpy(m.ds_memory->host() + kDsMainRam + (address & kMainRamMask), &value, unit);
  } else if (is_io(address)) {
    machine_io_write(m, m.contexts[cpu], address, unit, value, 0);
  } else if (address >= 0x02000000) {
    std::memcpy(reinterpret_cast<u8*>(guest_base(cpu) + address), &value, unit);
  }
}

u32 fill_read(Machine& m, Cpu, u32 address) { return m.dma.fill[(address - io::kDma0fill) / 4]; }
void fill_write(Machine& m, Cpu, u32 address, u32 value) { m.dma.fill[(address - io::kDma0fill) / 4] = value; }

u32 sad_read(Machine& m, Cpu cpu, u32 address) { return m.dma.channel[cpu][channel_of(address)].source; }
void sad_write(Machine& m, Cpu cpu, u32 address, u32 value) {
  u32 c = channel_of(address);
  // ARM7 channel 0 loses address bit 27, so a source of 0x08000000 is stored as 0. For
  // destinations, channels 0 to 2 have this limit.
  m.dma.channel[cpu][c].source = value & (cpu == Cpu::arm7 && c == 0 ? 0x07FFFFFFu : 0x0FFFFFFFu);
}

u32 dad_read(Machine& m, Cpu cpu, u32 address) { return m.dma.channel[cpu][channel_of(address)].destination; }
void dad_write(Machine& m, Cpu cpu, u32 address, u32 value) {
  u32 c = channel_of(address);
  m.dma.channel[cpu][c].destination = value & (cpu == Cpu::arm7 && c != 3 ? 0x07FFFFFFu : 0x0FFFFFFFu);
}

u32 count_read(Machine& m, Cpu cpu, u32 address) { return m.dma.channel[cpu][channel_of(address)].word_count; }
void count_write(Machine& m, Cpu cpu, u32 address, u32 value) {
  u32 c = channel_of(address);
  DmaChannel& d = m.dma.channel[cpu][c];
  // Bits 16-20 must survive this write, because on the ARM9 they come from DMAxCNT_H.
  d.word_count = ((d.word_count & ~0xFFFFu) | (value & 0xFFFF)) & word_count_mask(cpu, c);
}

u32 control_read(Machine& m, Cpu cpu, u32 address) {
  const DmaChannel& d = m.dma.channel[cpu][channel_of(address)];
  return d.control | (cpu == Cpu::arm9 ? (d.word_count >> 16) & 0x1F : 0);
}

void dma_control_write(Machine& m, Cpu cpu, u32 address, u32 v) {
  u32 c = channel_of(address);
  DmaChannel& d = m.dma.channel[cpu][c];
  // Has to precede the latching below, or the transfer would start with the old upper count bits.
  if (cpu == Cpu::arm9) d.word_count = (d.word_count & 0xFFFF) | (v & 0x1F) << 16;
  u32 old = d.control;
  d.control = v & (cpu == Cpu::arm9 ? 0xFFE0u : 0xF7E0u);
  if ((v & 0x8000) == 0) {
    d.armed = false;
    return;
  }
  // A running channel is not restarted and keeps its addresses.
  if ((old & 0x8000) != 0) return;
  // From here the transfer works on its own copies, so rewriting the address registers does not
  // disturb a channel that is armed or part-way through.
  d.current_source = d.source;
  d.current_destination = d.destination;
  d.remaining = d.word_count != 0 ? d.word_count : default_units(cpu, c);
  const DmaStart timing = dma_start_of(cpu, d.control);
  if (timing == DmaStart::immediate) return dma_transfer(m, cpu, c);
  if (timing == DmaStart::main_memory_display || timing == DmaStart::gba_slot) {
    return io_problem(m.contexts[cpu], m, address - 2, 4, true, d.control << 16 | d.word_count, 0,
                      "DMA start timing 4 or 6 (main memory display or GBA slot) is not implemented yet",
                      StopReason::UnimplementedRegisterBit);
  }
  if (timing == DmaStart::gba_slot_or_wireless) {
    return io_problem(m.contexts[cpu], m, address - 2, 4, true, d.control << 16 | d.word_count, 0,
                      "ARM7 DMA start timing 3 (GBA slot or wireless) is not implemented yet",
                      StopReason::UnimplementedRegisterBit);
  }
  d.armed = true;
  // The FIFO may already be less than half full (GXSTAT bit 25), with no further change due to
  // start the channel, so a geometry event is queued for the current clock.
  if (timing == DmaStart::geometry_fifo && (read_gxstat(m) & (1u << 25)) != 0)
    schedule(m, m.clock, EventSource::geometry, 0);
}

// The guest range a transfer of n units walks from `start` by `step`.
std::pair<u32, u32> walked_range(u32 start, s32 step, u32 n, u32 unit) {
  // Four halfwords stepping down from 0x02000010 end at 0x0200000A, giving that start and a size
  // of 8. The 64-bit sums let a walk past either end of the address space be clamped instead of
  // wrapping.
  const s64 last = s64{start} + s64{step} * (n - 1);
  const s64 low = std::max<s64>(0, std::min<s64>(start, last));
  const s64 high = std::min<s64>(0xFFFFFFFF, std::max<s64>(start, last) + unit);
  return {static_cast<u32>(low), static_cast<u32>(high - low)};
}

void start_armed(Machine& m, Cpu cpu, DmaStart timing) {
  for (u32 c = 0; c < 4; ++c) {
    const DmaChannel& d = m.dma.channel[cpu][c];
    // Tested as each channel is reached, so a change made by an earlier channel's transfer counts.
    if (d.armed && dma_start_of(cpu, d.control) == timing) dma_transfer(m, cpu, c);
  }
}

}  // namespace

DmaStart dma_start_of(Cpu cpu, u32 control) {
  constexpr DmaStart kArm7[4] = {DmaStart::immediate, DmaStart::vblank, DmaStart::card, DmaStart::gba_slot_or_wireless};
  return cpu == Cpu::arm9 ? static_cast<DmaStart>((control >> 11) & 7) : kArm7[(control >> 12) & 3];
}

void dma_transfer(Machine& m, Cpu cpu, u32 c) {
  Dma& dma = m.dma;
  DmaChannel& d = dma.channel[cpu][c];
  const DmaStart timing = dma_start_of(cpu, d.control);
  u32 unit = (d.control & 0x400) != 0 ? 4 : 2;
  s32 source_step = address_step((d.control >> 7) & 3, unit);
  s32 destination_step = address_step((d.control >> 5) & 3, unit);
  u32 n = d.remaining;
  // A card start takes only the one ready word; remaining keeps the rest for later starts.
  if (timing == DmaStart::card) n = 1;
  // A list of 300 units goes out as 112, 112 and 76.
  if (timing == DmaStart::geometry_fifo && n > kGeometryUnitsPerStart) n = kGeometryUnitsPerStart;
  if (m.observer != nullptr) m.observer->on_dma_transfer(m, cpu, c, d, n);
  // A unit written to a DMA control register can start another transfer inside this one; restoring
  // the saved flag keeps the inner one from clearing it for the outer.
  bool was_in_progress = dma.in_progress;
  dma.in_progress = true;
  // Addresses are rounded down to the unit size, and the rounded values are what the channel
  // continues from.
  u32 s = d.current_source & ~(unit - 1);
  u32 t = d.current_destination & ~(unit - 1);
  const auto [read_at, read_size] = walked_range(s, source_step, n, unit);
  const auto [write_at, write_size] = walked_range(t, destination_step, n, unit);
  // With no units, n - 1 in walked_range wraps, so the sizes are forced to zero.
  HostAccess access(m, cpu, read_at, n != 0 ? read_size : 0);
  access.also(cpu, write_at, n != 0 ? write_size : 0);
  for (u32 i = 0; i < n; ++i) {
    // Each unit is written before the next is read, so overlap matters: copying words upwards from
    // A to A + 4 fills the destination with the first word. A block copy would not behave the
    // same.
    write_unit(m, cpu, t, unit, read_unit(m, cpu, s, unit));
    s += static_cast<u32>(source_step);
    t += static_cast<u32>(destination_step);
  }
  dma.in_progress = was_in_progress;
  d.current_source = s;
  d.current_destination = t;
  d.remaining -= n;
  ++dma.transfers;
  dma.units += n;
  ++m.progress;
  // An unfinished count leaves the channel enabled and armed, and raises no interrupt yet.
  if (d.remaining != 0) {
    // The geometry FIFO asks again only when it drains; an idle engine never will.
    if (timing == DmaStart::geometry_fifo && geometry_fifo_idle(m)) schedule(m, m.clock + 1, EventSource::geometry, 0);
    return;
  }
  if ((d.control & 0x4000) != 0) raise_irq(m, cpu, 0x100u << c);
  // A repeating channel stays armed with a fresh count, and its addresses carry on unless their
  // setting is 3. Immediate timing ignores the repeat bit, as no later event would start it again.
  if ((d.control & 0x200) != 0 && timing != DmaStart::immediate) {
    d.remaining = d.word_count != 0 ? d.word_count : default_units(cpu, c);
    if (((d.control >> 7) & 3) == 3) d.current_source = d.source;
    if (((d.control >> 5) & 3) == 3) d.current_destination = d.destination;
    return;
  }
  // Clearing the stored enable bit also lets the next enabling write latch the registers again;
  // dma_control_write ignores it while the bit is set.
  d.control &= ~0x8000u;
  d.armed = false;
}

void dma_start_timing(Machine& m, DmaStart timing) {
  start_armed(m, Cpu::arm9, timing);
  if (timing == DmaStart::vblank) start_armed(m, Cpu::arm7, DmaStart::vblank);
}

void dma_line_start(Machine& m, u32 line) {
  if (line >= 2 && line <= 193) return dma_start_timing(m, DmaStart::display_start);
  if (line != 194) return;
  for (DmaChannel& d : m.dma.channel[Cpu::arm9]) {
    if (!d.armed || dma_start_of(Cpu::arm9, d.control) != DmaStart::display_start) continue;
    d.armed = false;
    d.control &= ~0xA000u;
  }
}

void dma_card_start(Machine& m) {
  // EXMEMCNT bit 11 assigns the card slot to the ARM7.
  const Cpu cpu = (m.memory_control.exmemcnt & 0x800) != 0 ? Cpu::arm7 : Cpu::arm9;
  for (u32 c = 0; c < 4; ++c) {
    const DmaChannel& d = m.dma.channel[cpu][c];
    if (!d.armed || dma_start_of(cpu, d.control) != DmaStart::card) continue;
    dma_transfer(m, cpu, c);
    // Once the word is consumed, the channels after this one wait for a later call.
    if (!m.card.word_ready) return;
  }
}

void dma_registers(std::vector<IoRegister>& rows) {
  for (u32 k = 0; k < 4; ++k)
    rows.push_back(io_merged(io_row(io::kDma0fill + 4 * k, 4, kIoArm9, "DMAxFILL", "dma", &fill_read, &fill_write)));
  struct {
    u32 offset;
    u8 width;
    const char* name;
    IoReadFn read;
    IoWriteFn write;
  } const kRows[] = {{0, 4, "DMAxSAD", &sad_read, &sad_write},
                     {4, 4, "DMAxDAD", &dad_read, &dad_write},
                     {8, 2, "DMAxCNT_L", &count_read, &count_write},
                     {10, 2, "DMAxCNT_H", &control_read, &dma_control_write}};
  // Lays the rows out as base + 12 * channel + offset, the layout channel_of relies on.
  for (u32 c = 0; c < 4; ++c) {
    for (const auto& r : kRows)
      rows.push_back(io_row(io::kDma0sad + 12 * c + r.offset, r.width, kIoBoth, r.name, "dma", r.read, r.write));
  }
}

// Equal registers can hide channels at different points of a transfer, so the latched addresses,
// the remaining count and the armed flag are mixed in too.
void mix_dma_channel_state(StateMix& h, const DmaChannel& d) {
  for (u64 v : {u64{d.source}, u64{d.destination}, u64{d.word_count}, u64{d.control}, u64{d.current_source},
                u64{d.current_destination}, u64{d.remaining}, u64{d.armed}})
    h.value(v);
}

}  // namespace mvale
