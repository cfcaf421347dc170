/*
 * Decides from an ELF64 shared object's bytes whether it can serve as the game module. The layout
 * is read twice: through the program headers and the dynamic table, as dlopen will use it, and
 * then through the section headers, which give the function starts, imports and exports. A
 * malformed file throws through fail, while a well-formed one that breaks a rule of the module
 * adds a sentence to ModuleFile::problems. The segments and the sorted function starts must be
 * ready before the section placement and dynamic symbol checks, which compare against them.
 */
#include "setup/module_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "common/bytes.h"
#include "common/failure.h"
#include "common/file.h"
#include "setup/module.h"

namespace mvale::setup {
namespace {

// 1 GiB, handed to read_file as its limit when a module is read from disk.
constexpr u64 kModuleSizeLimit = u64{1} << 30;

constexpr u32 kShtSymtab = 2;
constexpr u32 kShtDynamic = 6;
constexpr u32 kShtNobits = 8;
constexpr u64 kShfAlloc = 2;
constexpr u8 kSttFunc = 2;
constexpr u32 kShtDynsym = 11;
constexpr u32 kShtInitArray = 14;
constexpr u32 kShtPreinitArray = 16;
// ELF64 declares dynamic tags as signed 64-bit words, so they are s64 here and the raw u64 is cast
// before it is compared.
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

  // The length is compared with what remains after the offset, because offset + length could wrap.
  // With 0x100 bytes, offset 0x10 and length 2^64-1 the sum would wrap to 0xF and pass, while the
  // remainder 0xF0 refuses it. A zero length at the very end is accepted.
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
    // The search stays inside the table, so a last string without its NUL fails instead of running
    // on into the bytes behind it. An index may fall inside a longer string: in a table of NUL,
    // "abc", NUL, index 1 gives "abc" and index 2 gives "bc". The result points into the file's
    // bytes and must not outlive them.
    std::size_t end = table.find('\0', index);
    if (end == std::string_view::npos) fail("string 0x{:x} of a string table has no end", index);
    return table.substr(index, end - index);
  }

 private:
  ByteSpan bytes_;
};

constexpr u32 kPtLoad = 1;
constexpr u32 kPtDynamic = 2;
constexpr u32 kPtInterp = 3;
constexpr u32 kPtPhdr = 6;
constexpr u32 kPtTls = 7;
constexpr u32 kPtGnuEhFrame = 0x6474e550;
constexpr u32 kPfExecute = 1;
constexpr u32 kPfWrite = 2;

// With the tags above, these are the ones check_loader_view accepts; a tag outside its switch
// refuses the file. A linker setting that emits another tag therefore needs a constant here and a
// case there.
constexpr s64 kDtPltRelSize = 2;
constexpr s64 kDtPltGot = 3;
constexpr s64 kDtHash = 4;
constexpr s64 kDtStrtab = 5;
constexpr s64 kDtSymtab = 6;
constexpr s64 kDtRela = 7;
constexpr s64 kDtRelaSize = 8;
constexpr s64 kDtRelaEntry = 9;
constexpr s64 kDtStrSize = 10;
constexpr s64 kDtSymEntry = 11;
constexpr s64 kDtFini = 13;
constexpr s64 kDtSoname = 14;
constexpr s64 kDtPltRel = 20;
constexpr s64 kDtDebug = 21;
constexpr s64 kDtJmpRel = 23;
constexpr s64 kDtBindNow = 24;
constexpr s64 kDtFiniArray = 26;
constexpr s64 kDtInitArraySize = 27;
constexpr s64 kDtFiniArraySize = 28;
constexpr s64 kDtFlags = 30;
constexpr s64 kDtPreinitArraySize = 33;
constexpr s64 kDtGnuHash = 0x6ffffef5;
constexpr s64 kDtRelaCount = 0x6ffffff9;
constexpr s64 kDtFlags1 = 0x6ffffffb;
constexpr s64 kDtVersym = 0x6ffffff0;
constexpr s64 kDtVerdef = 0x6ffffffc;
constexpr s64 kDtVerdefCount = 0x6ffffffd;
constexpr s64 kDtVerneed = 0x6ffffffe;
constexpr s64 kDtVerneedCount = 0x6fffffff;

