#include "setup/module_check.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "common/bytes.h"
#include "common/failure.h"
#include "common/file.h"
#include "setup/module.h"

namespace mvale::setup {
namespace {

constexpr u64 kModuleSizeLimit = u64{1} << 30;

constexpr u32 kShtDynamic = 6;
constexpr u32 kShtDynsym = 11;
constexpr u32 kShtInitArray = 14;
constexpr u32 kShtPreinitArray = 16;
constexpr s64 kDtNull = 0;
constexpr s64 kDtNeeded = 1;
constexpr s64 kDtInit = 12;
constexpr s64 kDtInitArray = 25;
constexpr s64 kDtPreinitArray = 32;

// Bounded little-endian reads of an outside file: every offset is checked.
class ElfBytes {
 public:
  explicit ElfBytes(ByteSpan bytes) : bytes_(bytes) {}

  u64 size() const { return bytes_.size(); }

  u8 u8_at(u64 offset) const { return load_u8(bytes_, offset); }
  u16 u16_at(u64 offset) const { return load_u16(bytes_, offset); }
  u32 u32_at(u64 offset) const { return load_u32(bytes_, offset); }
  u64 u64_at(u64 offset) const { return load_u64(bytes_, offset); }

  void check_range(u64 offset, u64 length) const {
    if (offset > bytes_.size() || length > bytes_.size() - offset)
      fail("range 0x{:x}+0x{:x} is outside a {}-byte buffer", offset, length, bytes_.size());
  }

  // The NUL-terminated string at `index` of a string table [offset, offset + length).
  std::string_view string(u64 offset, u64 length, u64 index) const {
    check_range(offset, length);
    if (index >= length) fail("string 0x{:x} is outside a {}-byte string table", index, length);
    auto begin = reinterpret_cast<const char*>(bytes_.data() + offset);
    std::string_view table(begin, length);
    std::size_t end = table.find('\0', index);
    if (end == std::string_view::npos) fail("string 0x{:x} of a string table has no end", index);
    return table.substr(index, end - index);
  }

 private:
  ByteSpan bytes_;
};

struct Section {
  u32 type = 0;
  u64 offset = 0;
  u64 size = 0;
  u32 link = 0;
  u64 entry_size = 0;
};

}  // namespace

std::vector<std::string> module_problems(ByteSpan elf, const std::vector<std::string>& exports) {
  ElfBytes file(elf);
  static constexpr u8 kMagic[] = {0x7F, 'E', 'L', 'F'};
  for (u32 i = 0; i < 4; ++i) {
    if (file.u8_at(i) != kMagic[i]) fail("not an ELF file");
  }
  if (file.u8_at(4) != 2 || file.u8_at(5) != 1 || file.u16_at(16) != 3 || file.u16_at(18) != 62)
    fail("not a 64-bit little-endian x86-64 shared object");

  u64 section_table = file.u64_at(0x28);
  u16 section_entry = file.u16_at(0x3A);
  u16 section_count = file.u16_at(0x3C);
  if (section_count == 0) fail("the file has no section headers");
  if (section_entry < 64) fail("section headers of {} bytes are too small", section_entry);
  file.check_range(section_table, u64{section_count} * section_entry);
  std::vector<Section> sections(section_count);
  for (u32 i = 0; i < section_count; ++i) {
    u64 at = section_table + u64{i} * section_entry;
    Section& s = sections[i];
    s.type = file.u32_at(at + 4);
    s.offset = file.u64_at(at + 24);
    s.size = file.u64_at(at + 32);
    s.link = file.u32_at(at + 40);
    s.entry_size = file.u64_at(at + 56);
  }
  auto linked_strings = [&](const Section& s) -> const Section& {
    if (s.link >= sections.size()) fail("a section links to section {} of {}", s.link, sections.size());
    return sections[s.link];
  };

  std::vector<std::string> problems;
  std::set<std::string> initialisers;
  bool exports_entry = false;
  std::vector<std::string> sorted_exports = exports;
  std::sort(sorted_exports.begin(), sorted_exports.end());

  for (const Section& s : sections) {
    if (s.type == kShtInitArray && s.size) initialisers.insert(".init_array");
    if (s.type == kShtPreinitArray && s.size) initialisers.insert(".preinit_array");
    if (s.type == kShtDynamic) {
      const Section& strings = linked_strings(s);
      file.check_range(s.offset, s.size);
      for (u64 at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
        s64 tag = static_cast<s64>(file.u64_at(at));
        u64 value = file.u64_at(at + 8);
        if (tag == kDtNull) break;
        if (tag == kDtNeeded)
          problems.push_back(std::format("needs the shared library {}", file.string(strings.offset, strings.size, value)));
        if (tag == kDtInitArray) initialisers.insert(".init_array");
        if (tag == kDtPreinitArray) initialisers.insert(".preinit_array");
        if (tag == kDtInit) initialisers.insert(".init");
      }
    }
    if (s.type == kShtDynsym) {
      if (s.entry_size != 24) fail("dynamic symbols of {} bytes each are not ELF64 symbols", s.entry_size);
      const Section& strings = linked_strings(s);
      file.check_range(s.offset, s.size);
      for (u64 at = s.offset + 24; at + 24 <= s.offset + s.size; at += 24) {  // entry 0 is the null symbol
        std::string name(file.string(strings.offset, strings.size, file.u32_at(at)));
        u8 binding = file.u8_at(at + 4) >> 4;
        u8 visibility = file.u8_at(at + 5) & 3;
        u16 section_index = file.u16_at(at + 6);
        if (binding == 0 || name.empty()) continue;  // local symbols are the module's own
        if (section_index == 0) {
          if (!std::binary_search(sorted_exports.begin(), sorted_exports.end(), name))
            problems.push_back(std::format("imports {}, which the game program does not export", name));
        } else if (visibility == 0 || visibility == 3) {
          if (name == kModuleEntryName) exports_entry = true;
          else problems.push_back(std::format("exports {} besides {}", name, kModuleEntryName));
        }
      }
    }
  }
  for (const std::string& kind : initialisers) problems.push_back(std::format("runs code when it is loaded ({})", kind));
  if (!exports_entry) problems.push_back(std::format("does not export {}", kModuleEntryName));
  return problems;
}

std::vector<std::string> check_module_file(const std::filesystem::path& path, const std::vector<std::string>& exports) {
  Bytes bytes = read_file(path, kModuleSizeLimit);
  try {
    return module_problems(bytes, exports);
  } catch (const Failure& failure) {
    fail("{} is damaged: {}", display_path(path), failure.what());
  }
}

}  // namespace mvale::setup
