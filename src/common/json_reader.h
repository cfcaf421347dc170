#pragma once
// A strict JSON reader: exactly the JSON grammar, no duplicate keys, valid UTF-8,
// the first error reported with its byte offset.
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace mvale {

enum class JsonKind : u32 { null = 0, boolean = 1, number = 2, string = 3, array = 4, object = 5 };

struct JsonMember;

struct JsonValue {
  JsonKind kind = JsonKind::null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<JsonValue> array;
  std::vector<JsonMember> members;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

JsonValue parse_json(std::string_view text);

// The text of the first member `name` when it is a string, else `fallback`.
std::string json_string_member(const JsonValue& value, std::string_view name, std::string_view fallback);

}  // namespace mvale
