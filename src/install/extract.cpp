/*
 * Unpacks a verified ROM into a work folder and swaps the result into place. Control runs from
 * extract_rom to unpack, which writes images, tables, files and the target description, and then
 * to put_in_place, which moves them. The list of image rows ties the steps together: each image
 * written adds a row, and the tables are made from the rows afterwards. Readers rely on the mark
 * file, so it is removed before the first old folder moves and written after the new ones are
 * flushed. Errors travel as exceptions through extract_rom, which clears the work folder and
 * passes them on.
 */
#include "install/extract.h"

#include <cerrno>
#include <cstdio>
#include <format>
#include <set>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file.h"
#include "common/progress.h"
#include "cpu/report_names.h"
#include "host/error_text.h"
#include "host/file.h"
#include "install/blz.h"
#include "install/cpu_binary.h"
#include "install/image_tables.h"
#include "install/nitrofs_files.h"
#include "install/rom_contents.h"
#include "install/rom_verify.h"
#include "install/supported_release.h"
#include "install/supported_target.h"

namespace mvale {
namespace {

struct AutoloadImage {
  std::string name;
  ImageKind kind = ImageKind::code;
};

// Named after the region the block is copied to. Two blocks in one region would share a name, as
// would one in shared WRAM and one in ARM7 WRAM; check_binary_images refuses both cases. A block
// at 0x06000000, if none of these regions claims it, becomes autoload_06000000.
AutoloadImage autoload_image(Cpu cpu, u32 address) {
  const std::string_view region = region_name(cpu, address);
  if (region == "ITCM") return {"itcm", ImageKind::code};
  if (region == "DTCM") return {"dtcm", ImageKind::data};
  if (region == "main RAM") return {"main", ImageKind::code};
  if (region == "shared WRAM" || region == "ARM7 WRAM") return {"wram", ImageKind::code};
  return {std::format("autoload_{:08x}", address), ImageKind::code};
}

// Relative to the rom folder, such as arm9/itcm.bin. read_images builds the same path from the CPU
// and name and refuses a row whose file differs.
std::string file_of(Cpu cpu, const std::string& name) { return std::format("{}/{}.bin", cpu_name(cpu), name); }

// The images of one CPU's binary must each be non-empty and uniquely named, or a
// later image would overwrite an earlier one (and the image table would refuse them).
void check_binary_images(const CpuBinary& b) {
  const std::string cpu(cpu_name(b.cpu));
  // The static image runs from the load address up to the first autoload block, so equal addresses
  // leave it no bytes.
  if (b.params.autoload_start == b.ram_address) fail("the {} static image would be empty", cpu);
  std::set<std::string> names = {"static"};
  for (const AutoloadBlock& k : b.autoloads) {
    const AutoloadImage image = autoload_image(b.cpu, k.ram_address);
    if (k.size == 0) fail("the {} autoload block for 0x{:08x} ({}) is empty", cpu, k.ram_address, image.name);
    if (!names.insert(image.name).second) {
      fail("the {} autoload block for 0x{:08x} is a second {} image", cpu, k.ram_address, image.name);
    }
  }
}

// The subtractions below cannot go under zero: read_cpu_binary has checked that autoload_start and
// each block's source lie within the binary, and that the bss does not end before it starts.
void write_binary_images(const std::filesystem::path& rom_folder, const CpuBinary& b, std::vector<ImageRow>& rows) {
  const ByteSpan bytes(b.bytes);
  ImageRow row;
  row.cpu = b.cpu;
  row.name = "static";
  row.kind = ImageKind::code;
  row.file = file_of(b.cpu, row.name);
  row.base = b.ram_address;
  row.bss = b.params.bss_end - b.params.bss_start;
  write_image_file(rom_folder, rows, row, bytes.first(b.params.autoload_start - b.ram_address));
  for (const AutoloadBlock& k : b.autoloads) {
    const AutoloadImage image = autoload_image(b.cpu, k.ram_address);
    ImageRow block;
    block.cpu = b.cpu;
    block.name = image.name;
    block.kind = image.kind;
    block.file = file_of(b.cpu, image.name);
    // The base is where the block is copied to, not where its bytes lie. A block with source
    // 0x02001000 in a binary loaded at 0x02000000 is cut out at offset 0x1000, whatever its base.
    block.base = k.ram_address;
    block.bss = k.bss_size;
    write_image_file(rom_folder, rows, block, bytes.subspan(k.source_address - b.ram_address, k.size));
  }
  // The whole binary is kept too, but without a row in the image table.
  write_file(rom_folder / std::string(cpu_name(b.cpu)) / "binary_unpacked.bin", bytes);
}

// A path that does not exist is no error, so a first run passes.
void remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) fail("cannot remove {} ({})", display_path(path), error.message());
}