// The relocation types check_relocations lets through. Each makes the loader write one 8-byte
// word, which is why the target check there uses a fixed length of 8.
constexpr u32 kR64 = 1;
constexpr u32 kRGlobDat = 6;
constexpr u32 kRJumpSlot = 7;
constexpr u32 kRRelative = 8;

// The file as the dynamic loader sees it: it maps the PT_LOAD segments and then
// reads the dynamic table, the symbols, the hash tables and the relocations
// through their addresses, never through the section headers. Everything it reads
// or writes is checked to lie inside the file and inside the mapped segments, so
// that a truncated or damaged module is refused here instead of faulting in dlopen.
class LoaderView {
 public:
  // Keeps a reference to the ElfBytes, which must outlive the view, but owns its segments. They
  // must come in ascending order, as load_segments leaves them, because end() relies on it.
  LoaderView(const ElfBytes& file, std::vector<ModuleSegment> segments) : file_(file), segments_(std::move(segments)) {}

  // The file offset of [address, address + length), which must lie in the
  // file-backed part of one segment.
  u64 file_offset(u64 address, u64 length, const char* what) const {
    for (const ModuleSegment& s : segments_) {
      // Subtractions in this order cannot wrap, since each is guarded by the comparison before it.
      // For a segment at address 0x1000, offset 0x200 and file size 0x500, address 0x1100 with
      // length 0x10 gives file offset 0x300, while length 0x401 fails because only 0x400 bytes
      // remain.
      if (address >= s.address && address - s.address <= s.file_size && length <= s.file_size - (address - s.address))
        return s.offset + (address - s.address);
    }
    fail("the {} at 0x{:x}+0x{:x} lies outside the file's loaded segments", what, address, length);
  }

  // [address, address + length) inside the memory of a writable segment.
  void check_writable(u64 address, u64 length, const char* what) const {
    for (const ModuleSegment& s : segments_) {
      // Measured against memory_size rather than file_size, because a write may fall in the
      // zero-filled part that has no bytes in the file.
      if (s.writable && address >= s.address && address - s.address <= s.memory_size &&
          length <= s.memory_size - (address - s.address))
        return;
    }
    fail("the {} at 0x{:x} lies outside the writable segments", what, address);
  }

  // The address just past the last segment, which is the highest in the module because the
  // segments ascend without overlapping. Addresses are relative to the load base, so it also
  // bounds symbol values and relative addends.
  u64 end() const { return segments_.empty() ? 0 : segments_.back().address + segments_.back().memory_size; }

  const ElfBytes& file() const { return file_; }
  const std::vector<ModuleSegment>& segments() const { return segments_; }

 private:
  const ElfBytes& file_;
  std::vector<ModuleSegment> segments_;
};

struct ProgramHeader {
  u32 type, flags;
  u64 offset, address, file_size, memory_size, align;
};

// The program header table; its place and size are checked against the file.
std::vector<ProgramHeader> read_program_headers(const ElfBytes& file, u64& table, u64& table_size) {
  table = file.u64_at(0x20);
  const u16 entry = file.u16_at(0x36);
  const u16 count = file.u16_at(0x38);
  if (count == 0) fail("the file has no program headers");
  if (entry != 56) fail("program headers of {} bytes are not ELF64 program headers", entry);
  table_size = u64{count} * entry;
  file.check_range(table, table_size);
  std::vector<ProgramHeader> headers;
  headers.reserve(count);
  for (u32 i = 0; i < count; ++i) {
    const u64 at = table + u64{i} * entry;
    // Offsets 0, 4, 8, 16, 32, 40 and 48 follow the ELF64 layout, where the flags come right after
    // the type. The physical address at 24 is skipped, as nothing here uses it.
    headers.push_back({file.u32_at(at), file.u32_at(at + 4), file.u64_at(at + 8), file.u64_at(at + 16),
                       file.u64_at(at + 32), file.u64_at(at + 40), file.u64_at(at + 48)});
  }
  return headers;
}

