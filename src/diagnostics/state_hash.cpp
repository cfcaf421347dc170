/*
 * Reads a machine's state without changing the guest and reduces it to numbers that can be
 * compared between runs. state_hash_row hashes each memory region, takes the device hash from
 * io_state_hash, then folds these and two further memories into `all`. The rows gathered in the
 * run recorder are later formatted as tab-separated text or condensed into one SHA-256. Every
 * result depends on the order in which values are mixed, so reordering a step changes the hashes
 * although the state is the same.
 */
#include "diagnostics/state_hash.h"

#include <filesystem>
#include <format>

#include "common/bytes.h"
#include "common/file.h"
#include "common/sha256.h"
#include "diagnostics/run_recorder.h"
#include "system/machine.h"
#include "system/wifi.h"

namespace mvale {
namespace {

ByteSpan ds_region(const Machine& m, u32 offset, u32 size) { return {m.ds_memory->host() + offset, size}; }

// The division and square-root unit as its ARM9 read handlers give it; they only read.
void mix_math_state(StateMix& h, const Machine& m) {
  // The handlers take a mutable Machine, hence the const_cast. Registers without a read handler
  // are skipped, and the table's order sets the mixing order.
  for (const IoRegister& row : m.io_table)
    if (row.address >= 0x04000280 && row.address <= 0x040002BF && row.read != nullptr)
      h.value(row.read(const_cast<Machine&>(m), Cpu::arm9, row.address));
}

}  // namespace

u64 region_hash(ByteSpan bytes) {
  u64 h = kStateHashStart;
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    u64 word;
    // memcpy reads the word at any alignment; the value follows the host's byte order.
    std::memcpy(&word, bytes.data() + i, 8);
    h = state_mix(h, word);
  }
  // The closing mix also runs for an empty span, which therefore gives state_mix(kStateHashStart,
  // 0).
  return state_mix(h, 0);
}

u64 io_state_hash(const Machine& m) {
  StateMix h;
  h.value(m.clock);
  for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    for (u64 v : {u64{m.irq.ime[cpu]}, u64{m.irq.ie[cpu]}, u64{m.irq.if_[cpu]}, u64{m.display.dispstat[cpu]},
                  u64{m.display.vcount_setting[cpu]}, u64{m.keypad.keycnt[cpu]}, u64{m.power.postflg[cpu]}})
      h.value(v);
    for (int n = 0; n < 4; ++n) {
      mix_dma_channel_state(h, m.dma.channel[cpu][n]);
      mix_timer_state(h, m.timers.timer[cpu][n]);
    }
  }
  for (u8 bank : m.vramcnt) h.value(bank);
  h.value(m.wramcnt);
  for (u64 v :
       {u64{m.memory_control.exmemcnt}, u64{m.power.powcnt1}, u64{m.power.powcnt2}, u64{m.memory_control.wifiwaitcnt},
        u64{m.keypad.keyinput}, u64{m.keypad.extkeyin}, u64{m.memory_control.exmemstat_arm7}})
    h.value(v);
  mix_math_state(h, m);
  for (u32 fill : m.dma.fill) h.value(fill);
  h.span(m.display_regs.bytes, sizeof(m.display_regs.bytes));
  mix_ipc_state(h, m);
  mix_spi_state(h, m);
  mix_rtc_state(h, m.rtc);
  mix_sound_state(h, m.spu);
  mix_card_state(h, m.card);
  // Without a geometry engine nothing is mixed in its place, so the values after it follow the
  // card state directly.
  if (m.geometry_engine != nullptr) mix_geometry_state(h, *m.geometry_engine);
  h.value(wifi_state_hash(m));
  return h.h;
}

StateHashRow state_hash_row(const Machine& m) {
  StateHashRow row;
  row.frame = m.frames;
  row.virtual_cycle = m.clock;
  row.main_ram = region_hash(ds_region(m, kDsMainRam, 0x400000));
  row.shared_wram = region_hash(ds_region(m, kDsSharedWram, 0x8000));
  row.arm7_wram = region_hash(ds_region(m, kDsArm7Wram, 0x10000));
  row.vram = region_hash(ds_region(m, kDsVram, kDsVramSize));
  row.palette = region_hash(ds_region(m, kDsPalette, 0x800));
  row.oam = region_hash(ds_region(m, kDsOam, 0x800));
  row.io = io_state_hash(m);
  u64 h = kStateHashStart;
  // ITCM and DTCM have no column of their own: a difference there shows in `all` while the region
  // columns agree.
  for (u64 v : {row.virtual_cycle, row.main_ram, row.shared_wram, row.arm7_wram, row.vram, row.palette, row.oam, row.io,
                region_hash(ds_region(m, kDsItcm, 0x8000)), region_hash(ds_region(m, kDsDtcm, 0x4000))})
    h = state_mix(h, v);
  row.all = h;
  return row;
}

std::string format_state_hash_row(const StateHashRow& r) {
  return std::format("{}\t{}\t{:016x}\t{:016x}\t{:016x}\t{:016x}\t{:016x}\t{:016x}\t{:016x}\t{:016x}\n", r.frame,
                     r.virtual_cycle, r.main_ram, r.shared_wram, r.arm7_wram, r.vram, r.palette, r.oam, r.io, r.all);
}

void write_state_hashes(const RunRecorder& r) {
  if (!r.hash_states || r.state_hash_rows.empty()) return;
  std::string text = kStateHashHeader;
  // 180 covers the longest row: eight hashes of 16 digits, two decimals of up to 20 digits and ten
  // separators make 178.
  text.reserve(text.size() + r.state_hash_rows.size() * 180);
  for (const StateHashRow& row : r.state_hash_rows) text += format_state_hash_row(row);
  std::filesystem::create_directories(r.report_folder);
  write_text_file(r.report_folder / "state_hashes.tsv", text);
}

std::string state_hash_series_sha256(const std::vector<StateHashRow>& rows) {
  std::string series;
  series.reserve(rows.size() * 16);
  // Zero padding keeps each value at 16 digits, so joined rows cannot run into each other
  // ambiguously.
  for (const StateHashRow& row : rows) series += std::format("{:016x}", row.all);
  return to_hex(sha256(bytes_of(series)));
}

}  // namespace mvale
