#pragma once
// The writer of every JSON document: one fixed layout (two spaces per level, one
// member or element per line), refusing every call sequence that is not JSON.
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace mvale {

class JsonWriter {
 public:
  struct Level {
    char kind;  // '{' or '['
    bool has_members;
  };

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view value);
  JsonWriter& raw(std::string_view json);
  JsonWriter& boolean(bool value);
  JsonWriter& number(double value);
  JsonWriter& null();

  JsonWriter& field(std::string_view name, u64 value);
  JsonWriter& field(std::string_view name, s64 value);
  JsonWriter& field(std::string_view name, int value);
  JsonWriter& field(std::string_view name, u32 value);
  JsonWriter& field(std::string_view name, u16 value);
  JsonWriter& field(std::string_view name, u8 value);
  JsonWriter& field(std::string_view name, const char* value);

  // The finished document; fails while it is empty or a container is open.
  const std::string& text() const;

 private:
  void place_value();
  void indent();
  void append_escaped(std::string_view text);

  std::string buffer_;
  std::vector<Level> levels_;
  bool key_pending_ = false;
};

}  // namespace mvale
