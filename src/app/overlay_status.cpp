/*
 * Builds the overlay's status texts from plain values, with the clock, the time zone and the clip
 * folder as the outside inputs. Times are counts of seconds from the start of 2000:
 * local_seconds_since_2000 produces such a count and civil_time_text turns one into a date.
 */
#include "app/overlay_status.h"

#include <algorithm>
#include <ctime>
#include <format>
#include <system_error>

#include "common/file.h"
#include "install/supported_release.h"

namespace mvale {
namespace {

constexpr s64 kSecondsPerDay = 86400;
// The 10,957 days from 1970-01-01 to 2000-01-01, times 86,400 seconds.
constexpr s64 kUnixTo2000 = 946'684'800;
constexpr const char* kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Rounds towards minus infinity, where C++ division rounds towards zero. Second -1 thus falls in
// day -1 with 86,399 seconds gone, which is 1999-12-31 23:59:59.
s64 floor_div(s64 a, s64 b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

// Traced for 0 seconds: z is 730,425, era 4, doe 146,037, yoe 399, doy 306 and mp 10, which gives
// day 1, month 1 and year 399 + 1600 + 1 = 2000.
std::string civil_time_text(s64 seconds) {
  const s64 days = floor_div(seconds, kSecondsPerDay);
  const s64 of_day = seconds - days * kSecondsPerDay;
  // Counted from 0000-03-01 in 400-year eras of 146,097 days, so that the leap day ends
  // each year; 2000-01-01 is day 730,425 of that count.
  const s64 z = days + 730'425;
  const s64 era = floor_div(z, 146'097);
  const s64 doe = z - era * 146'097;
  // Takes the leap days out of the day count before dividing by 365, which leaves a year of the
  // era from 0 to 399.
  const s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146'096) / 365;
  const s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and 153 is the number of days in each run of five months from
  // there.
  const s64 mp = (5 * doy + 2) / 153;
  const s64 day = doy - (153 * mp + 2) / 5 + 1;
  const s64 month = mp < 10 ? mp + 3 : mp - 9;
  // January and February end a year that began in March, so they belong to the next calendar year.
  const s64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // 2000-01-01 was a Saturday.
  const s64 weekday = (days % 7 + 7 + 6) % 7;
  return std::format("{} {:04}-{:02}-{:02} {:02}:{:02}:{:02}", kWeekdays[weekday], year, month, day,
                     of_day / 3600, of_day % 3600 / 60, of_day % 60);
}

s64 local_seconds_since_2000() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // timegm reads the local fields as UTC, so the zone's offset stays in the count: at UTC+2 it is
  // 7200 higher than at UTC.
  return static_cast<s64>(timegm(&local)) - kUnixTo2000;
}

std::string save_writes_text(const std::string& warning, u64 writes) {
  // A warning hides the count, even when there were writes.
  if (!warning.empty()) return warning;
  if (writes > 0) return std::format("Written {} time{} this session.", writes, writes == 1 ? "" : "s");
  return "Not written yet this session (the game saves on its own).";
}

std::string game_folder_text(const std::filesystem::path& game_folder) {
  return std::format(
      "The game folder: {}\nThe ROM is checked against the USA cartridge (game code {}) each time the game starts; "
      "the translated code is built into this program.",
      display_path(game_folder), kSupportedGameCode);
}

std::string diagnostics_text(const DiagnosticsFigures& f) {
  return std::format(
      "VBlank {} of the game (59.83 Hz).\nPresenter: {} presents, {} new frames, {} dropped by the ring; a pass takes "
      "{:.2f} ms on average, {:.2f} ms at most ({}).\nSaves written {}; input events dropped {}; gamepads: {}.",
      f.vblanks, f.presents, f.new_frames, f.dropped, f.pass_ms_mean, f.pass_ms_max, f.present_mode, f.save_writes,
      f.input_events_dropped, f.gamepads);
}

std::vector<std::string> clip_file_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code forms do not throw on a missing folder: the error ends the loop before its
  // first pass. An error midway keeps the names found so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".wav") names.push_back(display_path(it->path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string display_entry(const char* name, bool primary) {
  // The null test comes first, so `name` is not read through when there is none.
  return std::format("{}{}", name != nullptr && *name != '\0' ? name : "A display", primary ? " (primary)" : "");
}

}  // namespace mvale
