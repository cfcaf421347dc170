/*
 * Brings a machine from nothing to the point where both CPU fibers are ready to start.
 * boot_machine first does the checks that need no machine, then creates one and hands it to
 * boot_created, which fills it from the BootRecord and four TSV hint tables. The order there
 * matters: bindings are read before the logo window is looked up in them, and both binaries are in
 * RAM before the boot_state.tsv rows, which may overwrite parts of them. Bad input ends in fail(),
 * and boot_machine turns such a failure into a BootFailure once a machine exists.
 */
#include "system/boot.h"

#include <algorithm>
#include <cstring>
#include <format>

#include "common/failure.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "cpu/memory_map.h"
#include "host/fiber.h"
#include "system/bindings.h"
#include "system/cpu_fibers.h"
#include "system/module_images.h"
#include "system/scheduler.h"

namespace mvale {
namespace {

// The range is half-open and 16 MiB long, four times the size of the RAM behind it, so four
// addresses reach the same byte.
constexpr u32 kMainRamStart = 0x02000000;
constexpr u32 kMainRamLimit = 0x03000000;
// Number of bytes a "$header_copy" row takes from the start of the ROM; apply_boot_state checks
// that the ROM is at least this long.
constexpr u32 kHeaderCopySize = 368;

std::filesystem::path hint_path(const InstallPaths& paths, const char* name) {
  return paths.knowledge_folder / "hints" / name;
}

// Values above 32 bits are refused rather than cut, since 2^32 would otherwise silently become
// address 0.
u32 number(std::string_view text) {
  bool ok = true;
  u64 value = parse_number(text, &ok);
  if (!ok || value > 0xFFFFFFFFu) fail("invalid number '{}'", text);
  return static_cast<u32>(value);
}

// The columns' indices; false when one is missing.
template <std::size_t N>
bool find_columns(const TsvTable& table, const char* const (&names)[N], std::size_t (&out)[N]) {
  // out[i] belongs to names[i], so callers index their col array in the order of their kNames. On
  // false the remaining entries are unset and must not be used.
  for (std::size_t i = 0; i < N; ++i) {
    const int column = tsv_column(table, names[i]);
    if (column < 0) return false;
    out[i] = static_cast<std::size_t>(column);
  }
  return true;
}

// Has to run before a row is indexed with these columns: a row may have fewer cells than the table
// has columns, and row[column] is unchecked.
template <std::size_t N>
void require_fields(const std::vector<std::string>& row, const std::size_t (&columns)[N]) {
  for (std::size_t column : columns)
    if (column >= row.size()) fail("incomplete row in the boot hints");
}

// Writes straight into the host memory behind the DS map. copy_message only selects the wording of
// the failure, not the check.
void write_main_ram(Machine& m, u32 address, const u8* bytes, u32 size, bool copy_message) {
  // The end is computed in 64 bits so that a large size cannot wrap past zero and pass. An end
  // equal to the limit is accepted.
  if (address < kMainRamStart || address >= kMainRamLimit || u64{address} + size > kMainRamLimit) {
    if (copy_message) fail("boot: invalid main RAM copy at 0x{:08x}", address);
    fail("boot: 0x{:08x} is not main RAM", address);
  }
  u8* ram = m.ds_memory->host() + kDsMainRam;
  // Main RAM is 4 MiB mirrored through the range: pieces wrap at the 4 MiB boundary.
  u32 offset = (address - kMainRamStart) % layout::kMainRamSize;
  // Four bytes at 0x023FFFFE start at offset 0x3FFFFE: the first piece is 2 bytes, then the offset
  // becomes 0 and the other 2 land at the start of the RAM.
  while (size > 0) {
    u32 piece = std::min(size, layout::kMainRamSize - offset);
    std::memcpy(ram + offset, bytes, piece);
    bytes += piece;
    size -= piece;
    offset = 0;
  }
}

// Stores each value under "key.cpu", such as "thread_current.arm9", the form system_state_value
// looks up. A repeated key and CPU replaces the earlier value.
void read_system_state(Machine& m, const std::filesystem::path& path) {
  TsvTable table = read_tsv(path);
  static const char* const kNames[] = {"key", "cpu", "value"};
  std::size_t col[3];
  if (!find_columns(table, kNames, col)) fail("{}: needs the columns key, cpu and value", path.string());
  for (const auto& row : table.rows) {
    require_fields(row, col);
    bool ok = true;
    u64 value = parse_number(row[col[2]], &ok);
    if (!ok || value > 0xFFFFFFFFu)
      fail("{}: '{}' is not a number (row '{}')", path.string(), row[col[2]], row[col[0]]);
    m.system_state[std::format("{}.{}", row[col[0]], row[col[1]])] = static_cast<u32>(value);
  }
}

// Fills one hint per CPU; a second row for the same CPU overwrites the first.
void read_thread_switch(Machine& m, const std::filesystem::path& path) {
  TsvTable table = read_tsv(path);
  static const char* const kNames[] = {"cpu", "load_return", "save_resume", "modes"};
  std::size_t col[4];
  if (!find_columns(table, kNames, col))
    fail("thread_switch.tsv: needs the columns cpu, load_return, save_resume and modes");
  for (const auto& row : table.rows) {
    require_fields(row, col);
    ThreadSwitchHint& hint = m.thread_switch[row[col[0]] == "arm7" ? Cpu::arm7 : Cpu::arm9];
    hint.load_return = number(row[col[1]]);
    hint.save_resume = number(row[col[2]]);
    // Turns a CPU mode number into a one-bit mask: mode 0x13 gives 1 << 19. The modulo keeps the
    // five mode bits and holds the shift below 32, where it would be undefined.
    hint.mode_mask = 1u << (number(row[col[3]]) % 32);
    hint.present = true;
  }
}

void read_bindings(Machine& m, const std::filesystem::path& path) {
  TsvTable table = read_tsv(path);
  static const char* const kNames[] = {"cpu", "address", "kind", "name"};
  std::size_t col[4];
  if (!find_columns(table, kNames, col)) fail("bindings.tsv: needs the columns cpu, address, kind and name");
  // The data column is optional, so it is looked up apart from the required ones; a negative index
  // means the table lacks it.
  int data = tsv_column(table, "data");
  for (const auto& row : table.rows) {
    require_fields(row, col);
    BindingRow binding;
    binding.cpu = row[col[0]] == "arm7" ? Cpu::arm7 : Cpu::arm9;
    binding.address = number(row[col[1]]);
    binding.kind = row[col[2]];
    binding.name = row[col[3]];
    // A row that ends before its data cell is accepted and simply gets no data.
    if (data >= 0 && static_cast<std::size_t>(data) < row.size()) {
      std::string_view items = row[static_cast<std::size_t>(data)];
      // Splits text such as "size=4;window=8" into two entries. Items without an equals sign are
      // skipped, and only the first equals sign splits, so a value may contain more of them.
      while (!items.empty()) {
        std::size_t semicolon = items.find(';');
        std::string_view item = items.substr(0, semicolon);
        std::size_t equals = item.find('=');
        if (equals != std::string_view::npos)
          binding.data[std::string(item.substr(0, equals))] = std::string(item.substr(equals + 1));
        // The last item has to leave the loop here: npos + 1 is 0, so remove_prefix would remove
        // nothing and the loop would never end.
        if (semicolon == std::string_view::npos) break;
        items.remove_prefix(semicolon + 1);
      }
    }
    // Checked while the row is still at hand, so that a bad binding stops the boot with its name
    // and CPU.
    const std::string problem = binding_data_problem(binding);
    if (!problem.empty()) fail("bindings.tsv: {} {}: {}", binding.name, row[col[0]], problem);
    m.bindings.push_back(std::move(binding));
  }
}

// Uses the first matching ARM9 row and ignores later ones. Without such a row the machine's logo
// window stays as it was.
void set_logo_window(Machine& m, const SupportedRom& rom) {
  for (const BindingRow& row : m.bindings) {
    if (row.cpu != Cpu::arm9 || row.name != "bios_logo_window") continue;
    auto value = [&](const char* key) { return binding_value(row, key, 0); };
    u32 size = value("size");
    u32 offset = value("header_offset");
    // The window must lie in the first 512 bytes, or in the whole ROM if that is shorter: offset
    // 192 with size 320 just fits, size 321 fails.
    u64 limit = std::min<u64>(rom.bytes.size(), 512);
    if (size == 0 || u64{offset} + size > limit)
      fail("bindings.tsv: the bios_logo_window row needs size and header_offset inside the ROM header");
    m.logo_window_start = value("window");
    m.logo_window.assign(rom.bytes.begin() + offset, rom.bytes.begin() + offset + size);
    return;
  }
}

// The source range is checked here and the destination in write_main_ram, so either CPU's binary
// must load entirely into main RAM.
void copy_binary(Machine& m, const SupportedRom& rom, Cpu cpu) {
  const CpuBinaryHeader& binary = rom.header.binary(cpu);
  if (u64{binary.rom_offset} + binary.size > rom.bytes.size())
    fail("range 0x{:x}+0x{:x} is outside a {}-byte buffer", binary.rom_offset, binary.size, rom.bytes.size());
  write_main_ram(m, binary.ram_address, rom.bytes.data() + binary.rom_offset, binary.size, true);
}

// Names without a bank go to the live registers. sp_sys is r[13] because boot_created starts both
// CPUs in System mode; the IRQ and Supervisor stack pointers go to their banks.
void set_register(Context& c, std::string_view target, u32 value) {
  if (target == "r12") {
    c.r[12] = value;
  } else if (target == "lr") {
    c.r[14] = value;
  } else if (target == "cpsr") {
    // The status register is kept in two parts, condition flags in c.flags and control bits in
    // c.cpsr. The mask 0xDF drops bit 5, the Thumb bit, from the control part.
    c.flags = value & kFlagsMask;
    c.cpsr = value & ~kFlagsMask & 0xDF;
  } else if (target == "sp_sys") {
    c.r[13] = value;
  } else if (target == "sp_irq") {
    c.bank_sp[bank_index(kModeIrq)] = value;
  } else if (target == "sp_svc") {
    c.bank_sp[bank_index(kModeSvc)] = value;
  } else {
    fail("boot_state.tsv: unknown register {}", target);
  }
}

// Maps a name to a field through member pointers, so a further plain register needs only another
// table row.
void set_cp15(Cp15State& s, std::string_view target, u32 value) {
  struct Field {
    const char* name;
    u32 Cp15State::* member;
  };
  static const Field kFields[] = {
      {"control", &Cp15State::control},
      {"data_cachable", &Cp15State::data_cachable},
      {"inst_cachable", &Cp15State::inst_cachable},
      {"data_write_buffer", &Cp15State::data_write_buffer},
      {"data_access", &Cp15State::data_access},
      {"inst_access", &Cp15State::inst_access},
      {"dtcm", &Cp15State::dtcm},
      {"itcm", &Cp15State::itcm},
  };
  for (const Field& field : kFields)
    if (target == field.name) {
      s.*field.member = value;
      return;
    }
  // The length test comes first so that target[6] exists; it also rejects "region10". "region3"
  // sets region[3].
  if (target.size() == 7 && target.starts_with("region") && target[6] >= '0' && target[6] <= '7') {
    s.region[target[6] - '0'] = value;
    return;
  }
  fail("boot_state.tsv: unknown CP15 register {}", target);
}

void set_io(Machine& m, std::string_view cpu, std::string_view target, u32 value) {
  if (target == "postflg") {
    // "both" passes this test and the next, so it sets both CPUs' values; "arm9" or "arm7" passes
    // just one. The other targets here ignore the CPU.
    if (cpu != "arm7") m.power.postflg[Cpu::arm9] = static_cast<u16>(value);
    if (cpu != "arm9") m.power.postflg[Cpu::arm7] = static_cast<u16>(value);
  } else if (target == "exmemcnt") {
    m.memory_control.exmemcnt = static_cast<u16>(value);
  } else if (target == "powcnt1") {
    m.power.powcnt1 = static_cast<u16>(value);
  } else if (target == "wramcnt") {
    m.wramcnt = static_cast<u8>(value & 3);
  } else {
    fail("boot_state.tsv: unknown register state {}", target);
  }
}

// Rows take effect in table order, so a later row for the same target wins.
void apply_boot_state(Machine& m, const BootRecord& record, const std::filesystem::path& path) {
  TsvTable table = read_tsv(path);
  static const char* const kNames[] = {"kind", "cpu", "target", "value"};
  std::size_t col[4];
  if (!find_columns(table, kNames, col)) fail("{}: needs the columns kind, cpu, target and value", path.string());
  for (const auto& row : table.rows) {
    require_fields(row, col);
    const std::string& kind = row[col[0]];
    const std::string& cpu = row[col[1]];
    const std::string& target = row[col[2]];
    const std::string& value_text = row[col[3]];
    if (cpu != "both" && cpu != "arm9" && cpu != "arm7") fail("boot_state.tsv: unknown CPU '{}'", cpu);
    bool arm7 = cpu == "arm7";
    // Handled before the value is parsed, because parse_boot_value would reject the block names
    // $header_copy and $user_settings.
    if (kind == "bytes") {
      u32 address = number(target);
      if (value_text == "$header_copy") {
        if (record.rom.bytes.size() < kHeaderCopySize) fail("boot: the ROM is shorter than its header");
        write_main_ram(m, address, record.rom.bytes.data(), kHeaderCopySize, true);
      } else if (value_text == "$user_settings") {
        write_main_ram(m, address, record.firmware.settings.data(), kUserSettingsSize, true);
      } else {
        fail("boot_state.tsv: unknown byte block {}", value_text);
      }
      continue;
    }
    // Tested ahead of the value, so a mistyped kind is reported as such and not as a bad number.
    bool known = kind == "word" || kind == "half" || kind == "byte" || kind == "reg" || kind == "cp15" || kind == "io";
    if (!known) fail("{}: unknown kind '{}'", path.string(), kind);
    u32 value = parse_boot_value(record.rom.header, value_text, arm7);
    if (kind == "word" || kind == "half" || kind == "byte") {
      // Little-endian whatever the host's byte order: 0x12345678 becomes 78 56 34 12, and a half
      // or byte row writes just the first two or one.
      u8 bytes[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
                     static_cast<u8>(value >> 24)};
      u32 size = kind == "word" ? 4 : kind == "half" ? 2 : 1;
      write_main_ram(m, number(target), bytes, size, false);
    } else if (kind == "reg") {
      set_register(m.contexts[arm7 ? Cpu::arm7 : Cpu::arm9], target, value);
    } else if (kind == "cp15") {
      // CP15 belongs to the ARM9 alone, so the row's CPU is not consulted.
      set_cp15(m.contexts[Cpu::arm9].cp15, target, value);
    } else {
      set_io(m, cpu, target, value);
    }
  }
}

// The returned values are dropped; the calls are made for the failure that required = true raises.
void check_required_state(const Machine& m) {
  // Every interrupt needs these; a missing row is a boot failure, not a throw on a CPU fiber.
  for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    system_state_value(m, "thread_current", cpu, true);
    system_state_value(m, "irq_handler_pointer", cpu, true);
  }
}

// Runs with the machine already current and owned by the caller, so it may throw at any step. The
// machine keeps pointers into record, which is why record is passed by reference.
void boot_created(Machine& m, const InstallPaths& paths, BootRecord& record) {
  const RomHeader& header = record.rom.header;
  m.images = &record.images.images;
  m.firmware_image = &record.firmware.image;
  m.card.rom = &record.rom.bytes;
  // Must precede card_chip_id, whose shift is undefined for codes below 3.
  if (header.device_capacity < 3 || header.device_capacity > 11)
    fail("unsupported cartridge capacity code {}", header.device_capacity);
  m.card.chip_id = card_chip_id(header.device_capacity);
  if (!m.config.touch_trace_path.empty()) {
    m.touch_trace.on = true;
    m.touch_trace.records.reserve(kTouchTraceCapacity);
  }
  if (m.config.backup_image.size() != kBackupFlashSize)
    fail("boot: the backup image must be 256 KiB (type 0x1202), not {} bytes", m.config.backup_image.size());
  // The image is moved to avoid a 256 KiB copy; the clear then leaves the config's vector in a
  // known, empty state.
  m.card.flash = std::move(m.config.backup_image);
  m.config.backup_image.clear();
  read_system_state(m, hint_path(paths, "system_state.tsv"));
  check_required_state(m);
  read_thread_switch(m, hint_path(paths, "thread_switch.tsv"));
  copy_binary(m, record.rom, Cpu::arm9);
  copy_binary(m, record.rom, Cpu::arm7);
  read_bindings(m, hint_path(paths, "bindings.tsv"));
  set_logo_window(m, record.rom);
  fill_canaries(m);
  m.entry[Cpu::arm9] = header.binary(Cpu::arm9).entry;
  m.entry[Cpu::arm7] = header.binary(Cpu::arm7).entry;
  // System mode, ARM state, with IRQ and FIQ masked. Set before boot_state.tsv is applied, so a
  // cpsr row can still change it.
  m.contexts[Cpu::arm9].cpsr = 0xDF;
  m.contexts[Cpu::arm7].cpsr = 0xDF;
  apply_boot_state(m, record, hint_path(paths, "boot_state.tsv"));
  // Runs after the boot state rows, which may set WRAMCNT and CP15 fields, so the map is built on
  // the finished state.
  std::string problem = rebuild_memory_map(m);
  if (!problem.empty()) fail("the boot memory map: {}", problem);
  m.root_fiber = host::root_fiber();
  for (Cpu cpu : {Cpu::arm9, Cpu::arm7}) {
    host::Fiber* fiber = host::create_fiber(kCpuFiberReserve, &cpu_fiber_main, u64{cpu_slot(cpu)});
    // The new fiber is checked before the old one is deleted, so a failed creation leaves the slot
    // unchanged.
    if (fiber == nullptr) fail("the host could not create the {} fiber", cpu == Cpu::arm9 ? "ARM9" : "ARM7");
    host::delete_fiber(m.slots[cpu].fiber);
    m.slots[cpu].fiber = fiber;
    ++m.slots[cpu].fibers_created;
    m.slots[cpu].started = 1;
    update_pending(m, cpu);
  }
}

}  // namespace

