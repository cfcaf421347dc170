#pragma once
#include "common/json_writer.h"
#include "install/install_paths.h"

namespace mvale {

// Verifies the ROM again and unpacks it: program images and their tables, the file
// system, the banner and supported_target.json. Adds its summary members to the
// object open in `summary`. Returns 0.
int extract_rom(const InstallPaths& paths, JsonWriter& summary);

struct SupportedRelease;
// The same against the given release (tests hold it against releases of their own).
int extract_rom(const InstallPaths& paths, JsonWriter& summary, const SupportedRelease& release);

}  // namespace mvale
