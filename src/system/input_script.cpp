/*
 * Turns the text of an input script into an InputScript of key, touch and lid states, microphone
 * events and marks. parse_input_script feeds the lines one by one to a Parser, whose command
 * handlers move a cursor of frame and scanline or append events relative to it. A press, tap or
 * drag is expanded at once into separate on and off events, so later script lines may add events
 * that fall between them. finish therefore sorts the whole list and merges it into full states,
 * one for each distinct frame and scanline. Parse errors are runtime_errors that name the source,
 * and load_input_script rethrows them as Failure.
 */
#include "system/input_script.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <format>
#include <limits>
#include <stdexcept>

#include "common/failure.h"
#include "common/file.h"

namespace mvale {
namespace {

// The longest command, 'drag X1 Y1 X2 Y2 FRAMES', has six words.
constexpr std::size_t kMaxWords = 6;
constexpr const char* kHeaderMessage = "the first line must be 'mvale-input-script 1'";

// One expanded key, touch or lid event, before the merge.
struct ScriptInputEvent {
  u64 frame = 0;
  s32 line = 0;
  s32 kind = 0;  // 0 key, 1 touch, 2 lid
  u8 ext = 0;    // the key bit is an EXTKEYIN bit
  // For a key, the bit within the word that ext chooses; 0 for touch and lid.
  s32 bit = 0;
  u8 on = 0;  // a press, a pen down, a closed lid
  s32 x = 0;
  s32 y = 0;
};

// written points into the script text and keeps its case; lower is what commands, buttons and
// numbers are read from.
struct Word {
  std::string_view written;
  std::string lower;
};

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f'; }

char lower_char(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// A C locale of its own, so the decimal point never follows the process's locale.
locale_t c_locale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// One Parser serves one script: line() for each text line in order, then finish() once, which
// moves the result out. Entries of words_ from count_ on still hold words of earlier lines, so a
// handler checks the count before it reads an argument.
class Parser {
 public:
  explicit Parser(std::string_view source) { script_.source = source; }

  void line(std::string_view text, u64 number) {
    number_ = number;
    // Tested before the comment is cut off, so a null character inside a comment is refused too.
    if (text.find('\0') != std::string_view::npos) error("unexpected null character");
    std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    count_ = 0;
    std::size_t i = 0;
    for (;;) {
      while (i < text.size() && is_space(text[i])) ++i;
      if (i == text.size()) break;
      std::size_t start = i;
      while (i < text.size() && !is_space(text[i])) ++i;
      if (count_ == kMaxWords) error("too many arguments");
      Word& word = words_[count_++];
      word.written = text.substr(start, i - start);
      word.lower.assign(word.written);
      for (char& ch : word.lower) ch = lower_char(ch);
    }
    // Blank and comment-only lines are skipped even before the header, so the header need only be
    // the first line with words on it.
    if (count_ == 0) return;
    if (!header_seen_) {
      if (count_ != 2 || words_[0].lower != "mvale-input-script" || words_[1].lower != "1") error(kHeaderMessage);
      header_seen_ = true;
      return;
    }
    command();
  }

  InputScript finish() {
    if (!header_seen_) throw std::runtime_error(std::format("{}: empty: {}", script_.source, kHeaderMessage));
    auto earlier = [](const auto& a, const auto& b) {
      return a.frame != b.frame ? a.frame < b.frame : a.line < b.line;
    };
    // Stable, because events of the same moment must apply in script order. With 'press a' at
    // frame 10 and again at 13, frame 13 holds the first release and then the second press, so the
    // key stays down until 16.
    std::stable_sort(inputs_.begin(), inputs_.end(), earlier);
    ScriptState state;
    for (std::size_t i = 0; i < inputs_.size();) {
      std::size_t end = i;
      for (; end < inputs_.size() && inputs_[end].frame == inputs_[i].frame && inputs_[end].line == inputs_[i].line;
           ++end) {
        const ScriptInputEvent& e = inputs_[end];
        if (e.kind == 0) {
          // Key bits are active low: a press clears the bit and a release sets it. Button b is bit
          // 1, so pressing it turns 0x03FF into 0x03FD.
          if (e.ext != 0) {
            state.ext_keys =
                static_cast<u8>(e.on != 0 ? state.ext_keys & ~(1u << e.bit) : state.ext_keys | 1u << e.bit);
          } else {
            state.keys = static_cast<u16>(e.on != 0 ? state.keys & ~(1u << e.bit) : state.keys | 1u << e.bit);
          }
        } else if (e.kind == 1) {
          state.pen_down = e.on;
          // A pen up carries no position of its own, so the last one is kept.
          if (e.on != 0) {
            state.x = static_cast<u8>(e.x);
            state.y = static_cast<u8>(e.y);
          }
        } else {
          state.lid_closed = e.on;
        }
      }
      state.frame = inputs_[i].frame;
      state.line = inputs_[i].line;
      // state carries over from group to group, so each stored event is the complete input at that
      // moment, not just the change.
      script_.events.push_back(state);
      i = end;
    }
    std::stable_sort(script_.mic_events.begin(), script_.mic_events.end(), earlier);
    // Marks do not count towards the last event frame.
    u64 last = script_.events.empty() ? 0 : script_.events.back().frame;
    if (!script_.mic_events.empty()) last = std::max(last, script_.mic_events.back().frame);
    script_.last_event_frame = last;
    return std::move(script_);
  }

 private:
  [[noreturn]] void error(std::string_view message) const {
    throw std::runtime_error(std::format("{}:{}: {}", script_.source, number_, message));
  }

  // words includes the command itself, so the message gives one less.
  void takes(std::size_t words) const {
    if (count_ != words) error(std::format("'{}' takes {} argument(s)", words_[0].lower, words - 1));
  }

  // Reads a whole word as a decimal or 0x number and refuses it unless low <= value <= high. The
  // word is in lower case, so 0X1F arrives as 0x1f and gives 31.
  s64 number(std::size_t index, const char* label, s64 low, s64 high) const {
    const std::string& word = words_[index].lower;
    std::string_view digits = word;
    unsigned base = 10;
    if (digits.starts_with("0x")) {
      base = 16;
      digits.remove_prefix(2);
    }
    bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    // The magnitude may reach 2^63 for the negative end of s64.
    u64 magnitude = 0;
    bool ok = !digits.empty();
    for (char ch : digits) {
      // A character that is no digit of the base becomes the base itself, which the next test
      // refuses.
      unsigned digit = ch >= '0' && ch <= '9'                 ? static_cast<unsigned>(ch - '0')
                       : base == 16 && ch >= 'a' && ch <= 'f' ? static_cast<unsigned>(ch - 'a' + 10)
                                                              : base;
      // The division keeps the product within 2^63 before it is formed: in base 10,
      // 922337203685477580 may still take a digit and one more may not. Adding the digit can then
      // pass 2^63 by at most 15, which fits in u64 and is caught below.
      if (digit >= base || magnitude > (u64{1} << 63) / base) {
        ok = false;
        break;
      }
      magnitude = magnitude * base + digit;
      if (magnitude > (u64{1} << 63)) {
        ok = false;
        break;
      }
    }
    if (ok && !negative && magnitude > static_cast<u64>(std::numeric_limits<s64>::max())) ok = false;
    s64 value = 0;
    // Subtracting in u64 lets a magnitude of 2^63 become the lowest s64, which negating an s64
    // could not do without overflow.
    if (ok) value = negative ? static_cast<s64>(0 - magnitude) : static_cast<s64>(magnitude);
    if (!ok || value < low || value > high)
      error(std::format("{} '{}' is not a number from {} to {}", label, word, low, high));
    return value;
  }

  // Levels are stored as floats: one below the smallest positive float would be 0 once
  // stored. Compared in double, since the optimiser may compare a converted float's
  // source instead of the float itself.
  static constexpr double kSmallestLevel = std::numeric_limits<float>::denorm_min();

  // Decimal or exponent notation (inf and nan included, which the ranges refuse);
  // false when the word is no number at all.
  bool level(std::size_t index, double& value) const {
    const std::string& word = words_[index].lower;
    std::string_view body = word;
    if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
    // strtod_l would accept a hexadecimal float such as 0x1p-2.
    if (body.starts_with("0x")) return false;
    char* end = nullptr;
    value = strtod_l(word.c_str(), &end, c_locale());
    // The whole word must be consumed, so 0.5x is no number.
    return end == word.c_str() + word.size() && !word.empty();
  }

  // The order of kNames is the bit order: the first ten names are bits 0 to 9 of the key word, x
  // and y are bits 0 and 1 of the extra one. So l, at index 9, gives bit 9, and y, at index 11,
  // gives bit 1 with ext set.
  int button(std::size_t index, bool& ext) const {
    static constexpr const char* kNames[] = {"a",  "b",    "select", "start", "right", "left",
                                             "up", "down", "r",      "l",     "x",     "y"};
    const std::string& word = words_[index].lower;
    for (int i = 0; i < 12; ++i) {
      if (word == kNames[i]) {
        ext = i >= 10;
        return ext ? i - 10 : i;
      }
    }
    error(std::format("'{}' is not a button (a b select start right left up down r l x y)", word));
  }

  // Stamps the event with the current scanline, so both ends of a press fall on the same line of
  // their frames. frame may lie ahead of the cursor.
  void add(s32 kind, bool ext, s32 bit, bool on, u64 frame, s32 x = 0, s32 y = 0) {
    // The limit counts expanded events: a drag over 1000 frames takes 1002 of them.
    if (inputs_.size() >= kInputScriptMaxEvents) error("too many expanded input events");
    inputs_.push_back(ScriptInputEvent{.frame = frame,
                                       .line = line_,
                                       .kind = kind,
                                       .ext = static_cast<u8>(ext ? 1 : 0),
                                       .bit = bit,
                                       .on = static_cast<u8>(on ? 1 : 0),
                                       .x = x,
                                       .y = y});
  }

  // At least 1, so a release falls in a later frame than its press and drag_command can divide by
  // the count.
  s64 frames_argument(std::size_t index) const { return number(index, "the frame count", 1, 100'000); }
  s64 x_argument(std::size_t index) const { return number(index, "X", 0, 255); }
  s64 y_argument(std::size_t index) const { return number(index, "Y", 0, 191); }

  void command() {
    using Command = void (Parser::*)();
    struct Entry {
      std::string_view name;
      Command run;
    };
    static constexpr Entry kCommands[] = {
        {"at", &Parser::at_command},       {"wait", &Parser::wait_command},    {"line", &Parser::line_command},
        {"press", &Parser::press_command}, {"key", &Parser::key_command},      {"tap", &Parser::tap_command},
        {"drag", &Parser::drag_command},   {"touch", &Parser::touch_command},  {"lid", &Parser::lid_command},
        {"mark", &Parser::mark_command},   {"clip", &Parser::clip_command},    {"blow", &Parser::blow_command},
        {"mic", &Parser::old_mic_command}, {"voice", &Parser::old_mic_command}};
    const std::string& name = words_[0].lower;
    for (const Entry& entry : kCommands) {
      if (name == entry.name) {
        (this->*entry.run)();
        return;
      }
    }
    error(std::format("unknown command '{}'", name));
  }

  void at_command() {
    takes(2);
    u64 to = static_cast<u64>(number(1, "the frame", 1, 100'000'000));
    // Naming the current frame again is allowed. As the cursor only moves forward, marks are
    // stored in order of frame without a sort.
    if (to < frame_) error(std::format("'at {}' goes back from frame {}", to, frame_));
    frame_ = to;
  }

  void wait_command() {
    takes(2);
    frame_ += static_cast<u64>(number(1, "the frame count", 0, 1'000'000));
  }

  void line_command() {
    takes(2);
    // Stays in force for later commands, also after 'at' or 'wait' has moved to another frame.
    line_ = static_cast<s32>(number(1, "the scanline", 0, 262));
  }

  void press_command() {
    if (count_ != 2 && count_ != 3) error("'press KEY [frames]'");
    // Without a count the key is held for 3 frames: down at frame 10, up at 13. The cursor stays
    // at 10, so the next command can overlap the hold.
    u64 frames = count_ == 3 ? static_cast<u64>(frames_argument(2)) : 3;
    bool ext = false;
    int bit = button(1, ext);
    add(0, ext, bit, true, frame_);
    add(0, ext, bit, false, frame_ + frames);
  }

  void key_command() {
    takes(3);
    const std::string& direction = words_[2].lower;
    if (direction != "down" && direction != "up") error("'key' is followed by down or up");
    bool ext = false;
    int bit = button(1, ext);
    // No release is added: the key stays as set until a later event for the same key.
    add(0, ext, bit, direction == "down", frame_);
  }

  void tap_command() {
    if (count_ != 3 && count_ != 4) error("'tap X Y [frames]'");
    s64 x = x_argument(1);
    s64 y = y_argument(2);
    u64 frames = count_ == 4 ? static_cast<u64>(frames_argument(3)) : 3;
    add(1, false, 0, true, frame_, static_cast<s32>(x), static_cast<s32>(y));
    add(1, false, 0, false, frame_ + frames);
  }

  void drag_command() {
    takes(6);
    s64 x1 = x_argument(1), y1 = y_argument(2), x2 = x_argument(3), y2 = y_argument(4);
    s64 frames = frames_argument(5);
    // Both end points are included: 'drag 10 20 40 50 3' at frame 5 gives x 10, 20, 30, 40 in
    // frames 5 to 8, and the pen goes up in frame 9. Multiplying before dividing makes the last
    // point exact and keeps rounding errors from adding up.
    for (s64 i = 0; i <= frames; ++i)
      add(1, false, 0, true, frame_ + static_cast<u64>(i), static_cast<s32>(x1 + i * (x2 - x1) / frames),
          static_cast<s32>(y1 + i * (y2 - y1) / frames));
    add(1, false, 0, false, frame_ + static_cast<u64>(frames) + 1);
  }

  void touch_command() {
    if (count_ == 1) error("'touch down X Y', 'touch move X Y' or 'touch up'");
    const std::string& what = words_[1].lower;
    // Both words add the same event, so a move while the pen is up also puts it down.
    if (what == "down" || what == "move") {
      takes(4);
      s64 y = y_argument(3);
      s64 x = x_argument(2);
      add(1, false, 0, true, frame_, static_cast<s32>(x), static_cast<s32>(y));
    } else if (what == "up") {
      takes(2);
      add(1, false, 0, false, frame_);
    } else {
      error("'touch' is followed by down, move or up");
    }
  }

  void lid_command() {
    takes(2);
    const std::string& what = words_[1].lower;
    if (what != "open" && what != "close") error("'lid open' or 'lid close'");
    add(2, false, 0, what == "close", frame_);
  }

  void mark_command() {
    takes(2);
    // The name is stored in lower case, whatever the script wrote.
    script_.marks.push_back(ScriptMark{.frame = frame_, .name = words_[1].lower});
  }

  void clip_command() {
    if (count_ != 2 && count_ != 3) error("'clip FILE.wav [gain]'");
    double gain = 1.0;
    if (count_ == 3) {
      if (!level(2, gain)) error("invalid microphone level");
      // Written as a negated range so that nan, which fails both comparisons, is refused too.
      if (!(gain >= kSmallestLevel && gain <= 8)) error("the gain of a clip is a number above 0 and up to 8");
    }
    // The file name is taken as written, since case can matter in a path, and copied because the
    // word only refers to the script text.
    script_.mic_events.push_back(ScriptMicEvent{.frame = frame_,
                                                .line = line_,
                                                .kind = 0,
                                                .file = std::string(words_[1].written),
                                                .gain = static_cast<float>(gain),
                                                .frames = 0,
                                                .script_line = static_cast<u32>(number_)});
  }

  void blow_command() {
    if (count_ != 2 && count_ != 3) error("'blow FRAMES [level]'");
    u64 frames = static_cast<u64>(frames_argument(1));
    double strength = 1.0;
    if (count_ == 3) {
      if (!level(2, strength)) error("invalid microphone level");
      if (!(strength >= kSmallestLevel && strength <= 1)) error("the level of a blow is a number above 0 and up to 1");
    }
    // The length is kept in the event itself; unlike a press, a blow adds no second event at its
    // end.
    script_.mic_events.push_back(ScriptMicEvent{.frame = frame_,
                                                .line = line_,
                                                .kind = 1,
                                                .file = {},
                                                .gain = static_cast<float>(strength),
                                                .frames = frames,
                                                .script_line = static_cast<u32>(number_)});
  }

  // 'mic' and 'voice' are in the table only to give this more helpful message than an unknown
  // command would.
  [[noreturn]] void old_mic_command() {
    error("use 'clip FILE.wav [gain]' to play a recording into the microphone, or 'blow FRAMES [level]'");
  }

  InputScript script_;
  std::vector<ScriptInputEvent> inputs_;
  u64 number_ = 0;  // the line being parsed
  Word words_[kMaxWords];
  std::size_t count_ = 0;
  bool header_seen_ = false;
  // Frames count from 1, the lowest that 'at' accepts.
  u64 frame_ = 1;
  s32 line_ = 0;
};

}  // namespace

InputScript parse_input_script(std::string_view text, std::string_view source) {
  if (text.size() > kInputScriptMaxBytes) throw std::runtime_error(std::format("{}: input script too large", source));
  Parser parser(source);
  u64 number = 1;
  // Runs once more when start equals the size, so the text after the last newline is a line too.
  // An empty script is thus one blank line, and finish refuses it for want of a header. A carriage
  // return counts as a space, so CRLF endings need no extra step.
  for (std::size_t start = 0; start <= text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    parser.line(text.substr(start, end - start), number);
    start = end + 1;
  }
  return parser.finish();
}

InputScript load_input_script(std::string_view path) {
  // Read outside the try block, so an error from read_file passes on unchanged.
  Bytes bytes = read_file(path_from_utf8(path), kInputScriptMaxBytes);
  try {
    return parse_input_script(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
  } catch (const std::runtime_error& error) {
    throw Failure(error.what());
  }
}

}  // namespace mvale