// An exception must be copyable and a unique_ptr is not, so a shared_ptr wraps it. Copies of the
// exception share one machine, and a handler that moves it out empties them all.
BootFailure::BootFailure(const std::string& message, std::unique_ptr<Machine> made)
    : Failure(message), machine(std::make_shared<std::unique_ptr<Machine>>(std::move(made))) {}

// Code 3 gives 0x00C2, code 9 gives 0x3FC2 (2^6 - 1 = 0x3F) and code 11 gives 0xFFC2. The caller
// must check the range first.
u32 card_chip_id(u8 capacity_code) { return (((1u << (capacity_code - 3)) - 1) << 8) | 0xC2; }

// The $names are tried first, then the text is parsed as a number. arm7 matters for $entry alone.
// The capacity check is repeated because this function can be called without boot_created.
u32 parse_boot_value(const RomHeader& header, std::string_view text, bool arm7) {
  if (text == "$chip_id") {
    if (header.device_capacity < 3 || header.device_capacity > 11)
      fail("unsupported cartridge capacity code {}", header.device_capacity);
    return card_chip_id(header.device_capacity);
  }
  if (text == "$header_crc16") return header.header_crc;
  if (text == "$secure_crc16") return header.secure_area_crc;
  if (text == "$entry") return header.binary(arm7 ? Cpu::arm7 : Cpu::arm9).entry;
  bool ok = true;
  u64 value = parse_number(text, &ok);
  if (!ok || value > 0xFFFFFFFFu) fail("boot_state.tsv: '{}' is not a number or a known $name", text);
  return static_cast<u32>(value);
}

