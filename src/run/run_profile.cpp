/*
 * Turns raw instruction pointers into ranked, named function lists. While sampling,
 * attribute_sample puts each pc into one of three tables, with the program's own functions stored
 * as offsets from its load address. When the report is made, ranked_samples orders a table and
 * run_profile_json adds the base back to look the offsets up in the symbols read from the ELF
 * file. Names are thus resolved only at the end, and the tables' module_base has to stay the same
 * from the first sample to the report.
 */
#include "run/run_profile.h"

#include <cxxabi.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <format>
#include <fstream>
#include <map>

#include "cpu/dispatch.h"
#include "host/code_index.h"
#include "run/machine_run.h"
#include "system/machine.h"

namespace mvale {
namespace {

// __cxa_demangle fails on a name that is not mangled, such as a C function's, and the name is then
// kept as it stands. Its result comes from malloc, hence the free after copying.
std::string demangled(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return name;
  std::string result(text);
  std::free(text);
  return result;
}

// The two differ when the program is not linked at 0. Linked at 0x400000 and loaded there, bias is
// 0 and lowest 0x400000; a position-independent program whose first segment has address 0 has both
// equal.
struct LoadAddresses {
  u64 lowest = 0;
  u64 bias = 0;
};

// The first object the loader lists is the program.
LoadAddresses main_program_addresses() {
  // The static is filled once, by the first caller; the addresses cannot change while the process
  // runs.
  static const LoadAddresses addresses = [] {
    LoadAddresses found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
          // All ones stands for no PT_LOAD segment seen, in which case lowest falls back to the
          // bias.
          u64 lowest = ~u64{0};
          for (int i = 0; i < info->dlpi_phnum; ++i)
            if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
              lowest = info->dlpi_phdr[i].p_vaddr;
          auto* out = static_cast<LoadAddresses*>(data);
          out->bias = info->dlpi_addr;
          out->lowest = info->dlpi_addr + (lowest == ~u64{0} ? 0 : lowest);
          // A value other than 0 ends dl_iterate_phdr, so the shared libraries that follow do not
          // overwrite the program's addresses.
          return 1;
        },
        &found);
    return found;
  }();
  return addresses;
}

double seconds_of(u64 ticks, double ticks_per_second) { return static_cast<double>(ticks) / ticks_per_second; }

}  // namespace

std::vector<ProgramSymbol> elf_function_symbols(const char* path, u64 load_bias) {
  std::vector<ProgramSymbol> symbols;
  // Opened at the end so that tellg gives the file's size; the seek to 0 has to come before the
  // read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return symbols;
  // One read: a character at a time, the program's tens of MB took as long as a short run.
  const std::streamoff size = in.tellg();
  if (size <= 0) return symbols;
  std::string image(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(image.data(), size)) return symbols;
  // The size is tested first, since the magic, the class byte and the header copy all read from
  // the image.
  if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
      image[EI_CLASS] != ELFCLASS64)
    return symbols;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof(header));
  // section() steps by sizeof(Elf64_Shdr), so a table with another entry size cannot be read. The
  // count is widened to 64 bits before it is multiplied.
  if (header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shoff + u64{header.e_shnum} * sizeof(Elf64_Shdr) > image.size())
    return symbols;
  auto section = [&](u64 index) {
    Elf64_Shdr s;
    // Copied out instead of cast to a pointer, because a file offset need not be aligned for the
    // struct.
    std::memcpy(&s, image.data() + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof(s));
    return s;
  };
  for (u64 i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr table = section(i);
    // For a symbol table, sh_link is the index of the section with its names. Only SHT_SYMTAB
    // counts: a stripped file yields no symbols here even if it has a dynamic table.
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= header.e_shnum || table.sh_entsize != sizeof(Elf64_Sym))
      continue;
    const Elf64_Shdr strings = section(table.sh_link);
    if (table.sh_offset + table.sh_size > image.size() || strings.sh_offset + strings.sh_size > image.size()) continue;
    // A partial entry at the end is left out: with 24-byte entries, a 50-byte table gives two
    // symbols.
    for (u64 at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + table.sh_offset + at, sizeof(symbol));
      // Functions the program merely imports have the value 0 and no code of their own to name.
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0 || symbol.st_name >= strings.sh_size)
        continue;
      const char* name = image.data() + strings.sh_offset + symbol.st_name;
      // The name is read as a C string, so its terminator has to lie within the string table.
      if (std::memchr(name, 0, strings.sh_size - symbol.st_name) == nullptr) continue;
      symbols.push_back({load_bias + symbol.st_value, demangled(name)});
    }
  }
  // symbol_name_at does a binary search and depends on this order.
  std::sort(symbols.begin(), symbols.end(), [](const ProgramSymbol& a, const ProgramSymbol& b) {
    return a.address != b.address ? a.address < b.address : a.name < b.name;
  });
  return symbols;
}

std::vector<ProgramSymbol> program_symbols() { return elf_function_symbols("/proc/self/exe", program_load_bias()); }

u64 program_load_address() { return main_program_addresses().lowest; }
u64 program_load_bias() { return main_program_addresses().bias; }

// No symbol size is checked, so an address in a gap gets the name of the function before it. With
// symbols at 0x1000 and 0x1400, 0x13ff gives the first and 0x1400 the second. Among several names
// at one address the last in name order wins.
std::string symbol_name_at(const std::vector<ProgramSymbol>& symbols, u64 address) {
  auto after = std::upper_bound(symbols.begin(), symbols.end(), address,
                                [](u64 a, const ProgramSymbol& s) { return a < s.address; });
  if (after == symbols.begin()) return "(no link map)";
  return std::prev(after)->name;
}