void move(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!host::rename_path(from, to))
    fail("cannot move {} to {} ({})", display_path(from), display_path(to), host::errno_text(errno));
}

// Declared ahead because extract_rom calls it; the definition is in the unnamed namespace further
// down, which is the same namespace as this one.
void unpack(const InstallPaths& paths, const std::filesystem::path& work, const SupportedRom& rom, JsonWriter& summary,
            const SupportedRelease& release);

// The commit: the new files are flushed to the disk; then the old mark goes, so
// that from here until the new mark no reader takes the folder; the old folders
// are moved out of the way, the new ones in, and the mark is written last.
void put_in_place(const InstallPaths& paths, const std::filesystem::path& work, const SupportedRom& rom) {
  const std::filesystem::path rom_folder = paths.local_data_folder / "rom";
  // The new files reach the disk before anything of the old extraction goes.
  if (!host::sync_file_system(work)) fail("cannot flush {} ({})", display_path(work), host::errno_text(errno));
  std::error_code error;
  std::filesystem::remove(rom_folder / kExtractionMark, error);
  if (error) fail("cannot remove {} ({})", display_path(rom_folder / kExtractionMark), error.message());
  // The mark's removal must be on the disk before folders move, or a power loss could leave the
  // old mark beside half-moved folders. A first extraction has no folder to flush.
  if (std::filesystem::is_directory(rom_folder) && !host::sync_folder(rom_folder))
    fail("cannot flush {} ({})", display_path(rom_folder), host::errno_text(errno));
  // Old folders are parked inside the work folder, so that the last remove_tree deletes them with
  // it.
  const std::filesystem::path old = work / "old";
  std::filesystem::create_directories(old);
  for (const char* name : {"rom", "files"}) {
    const std::filesystem::path target = paths.local_data_folder / name;
    if (host::link_status(target).exists) move(target, old / name);
    move(work / name, target);
  }
  std::filesystem::create_directories(paths.knowledge_folder);
  for (const char* name : {"supported_target.json", "nitrofs_index.tsv"})
    move(work / "knowledge" / name, paths.knowledge_folder / name);
  // The moves must be on the disk before the mark that vouches for them.
  if (!host::sync_folder(paths.local_data_folder) || !host::sync_folder(paths.knowledge_folder))
    fail("cannot flush {} ({})", display_path(paths.local_data_folder), host::errno_text(errno));
  replace_text_file(rom_folder / kExtractionMark, rom.sha256 + "\n");
  remove_tree(work);
}

}  // namespace

int extract_rom(const InstallPaths& paths, JsonWriter& summary) {
  return extract_rom(paths, summary, kSupportedRelease);
}

int extract_rom(const InstallPaths& paths, JsonWriter& summary, const SupportedRelease& release) {
  // Verification comes first, so a ROM that is refused costs nothing of an earlier extraction.
  const SupportedRom rom = find_supported_rom(paths, release);
  progress_line(std::format("verified {} ({} dump); unpacking", display_path(rom.path.filename()), rom.kind));
  // Everything is written into a work folder beside the targets and moved into
  // place at the end, then marked complete: a killed or failing extraction leaves
  // no folder a reader takes, and nothing of an earlier extraction survives.
  const std::filesystem::path work = paths.local_data_folder / kExtractionWorkFolder;
  remove_tree(work);  // what a killed extraction left
  try {
    unpack(paths, work, rom, summary, release);
    put_in_place(paths, work, rom);
  } catch (...) {
    // A cleanup error is dropped so that the caller gets the first failure; leftovers go at the
    // start of the next run.
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    throw;
  }
  return 0;
}

