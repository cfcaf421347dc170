#pragma once
// The settings record in its JSON file: a strict reader that names the key it
// refuses, a writer in one fixed order, and the load and the crash-safe save.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app/settings.h"
#include "common/types.h"

namespace mvale {

std::string settings_to_json(const Settings& settings);

// Throws Failure with a message beginning "settings: " that names the key.
Settings settings_from_json(std::string_view text);

// The defaults when there is no file; a file that is read but refused fails with
// "{path}: {message} (fix the file or delete it to start from the defaults)".
Settings load_settings_file(const std::filesystem::path& path);

// Replaces the file whole: a crash during the save leaves the old file or the new one.
void save_settings_file(const std::filesystem::path& path, const Settings& settings);

// The clock offsets that keep the DS clock within 2000-01-01 00:00:00 to
// 2099-12-31 23:59:59 for a local time (seconds since 1970 counted as if UTC).
std::pair<s64, s64> clock_offset_range(s64 local_seconds);

// The PC's local date and time as seconds since 1970-01-01 00:00:00 counted as if UTC.
s64 local_clock_seconds();

}  // namespace mvale