// The PT_LOAD segments, in order, each inside the file and after the one before it.
std::vector<ModuleSegment> load_segments(const ElfBytes& file, const std::vector<ProgramHeader>& headers) {
  std::vector<ModuleSegment> segments;
  for (u32 i = 0; i < headers.size(); ++i) {
    const ProgramHeader& h = headers[i];
    if (h.type == kPtInterp) fail("the file names a program interpreter");
    if (h.type == kPtTls) fail("the file has thread-local storage");
    if (h.type != kPtLoad) continue;
    file.check_range(h.offset, h.file_size);
    if (h.file_size > h.memory_size) fail("segment {} holds more file bytes than memory", i);
    // The first half catches a sum that wraps past 2^64, which would otherwise look small. The
    // second caps addresses at 1 TiB, so later sums of an address and a size within a segment
    // cannot overflow.
    if (h.address + h.memory_size < h.address || h.address + h.memory_size > (u64{1} << 40))
      fail("segment {} at 0x{:x}+0x{:x} is out of range", i, h.address, h.memory_size);
    // The loader maps whole pages, so the file offset and the address must leave the same
    // remainder. With an alignment of 0x1000, offset 0x2e10 and address 0x3e10 both leave 0xe10
    // and pass. Alignments 0 and 1 ask for nothing, and testing them first also avoids a division
    // by zero.
    if (h.align > 1 && ((h.align & (h.align - 1)) != 0 || h.offset % h.align != h.address % h.align))
      fail("segment {} is misaligned", i);
    // Enforces the ascending order as well as the absence of overlap: a segment listed out of
    // order starts below the end of the previous one and fails. Touching segments are allowed.
    if (!segments.empty() && h.address < segments.back().address + segments.back().memory_size)
      fail("segment {} overlaps the one before it", i);
    segments.push_back({.address = h.address,
                        .memory_size = h.memory_size,
                        .offset = h.offset,
                        .file_size = h.file_size,
                        .executable = (h.flags & kPfExecute) != 0,
                        .writable = (h.flags & kPfWrite) != 0});
  }
  if (segments.empty()) fail("the file has no loadable segment");
  return segments;
}

// Whether [address, address + size) lies in the memory of one segment (in its
// file-backed part, at the matching file offset, when `file_backed`).
bool placed_in_segments(const std::vector<ModuleSegment>& segments, u64 address, u64 size, bool file_backed,
                        u64 offset) {
  for (const ModuleSegment& s : segments) {
    // A section without file bytes may reach past the file-backed part. In a segment at 0x3000
    // with file size 0x100 and memory size 0x900, a range at 0x3100 of 0x800 bytes fits the memory
    // limit but not the file limit.
    const u64 limit = file_backed ? s.file_size : s.memory_size;
    if (address >= s.address && address - s.address <= limit && size <= limit - (address - s.address) &&
        (!file_backed || offset == s.offset + (address - s.address)))
      return true;
  }
  return false;
}

// Fills dynamic_offset and dynamic_size from the single PT_DYNAMIC header. They are usable without
// another range check, since that header was matched to the file-backed part of a segment already
// checked against the file.
std::vector<ModuleSegment> read_segments(const ElfBytes& file, u64& dynamic_offset, u64& dynamic_size) {
  u64 table = 0, table_size = 0;
  const std::vector<ProgramHeader> headers = read_program_headers(file, table, table_size);
  std::vector<ModuleSegment> segments = load_segments(file, headers);
  // The loader and the unwinder find the program headers, the dynamic table, the
  // unwind index and the read-only-after-relocation range through their addresses:
  // each must lie in the memory of one loaded segment, and the file-backed ones at
  // the matching file offset.
  u32 dynamics = 0;
  for (u32 i = 0; i < headers.size(); ++i) {
    const ProgramHeader& h = headers[i];
    // Loadable segments were checked in load_segments, and a header with no memory describes no
    // range. An empty PT_DYNAMIC is skipped here too, so it does not count as the dynamic table
    // required below.
    if (h.type == kPtLoad || h.memory_size == 0) continue;
    const bool file_backed = h.type == kPtDynamic || h.type == kPtPhdr || h.type == kPtGnuEhFrame;
    if ((file_backed && h.file_size != h.memory_size) ||
        !placed_in_segments(segments, h.address, h.memory_size, file_backed, h.offset))
      fail("program header {} lies outside the loaded segments", i);
    // The header must start at the table the ELF header names and cover it whole, so that both
    // routes to the program headers give the same entries.
    if (h.type == kPtPhdr && (h.offset != table || h.file_size < table_size))
      fail("program header {} does not describe the program headers", i);
    if (h.type == kPtDynamic) {
      ++dynamics;
      dynamic_offset = h.offset;
      dynamic_size = h.file_size;
    }
  }
  if (dynamics != 1) fail("the file has {} dynamic tables", dynamics);
  return segments;
}

