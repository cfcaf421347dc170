/*
 * Parses a JSON text by recursive descent into a tree of `JsonValue`. One cursor moves forward
 * over the borrowed text: `parse_value` looks at the next byte, picks the form and calls itself
 * for elements and members. Each routine leaves the cursor just past what it read, and the first
 * error throws with the cursor's position, so no partial tree is returned. Strings are stored
 * decoded, with their escapes resolved.
 */
#include "common/json_reader.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <unordered_set>

#include "common/failure.h"
#include "common/text.h"

namespace mvale {
namespace {

// Bounds the recursion, so that a long run of '[' cannot exhaust the stack. The root is level 0,
// so 129 arrays inside one another pass and a 130th is refused.
constexpr int kDeepestLevel = 128;

// Numbers are read in the C locale whatever the process's locale is.
locale_t c_locale() {
  // Created once and kept for the life of the process. Under a locale with a decimal comma, the
  // conversion of "1.5" would stop at the point.
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The cursor never passes `size_`, which is what keeps the `size_ - position_` tests from
// wrapping. The text must outlive the parser.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text.data()), size_(text.size()) {}

  JsonValue parse_document() {
    JsonValue root = parse_value(0);
    skip_whitespace();
    // A second value or stray text after the root is refused; only whitespace may follow.
    if (position_ != size_) error("trailing characters");
    return root;
  }

 private:
  [[noreturn]] void error(const char* reason) const { fail("JSON: {} at byte {}", reason, position_); }

  bool at_end() const { return position_ >= size_; }
  // Callers check `at_end` first, as the text need not end in a NUL. The cast makes bytes from
  // 0x80 up compare as large values, not as negative ones.
  u8 peek() const { return static_cast<u8>(text_[position_]); }

  void skip_whitespace() {
    while (!at_end()) {
      const u8 c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++position_;
    }
  }

  void expect(char c) {
    if (at_end() || peek() != static_cast<u8>(c)) error("a different character is expected");
    ++position_;
  }

  // Only compares; the caller moves the cursor.
  bool literal(std::string_view word) const {
    return size_ - position_ >= word.size() && std::string_view(text_ + position_, word.size()) == word;
  }

  JsonValue parse_value(int depth) {
    if (depth > kDeepestLevel) error("too deeply nested");
    skip_whitespace();
    if (at_end()) error("unexpected end");
    JsonValue value;
    const u8 c = peek();
    if (c == '"') {
      value.kind = JsonKind::string;
      value.string = parse_string();
    } else if (c == '[') {
      value.kind = JsonKind::array;
      ++position_;
      skip_whitespace();
      // The empty array is settled here, because the loop below requires a value. That is also why
      // "[1,]" fails: after the comma, ']' is read as a number.
      if (!at_end() && peek() == ']') {
        ++position_;
        return value;
      }
      for (;;) {
        value.array.push_back(parse_value(depth + 1));
        skip_whitespace();
        if (!at_end() && peek() == ',') {
          ++position_;
          continue;
        }
        break;
      }
      skip_whitespace();
      expect(']');
    } else if (c == '{') {
      value.kind = JsonKind::object;
      ++position_;
      skip_whitespace();
      if (!at_end() && peek() == '}') {
        ++position_;
        return value;
      }
      std::unordered_set<std::string> seen;
      for (;;) {
        skip_whitespace();
        // `parse_string` insists on a quote, so a bare key or a comma before '}' is an error.
        std::string key = parse_string();
        if (!seen.insert(key).second) error("duplicate object key");
        skip_whitespace();
        expect(':');
        JsonValue member = parse_value(depth + 1);
        value.members.push_back({std::move(key), std::move(member)});
        skip_whitespace();
        if (!at_end() && peek() == ',') {
          ++position_;
          continue;
        }
        break;
      }
      skip_whitespace();
      expect('}');
    } else if (size_ - position_ >= 4 && literal("true")) {
      value.kind = JsonKind::boolean;
      value.boolean = true;
      position_ += 4;
    } else if (size_ - position_ >= 4 && literal("fals") && size_ - position_ >= 5 && text_[position_ + 4] == 'e') {
      // `boolean` is already false by default, as `kind` is null for the next case.
      value.kind = JsonKind::boolean;
      position_ += 5;
    } else if (size_ - position_ >= 4 && literal("null")) {
      position_ += 4;
    } else {
      // Whatever starts no other form comes here, so a stray letter is reported as a missing
      // digit.
      value.kind = JsonKind::number;
      value.number = parse_number();
    }
    return value;
  }

  void digits() {
    if (at_end() || peek() < '0' || peek() > '9') error("expected a digit");
    while (!at_end() && peek() >= '0' && peek() <= '9') ++position_;
  }

  // Checks the JSON grammar by hand before converting, because strtod also takes forms that JSON
  // lacks, such as "0x10", "inf" and "+1".
  double parse_number() {
    const std::size_t start = position_;
    if (!at_end() && peek() == '-') ++position_;
    // A leading zero stands alone. "012" is read as 0, and the caller then refuses the "12" left
    // over.
    if (!at_end() && peek() == '0') {
      ++position_;
    } else {
      digits();
    }
    if (!at_end() && peek() == '.') {
      ++position_;
      digits();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++position_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++position_;
      digits();
    }
    // The copy supplies the ending NUL that strtod needs and the viewed text may lack.
    const std::string scanned(text_ + start, position_ - start);
    char* end = nullptr;
    const double number = ::strtod_l(scanned.c_str(), &end, c_locale());
    // A value beyond the double range is refused, as is one so small it would read
    // back as zero; subnormal values are kept.
    bool nonzero_mantissa = false;
    // Stops at the exponent, whose digits say nothing about zero: "0e5" is a true zero and is
    // kept, while "1e-400" converts to 0 and is refused.
    for (char c : scanned) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') nonzero_mantissa = true;
    }
    if (end != scanned.c_str() + scanned.size() || std::isinf(number) || (number == 0 && nonzero_mantissa)) {
      error("number out of range");
    }
    return number;
  }