std::string module_file_name(const char* path) {
  if (path == nullptr) return "?";
  std::string_view text(path);
  const std::size_t slash = text.find_last_of("/\\");
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  std::string name;
  for (char ch : text) name += static_cast<unsigned char>(ch) > 127 ? '?' : ch;
  return name.empty() ? "?" : name;
}

// Every call raises total and exactly one table entry, so the three tables add up to total.
void attribute_sample(SampleTables& tables, u64 rip) {
  ++tables.total;
  if (const GuestFunctionRecord* record = guest_function_at(rip)) {
    // The CPU number sits above the 32-bit address, which keeps equal addresses on the two CPUs
    // apart: 9 with 0x02000000 gives 0x902000000.
    ++tables.guest[(u64{cpu_number(record->cpu)} << 32) | record->address];
    return;
  }
  const host::CodeObject object = host::code_object_at(rip);
  const u64 start = object.executable ? host::function_start(rip) : 0;
  // When no function start is found, the sample still counts, under the file name of its object or
  // "?".
  if (start != 0)
    ++tables.runtime[start - tables.module_base];
  else
    ++tables.modules[object.found ? module_file_name(object.path) : "?"];
}

// An unordered_map has no fixed order, so the tie-break by key is what makes equal counts come
// out, and get cut off at `top`, the same way each time.
std::vector<std::pair<u64, u64>> ranked_samples(const std::unordered_map<u64, u64>& table, u64 top) {
  std::vector<std::pair<u64, u64>> entries(table.begin(), table.end());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (entries.size() > top) entries.resize(top);
  return entries;
}

// The shares are of `total`, all samples, and not of the guest table, so even a complete list can
// add up to less than 1.
void guest_samples_json(JsonWriter& w, const char* key, const std::unordered_map<u64, u64>& guest, u64 top, u64 total) {
  w.key(key).begin_array();
  for (const auto& [function, count] : ranked_samples(guest, top)) {
    w.begin_object()
        .field("cpu", (function >> 32) == 9 ? "arm9" : "arm7")
        .field("function", std::format("0x{:08x}", static_cast<u32>(function)).c_str())
        .field("samples", count);
    w.key("share").number(total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total)).end_object();
  }
  w.end_array();
}

void run_profile_json(JsonWriter& w, const Machine& m, const SampleTables& samples) {
  run_profile_json(w, m, samples, program_symbols());
}

void run_profile_json(JsonWriter& w, const Machine& m, const SampleTables& samples,
                      const std::vector<ProgramSymbol>& symbols) {
  // The tick rate is derived from the run itself: 30e9 ticks in 10 s are 3e9 per second. Without a
  // measured loop it is 1.0, which avoids a division by zero.
  const double per_second =
      m.loop_ticks != 0 && m.host_seconds > 0 ? static_cast<double>(m.loop_ticks) / m.host_seconds : 1.0;
  w.key("profile").begin_object();
  w.key("timing").begin_object();
  w.field("note",
          "rdtsc around the guest slices, the event processing and the I/O handlers (which run inside the "
          "slices)");
  w.key("loop_seconds").number(m.host_seconds);
  w.key("guest_slices_seconds").number(seconds_of(m.slice_ticks, per_second));
  w.key("events_seconds").number(seconds_of(m.event_ticks, per_second));
  w.key("sound_mixer_seconds_inside_events").number(seconds_of(m.mixer_ticks, per_second));
  // Only slices and events are subtracted, because the mixer runs inside the events and the I/O
  // handlers inside the slices: of 100 ticks with 70 in slices and 20 in events, 10 remain.
  w.key("scheduler_other_seconds").number(seconds_of(m.loop_ticks - m.slice_ticks - m.event_ticks, per_second));
  w.key("io_handlers_seconds_inside_slices").number(seconds_of(m.io_handler_ticks, per_second));
  w.field("io_accesses", m.io_timed_accesses);
  w.field("slices", m.slots[Cpu::arm9].slices + m.slots[Cpu::arm7].slices);
  w.field("scheduler_rounds", m.rounds);
  w.end_object();

  u64 guest = 0, runtime = 0, modules = 0;
  for (const auto& [key, count] : samples.guest) guest += count;
  for (const auto& [key, count] : samples.runtime) runtime += count;
  for (const auto& [name, count] : samples.modules) modules += count;
  auto share = [&](u64 count) {
    return samples.total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(samples.total);
  };
  w.key("samples").begin_object();
  w.field("total", samples.total);
  w.field("in_translated_guest_code", guest);
  w.field("in_the_runtime_and_devices", runtime);
  w.field("in_other_modules", modules);
  w.key("other_modules").begin_object();
  for (const auto& [name, count] : samples.modules) w.field(name, count);
  w.end_object();
  guest_samples_json(w, "top_guest_functions", samples.guest, 12, samples.total);
  w.key("top_runtime_functions").begin_array();
  for (const auto& [key, count] : ranked_samples(samples.runtime, 14)) {
    // Keys are relative to the lowest load address while symbols are placed by the load bias, so
    // the base is added back to compare absolute addresses.
    w.begin_object()
        .field("rva", std::format("0x{:08x}", static_cast<u32>(key)).c_str())
        .field("function", symbol_name_at(symbols, key + samples.module_base).c_str())
        .field("samples", count);
    w.key("share").number(share(count)).end_object();
  }
  w.end_array();
  w.end_object();
  w.end_object();
}

}  // namespace mvale