void check_relocations(const LoaderView& view, u64 address, u64 size, u64 symbols, const char* what) {
  // A missing table reads as address 0 and size 0 in check_loader_view, so it must return before
  // the address lookup, which could fail on 0.
  if (size == 0) return;
  if (size % 24 != 0) fail("the {} of 0x{:x} bytes are not whole relocations", what, size);
  const ElfBytes& file = view.file();
  const u64 at = view.file_offset(address, size, what);
  for (u64 r = at; r < at + size; r += 24) {
    const u64 target = file.u64_at(r);
    const u64 info = file.u64_at(r + 8);
    const u64 addend = file.u64_at(r + 16);
    // The low half of the info word is the type and the high half the symbol index:
    // 0x0000000500000006 is type 6, kRGlobDat, against symbol 5.
    const u32 type = static_cast<u32>(info);
    const u64 symbol = info >> 32;
    if (type != kRRelative && type != kRGlobDat && type != kRJumpSlot && type != kR64)
      fail("the {} hold a relocation of type {} at 0x{:x}", what, type, target);
    // Symbol 0 is the null symbol. A relative relocation needs no symbol and may leave it at 0,
    // while the other types take their value from one and must name a real entry.
    if (symbol >= symbols || (type != kRRelative && symbol == 0))
      fail("a relocation at 0x{:x} names symbol {} of {}", target, symbol, symbols);
    // For this type the loader stores the load base plus the addend, so the addend is an address
    // within the module. One equal to end() is accepted, since a pointer may stand just past the
    // last byte.
    if (type == kRRelative && addend > view.end())
      fail("a relocation at 0x{:x} points outside the module (0x{:x})", target, addend);
    view.check_writable(target, 8, "relocation target");
  }
}

// The number of dynamic symbols, from the SysV hash table (the loader's count),
// with every bucket and chain bounded by it.
u64 check_sysv_hash(const LoaderView& view, u64 address) {
  const ElfBytes& file = view.file();
  const u64 at = view.file_offset(address, 8, "symbol hash table");
  const u64 buckets = file.u32_at(at);
  const u64 chains = file.u32_at(at + 4);
  if (buckets == 0) fail("the symbol hash table has no buckets");
  // The 8-byte header had to be read before the full length was known. This second lookup is made
  // for its failure alone; its result would be the offset already in `at`.
  view.file_offset(address, 8 + 4 * (buckets + chains), "symbol hash table");
  // Buckets and chains are consecutive 4-byte words that hold symbol indexes, so one loop covers
  // both. With 3 buckets and 5 chains it reads 8 words from at + 8, each of which must be below 5.
  // A table with no chains fails on its first bucket, so the returned count is at least 1.
  for (u64 i = 0; i < buckets + chains; ++i) {
    if (file.u32_at(at + 8 + 4 * i) >= chains) fail("the symbol hash table points past its {} symbols", chains);
  }
  return chains;
}

