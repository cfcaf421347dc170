#pragma once
// supported_target.json: a human-readable description of the verified ROM and of
// what an extraction unpacked from it. Nothing reads it back.
#include <string>
#include <vector>

#include "install/cpu_binary.h"
#include "install/image_tables.h"
#include "install/nitrofs_files.h"
#include "install/rom_contents.h"
#include "install/rom_verify.h"

namespace mvale {

struct SupportedRelease;

struct ExtractedRom {
  const SupportedRelease& release;
  const SupportedRom& rom;
  const CpuBinary& arm9;
  const CpuBinary& arm7;
  const std::vector<ImageRow>& rows;
  const std::vector<OverlayEntry>& overlays;
  const std::vector<std::string>& overlay_sha256;  // per overlay entry, in table order
  const NitroFs& fs;
  const NitroFsWritten& files;
  const Banner& banner;
};

std::string supported_target_json(const ExtractedRom& extracted);

}  // namespace mvale
