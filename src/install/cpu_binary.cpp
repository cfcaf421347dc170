/*
 * Turns a CPU's stored program into unpacked bytes, module parameters and a list of autoload
 * blocks. The ARM9 parameters are found through a footer behind the binary, the ARM7 ones by
 * trying word offsets and keeping the single one that fits. Both paths meet in the same
 * consistency check, which has to pass before the final autoload list is read, as the parameters
 * say where that list is. The parameters hold RAM addresses, which become offsets by subtracting
 * the load address.
 */
#include "install/cpu_binary.h"

#include "common/failure.h"
#include "install/blz.h"

namespace mvale {

// The two magic words are tested only when 36 bytes are left, so a block at the very end of the
// binary gets nitrocode false instead of a refused read. The ARM7 search depends on this.
ModuleParams read_module_params(ByteSpan bytes, u32 ram_address, u64 offset) {
  ModuleParams p;
  p.address = static_cast<u32>(ram_address + offset);
  p.words = 7;
  p.autoload_list_start = load_u32(bytes, offset);
  p.autoload_list_end = load_u32(bytes, offset + 4);
  p.autoload_start = load_u32(bytes, offset + 8);
  p.bss_start = load_u32(bytes, offset + 12);
  p.bss_end = load_u32(bytes, offset + 16);
  p.compressed_end = load_u32(bytes, offset + 20);
  p.sdk_version = load_u32(bytes, offset + 24);
  p.nitrocode = offset <= bytes.size() && bytes.size() - offset >= 36 &&
                load_u32(bytes, offset + 28) == kNitrocodeMagic1 && load_u32(bytes, offset + 32) == kNitrocodeMagic2;
  return p;
}

// The list does not say where a block's bytes lie: they follow each other from autoload_start.
// With a start of 0x02001000 and sizes 0x100 and 0x40, the sources are 0x02001000 and 0x02001100.
std::vector<AutoloadBlock> read_autoload_list(ByteSpan bytes, u32 ram_address, const ModuleParams& params) {
  std::vector<AutoloadBlock> blocks;
  u64 entry = params.autoload_list_start;
  u64 source = params.autoload_start;
  while (entry < params.autoload_list_end) {
    // An entry below the binary's address would wrap to a huge offset, which the
    // bounded reads then refuse.
    const u64 at = static_cast<u32>(entry - ram_address);
    AutoloadBlock block;
    block.ram_address = load_u32(bytes, at);
    block.size = load_u32(bytes, at + 4);
    block.bss_size = load_u32(bytes, at + 8);
    // In 64 bits, so that a huge size cannot wrap back inside the binary.
    if (source < ram_address || (source - ram_address) + block.size > bytes.size()) {
      fail("autoload block for 0x{:08x} ({} bytes) lies outside the binary", block.ram_address, block.size);
    }
    block.source_address = static_cast<u32>(source);
    blocks.push_back(block);
    entry += 12;
    source += block.size;
  }
  return blocks;
}

// 192 bytes are 16 entries of 12, and a length divisible by 12 lets read_autoload_list stop
// exactly at the list's end.
bool module_params_consistent(const ModuleParams& p, u32 ram_address, u64 length) {
  const u64 r = ram_address;
  const u64 end = r + length;
  return r <= p.autoload_list_start && p.autoload_list_end <= end && p.autoload_list_start < p.autoload_list_end &&
         p.autoload_list_end - p.autoload_list_start <= 192 &&
         (p.autoload_list_end - p.autoload_list_start) % 12 == 0 && r <= p.autoload_start && p.autoload_start <= end &&
         p.bss_start <= p.bss_end;
}

CpuBinary read_cpu_binary(ByteSpan rom, const RomHeader& header, Cpu cpu) {
  const CpuBinaryHeader& h = header.binary(cpu);
  CpuBinary b;
  b.cpu = cpu;
  b.ram_address = h.ram_address;
  b.entry = h.entry;
  b.size = h.size;
  const ByteSpan stored = span_range(rom, h.rom_offset, h.size);

  if (cpu == Cpu::arm9) {
    b.secure_area_decrypted =
        stored.size() >= 8 && load_u32(stored, 0) == kSecureAreaMarker && load_u32(stored, 4) == kSecureAreaMarker;
    const ByteSpan footer = span_range(rom, u64{h.rom_offset} + h.size, 12);
    if (load_u32(footer, 0) != kNitrocodeMagic1) {
      fail("the ARM9 binary has no SDK footer, so its module parameters cannot be found");
    }
    const u32 offset = load_u32(footer, 4);
    // Read before unpacking, because compressed_end decides whether and how far to unpack.
    b.params = read_module_params(stored, b.ram_address, offset);
    if (!b.params.nitrocode)
      fail("the ARM9 module parameters at +0x{:x} are not followed by the nitrocode magic", offset);
    if (b.params.compressed_end == 0) {
      b.bytes.assign(stored.begin(), stored.end());
    } else {
      const u32 end = b.params.compressed_end;
      if (!(b.ram_address < end && u64{end} - b.ram_address <= h.size)) {
        fail("the ARM9 compressed end 0x{:08x} lies outside the binary", end);
      }
      // With a load address of 0x02000000 and an end of 0x02080000, the first 0x80000 bytes are
      // packed and whatever follows is appended unchanged.
      const std::size_t packed = end - b.ram_address;
      b.bytes = blz_decompress(stored.first(packed));
      b.bytes.insert(b.bytes.end(), stored.begin() + static_cast<std::ptrdiff_t>(packed), stored.end());
      b.compressed = true;
    }
  } else {
    b.bytes.assign(stored.begin(), stored.end());
    std::vector<u64> candidates;
    for (u64 o = 0; o + 28 <= b.bytes.size(); o += 4) {
      const ModuleParams q = read_module_params(b.bytes, b.ram_address, o);
      if (q.compressed_end != 0 || !module_params_consistent(q, b.ram_address, b.bytes.size())) continue;
      std::vector<AutoloadBlock> list;
      try {
        list = read_autoload_list(b.bytes, b.ram_address, q);
      } catch (const Failure&) {
        continue;  // a block that only looks like parameters
      }
      // The last block's bytes must end exactly where the list begins, which data that only
      // resembles parameters seldom meets.
      if (list.empty() || u64{list.back().source_address} + list.back().size != q.autoload_list_start) continue;
      candidates.push_back(o);
    }
    if (candidates.size() != 1) {
      fail("found {} candidate ARM7 module parameter blocks; expected exactly one", candidates.size());
    }
    b.params = read_module_params(b.bytes, b.ram_address, candidates[0]);
    // The seventh word is not taken as an SDK version here, so six words count.
    b.params.words = 6;
    b.params.sdk_version = 0;
  }

  // For the ARM9 this is the first such check; it needs the unpacked length, which is known only
  // now.
  if (!module_params_consistent(b.params, b.ram_address, b.bytes.size())) {
    fail("the {} module parameters at 0x{:08x} are inconsistent", cpu_name(cpu), b.params.address);
  }
  b.autoloads = read_autoload_list(b.bytes, b.ram_address, b.params);
  return b;
}

}  // namespace mvale
