/*
 * Finds the player's dump and accepts it only if it matches the supported release. Candidates come
 * from the given file or from a search of the ROM folder, and are checked one by one until the
 * first passes. Each rejected one leaves a reason, and if none passes, all the reasons go into a
 * single failure.
 */
#include "install/rom_verify.h"

#include <algorithm>
#include <format>
#include <optional>
#include <vector>

#include "common/crc.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/sha256.h"
#include "common/text.h"
#include "host/file.h"
#include "install/cpu_binary.h"
#include "install/supported_release.h"

namespace mvale {
namespace {

std::vector<std::filesystem::path> find_candidates(const InstallPaths& paths) {
  // A file named outright is taken whatever its extension, and the folder is not searched.
  if (!paths.rom_file.empty()) return {paths.rom_file};
  std::vector<std::filesystem::path> found;
  const host::LinkStatus folder = host::link_status(paths.rom_folder);
  if (paths.rom_folder.empty() || !folder.exists || !folder.is_directory || folder.is_symlink) return found;
  namespace fs = std::filesystem;
  for (fs::recursive_directory_iterator it(paths.rom_folder, fs::directory_options::skip_permission_denied), end;
       it != end; ++it) {
    const fs::directory_entry& entry = *it;
    // Symlinks are skipped, so the search takes only regular files that really lie in the folder
    // tree.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    if (ascii_lower(entry.path().extension().string()) == ".nds") found.push_back(entry.path());
  }
  // Directory iteration has no fixed order. As the first passing candidate wins, sorting makes the
  // choice repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

// Every check of one candidate; the reason it fails, or nothing when it passes.
std::optional<std::string> check_candidate(const std::filesystem::path& path, const SupportedRelease& release,
                                           SupportedRom& rom) {
  const std::string name = display_path(path.filename());
  rom.path = path;
  // The ROM is filled in as the checks proceed, so after a rejection it is only partly set and
  // must be discarded.
  rom.bytes = read_file(path, kRomFileLimit);
  const Bytes& bytes = rom.bytes;
  if (bytes.size() < kRomHeaderSize) return std::format("{} is too small to be a DS ROM", name);
  rom.header = parse_rom_header(bytes);
  const RomHeader& h = rom.header;
  if (h.game_code != release.game_code) {
    return std::format("{} is \"{}\" (game code {}), not {} (game code {})", name, h.title, h.game_code,
                       kSupportedTitle, release.game_code);
  }
  if (h.rom_version != release.rom_version) {
    return std::format("{} is ROM version {}; only version {} is supported", name, h.rom_version, release.rom_version);
  }
  // This must precede the hash and the padding check, which both take used_size bytes from the
  // start without testing the length again.
  if (bytes.size() < release.used_size) {
    return std::format("{} is {} bytes, shorter than the game's {} used bytes: the dump is incomplete", name,
                       bytes.size(), release.used_size);
  }
  const u64 secure = h.binary(Cpu::arm9).rom_offset;
  // Comparing before subtracting keeps the unsigned difference from wrapping. If fewer than 8
  // bytes follow the offset, the test is skipped and the hash below decides.
  if (secure <= bytes.size() && bytes.size() - secure >= 8 &&
      (load_u32(bytes, secure) != kSecureAreaMarker || load_u32(bytes, secure + 4) != kSecureAreaMarker)) {
    return std::format("{} has an encrypted secure area; the supported dump stores it decrypted", name);
  }
  // Hashing only the used area lets trimmed, padded and full dumps share one expected value.
  const ByteSpan used(bytes.data(), static_cast<std::size_t>(release.used_size));
  rom.used_sha256 = to_hex(sha256(used));
  if (rom.used_sha256 != release.used_sha256) {
    return std::format(
        "{} is game code {} but its contents differ from the supported dump (SHA-256 of the used area {}, expected {})",
        name, release.game_code, rom.used_sha256, release.used_sha256);
  }
  // For a trimmed dump this range is empty, and the check passes.
  if (!std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(release.used_size), bytes.end(),
                   [](u8 b) { return b == 0xFF; })) {
    return std::format("{} has data after the game's used area (the padding should be 0xFF)", name);
  }
  rom.sha256 = to_hex(sha256(bytes));
  rom.crc32 = crc32(bytes);
  // Only the full size has a known whole-file hash to compare. Any other length above used_size is
  // called padded, its extra bytes already known to be 0xFF.
  if (bytes.size() == release.full_size) {
    if (rom.sha256 != release.full_sha256) return std::format("{} does not match the supported dump's SHA-256", name);
    rom.kind = "full";
  } else if (bytes.size() == release.used_size) {
    rom.kind = "trimmed";
  } else {
    rom.kind = "padded";
  }
  if (h.header_crc != h.header_crc_computed) return std::format("{} fails its header CRC", name);
  // The header CRC is compared with its own computed value, but the logo's stored and computed
  // values must both equal one fixed constant.
  if (h.logo_crc != 0xCF56 || h.logo_crc_computed != 0xCF56) return std::format("{} fails its logo CRC", name);
  return std::nullopt;
}

}  // namespace

SupportedRom find_supported_rom(const InstallPaths& paths) { return find_supported_rom(paths, kSupportedRelease); }

SupportedRom find_supported_rom(const InstallPaths& paths, const SupportedRelease& release) {
  const std::vector<std::filesystem::path> candidates = find_candidates(paths);
  if (candidates.empty()) {
    fail("no .nds file was found in \"{}\". Put your dump of {} there.", display_path(paths.rom_folder),
         kSupportedTitle);
  }
  std::string reasons;
  for (const std::filesystem::path& path : candidates) {
    // A fresh object for each candidate, so nothing from a rejected file remains in the result.
    SupportedRom rom;
    const std::optional<std::string> reason = check_candidate(path, release, rom);
    if (!reason) return rom;
    reasons += "\n  " + *reason;
  }
  // Each reason starts on its own indented line, so a folder with two wrong dumps reports "(2
  // candidates):" followed by two lines.
  throw Failure(std::format("no supported ROM was found ({} candidate{}):", candidates.size(),
                            candidates.size() == 1 ? "" : "s") +
                reasons);
}

}  // namespace mvale