// This table carries no symbol count of its own, so the count from check_sysv_hash bounds it and
// that check must run first.
void check_gnu_hash(const LoaderView& view, u64 address, u64 symbols) {
  const ElfBytes& file = view.file();
  const u64 at = view.file_offset(address, 16, "GNU hash table");
  const u64 buckets = file.u32_at(at);
  const u64 first = file.u32_at(at + 4);
  const u64 bloom = file.u32_at(at + 8);
  const u32 shift = file.u32_at(at + 12);
  if (buckets == 0 || bloom == 0 || shift >= 64 || first > symbols) fail("the GNU hash table's header is invalid");
  const u64 bucket_at = at + 16 + 8 * bloom;
  // The parts are a 16-byte header, 8-byte bloom words, 4-byte buckets and one 4-byte chain word
  // for each symbol from `first` on. With 1 bloom word, 3 buckets, 5 symbols and first 4, that is
  // 16 + 8 + 12 + 4 = 40 bytes.
  view.file_offset(address, 16 + 8 * bloom + 4 * buckets + 4 * (symbols - first), "GNU hash table");
  for (u64 b = 0; b < buckets; ++b) {
    const u64 start = file.u32_at(bucket_at + 4 * b);
    // 0 marks an empty bucket; other values are the index of the first symbol in the chain.
    if (start == 0) continue;
    if (start < first || start >= symbols) fail("a GNU hash bucket points to symbol {} of {}", start, symbols);
  }
  // Every chain ends (bit 0 set) at the last symbol at the latest.
  if (symbols > first && (file.u32_at(bucket_at + 4 * buckets + 4 * (symbols - 1 - first)) & 1) == 0)
    fail("the GNU hash table's last chain does not end");
}

// Collects the dynamic table into a map first, because its entries depend on each other and come
// in no fixed order. The checks then follow those dependencies: the string table, the symbol count
// from the hash table, and last the symbols and relocations that the count bounds. Finalisers and
// symbol versions are handed back instead of failing, since they break the module's rules without
// being damage.
std::vector<ModuleSegment> check_loader_view(const ElfBytes& file, std::set<std::string>& finalisers, bool& versioned) {
  u64 dynamic_offset = 0, dynamic_size = 0;
  LoaderView view(file, read_segments(file, dynamic_offset, dynamic_size));
  std::map<s64, u64> tags;
  bool ended = false;
  for (u64 at = dynamic_offset; at + 16 <= dynamic_offset + dynamic_size; at += 16) {
    const s64 tag = static_cast<s64>(file.u64_at(at));
    if (tag == kDtNull) {
      ended = true;
      break;
    }
    switch (tag) {
      case kDtNeeded:
      case kDtInit:
      case kDtInitArray:
      case kDtInitArraySize:
      case kDtPreinitArray:
      case kDtPreinitArraySize:
      case kDtFiniArraySize:
      case kDtDebug:
      case kDtBindNow:
      case kDtFlags:
      case kDtFlags1:
      case kDtRelaCount:
      case kDtSoname: break;  // the rules' own checks read these, or the loader only notes them
      case kDtVersym:
      case kDtVerdef:
      case kDtVerdefCount:
      case kDtVerneed:
      case kDtVerneedCount:
        versioned = true;  // only libraries bring symbol versions, and the module needs none
        break;
      case kDtFini: finalisers.insert(".fini"); break;
      case kDtFiniArray: finalisers.insert(".fini_array"); break;
      case kDtPltRelSize:
      case kDtPltGot:
      case kDtHash:
      case kDtStrtab:
      case kDtSymtab:
      case kDtRela:
      case kDtRelaSize:
      case kDtRelaEntry:
      case kDtStrSize:
      case kDtSymEntry:
      case kDtPltRel:
      case kDtJmpRel:
      case kDtGnuHash: break;
      default: fail("the dynamic table holds the unexpected tag 0x{:x}", static_cast<u64>(tag));
    }
    // emplace keeps the first value and reports a repeat. A repeated tag would leave open which
    // value the loader takes, so it fails; kDtNeeded may repeat, once for each library.
    if (!tags.emplace(tag, file.u64_at(at + 8)).second && tag != kDtNeeded)
      fail("the dynamic table holds tag 0x{:x} twice", static_cast<u64>(tag));
  }
  if (!ended) fail("the dynamic table has no end");
  // A missing tag reads as 0, so tags whose presence matters are tested with tags.count.
  auto value = [&](s64 tag) -> u64 {
    auto found = tags.find(tag);
    return found == tags.end() ? 0 : found->second;
  };
  if (!tags.count(kDtStrtab) || !tags.count(kDtSymtab) || !tags.count(kDtHash))
    fail("the dynamic table lacks its string, symbol or hash table");
  if (value(kDtSymEntry) != 24) fail("dynamic symbols of {} bytes each are not ELF64 symbols", value(kDtSymEntry));
  if (tags.count(kDtRela) && value(kDtRelaEntry) != 24)
    fail("relocations of {} bytes are not ELF64 relocations", value(kDtRelaEntry));
  if (tags.count(kDtJmpRel) && value(kDtPltRel) != static_cast<u64>(kDtRela)) fail("the PLT relocations are not RELA");

  const u64 strings = view.file_offset(value(kDtStrtab), value(kDtStrSize), "dynamic string table");
  const u64 string_size = value(kDtStrSize);
  if (string_size == 0) fail("the dynamic string table is empty");
  // Called for its bounds check; the name itself is not used.
  if (tags.count(kDtSoname)) file.string(strings, string_size, value(kDtSoname));
  const u64 symbols = check_sysv_hash(view, value(kDtHash));
  if (tags.count(kDtGnuHash)) check_gnu_hash(view, value(kDtGnuHash), symbols);
  const u64 symbol_table = view.file_offset(value(kDtSymtab), 24 * symbols, "dynamic symbol table");
  for (u64 i = 1; i < symbols; ++i) {
    const u64 at = symbol_table + 24 * i;
    file.string(strings, string_size, file.u32_at(at));
    const u16 section_index = file.u16_at(at + 6);
    const u64 address = file.u64_at(at + 8);
    // Section index 0 marks an import, which has no address in this module yet.
    if (section_index != 0 && address > view.end()) fail("dynamic symbol {} lies outside the module", i);
  }
  check_relocations(view, value(kDtRela), value(kDtRelaSize), symbols, "relocations");
  check_relocations(view, value(kDtJmpRel), value(kDtPltRelSize), symbols, "PLT relocations");
  // 24 bytes are the three 8-byte words that the x86-64 ABI reserves at the start of this table,
  // where the loader stores its own data for lazy binding.
  if (tags.count(kDtPltGot)) view.check_writable(value(kDtPltGot), 24, "global offset table");
  return view.segments();
}

