/*
 * Reads function symbols and the data ranges inside code from a 32-bit ELF file. Both readers load
 * the whole file, check its header, walk the section headers to each symbol table and take names
 * from the string table that it links to. They share no state and can be called in any order.
 */
#include "elf_symbols.h"

#include <map>

#include "common/bytes.h"
#include "common/failure.h"
#include "common/file.h"

namespace mvale::test {
namespace {

u32 le32(const Bytes& b, u64 o) { return load_u32(b, o); }
u16 le16(const Bytes& b, u64 o) { return load_u16(b, o); }
// Stops at the zero byte or at the end of the file; an offset past the end gives an empty string.
std::string c_string(const Bytes& b, u64 o) {
  std::string s;
  while (o < b.size() && b[o]) s.push_back(char(b[o++]));
  return s;
}

}  // namespace

std::vector<ElfFunction> read_elf_functions(const std::filesystem::path& elf) {
  const Bytes b = read_file(elf, u64(64) << 20);
  if (b.size() < 52 || b[0] != 0x7F || b[1] != 'E' || b[4] != 1) fail("not a 32-bit ELF file");
  const u32 shoff = le32(b, 0x20);
  const u16 shentsize = le16(b, 0x2E), shnum = le16(b, 0x30), shstrndx = le16(b, 0x32);
  auto section = [&](u32 k, u32 field) { return le32(b, u64(shoff) + u64(k) * shentsize + field); };
  const u32 names = section(shstrndx, 0x10);
  std::vector<ElfFunction> out;
  for (u32 k = 0; k < shnum; ++k) {
    if (section(k, 4) != 2) continue;  // SHT_SYMTAB
    const u32 offset = section(k, 0x10), size = section(k, 0x14), strtab = section(section(k, 0x18), 0x10);
    // Entries are 16 bytes long, and the first is the reserved null symbol.
    for (u32 s = 16; s + 16 <= size; s += 16) {
      const u64 sym = u64(offset) + s;
      if ((b[sym + 12] & 0xF) != 2) continue;  // STT_FUNC
      const u16 shndx = le16(b, sym + 14);
      // Drops undefined symbols (index 0) and reserved indices such as absolute symbols, which
      // have no section header.
      if (shndx == 0 || shndx >= shnum) continue;
      const u32 value = le32(b, sym + 4);
      // Bit 0 of the value marks Thumb: 0x02000101 becomes address 0x02000100 with thumb set.
      out.push_back(
          {c_string(b, strtab + le32(b, sym)), value & ~1u, (value & 1) != 0, c_string(b, names + section(shndx, 0))});
    }
  }
  return out;
}

std::vector<ElfRange> read_elf_data_ranges(const std::filesystem::path& elf) {
  const Bytes b = read_file(elf, u64(64) << 20);
  if (b.size() < 52 || b[0] != 0x7F || b[1] != 'E' || b[4] != 1) fail("not a 32-bit ELF file");
  const u32 shoff = le32(b, 0x20);
  const u16 shentsize = le16(b, 0x2E), shnum = le16(b, 0x30), shstrndx = le16(b, 0x32);
  auto section = [&](u32 k, u32 field) { return le32(b, u64(shoff) + u64(k) * shentsize + field); };
  const u32 names = section(shstrndx, 0x10);
  // Per section: mapping symbols by address, true for data.
  std::map<u16, std::map<u32, bool>> marks;
  for (u32 k = 0; k < shnum; ++k) {
    if (section(k, 4) != 2) continue;
    const u32 offset = section(k, 0x10), size = section(k, 0x14), strtab = section(section(k, 0x18), 0x10);
    for (u32 s = 16; s + 16 <= size; s += 16) {
      const u64 sym = u64(offset) + s;
      const std::string name = c_string(b, strtab + le32(b, sym));
      const u16 shndx = le16(b, sym + 14);
      if (name.size() < 2 || name[0] != '$' || shndx == 0 || shndx >= shnum) continue;
      if (name[1] != 'a' && name[1] != 't' && name[1] != 'd') continue;
      // A later symbol at the same address replaces the earlier one.
      marks[shndx][le32(b, sym + 4)] = name[1] == 'd';
    }
  }
  std::vector<ElfRange> out;
  for (const auto& [shndx, by_address] : marks) {
    const u32 end = section(shndx, 0x0C) + section(shndx, 0x14);
    // With $t at 0x100, $d at 0x120 and $t at 0x130, the range is 0x120 to 0x130, end excluded.
    for (auto it = by_address.begin(); it != by_address.end(); ++it) {
      if (!it->second) continue;
      const auto next = std::next(it);
      out.push_back({it->first, next == by_address.end() ? end : next->first, c_string(b, names + section(shndx, 0))});
    }
  }
  return out;
}

}  // namespace mvale::test
