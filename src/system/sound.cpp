/*
 * Connects the sound chip to guest registers, guest memory and the virtual clock. A register write
 * is logged and stored at once, and control writes also ask `schedule_sound_step` for an event.
 * `sound_step` then mixes one frame, logs it, passes it to the sink and asks for the next event
 * itself, so the chain goes on while there is work. Steps that are skipped are made up later by
 * repeating the held output, with `next_frame_step` marking the first step the sink has not
 * received.
 */
#include "system/sound.h"

#include <cstring>

#include "cpu/io_addresses.h"
#include "cpu/layout.h"
#include "system/io_table.h"
#include "system/machine.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

constexpr u32 kStepCycles = 1024;

void log_record(Machine& m, u32 kind, u32 step, u32 a, u32 b) {
  if (m.spu.sound_log != nullptr) m.spu.sound_log->push_back({kind, step, a, b});
}

// A write belongs to the step after the current clock: at cycle 5000 that is 5000 / 1024 + 1 = 5.
u32 register_step(const Machine& m) { return static_cast<u32>(m.clock / kStepCycles + 1); }

void log_row(Machine& m, u32 width, u32 address, u32 value) {
  log_record(m, kLogRowWrite + 256 * width, register_step(m), address, value);
}

// The host bytes behind an ARM7 guest word outside main RAM, null where no view is.
u8* view_word(Machine& m, u32 address, bool write) {
  // The subtraction is unsigned, so an address below the view wraps to a large number and one
  // comparison checks both ends.
  for (const MemoryView& v : m.ds_memory->views(Cpu::arm7))
    if (address - v.address < v.size) {
      if (write && !v.writable) return nullptr;
      return m.ds_memory->host() + v.offset + (address - v.address);
    }
  return nullptr;
}

// Drops the top four address bits and aligns to a word, so 0x12345677 becomes 0x02345674. Main RAM
// repeats through its whole 16 MB region by the size mask.
u8* guest_word(Machine& m, u32 address, bool write) {
  const u32 a = address & 0x0FFFFFFC;
  switch (a >> 24) {
    case 0x02: return m.ds_memory->host() + kDsMainRam + (a & (layout::kMainRamSize - 1));
    case 0x03:
    case 0x06:
    case 0x08:
    case 0x09:
    case 0x0A: return view_word(m, a, write);
    default: return nullptr;
  }
}

u32 read_zero(Machine&, Cpu, u32) { return 0; }
u32 read_spu(Machine& m, Cpu, u32 address) { return m.spu.read_register(address, 4); }

// A row written whole: logged with the row's width, then stored.
void write_logged(Machine& m, u32 address, u32 width, u32 value) {
  log_row(m, width, address, value);
  m.spu.write_register(address, width, value);
}

void write_word(Machine& m, Cpu, u32 address, u32 value) { write_logged(m, address, 4, value); }
void write_half(Machine& m, Cpu, u32 address, u32 value) { write_logged(m, address, 2, value); }
void write_partial(Machine& m, u32 address, u32 bytes, u32 value) { write_logged(m, address, bytes, value); }

void write_channel_control(Machine& m, Cpu, u32 address, u32 value) {
  const u32 before = m.spu.channels[(address - io::kSound0cnt) / 16].control;
  // Counts only a start bit going from 0 to 1, so the old control must be read before the store.
  if ((before >> 31) == 0 && (value >> 31) != 0) ++m.sound_channel_starts;
  write_logged(m, address, 4, value);
  schedule_sound_step(m);
}

void write_rescheduling(Machine& m, Cpu, u32 address, u32 value) {
  write_logged(m, address, 4, value);
  schedule_sound_step(m);
}

// One word holds both units' control bytes, unit 1 in bits 8-15, so a write of 0x8000 can start
// only unit 1.
void write_capture_control(Machine& m, Cpu, u32 address, u32 value) {
  for (u32 unit = 0; unit < 2; ++unit)
    if ((m.spu.captures[unit].control & 0x80) == 0 && ((value >> (8 * unit)) & 0x80) != 0) ++m.sound_capture_starts;
  write_logged(m, address, 4, value);
  schedule_sound_step(m);
}

IoRegister sound_row(u32 address, u8 width, const char* name, IoReadFn read, IoWriteFn write) {
  return io_row(address, width, kIoArm7, name, "sound", read, write);
}

IoRegister partial(IoRegister row) {
  row.write_partial = &write_partial;
  row.narrow_by_merge = 1;  // narrower reads return the addressed bytes
  return row;
}

}  // namespace

u32 MachineMemory::read(u32 address) {
  u32 value = 0;
  if (const u8* p = guest_word(m_, address, false)) std::memcpy(&value, p, 4);
  log_record(m_, kLogRead, m_.spu.current_step, address, value);
  return value;
}

void MachineMemory::write(u32 address, u32 value) {
  // Logged before the lookup, so a write that gets dropped still appears in the log.
  log_record(m_, kLogWrite, m_.spu.current_step, address, value);
  if (u8* p = guest_word(m_, address, true)) std::memcpy(p, &value, 4);
}