// The fields of a section header that the checks use. Reading one does not check its offset and
// size against the file; each reader does that before it follows them.
struct Section {
  u32 type = 0;
  u64 flags = 0;
  u64 address = 0;
  u64 offset = 0;
  u64 size = 0;
  u32 link = 0;
  u64 entry_size = 0;
};

void check_identity(const ElfBytes& file) {
  static constexpr u8 kMagic[] = {0x7F, 'E', 'L', 'F'};
  for (u32 i = 0; i < 4; ++i) {
    if (file.u8_at(i) != kMagic[i]) fail("not an ELF file");
  }
  // Bytes 4 and 5 give the class (2 is 64-bit) and the byte order (1 is little-endian), the word
  // at 16 the file type (3 is a shared object) and the word at 18 the machine (62 is x86-64). The
  // fixed header offsets used afterwards hold for this class alone, so this check comes first.
  if (file.u8_at(4) != 2 || file.u8_at(5) != 1 || file.u16_at(16) != 3 || file.u16_at(18) != 62)
    fail("not a 64-bit little-endian x86-64 shared object");
}

std::vector<Section> read_sections(const ElfBytes& file) {
  const u64 section_table = file.u64_at(0x28);
  const u16 section_entry = file.u16_at(0x3A);
  const u16 section_count = file.u16_at(0x3C);
  if (section_count == 0) fail("the file has no section headers");
  // Larger entries are accepted: the file's own entry size is the stride, and the fields read lie
  // in the first 64 bytes.
  if (section_entry < 64) fail("section headers of {} bytes are too small", section_entry);
  file.check_range(section_table, u64{section_count} * section_entry);
  std::vector<Section> sections(section_count);
  for (u32 i = 0; i < section_count; ++i) {
    const u64 at = section_table + u64{i} * section_entry;
    Section& s = sections[i];
    s.type = file.u32_at(at + 4);
    s.flags = file.u64_at(at + 8);
    s.address = file.u64_at(at + 16);
    s.offset = file.u64_at(at + 24);
    s.size = file.u64_at(at + 32);
    s.link = file.u32_at(at + 40);
    s.entry_size = file.u64_at(at + 56);
  }
  return sections;
}