// Builds the same "key.cpu" string as read_system_state. For an optional key, a result of 0 may
// mean a missing row or a stored zero.
u32 system_state_value(const Machine& m, std::string_view key, Cpu cpu, bool required) {
  auto found = m.system_state.find(std::format("{}.{}", key, cpu == Cpu::arm7 ? "arm7" : "arm9"));
  if (found != m.system_state.end()) return found->second;
  if (required)
    fail("knowledge/hints/system_state.tsv has no row '{}' for the {}", key, cpu == Cpu::arm7 ? "ARM7" : "ARM9");
  return 0;
}

void boot_machine(std::unique_ptr<Machine>& owner, const InstallPaths& paths, const MachineConfig& config,
                  BootRecord& record) {
  if (tables_installed() == nullptr)
    fail("the translated game is not built into this tool: run recompile --stage all and rebuild");
  record.rom = find_supported_rom(paths);
  record.images = read_images(paths.local_data_folder);
  require_static_images(record.images);
  check_module_images(*tables_installed(), record.images);
  record.firmware = synthesise_firmware(config.owner);
  std::string problem = validate_firmware(record.firmware);
  if (!problem.empty()) fail("the synthesised firmware is invalid: {}", problem);
  // Failures above this line leave as plain exceptions with no machine to clean up.
  owner = std::make_unique<Machine>(config);
  set_current_machine(owner.get());
  try {
    boot_created(*owner, paths, record);
  } catch (const Failure& failure) {
    // Moving the machine into the exception leaves owner null, and the handler decides how long
    // the machine lives.
    throw BootFailure(failure.what(), std::move(owner));
  } catch (...) {
    // Other exceptions, such as running out of memory, carry no machine, so it is destroyed here
    // before they pass on unchanged.
    delete_machine(owner);
    throw;
  }
}

}  // namespace mvale
