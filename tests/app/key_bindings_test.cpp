/*
 * Checks how the key names in the settings become SDL scancodes and then masks of DS buttons. A
 * setting is split at its commas, each name is looked up as a scancode or through the keyboard
 * layout, and load_key_bindings gathers the results in a map that buttons_for reads. An unknown
 * name stops the loading of button bindings with a Failure, while key_from_settings_name reports
 * it on stderr and gives 0.
 */
#include "app/key_bindings.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "common/failure.h"

namespace mvale {
namespace {

// Spaces around a name are dropped but those inside it stay, and empty pieces are skipped. The
// comma is both separator and key name, so it can be bound only as the whole text.
TEST(KeyBindings, SplitBindingNames) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {",", {","}},
      {"Backspace,Right Shift", {"Backspace", "Right Shift"}},
      {"Backspace, Right Shift", {"Backspace", "Right Shift"}},
      {"A,,B,", {"A", "B"}},
      {"  Return  ", {"Return"}},
      {"", {}},
      {" , ,", {}},
      {",,", {}},  // only a text that is one comma names the comma key
  };
  for (const Case& c : cases) EXPECT_EQ(split_binding_names(c.text), c.names) << "'" << c.text << "'";
}

TEST(KeyBindings, KeyNamesAndTheKeyNameFallback) {
  struct Case {
    const char* name;
    s32 scancode;
  };
  // 0 is SDL_SCANCODE_UNKNOWN, the result for a name that matches no key.
  const Case cases[] = {
      {"Return", SDL_SCANCODE_RETURN},
      {"Right Shift", SDL_SCANCODE_RSHIFT},
      {"Keypad Enter", SDL_SCANCODE_KP_ENTER},
      {"a", SDL_SCANCODE_A},  // names compare without case
      {",", SDL_SCANCODE_COMMA},
      {"F4", SDL_SCANCODE_F4},
      {"Nothing", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(scancode_from_key_name(c.name), c.scancode) << c.name;

  // A character that is a key's name but no scancode's reaches a scancode only through the
  // keyboard's layout; on the default layout "$" and "ä" are on no key of their own.
  for (const char* name : {"$", "\xc3\xa4"}) {
    // Makes sure that SDL knows the character as a key. Otherwise the next check would only
    // compare one unknown key with another.
    ASSERT_NE(SDL_GetKeyFromName(name), SDLK_UNKNOWN) << name;
    EXPECT_EQ(scancode_from_key_name(name), static_cast<s32>(SDL_GetScancodeFromKey(SDL_GetKeyFromName(name))));
  }
  Settings s;
  s.buttons.keys["L"] = "$";
  KeyBindings k;
  EXPECT_THROW(load_key_bindings(k, s), Failure);
}

TEST(KeyBindings, DefaultsOfBothLayouts) {
  Settings s;
  KeyBindings k;
  load_key_bindings(k, s);
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_X), 1u << 0);         // A
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_RETURN), 1u << 3);    // Start
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_KP_ENTER), 1u << 3);  // Start
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_RSHIFT), 1u << 2);    // Select
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_LEFT), kDsLeft);
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_S), 1u << 10);  // X
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_F4), 0u);       // the lid is no DS button
  s.buttons.keyboard_layout = "positional";
  // Loads into the same KeyBindings again. X gave button A before and must give 0 afterwards, so a
  // load replaces the old map and does not add to it.
  load_key_bindings(k, s);
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_W), kDsUp);
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_A), kDsLeft);
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_L), 1u << 0);
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_X), 0u);
}

TEST(KeyBindings, OneKeyOnTwoButtonsAndTwoKeysOnOne) {
  Settings s;
  // Return is named by two buttons and its mask joins both: 1 | 8 = 9.
  s.buttons.keys["A"] = "X,Return";
  s.buttons.keys["Start"] = "Return";
  s.buttons.keys["B"] = "";  // binds nothing
  KeyBindings k;
  load_key_bindings(k, s);
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_RETURN), (1u << 0) | (1u << 3));
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_X), 1u << 0);
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_Z), 0u);
  // Keypad Enter is a default key of Start. Naming keys for a button replaces its defaults, so it
  // is free here.
  EXPECT_EQ(k.buttons_for(SDL_SCANCODE_KP_ENTER), 0u);
}

TEST(KeyBindings, AnUnknownNameNamesTheButton) {
  Settings s;
  // The first name is valid and the second is not: the message must quote only the bad one,
  // without the space before it.
  s.buttons.keys["Select"] = "Backspace, Hyperdrive";
  KeyBindings k;
  k.map[SDL_SCANCODE_Q] = 1;
  try {
    load_key_bindings(k, s);
    // FAIL returns from the test without throwing, so the handler below sees only what the load
    // threw.
    FAIL() << "an unknown key name bound";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(),
                 "the key 'Hyperdrive' bound to the DS button Select is not a key name SDL knows (settings.json, "
                 "buttons.keys; the names are the ones printed on the keys: Return, Backspace, Left, Space, A)");
  }
}

TEST(KeyBindings, KeyFromSettingsName) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(key_from_settings_name("", "buttons.lid_key"), 0u);
  EXPECT_EQ(key_from_settings_name("F4", "buttons.lid_key"), static_cast<u32>(SDL_SCANCODE_F4));
  EXPECT_EQ(key_from_settings_name("Lid", "buttons.lid_key"), 0u);
  // The whole of stderr is compared, so this also shows that the first two calls printed nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "marrowvale: buttons.lid_key 'Lid' is not a key name (settings.json): ignored\n");
}

}  // namespace
}  // namespace mvale
