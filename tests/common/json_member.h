#pragma once
// The members of a JSON object as the tests read them: member() when the test needs
// the key (a missing key fails the test, at the caller's line, and reads as null),
// find_member() when the key may be absent.
#include <gtest/gtest.h>

#include <source_location>
#include <string_view>

#include "common/json_reader.h"

namespace mvale::testing_support {

// The first member `name` of a JSON object, or null.
inline const JsonValue* find_member(const JsonValue& object, std::string_view name) {
  for (const JsonMember& m : object.members)
    if (m.key == name) return &m.value;
  return nullptr;
}

inline bool has_member(const JsonValue& object, std::string_view name) { return find_member(object, name) != nullptr; }

inline const JsonValue& member(const JsonValue& object, std::string_view name,
                               std::source_location where = std::source_location::current()) {
  if (const JsonValue* found = find_member(object, name)) return *found;
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "no member \"" << name << "\"";
  static const JsonValue kMissing;
  return kMissing;
}

}  // namespace mvale::testing_support