// The string table section `s` links to.
const Section& linked_strings(const std::vector<Section>& sections, const Section& s) {
  if (s.link >= sections.size()) fail("a section links to section {} of {}", s.link, sections.size());
  return sections[s.link];
}

// The libraries a dynamic section names, and the initialisers it runs.
void read_dynamic_section(const ElfBytes& file, const std::vector<Section>& sections, const Section& s,
                          std::vector<std::string>& problems, std::set<std::string>& initialisers) {
  const Section& strings = linked_strings(sections, s);
  // Must precede the loop, whose bound s.offset + s.size could otherwise wrap.
  file.check_range(s.offset, s.size);
  for (u64 at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
    const s64 tag = static_cast<s64>(file.u64_at(at));
    const u64 value = file.u64_at(at + 8);
    if (tag == kDtNull) break;
    if (tag == kDtNeeded)
      problems.push_back(std::format("needs the shared library {}", file.string(strings.offset, strings.size, value)));
    // The same initialiser can also be found by section type in inspect_module. Both go into one
    // set, so it is reported once.
    if (tag == kDtInitArray) initialisers.insert(".init_array");
    if (tag == kDtPreinitArray) initialisers.insert(".preinit_array");
    if (tag == kDtInit) initialisers.insert(".init");
  }
}

// The module's own symbols: the starts of its functions, which the tables and the
// entry must point to.
void read_function_starts(const ElfBytes& file, const Section& s, std::vector<u64>& starts) {
  if (s.entry_size != 24) fail("symbols of {} bytes each are not ELF64 symbols", s.entry_size);
  file.check_range(s.offset, s.size);
  for (u64 at = s.offset + 24; at + 24 <= s.offset + s.size; at += 24) {
    // The low four bits of the info byte are the symbol type, and section index 0 means the
    // function is defined elsewhere. Starts are appended unsorted; inspect_module sorts them
    // before they are searched.
    if ((file.u8_at(at + 4) & 0xF) == kSttFunc && file.u16_at(at + 6) != 0) starts.push_back(file.u64_at(at + 8));
  }
}

// The section headers and the program headers are two records of one layout: a
// section outside its segment, or at another file offset, means one of them is damaged.
void check_sections_placed(const std::vector<Section>& sections, const std::vector<ModuleSegment>& segments) {
  for (u32 i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    // Sections without the alloc flag, such as debug data, are not mapped and have no place in a
    // segment.
    if ((s.flags & kShfAlloc) == 0 || s.size == 0) continue;
    if (!placed_in_segments(segments, s.address, s.size, s.type != kShtNobits, s.offset))
      fail("section {} lies outside the loaded segments", i);
  }
}

