// The bindings table's rows as the machine holds them: lookup and the data column's values.
#include <format>

#include "common/text.h"
#include "system/bindings.h"

namespace mvale {
namespace {

// Parses into 64 bits first, so that 0x100000000 is refused instead of wrapping to 0. On failure
// `value` is left alone: binding_value then still holds its fallback, for a malformed value as for
// an absent key.
bool data_number(std::string_view text, u32& value) {
  bool ok = true;
  const u64 wide = parse_number(text, &ok);
  if (!ok || wide > 0xFFFFFFFFu) return false;
  value = static_cast<u32>(wide);
  return true;
}

// One ADDRESS[:arm|:thumb] of a call_site list: its return address, or false.
bool call_site_return(std::string_view item, u32& address) {
  // Without a colon, substr takes the whole item and the site counts as ARM. A colon must be
  // followed by a mode, so "0x02001000:" is refused.
  const std::size_t colon = item.find(':');
  const std::string_view mode = colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1);
  if (!data_number(item.substr(0, colon), address) ||
      (colon != std::string_view::npos && mode != "arm" && mode != "thumb"))
    return false;
  // The return address of a Thumb call carries bit 0: 0x02001000 becomes 0x02001004 for ARM and
  // 0x02001005 for Thumb.
  address += mode == "thumb" ? 5 : 4;
  return true;
}

template <typename Each>
void for_each_call_site(std::string_view list, Each each) {
  // An empty list or a trailing comma yields no item, but "a,,b" yields an empty one in the
  // middle.
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    each(list.substr(0, comma));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

BindingRow* find_binding(Machine& m, std::string_view name, Cpu cpu) {
  for (BindingRow& row : m.bindings)
    if (row.cpu == cpu && row.name == name) return &row;
  return nullptr;
}

std::string binding_data_problem(const BindingRow& row) {
  // A later bad value overwrites an earlier one, so the text names the last problem found.
  std::string problem;
  for (const auto& [key, value] : row.data) {
    u32 number = 0;
    if (key != "call_site") {
      if (!data_number(value, number)) problem = std::format("{}={} is not a number", key, value);
      continue;
    }
    for_each_call_site(value, [&](std::string_view item) {
      if (!call_site_return(item, number)) problem = std::format("call_site {} is not ADDRESS[:arm|:thumb]", item);
    });
  }
  return problem;
}

u32 binding_value(const BindingRow& row, const std::string& key, u32 fallback) {
  auto found = row.data.find(key);
  u32 value = fallback;
  if (found != row.data.end()) data_number(found->second, value);
  return value;
}

std::vector<u32> binding_call_sites(const BindingRow& row) {
  std::vector<u32> sites;
  auto found = row.data.find("call_site");
  if (found == row.data.end()) return sites;
  for_each_call_site(found->second, [&](std::string_view item) {
    u32 address = 0;
    // Malformed items are dropped silently here; binding_data_problem is what reports them.
    if (call_site_return(item, address)) sites.push_back(address);
  });
  return sites;
}

u32 binding_site_value(const BindingRow& row, u32 return_address) {
  // Bit 0 of the stored return address tells which offset to take off: 0x02001005 goes back to
  // 0x02001000.
  for (u32 site : binding_call_sites(row))
    if (site == return_address) return (site & 1) != 0 ? site - 5 : site - 4;
  return 0;
}

}  // namespace mvale
