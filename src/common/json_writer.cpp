/*
 * Builds an indented JSON text in one buffer as the caller names its parts in order. A stack of
 * open levels remembers whether each is an object or an array and whether it has members, which
 * decides commas and line breaks. Inside an object `key` must come before each value, and a
 * pending flag ties the two together. Calls out of order throw, and `text` gives the result only
 * once every level is closed.
 */
#include "common/json_writer.h"

#include <cmath>
#include <format>

#include "common/bytes.h"
#include "common/failure.h"
#include "common/text.h"

namespace mvale {

void JsonWriter::indent() { buffer_.append(2 * levels_.size(), ' '); }

// Checks come before anything is appended, so a refused call leaves the buffer as it was.
void JsonWriter::place_value() {
  // `key` has already written the comma, the line break and the indent, so the value just follows
  // on the same line.
  if (key_pending_) {
    key_pending_ = false;
    return;
  }
  if (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.kind == '{') fail("JSON writer: value without a key inside an object");
    if (level.has_members) buffer_ += ',';
    level.has_members = true;
    buffer_ += '\n';
    indent();
    return;
  }
  // With no level open, text in the buffer means the root value is already written.
  if (!buffer_.empty()) fail("JSON writer: multiple root values");
}

void JsonWriter::append_escaped(std::string_view text) {
  const ByteSpan bytes = bytes_of(text);
  buffer_ += '"';
  for (std::size_t i = 0; i < bytes.size();) {
    const u8 b = bytes[i];
    if (b >= 0x80) {
      const int length = utf8_sequence_length(bytes.subspan(i));
      // A byte that is not valid UTF-8 becomes one escaped U+FFFD, so the output stays valid JSON
      // whatever the input.
      if (length == 0) {
        buffer_ += "\\ufffd";
        ++i;
      } else {
        buffer_.append(text.substr(i, static_cast<std::size_t>(length)));
        i += static_cast<std::size_t>(length);
      }
      continue;
    }
    switch (b) {
      case '"': buffer_ += "\\\""; break;
      case '\\': buffer_ += "\\\\"; break;
      case '\t': buffer_ += "\\t"; break;
      case '\n': buffer_ += "\\n"; break;
      case '\r': buffer_ += "\\r"; break;
      default:
        if (b < 0x20) {
          buffer_ += std::format("\\u{:04x}", b);
        } else {
          buffer_ += static_cast<char>(b);
        }
    }
    ++i;
  }
  buffer_ += '"';
}

JsonWriter& JsonWriter::begin_object() {
  place_value();
  buffer_ += '{';
  // Pushed after `place_value`, which must indent and count this object as a member of the level
  // around it.
  levels_.push_back({'{', false});
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  place_value();
  buffer_ += '[';
  levels_.push_back({'[', false});
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  if (levels_.empty() || levels_.back().kind != '{') fail("JSON writer: unbalanced object");
  if (key_pending_) fail("JSON writer: missing value after key");
  // Read before the pop removes the level. The pop then comes before `indent`, so the closing
  // brace lines up with the line that opened the object; an empty one stays "{}".
  const bool had_members = levels_.back().has_members;
  levels_.pop_back();
  if (had_members) {
    buffer_ += '\n';
    indent();
  }
  buffer_ += '}';
  // Closing the root ends the document with a line break. A root that is a plain value gets none.
  if (levels_.empty()) buffer_ += '\n';
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  // No test for a pending key is needed: `key` works only directly inside an object, so none can
  // be pending while an array is innermost.
  if (levels_.empty() || levels_.back().kind != '[') fail("JSON writer: unbalanced array");
  const bool had_members = levels_.back().has_members;
  levels_.pop_back();
  if (had_members) {
    buffer_ += '\n';
    indent();
  }
  buffer_ += ']';
  if (levels_.empty()) buffer_ += '\n';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  // A second key before the first has its value is refused here as well.
  if (levels_.empty() || levels_.back().kind != '{' || key_pending_) fail("JSON writer: key outside an object");
  Level& level = levels_.back();
  if (level.has_members) buffer_ += ',';
  level.has_members = true;
  buffer_ += '\n';
  indent();
  append_escaped(name);
  buffer_ += ": ";
  key_pending_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  place_value();
  append_escaped(value);
  return *this;
}

// The text goes in unchecked, so the caller must pass exactly one valid JSON value. Line breaks
// inside it are not indented to the current level.
JsonWriter& JsonWriter::raw(std::string_view json) {
  place_value();
  buffer_ += json;
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) { return raw(value ? "true" : "false"); }

JsonWriter& JsonWriter::number(double value) {
  // JSON has no form for infinity or NaN, so they are written as null.
  if (!std::isfinite(value)) return raw("null");
  // Without a precision, std::format gives the shortest text that reads back as the same double,
  // so 0.1 stays "0.1".
  return raw(std::format("{}", value));
}

JsonWriter& JsonWriter::null() { return raw("null"); }

JsonWriter& JsonWriter::field(std::string_view name, u64 value) { return key(name).raw(std::to_string(value)); }
JsonWriter& JsonWriter::field(std::string_view name, s64 value) { return key(name).raw(std::to_string(value)); }
JsonWriter& JsonWriter::field(std::string_view name, int value) { return key(name).raw(std::to_string(value)); }
JsonWriter& JsonWriter::field(std::string_view name, u32 value) { return key(name).raw(std::to_string(value)); }
// Widening to u32 selects that overload; passing the u16 on as it is would call this function
// again without end.
JsonWriter& JsonWriter::field(std::string_view name, u16 value) { return field(name, u32{value}); }
JsonWriter& JsonWriter::field(std::string_view name, u8 value) { return field(name, u32{value}); }

JsonWriter& JsonWriter::field(std::string_view name, const char* value) {
  key(name);
  return value ? string(value) : null();
}

const std::string& JsonWriter::text() const {
  // A key still waiting for its value is caught too, since its object must still be open.
  if (buffer_.empty() || !levels_.empty()) fail("JSON writer: incomplete document");
  return buffer_;
}

}  // namespace mvale