// The dynamic symbols of one section: imports only of the program's exports, and no
// export but the entry, which must start a function. True when the entry is exported.
bool check_dynamic_symbols(const ElfBytes& file, const std::vector<Section>& sections, const Section& s,
                           const std::vector<std::string>& sorted_exports, ModuleFile& result) {
  if (s.entry_size != 24) fail("dynamic symbols of {} bytes each are not ELF64 symbols", s.entry_size);
  const Section& strings = linked_strings(sections, s);
  file.check_range(s.offset, s.size);
  bool exports_entry = false;
  for (u64 at = s.offset + 24; at + 24 <= s.offset + s.size; at += 24) {  // entry 0 is the null symbol
    const std::string name(file.string(strings.offset, strings.size, file.u32_at(at)));
    // The info byte holds the binding in its high four bits: 0x12 is binding 1, global, and type
    // 2, a function.
    const u8 binding = file.u8_at(at + 4) >> 4;
    const u8 visibility = file.u8_at(at + 5) & 3;
    const u16 section_index = file.u16_at(at + 6);
    if (binding == 0 || name.empty()) continue;  // local symbols are the module's own
    if (section_index == 0) {
      if (!std::binary_search(sorted_exports.begin(), sorted_exports.end(), name))
        result.problems.push_back(std::format("imports {}, which the game program does not export", name));
      continue;
    }
    // 0 is default and 3 protected visibility, the two that other modules can see. Hidden and
    // internal symbols are not exports, so they are passed over.
    if (visibility != 0 && visibility != 3) continue;
    if (name != kModuleEntryName) {
      result.problems.push_back(std::format("exports {} besides {}", name, kModuleEntryName));
      continue;
    }
    exports_entry = true;
    const u64 value = file.u64_at(at + 8);
    const std::vector<u64>& starts = result.function_starts;
    // binary_search needs the starts in ascending order. The list is empty when the file has no
    // symbol table section, and then there is nothing to compare with.
    if (!starts.empty() && !std::binary_search(starts.begin(), starts.end(), value))
      fail("the entry {} at 0x{:x} is not the start of a function", kModuleEntryName, value);
  }
  return exports_entry;
}

}  // namespace

ModuleFile inspect_module(ByteSpan elf, const std::vector<std::string>& exports) {
  const ElfBytes file(elf);
  ModuleFile result;
  check_identity(file);
  const std::vector<Section> sections = read_sections(file);

  std::vector<std::string>& problems = result.problems;
  std::set<std::string> initialisers;
  std::set<std::string> finalisers;
  bool versioned = false;
  result.segments = check_loader_view(file, finalisers, versioned);
  if (versioned) problems.push_back("uses symbol versions");
  // Sorted in a copy for the binary search, so callers may pass the exports in any order.
  std::vector<std::string> sorted_exports = exports;
  std::sort(sorted_exports.begin(), sorted_exports.end());

  for (const Section& s : sections) {
    if (s.type == kShtInitArray && s.size) initialisers.insert(".init_array");
    if (s.type == kShtPreinitArray && s.size) initialisers.insert(".preinit_array");
    if (s.type == kShtDynamic) read_dynamic_section(file, sections, s, problems, initialisers);
    if (s.type == kShtSymtab) read_function_starts(file, s, result.function_starts);
  }
  std::sort(result.function_starts.begin(), result.function_starts.end());
  check_sections_placed(sections, result.segments);
  bool exports_entry = false;
  // A second pass, because the dynamic symbols may come before the symbol table in the section
  // order, and the entry can be compared once all function starts are collected and sorted.
  for (const Section& s : sections) {
    if (s.type == kShtDynsym && check_dynamic_symbols(file, sections, s, sorted_exports, result)) exports_entry = true;
  }
  for (const std::string& kind : initialisers)
    problems.push_back(std::format("runs code when it is loaded ({})", kind));
  for (const std::string& kind : finalisers)
    problems.push_back(std::format("runs code when it is unloaded ({})", kind));
  if (!exports_entry) problems.push_back(std::format("does not export {}", kModuleEntryName));
  return result;
}

// An empty list means no rule was broken; a damaged file throws instead of returning.
std::vector<std::string> module_problems(ByteSpan elf, const std::vector<std::string>& exports) {
  return inspect_module(elf, exports).problems;
}

std::vector<std::string> check_module_file(const std::filesystem::path& path, const std::vector<std::string>& exports) {
  // Outside the try block, so a failure to read the file keeps its own message and is not reported
  // as damage.
  Bytes bytes = read_file(path, kModuleSizeLimit);
  try {
    return module_problems(bytes, exports);
  } catch (const Failure& failure) {
    // The inner messages give offsets and indexes but not the file, so the path is added here.
    fail("{} is damaged: {}", display_path(path), failure.what());
  }
}

}  // namespace mvale::setup