  // Reads four hexadecimal digits after a "\u" (position_ just past the u).
  u32 code_unit() {
    // Compared as what is left, so that the view of four bytes below stays inside the text.
    if (size_ - position_ < 4) error("short \\u escape");
    u64 unit = 0;
    if (!parse_digits(std::string_view(text_ + position_, 4), 16, 0xFFFF, unit)) error("invalid \\u escape");
    position_ += 4;
    return static_cast<u32>(unit);
  }

  std::string parse_string() {
    skip_whitespace();
    expect('"');
    std::string out;
    for (;;) {
      if (at_end()) error("unfinished string");
      const u8 c = peek();
      if (c == '"') {
        ++position_;
        return out;
      }
      if (c == '\\') {
        ++position_;
        if (at_end()) error("unfinished escape");
        const u8 e = peek();
        ++position_;
        switch (e) {
          case '"': out += '"'; break;
          case '/': out += '/'; break;
          case '\\': out += '\\'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            u32 cp = code_unit();
            // A low surrogate is valid only as the second half of a pair.
            if (cp >= 0xDC00 && cp <= 0xDFFF) error("unexpected low surrogate");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (!literal("\\u")) error("missing low surrogate");
              position_ += 2;
              const u32 low = code_unit();
              if (low < 0xDC00 || low > 0xDFFF) error("invalid low surrogate");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default: error("unknown escape");
        }
        continue;
      }
      // JSON wants control characters escaped, so a raw line break or tab inside a string is
      // refused.
      if (c < 0x20) {
        ++position_;
        error("unescaped control character");
      }
      const int length =
          utf8_sequence_length(ByteSpan(reinterpret_cast<const u8*>(text_ + position_), size_ - position_));
      if (length == 0) {
        ++position_;
        error("invalid UTF-8");
      }
      // The whole sequence is copied unchanged, so a continuation byte is never examined as if it
      // began a character.
      out.append(text_ + position_, static_cast<std::size_t>(length));
      position_ += static_cast<std::size_t>(length);
    }
  }

  const char* text_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace

JsonValue parse_json(std::string_view text) { return JsonParser(text).parse_document(); }

std::string json_string_member(const JsonValue& value, std::string_view name, std::string_view fallback) {
  // Only objects have members, so a value of another kind gives the fallback too. A member that is
  // not a string ends the search with the fallback.
  for (const JsonMember& member : value.members) {
    if (member.key == name) {
      return member.value.kind == JsonKind::string ? member.value.string : std::string(fallback);
    }
  }
  return std::string(fallback);
}

}  // namespace mvale
