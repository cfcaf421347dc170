/*
 * Turns the key names of the settings into SDL scancodes. load_key_bindings splits each DS
 * button's text, looks up every name and fills the map that buttons_for reads on key events.
 * Single-key settings go through key_from_settings_name, which tolerates an unknown name where
 * load_key_bindings throws.
 */
#include "app/key_bindings.h"

#include <SDL.h>

#include <cstdio>
#include <format>

#include "common/failure.h"

namespace mvale {

u16 KeyBindings::buttons_for(s32 scancode) const {
  auto it = map.find(scancode);
  return it == map.end() ? 0 : it->second;
}

std::vector<std::string> split_binding_names(std::string_view text) {
  if (text == ",") return {","};
  std::vector<std::string> names;
  std::size_t start = 0;
  // The `<=` lets empty text and a trailing comma end on an empty piece, which is dropped.
  // "Return, Space" gives "Return" and "Space".
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    const std::size_t first = piece.find_first_not_of(' ');
    if (first != std::string_view::npos) {
      const std::size_t last = piece.find_last_not_of(' ');
      names.emplace_back(piece.substr(first, last - first + 1));
    }
    start = end + 1;
  }
  return names;
}

s32 scancode_from_key_name(const std::string& name) {
  SDL_Scancode code = SDL_GetScancodeFromName(name.c_str());
  // This second lookup depends on the active keyboard layout, so the same name can give another
  // scancode after a layout change.
  if (code == SDL_SCANCODE_UNKNOWN) code = SDL_GetScancodeFromKey(SDL_GetKeyFromName(name.c_str()));
  return static_cast<s32>(code);
}

void load_key_bindings(KeyBindings& bindings, const Settings& settings) {
  // Emptied before any name is checked: after a throw the map holds just the bindings read so far,
  // and the caller has to restore the old ones.
  bindings.map.clear();
  for (int b = 0; b < kDsButtonCount; b++) {
    for (const std::string& name : split_binding_names(key_names(settings, b))) {
      const s32 code = scancode_from_key_name(name);
      if (code == 0)
        fail(
            "the key '{}' bound to the DS button {} is not a key name SDL knows (settings.json, buttons.keys; the "
            "names are the ones printed on the keys: Return, Backspace, Left, Space, A)",
            name, kDsButtonNames[b]);
      // OR lets one key press several buttons: bound to bits 0 and 1, it maps to 3.
      bindings.map[code] |= static_cast<u16>(1u << b);
    }
  }
}

u32 key_from_settings_name(const std::string& name, const char* what) {
  if (name.empty()) return 0;
  const s32 code = scancode_from_key_name(name);
  if (code == 0) {
    std::fputs(std::format("marrowvale: {} '{}' is not a key name (settings.json): ignored\n", what, name).c_str(),
               stderr);
  }
  return static_cast<u32>(code);
}

}  // namespace mvale
