/*
 * Turns the settings record into JSON text and back, and carries that text to and from disk.
 * Reading starts from a record of defaults: settings_from_json looks up the known sections one
 * after another and hands those it finds to read_section, whose helpers overwrite a field when its
 * key is present. Some out-of-range numbers are pulled into range and others are refused; a
 * refusal leaves by exception, so no caller gets a half-read record. Sections and plain keys the
 * reader does not look up are ignored. The writer spells its key names out a second time, so a new
 * field has to be added on both sides.
 */
#include "app/settings_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <format>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/screen_layout.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace mvale {
namespace {

using Members = std::vector<JsonMember>;

// Bounds for values that end up in an s32: they are checked while the number is still wide, so the
// later narrowing cannot change it.
constexpr s64 kInt32Min = -2147483648LL;
constexpr s64 kInt32Max = 2147483647LL;
constexpr s64 kClockOffsetLimit = 3155760000LL;  // 100 years of 365.25 days
// Seconds since 1970 counted as if UTC, the same count local_clock_seconds gives; the two may
// therefore be subtracted directly.
constexpr s64 kYear2000 = 946684800LL;
constexpr s64 kYear2100 = 4102444800LL;
// 1 MiB, handed to read_file as its limit.
constexpr u64 kSettingsFileLimit = 0x100000;

// The position in each of these lists is the stored code: "horizontal" is 1. Reordering one
// changes what a name in an existing file loads as, and the last three must follow the order of
// their enums.
constexpr std::string_view kLayoutKinds[] = {"vertical", "horizontal", "focus", "single", "separate"};
constexpr std::string_view kFilters[] = {"nearest", "sharp bilinear", "bilinear"};
constexpr std::string_view kFullscreenModes[] = {"borderless", "exclusive"};
constexpr std::string_view kCursors[] = {"stylus", "crosshair", "arrow", "system", "none"};
constexpr std::string_view kConfines[] = {"never", "held", "always"};

// The name of a choice's code; a code past the list writes as the last name.
template <typename T, std::size_t N>
const char* choice_name(const std::string_view (&names)[N], T code) {
  // The clamp keeps an out-of-range code inside the array: code 9 among the five cursors becomes
  // index 4, "none". data() is a terminated C string only because the views cover whole string
  // literals.
  return names[std::min(static_cast<std::size_t>(code), N - 1)].data();
}

// A linear search in which the first match wins. The pointer leads into `members`, so it is good
// only while that vector lives unchanged; null means the key is absent, which the readers take as
// "keep what is there".
const JsonValue* find_member(const Members& members, std::string_view key) {
  for (const JsonMember& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// One section of the root: its members, and its name for the full key names.
struct Section {
  // A reference, not a copy: a Section must not outlive the parsed JSON it looks into.
  const Members& members;
  std::string_view name;

  std::string full(std::string_view key) const { return std::format("{}.{}", name, key); }
  const JsonValue* find(std::string_view key) const { return find_member(members, key); }
};

}  // namespace

// An absent key returns the fallback as it is, without a range check; only a number from the file
// is tested against the limits.
s64 settings_whole_number(const Members& members, std::string_view key, s64 fallback, std::string_view full_name,
                          s64 minimum, s64 maximum) {
  const JsonValue* value = find_member(members, key);
  if (!value) return fallback;
  if (value->kind != JsonKind::number) fail("settings: {} must be a number", full_name);
  const double n = value->number;
  // The tests come before the cast because converting an out-of-range double to an integer is
  // undefined. 3.0 passes, 2.5 fails as trunc gives 2, NaN fails because it differs from itself,
  // and an infinity fails the range. The limits used in this code are all small enough for a
  // double to hold exactly.
  if (n != std::trunc(n) || n < static_cast<double>(minimum) || n > static_cast<double>(maximum))
    fail("settings: {} must be a whole number from {} to {}", full_name, minimum, maximum);
  return static_cast<s64>(n);
}

// Returns a copy of its own, so the result does not depend on the JSON or on the fallback's
// storage.
std::string settings_text(const Members& members, std::string_view key, std::string_view fallback,
                          std::string_view full_name) {
  const JsonValue* value = find_member(members, key);
  if (!value) return std::string(fallback);
  if (value->kind != JsonKind::string) fail("settings: {} must be text", full_name);
  if (value->string.find('\0') != std::string::npos) fail("settings: {} contains a null character", full_name);
  return value->string;
}

// Both coordinates or neither. No position at all is kept apart from 0,0, which is a real place,
// and negative coordinates are accepted.
WindowPosition settings_window_position(const Members& window, std::string_view x_key, std::string_view y_key) {
  const bool has_x = find_member(window, x_key) != nullptr;
  const bool has_y = find_member(window, y_key) != nullptr;
  if (!has_x && !has_y) return std::nullopt;
  if (has_x != has_y) fail("settings: window position needs both {} and {}", x_key, y_key);
  // Both keys are known to be present here, so the fallback 0 is never returned.
  const s64 x = settings_whole_number(window, x_key, 0, x_key, kInt32Min, kInt32Max);
  const s64 y = settings_whole_number(window, y_key, 0, y_key, kInt32Min, kInt32Max);
  return std::pair<s32, s32>(static_cast<s32>(x), static_cast<s32>(y));
}

namespace {

// An absent key leaves `out` alone, which is how a default survives. Only a JSON boolean is taken:
// 1 or "true" is refused.
void read_bool(const Section& s, std::string_view key, bool& out) {
  const JsonValue* value = s.find(key);
  if (!value) return;
  if (value->kind != JsonKind::boolean) fail("settings: {} must be true or false", s.full(key));
  out = value->boolean;
}

// Out-of-range numbers are clamped, not refused as read_int does: a volume of 3 becomes 1. The
// clamp works on the double, so a huge number is small again before it is narrowed to float.
void read_float(const Section& s, std::string_view key, double minimum, double maximum, float& out) {
  const JsonValue* value = s.find(key);
  if (!value) return;
  if (value->kind != JsonKind::number) fail("settings: {} must be a number", s.full(key));
  out = static_cast<float>(std::clamp(value->number, minimum, maximum));
}

s64 read_int(const Section& s, std::string_view key, s64 fallback, s64 minimum, s64 maximum) {
  return settings_whole_number(s.members, key, fallback, s.full(key), minimum, maximum);
}

// `out` serves as its own fallback. That is sound because settings_text returns a finished new
// string before the assignment touches `out`.
void read_text(const Section& s, std::string_view key, std::string& out) {
  out = settings_text(s.members, key, out, s.full(key));
}

// `names` in the order of the codes of T.
template <typename T, std::size_t N>
void read_choice(const Section& s, std::string_view key, const std::string_view (&names)[N], T& out) {
  // The match is exact, case included, and the index found becomes the code.
  const JsonValue* value = s.find(key);
  if (!value) return;
  if (value->kind != JsonKind::string) fail("settings: {} must be text", s.full(key));
  for (std::size_t i = 0; i < N; ++i) {
    if (value->string == names[i]) {
      out = static_cast<T>(i);
      return;
    }
  }
  // Spells the accepted names out for the message, as in "nearest, sharp bilinear, bilinear".
  std::string list;
  for (std::size_t i = 0; i < N; ++i) list += std::format("{}{}", i ? ", " : "", names[i]);
  fail("settings: {} is '{}': one of {} is expected", s.full(key), value->string, list);
}

// A whole number within 32 bits first, then the key's own range with its own message.
s32 read_ranged(const Section& s, std::string_view key, s32 fallback, s32 minimum, s32 maximum, std::string_view rule) {
  const s64 value = read_int(s, key, fallback, kInt32Min, kInt32Max);
  // A rotation of 4 stops here with "settings: layout.rotation is 4: 0 to 3 quarter turns", while
  // 2.5 has already been refused inside read_int. What passes fits an s32, so the cast loses
  // nothing.
  if (value < minimum || value > maximum) fail("settings: {} is {}: {}", s.full(key), value, rule);
  return static_cast<s32>(value);
}

// The check runs after the value is stored, so `out` may hold a refused word when this throws; the
// record it belongs to is discarded with the exception.
void read_layout_text(const Section& s, std::string_view key, std::string& out) {
  read_text(s, key, out);
  if (out != "labels" && out != "positional") fail("settings: {} is '{}': labels or positional", s.full(key), out);
}

// Adds the file's bindings to `out`. An empty text is stored like any other, because a binding
// that is present but empty differs from a missing one: key_names and pad_button_names fall back
// to the default only for the missing one.
void read_bindings(const Section& s, std::string_view key, std::string_view what,
                   std::map<std::string, std::string>& out) {
  const JsonValue* value = s.find(key);
  if (!value) return;
  if (value->kind != JsonKind::object) fail("settings: {} must be an object", s.full(key));
  for (const JsonMember& m : value->members) {
    // The string_view makes this compare characters; two plain C strings would be compared by
    // address. Names must match exactly, so "a" is not a button.
    if (std::find(std::begin(kDsButtonNames), std::end(kDsButtonNames), std::string_view(m.key)) ==
        std::end(kDsButtonNames))
      fail("settings: {} names '{}', which is not a DS button", s.full(key), m.key);
    if (m.value.kind != JsonKind::string || m.value.string.find('\0') != std::string::npos)
      fail("settings: {}.{} must be text ({} separated by commas)", s.full(key), m.key, what);
    out[m.key] = m.value.string;
  }
}

// Unlike a binding, a clip may not be empty: both the key name and the file name need text.
void read_clips(const Section& s, std::map<std::string, std::string>& out) {
  const JsonValue* value = s.find("clips");
  if (!value) return;
  if (value->kind != JsonKind::object) fail("settings: microphone.clips must be an object (key name: WAV file name)");
  for (const JsonMember& m : value->members) {
    if (m.value.kind != JsonKind::string || m.value.string.find('\0') != std::string::npos)
      fail("settings: microphone.clips.{} must be text (a WAV file in data/user/mic)", m.key);
    const std::filesystem::path path = path_from_utf8(m.value.string);
    // A plain file name only: nothing that could reach outside data/user/mic.
    // A drive prefix ("C:voice.wav") is refused too, so that a settings file means the same everywhere.
    const std::string& file = m.value.string;
    // Tested by hand because a system without drive letters sees no root name in "C:voice.wav".
    // The cast to unsigned char is needed since isalpha is undefined for negative char values.
    const bool drive = file.size() >= 2 && file[1] == ':' && std::isalpha(static_cast<unsigned char>(file[0]));
    // Each test stops a different form: "a/b.wav" falls to the separator search, while "." and
    // ".." contain no separator and need tests of their own.
    const bool plain = !path.empty() && !path.has_root_name() && !drive &&
                       file.find_first_of("/\\") == std::string::npos && path != "." && path != "..";
    if (m.key.empty() || m.key.find('\0') != std::string::npos || !plain)
      fail("settings: microphone.clips needs a key and a file name");
    out[m.key] = m.value.string;
  }
}

// February has 29 days because no birth year is kept to tell whether it was a leap year.
constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

void read_profile(const Section& s, ProfileSettings& p) {
  p.nickname = settings_text(s.members, "nickname", p.nickname, s.full("nickname"));
  // The limit of 100 is only for measuring. With a limit of 10, a name of 11 characters would come
  // back cut to 10 and pass; this way it comes back as 11 and is refused.
  if (p.nickname.empty() || utf8_to_utf16_limited(p.nickname, 100).size() > 10)
    fail("settings: profile.nickname '{}' must have 1 to 10 characters", p.nickname);
  const s64 month = read_int(s, "birth_month", p.birth_month, kInt32Min, kInt32Max);
  const s64 day = read_int(s, "birth_day", p.birth_day, kInt32Min, kInt32Max);
  // The month must be proved to be 1 to 12 before it indexes the table, so the order of these
  // tests matters. Month 2 with day 30 fails as 30 > 29. If only one of the two keys is present,
  // it is checked together with the default of the other.
  if (day < 1 || month < 1 || month > 12 || day > kMonthDays[month - 1])
    fail("settings: profile birthday {}/{} is not a date (month 1-12, then a day of that month)", month, day);
  p.birth_month = static_cast<s32>(month);
  p.birth_day = static_cast<s32>(day);
  p.colour = read_ranged(s, "colour", p.colour, 0, 15, "0 to 15");
  p.language =
      read_ranged(s, "language", p.language, 0, 5, "0 Japanese, 1 English, 2 French, 3 German, 4 Italian, 5 Spanish");
}

// Fills the one part of `out` that the section's name selects. A name without a branch would be
// passed over silently, so an entry added to kSections needs a branch here as well.
void read_section(const Section& s, Settings& out) {
  const std::string_view name = s.name;
  if (name == "layout") {
    LayoutSettings& l = out.layout;
    read_choice(s, "kind", kLayoutKinds, l.kind);
    l.rotation = read_ranged(s, "rotation", l.rotation, 0, 3, "0 to 3 quarter turns");
    l.gap = read_ranged(s, "gap", l.gap, 0, 128, "0 to 128 pixels");
    read_bool(s, "horizontal_top_right", l.horizontal_top_right);
    read_bool(s, "focus_top", l.focus_top);
    read_bool(s, "single_top", l.single_top);
    read_bool(s, "integer_scale", l.integer_scale);
    read_choice(s, "filter", kFilters, l.filter);
  } else if (name == "window") {
    WindowSettings& w = out.window;
    // 0 is within the range because it stands for "no size remembered".
    w.width = static_cast<s32>(read_int(s, "width", w.width, 0, 32767));
    w.height = static_cast<s32>(read_int(s, "height", w.height, 0, 32767));
    w.second_width = static_cast<s32>(read_int(s, "second_width", w.second_width, 0, 32767));
    w.second_height = static_cast<s32>(read_int(s, "second_height", w.second_height, 0, 32767));
    // Assigned even when the keys are absent: the empty result equals the default.
    w.position = settings_window_position(s.members, "x", "y");
    w.second_position = settings_window_position(s.members, "second_x", "second_y");
    read_bool(s, "fullscreen", w.fullscreen);
    read_choice(s, "fullscreen_mode", kFullscreenModes, w.fullscreen_mode);
    // Any 32-bit whole number is accepted and then pulled into 0 to 15, so -1 becomes 0 and 99
    // becomes 15 where the sizes above would be refused.
    w.display = static_cast<s32>(std::clamp<s64>(read_int(s, "display", w.display, kInt32Min, kInt32Max), 0, 15));
    read_bool(s, "vsync", w.vsync);
  } else if (name == "buttons") {
    ButtonSettings& b = out.buttons;
    read_layout_text(s, "keyboard_layout", b.keyboard_layout);
    read_layout_text(s, "gamepad_layout", b.gamepad_layout);
    read_bool(s, "left_stick_dpad", b.left_stick_dpad);
    read_bindings(s, "keys", "key names", b.keys);
    read_bindings(s, "pad", "gamepad button names", b.pad);
    read_text(s, "lid_key", b.lid_key);
    read_text(s, "lid_pad", b.lid_pad);
    read_text(s, "blow_pad", b.blow_pad);
    read_text(s, "push_to_talk_pad", b.push_to_talk_pad);
  } else if (name == "touch") {
    TouchSettings& t = out.touch;
    read_choice(s, "cursor", kCursors, t.cursor);
    read_float(s, "cursor_idle_hide_seconds", 0, 3600, t.cursor_idle_hide_seconds);
    read_choice(s, "confine", kConfines, t.confine);
    read_float(s, "pointer_deadzone", 0, 0.9, t.pointer_deadzone);
    read_float(s, "pointer_base_speed", 1, 5000, t.pointer_base_speed);
    read_float(s, "pointer_max_speed", 1, 5000, t.pointer_max_speed);
    read_float(s, "pointer_acceleration", 0.2, 8, t.pointer_acceleration);
    // Must follow both reads, as it keeps the base speed from exceeding the maximum. It also
    // covers a file that gives only one of them: a maximum of 40 alone brings the default base of
    // 55 down to 40.
    t.pointer_base_speed = std::min(t.pointer_base_speed, t.pointer_max_speed);
  } else if (name == "audio") {
    AudioSettings& a = out.audio;
    read_bool(s, "enabled", a.enabled);
    read_float(s, "volume", 0, 1, a.volume);
    // Refused outside 20 to 250 and not clamped, unlike the volume beside it.
    a.latency_ms = static_cast<u32>(read_int(s, "latency_ms", a.latency_ms, 20, 250));
    read_text(s, "device", a.device);
  } else if (name == "microphone") {
    MicrophoneSettings& m = out.microphone;
    read_bool(s, "enabled", m.enabled);
    read_text(s, "device", m.device);
    read_float(s, "gain", 0, 16, m.gain);
    read_float(s, "gate", 0, 1, m.gate);
    read_bool(s, "push_to_talk", m.push_to_talk);
    read_text(s, "push_to_talk_key", m.push_to_talk_key);
    read_text(s, "blow_key", m.blow_key);
    read_float(s, "blow_level", 0, 1, m.blow_level);
    read_bool(s, "diagnostic", m.diagnostic);
    read_clips(s, m.clips);
  } else if (name == "clock") {
    // Clamped into what keeps the DS clock valid today: a saved offset must not
    // turn the whole file invalid as the PC's clock moves on.
    const s64 offset = read_int(s, "offset_seconds", out.clock.offset_seconds, -kClockOffsetLimit, kClockOffsetLimit);
    // The range depends on the present time, so the same file can load with a different offset
    // later. low <= high always holds here, which lets the max and min below give one definite
    // result.
    const auto [low, high] = clock_offset_range(local_clock_seconds());
    out.clock.offset_seconds = std::max(low, std::min(offset, high));
  } else if (name == "screenshots") {
    read_bool(s, "singles", out.screenshots.singles);
  } else if (name == "profile") {
    read_profile(s, out.profile);
  } else if (name == "enhancements") {
    read_bool(s, "original", out.enhancements.original);
    out.enhancements.render_scale = static_cast<s32>(read_int(s, "render_scale", out.enhancements.render_scale, 1, 4));
  }
}

// The sections settings_from_json looks for, in the order they are read. They do not depend on
// each other; the order only decides which error is reported when several sections are wrong.
constexpr std::string_view kSections[] = {"layout",     "window", "buttons",     "touch",   "audio",
                                          "microphone", "clock",  "screenshots", "profile", "enhancements"};

// std::map iterates in key order, so equal maps give equal text. An empty map still writes an
// empty object.
void write_map(JsonWriter& out, std::string_view key, const std::map<std::string, std::string>& map) {
  out.key(key).begin_object();
  for (const auto& [name, value] : map) out.key(name).string(value);
  out.end_object();
}

// Writes both keys or neither, matching the reader's rule that a single coordinate is an error.
void write_position(JsonWriter& out, const char* x_key, const char* y_key, const WindowPosition& position) {
  if (!position) return;
  out.field(x_key, position->first).field(y_key, position->second);
}

}  // namespace

// For local_seconds = 1000000000 the range is -53315200 to 3102444799: both ends come from the
// years, as neither reaches the 100-year limit.
std::pair<s64, s64> clock_offset_range(s64 local_seconds) {
  const s64 low = std::max(kYear2000 - local_seconds, -kClockOffsetLimit);
  // The -1 makes the last second before 2100 the highest one reachable. With a clock at
  // 8000000000, high is -3897555201 while low stops at -3155760000, which is the crossed case
  // handled next.
  const s64 high = std::min(kYear2100 - 1 - local_seconds, kClockOffsetLimit);
  // A PC clock so far off that no offset is allowed keeps the offset 0.
  if (low > high) return {0, 0};
  return {low, high};
}

// Splits the time into local calendar fields, then has timegm read those fields as if they were
// UTC. At 12:00 UTC in a zone two hours ahead the result is 7200 more than time() gave. If the
// conversion fails, the plain UTC count is used.
s64 local_clock_seconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return static_cast<s64>(now);
  return static_cast<s64>(::timegm(&local));
}

Settings settings_from_json(std::string_view text) {
  const JsonValue root = parse_json(text);
  if (root.kind != JsonKind::object) fail("settings: the file must hold a JSON object");
  // Called for its check alone. A file without a version counts as version 1, and any other
  // version is refused before a section is read.
  settings_whole_number(root.members, "version", 1, "version", 1, 1);
  Settings settings;
  for (std::string_view name : kSections) {
    const JsonValue* section = find_member(root.members, name);
    // A missing section keeps all its defaults.
    if (!section) continue;
    if (section->kind != JsonKind::object) fail("settings: {} must be an object", name);
    read_section(Section{section->members, name}, settings);
  }
  return settings;
}

// Writes the fields at their default values too; only an unset window position is left out.
// Nothing is range-checked here, so the record must already be within the reader's limits: a
// latency of 10 would be written and then refused at the next load.
std::string settings_to_json(const Settings& s) {
  JsonWriter out;
  out.begin_object();
  out.field("version", 1);

  out.key("layout").begin_object();
  // This name and the filter's come from lookups outside this code, and must be spelled as in
  // kLayoutKinds and kFilters for the file to load again.
  out.field("kind", layout_name(s.layout.kind)).field("rotation", s.layout.rotation).field("gap", s.layout.gap);
  out.key("horizontal_top_right").boolean(s.layout.horizontal_top_right);
  out.key("focus_top").boolean(s.layout.focus_top);
  out.key("single_top").boolean(s.layout.single_top);
  out.key("integer_scale").boolean(s.layout.integer_scale);
  out.field("filter", filter_name(s.layout.filter));
  out.end_object();

  const WindowSettings& w = s.window;
  out.key("window").begin_object();
  out.field("width", w.width).field("height", w.height);
  out.field("second_width", w.second_width).field("second_height", w.second_height);
  write_position(out, "x", "y", w.position);
  write_position(out, "second_x", "second_y", w.second_position);
  out.key("fullscreen").boolean(w.fullscreen);
  // Any value other than exclusive is written as "borderless".
  out.field("fullscreen_mode", w.fullscreen_mode == FullscreenMode::exclusive ? "exclusive" : "borderless");
  out.field("display", w.display);
  out.key("vsync").boolean(w.vsync);
  out.end_object();

  const ButtonSettings& b = s.buttons;
  out.key("buttons").begin_object();
  out.key("keyboard_layout").string(b.keyboard_layout);
  out.key("gamepad_layout").string(b.gamepad_layout);
  out.key("left_stick_dpad").boolean(b.left_stick_dpad);
  write_map(out, "keys", b.keys);
  write_map(out, "pad", b.pad);
  out.key("lid_key").string(b.lid_key);
  out.key("lid_pad").string(b.lid_pad);
  out.key("blow_pad").string(b.blow_pad);
  out.key("push_to_talk_pad").string(b.push_to_talk_pad);
  out.end_object();

  const TouchSettings& t = s.touch;
  out.key("touch").begin_object();
  // Uses the same table as read_choice, so the written name reads back as the same code.
  out.field("cursor", choice_name(kCursors, t.cursor));
  out.key("cursor_idle_hide_seconds").number(t.cursor_idle_hide_seconds);
  out.field("confine", choice_name(kConfines, t.confine));
  out.key("pointer_deadzone").number(t.pointer_deadzone);
  out.key("pointer_base_speed").number(t.pointer_base_speed);
  out.key("pointer_max_speed").number(t.pointer_max_speed);
  out.key("pointer_acceleration").number(t.pointer_acceleration);
  out.end_object();

  const AudioSettings& a = s.audio;
  out.key("audio").begin_object();
  out.key("enabled").boolean(a.enabled);
  out.key("volume").number(a.volume);
  out.field("latency_ms", a.latency_ms);
  out.key("device").string(a.device);
  out.end_object();

  const MicrophoneSettings& m = s.microphone;
  out.key("microphone").begin_object();
  out.key("enabled").boolean(m.enabled);
  out.key("device").string(m.device);
  out.key("gain").number(m.gain);
  out.key("gate").number(m.gate);
  out.key("push_to_talk").boolean(m.push_to_talk);
  out.key("push_to_talk_key").string(m.push_to_talk_key);
  out.key("blow_key").string(m.blow_key);
  out.key("blow_level").number(m.blow_level);
  out.key("diagnostic").boolean(m.diagnostic);
  write_map(out, "clips", m.clips);
  out.end_object();

  // The offset is written as it is held; fitting it to the clock happens only on loading.
  out.key("clock").begin_object().field("offset_seconds", s.clock.offset_seconds).end_object();
  out.key("screenshots").begin_object().key("singles").boolean(s.screenshots.singles).end_object();

  const ProfileSettings& p = s.profile;
  out.key("profile").begin_object();
  out.key("nickname").string(p.nickname);
  out.field("birth_month", p.birth_month).field("birth_day", p.birth_day);
  out.field("colour", p.colour).field("language", p.language);
  out.end_object();

  out.key("enhancements").begin_object();
  out.key("original").boolean(s.enhancements.original);
  out.field("render_scale", s.enhancements.render_scale);
  out.end_object();

  out.end_object();
  return out.text() + "\n";
}

Settings load_settings_file(const std::filesystem::path& path) {
  std::error_code error;
  // The overload with an error code does not throw, so an absent file can be told from a real
  // failure below.
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A missing file, or a missing folder on its way, means no settings yet.
  const bool missing = status.type() == std::filesystem::file_type::not_found ||
                       error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
  if (missing) return Settings();
  // Must come after the test for a missing file, since a missing path can set `error` too.
  if (error) fail("cannot check {} ({})", display_path(path), error.message());
  // Outside the try block: a failure to read is not a fault in the contents, so it does not get
  // the advice to fix or delete the file.
  const Bytes bytes = read_file(path, kSettingsFileLimit);
  try {
    // The view borrows `bytes`, which outlives the call, and carries its length because the bytes
    // need not end in a null.
    return settings_from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const Failure& e) {
    fail("{}: {} (fix the file or delete it to start from the defaults)", display_path(path), e.what());
  }
}

// The whole text is built before replace_text_file is called, so a failure while building it
// leaves the file on disk untouched.
void save_settings_file(const std::filesystem::path& path, const Settings& settings) {
  replace_text_file(path, settings_to_json(settings));
}

}  // namespace mvale