void spu_registers(std::vector<IoRegister>& rows) {
  for (u32 n = 0; n < 16; ++n) {
    const u32 base = io::kSound0cnt + 16 * n;
    rows.push_back(io_merged(sound_row(base, 4, "SOUNDxCNT", &read_spu, &write_channel_control)));
    rows.push_back(partial(sound_row(base + 0x4, 4, "SOUNDxSAD", &read_zero, &write_word)));
    rows.push_back(partial(sound_row(base + 0x8, 2, "SOUNDxTMR", &read_zero, &write_half)));
    rows.push_back(partial(sound_row(base + 0xA, 2, "SOUNDxPNT", &read_zero, &write_half)));
    rows.push_back(partial(sound_row(base + 0xC, 4, "SOUNDxLEN", &read_zero, &write_word)));
  }
  rows.push_back(io_merged(sound_row(io::kSoundcnt, 4, "SOUNDCNT", &read_spu, &write_rescheduling)));
  rows.push_back(io_merged(sound_row(io::kSoundbias, 4, "SOUNDBIAS", &read_spu, &write_rescheduling)));
  // This one four-byte row serves both capture units.
  rows.push_back(io_merged(sound_row(io::kSndcap0cnt, 4, "SNDCAPxCNT", &read_spu, &write_capture_control)));
  rows.push_back(io_merged(sound_row(io::kSndcap0dad, 4, "SNDCAPxDAD", &read_spu, &write_word)));
  rows.push_back(partial(sound_row(io::kSndcap0len, 4, "SNDCAPxLEN", &read_zero, &write_word)));
  rows.push_back(io_merged(sound_row(io::kSndcap1dad, 4, "SNDCAPxDAD", &read_spu, &write_word)));
  rows.push_back(partial(sound_row(io::kSndcap1len, 4, "SNDCAPxLEN", &read_zero, &write_word)));
}

bool sound_idle(Machine& m) { return m.spu.idle(); }

// Keeps at most one sound event queued. An idle chip still gets steps while a log is attached or
// the sink is paced.
void schedule_sound_step(Machine& m) {
  Spu& spu = m.spu;
  if (spu.step_scheduled) return;
  if (spu.idle() && spu.sound_log == nullptr) {
    if (spu.sink == nullptr) return;
    // A collecting sink is filled in at the next step or flush; only a change of the
    // idle output needs a step of its own.
    if (!spu.sink->paced() && spu.idle_output() == SpuFrame{spu.held_left, spu.held_right}) return;
  }
  spu.step_scheduled = true;
  // The next multiple strictly after the clock: 5000 gives 5120, and 5120 gives 6144.
  spu.scheduled_cycle = m.clock / kStepCycles * kStepCycles + kStepCycles;
  schedule(m, spu.scheduled_cycle, EventSource::sound, 0);
}

void sound_step(Machine& m, u64 cycle) {
  Spu& spu = m.spu;
  // Cleared first, or the call at the end would find it set and the chain of steps would stop.
  spu.step_scheduled = false;
  ++m.sound_mixer_steps;
  const u64 step = cycle / kStepCycles;
  // Fills the gap with held output: with `next_frame_step` 10 and step 14, four frames cover steps
  // 10 to 13.
  if (spu.sink != nullptr && step > spu.next_frame_step)
    spu.sink->push_frames(step - spu.next_frame_step, spu.held_left, spu.held_right);
  MachineMemory memory(m);
  spu.current_step = static_cast<u32>(step);
  const u8 power = m.power.powcnt2 & 1;
  if (power != spu.logged_power) log_record(m, kLogPower, spu.current_step, 0, power);
  spu.logged_power = power;
  spu.powered = power;
  const SpuFrame frame = spu.mix(memory);
  if ((spu.soundcnt & 0x8000) == 0) ++m.sound_steps_taken_with_the_master_disabled;
  spu.held_left = frame.left;
  spu.held_right = frame.right;
  log_record(m, kLogFrame, spu.current_step, frame.left, frame.right);
  if (spu.sink != nullptr) spu.sink->push_frame(frame.left, frame.right);
  spu.next_frame_step = step + 1;
  // Once idle, later gaps repeat the idle output, not the last mixed frame.
  if (spu.idle()) {
    const SpuFrame idle = spu.idle_output();
    spu.held_left = idle.left;
    spu.held_right = idle.right;
  }
  schedule_sound_step(m);
}

void set_audio_sink(Machine& m, AudioSink* sink) {
  m.spu.sink = sink;
  // Starts at the coming step, so the new sink gets nothing for time before it was attached.
  m.spu.next_frame_step = m.clock / kStepCycles + 1;
  schedule_sound_step(m);
}

void flush_audio_sink(Machine& m) {
  Spu& spu = m.spu;
  if (spu.sink == nullptr) return;
  u64 target = m.clock / kStepCycles + 1;
  // A queued step still owes its own frame, so filling stops before it. At clock 20,500 with step
  // 20 still queued, the target falls from 21 to 20.
  if (spu.step_scheduled) target = std::min(target, spu.scheduled_cycle / kStepCycles);
  if (target > spu.next_frame_step) {
    spu.sink->push_frames(target - spu.next_frame_step, spu.held_left, spu.held_right);
    spu.next_frame_step = target;
  }
}

void set_sound_log(Machine& m, SoundLog* log) {
  m.spu.sound_log = log;
  // A run that starts with the circuit off logs it at its first step.
  m.spu.logged_power = 1;
  schedule_sound_step(m);
}

// Sets the chip's power flag at once, but the log records the change at the next step.
void sound_power_changed(Machine& m) {
  m.spu.powered = m.power.powcnt2 & 1;
  schedule_sound_step(m);
}

void log_sound_register_write(Machine& m, u32 address, u32 width, u32 value) {
  log_record(m, kLogGuestWrite + 256 * width, register_step(m), address, value);
}

}  // namespace mvale
