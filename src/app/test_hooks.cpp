/*
 * Parses the comma-separated test items into a TestHooks, and can write the list back without its
 * restart item. Both functions split the text with items_of, so they agree on where an item begins
 * and ends.
 */
#include "app/test_hooks.h"

#include <charconv>
#include <vector>

#include "common/failure.h"

namespace mvale {
namespace {

std::vector<std::string_view> items_of(std::string_view text) {
  std::vector<std::string_view> items;
  if (text.empty()) return items;
  // A trailing comma leaves an empty last item, which parse_test_hooks refuses as unknown.
  for (;;) {
    const std::size_t comma = text.find(',');
    items.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

u64 positive_number(std::string_view item, std::string_view value) {
  u64 number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole value has to be digits: "12x" stops at the x and is refused. Zero is refused too, as
  // it stands for an unset hook.
  if (error != std::errc() || end != value.data() + value.size() || number == 0)
    fail("{}: '{}' wants a number above 0", kTestHooksVariable, item);
  return number;
}

u8 action_kind(std::string_view item, std::string_view value) {
  u32 kind = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kind);
  // Parsing into a u32 lets 256 be seen and refused instead of wrapping to 0 in a u8.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || kind > 255)
    fail("{}: '{}' wants an action of 0 to 255", kTestHooksVariable, item);
  return static_cast<u8>(kind);
}

}  // namespace

TestHooks parse_test_hooks(std::string_view text) {
  TestHooks hooks;
  for (std::string_view item : items_of(text)) {
    const std::size_t equals = item.find('=');
    // Without an equals sign the position is npos, so the name is the whole item and the value is
    // empty.
    const std::string_view name = item.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    if (name == "stop-at") {
      hooks.stop_at = positive_number(item, value);
    } else if (name == "hang-at") {
      hooks.hang_at = positive_number(item, value);
    } else if (name == "fail-thread" && (value == "presenter" || value == "emulation")) {
      // A known name with a value its condition rejects drops through the chain to the unknown
      // item failure.
      hooks.fail_thread = value;
    } else if (name == "hold-presenter") {
      hooks.hold_presenter_ms = value == "forever" ? kHoldForever : positive_number(item, value);
    } else if (name == "restart-import" && !value.empty()) {
      hooks.restart_import = value;
    } else if (name == "ram-out" && !value.empty()) {
      hooks.ram_out = value;
    } else if (name.starts_with("action@") && equals != std::string_view::npos) {
      // For "action@120=3" the text after the seven characters of "action@" is 120, the VBlank,
      // and 3 is the kind. Repeated items add up in the order written.
      hooks.actions.push_back({positive_number(item, name.substr(7)), action_kind(item, value)});
    } else if (item == "hold-recording") {
      hooks.hold_recording = true;
    } else {
      fail("{}: unknown item '{}'", kTestHooksVariable, item);
    }
  }
  return hooks;
}

std::string test_hooks_without_restart(std::string_view text) {
  std::string out;
  for (std::string_view item : items_of(text)) {
    if (item.starts_with("restart-import=")) continue;
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

}  // namespace mvale
