// libFuzzer target for the JSON reader: any input is a document; the reader must
// refuse bad input with a Failure, never crash, hang or read outside its text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/failure.h"
#include "common/json_reader.h"

namespace {

// Every member of every object, as the readers of the project walk them.
std::size_t walk(const mvale::JsonValue& value) {
  std::size_t count = 1 + mvale::json_string_member(value, "name", "").size();
  for (const mvale::JsonValue& item : value.array) count += walk(item);
  for (const mvale::JsonMember& member : value.members) count += member.key.size() + walk(member.value);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    volatile std::size_t seen = walk(mvale::parse_json(text));
    (void)seen;
  } catch (const mvale::Failure&) {
  }
  return 0;
}