namespace {

void unpack(const InstallPaths& paths, const std::filesystem::path& work, const SupportedRom& rom, JsonWriter& summary,
            const SupportedRelease& release) {
  const std::filesystem::path rom_folder = work / "rom";
  const std::filesystem::path knowledge_folder = work / "knowledge";
  const ByteSpan bytes(rom.bytes);

  const CpuBinary arm9 = read_cpu_binary(bytes, rom.header, Cpu::arm9);
  const CpuBinary arm7 = read_cpu_binary(bytes, rom.header, Cpu::arm7);
  check_binary_images(arm9);
  check_binary_images(arm7);

  std::vector<ImageRow> rows;
  write_binary_images(rom_folder, arm9, rows);
  write_binary_images(rom_folder, arm7, rows);

  const NitroFs fs = read_nitrofs(bytes, rom.header);
  const std::vector<OverlayEntry> overlays = read_overlay_table(bytes, rom.header, Cpu::arm9);
  if (!read_overlay_table(bytes, rom.header, Cpu::arm7).empty()) {
    fail("the ARM7 has overlays, which the supported build does not");
  }
  std::vector<std::string> overlay_sha256;
  for (const OverlayEntry& e : overlays) {
    if (e.file_id >= fs.fat.size()) fail("overlay {} names file {}, beyond the FAT", e.id, e.file_id);
    const FatEntry& f = fs.fat[e.file_id];
    const ByteSpan stored = bytes.subspan(f.start, f.end - f.start);
    Bytes image;
    if (e.compressed()) {
      // The overlay table and the file table each give a size; for a packed overlay they must
      // agree before its bytes are unpacked.
      if (e.packed_size() != stored.size()) {
        fail("overlay {}'s packed size {} differs from its file's {}", e.id, e.packed_size(), stored.size());
      }
      image = blz_decompress(stored);
    } else {
      image.assign(stored.begin(), stored.end());
    }
    if (image.size() != e.ram_size) {
      fail("overlay {} unpacks to {} bytes, but its table entry says {}", e.id, image.size(), e.ram_size);
    }
    ImageRow row;
    row.cpu = Cpu::arm9;
    row.name = std::format("overlay_{:02}", e.id);
    row.kind = ImageKind::overlay;
    row.file = file_of(Cpu::arm9, row.name);
    // A table size of zero with an empty file passes the check above, yet read_images takes no
    // image of size zero.
    if (image.empty()) fail("the arm9 image {} would be empty", row.name);
    row.base = e.ram_address;
    row.bss = e.bss_size;
    // Only overlay rows are given these fields here; read_images refuses any other row whose
    // initializer bounds are not zero or whose overlay number is not -1.
    row.sinit_start = e.sinit_start;
    row.sinit_end = e.sinit_end;
    row.overlay = static_cast<s32>(e.id);
    write_image_file(rom_folder, rows, row, image);
    // write_image_file has just added this row with its hash. The hashes keep the order of
    // `overlays`, so one index serves both.
    overlay_sha256.push_back(rows.back().sha256);
  }

  write_text_file(rom_folder / "images.tsv", images_tsv_text(rows));
  write_text_file(rom_folder / "entries.tsv", entries_tsv_text(rom.header));

  const NitroFsWritten files = write_nitrofs_files(bytes, fs, work / "files", knowledge_folder);

  // A ROM without a banner has no banner bytes to copy (offset 0 would copy the header).
  if (rom.header.banner_offset != 0) {
    write_file(rom_folder / "banner.bin", span_range(bytes, rom.header.banner_offset, kBannerSize));
  }
  const Banner banner = read_banner(bytes, rom.header);

  write_text_file(knowledge_folder / "supported_target.json",
                  supported_target_json({release, rom, arm9, arm7, rows, overlays, overlay_sha256, fs, files, banner}));

  summary.key("ok").boolean(true);
  summary.key("file").string(display_path(rom.path));
  summary.key("kind").string(rom.kind);
  summary.field("images", u64{rows.size()});
  summary.field("overlays", u64{overlays.size()});
  summary.field("files", u64{fs.files.size()});
  summary.field("file_bytes", files.named_bytes);
  summary.key("written").string(
      "data/local/rom, data/local/files, knowledge/supported_target.json, knowledge/nitrofs_index.tsv");
  progress_line(std::format("unpacked {} images and {} files", rows.size(), fs.files.size()));
}

}  // namespace

}  // namespace mvale
