/*
 * Checks the values a fresh settings record starts with and the functions that look things up in
 * it. The lookups take plain numbers and strings, so most cases probe the edges: indexes outside a
 * table, malformed text, misspelled layout names. Each test builds its own records, so none relies
 * on another having run.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

namespace mvale {
namespace {

TEST(Settings, DefaultRecord) {
  const Settings s;
  EXPECT_EQ(s.layout.kind, 0);
  EXPECT_EQ(s.layout.filter, 0);
  EXPECT_FALSE(s.window.position.has_value());
  EXPECT_FALSE(s.window.second_position.has_value());
  EXPECT_TRUE(s.window.vsync);
  EXPECT_EQ(s.buttons.keyboard_layout, "labels");
  EXPECT_EQ(s.buttons.gamepad_layout, "positional");
  EXPECT_TRUE(s.buttons.keys.empty() && s.buttons.pad.empty() && s.microphone.clips.empty());
  EXPECT_EQ(s.buttons.lid_key, "F4");
  EXPECT_EQ(s.touch.confine, PointerConfine::held);
  EXPECT_FLOAT_EQ(s.touch.pointer_deadzone, 0.18f);
  EXPECT_FLOAT_EQ(s.touch.pointer_acceleration, 2.2f);
  EXPECT_EQ(s.audio.latency_ms, 60u);
  EXPECT_EQ(s.microphone.push_to_talk_key, "V");
  EXPECT_EQ(s.microphone.blow_key, "B");
  EXPECT_EQ(s.profile.nickname, "Player");
  EXPECT_EQ(s.profile.language, 1);
  EXPECT_TRUE(s.enhancements.original);
  EXPECT_EQ(s.enhancements.render_scale, 1);
}

TEST(Settings, ProfileNamesForceTheIndex) {
  // An index outside the table still yields an entry instead of failing: -3 gives "Gray" and 99
  // gives "Magenta".
  EXPECT_STREQ(profile_colour_name(-3), "Gray");
  EXPECT_STREQ(profile_colour_name(99), "Magenta");
  EXPECT_STREQ(profile_colour_name(8), "Dark green");
  EXPECT_EQ(profile_colour_rgb(2), 0xFB0018u);
  EXPECT_EQ(profile_colour_rgb(-1), 0x61829Au);
  EXPECT_STREQ(profile_language_name(7), "Spanish");
  EXPECT_STREQ(profile_language_name(-7), "Japanese");
}

TEST(Settings, Utf16Limited) {
  EXPECT_EQ(utf8_to_utf16_limited("abcdefghijkl", 10), u"abcdefghij");
  EXPECT_EQ(utf8_to_utf16_limited("", 10), u"");
  EXPECT_EQ(utf8_to_utf16_limited("\xF0\x9F\x98\x80", 10), u"?");  // outside the Basic Multilingual Plane
  EXPECT_EQ(utf8_to_utf16_limited("\x80z", 10), u"?z");            // a lone continuation byte
  EXPECT_EQ(utf8_to_utf16_limited("a\tb", 10), u"a?b");
  EXPECT_EQ(utf8_to_utf16_limited("\xC3\xA9\xE2\x82\xAC", 10), u"\u00E9\u20AC");
  // The limit counts UTF-16 units, not input bytes: with a limit of 1 the two-byte \xC3\xA9 still
  // comes through whole.
  EXPECT_EQ(utf8_to_utf16_limited("\xC3\xA9\xE2\x82\xAC", 1), u"\u00E9");
}

TEST(Settings, Bindings) {
  Settings s;
  s.buttons.keyboard_layout = "positional";
  EXPECT_EQ(key_names(s, 6), "W");  // Up
  // An entry in the map wins over the layout's default even when empty; only a missing entry falls
  // back to "W".
  s.buttons.keys["Up"] = "";
  EXPECT_EQ(key_names(s, 6), "");  // an empty binding binds nothing
  // Without this the empty "Up" entry would hide the default of the labels set as well.
  s.buttons.keys.clear();
  s.buttons.keyboard_layout = "labels";
  EXPECT_EQ(key_names(s, 6), "Up");
  EXPECT_EQ(key_names(s, 12), "");
  EXPECT_EQ(default_key_names("Positional", 0), "X");  // anything but "positional" is the labels set
  EXPECT_EQ(default_key_names("positional", 2), "Backspace,Right Shift");
  EXPECT_EQ(default_pad_button_names("label", 0), "b");  // anything but "labels" is the positional set
  EXPECT_EQ(default_pad_button_names("labels", 11), "label Y");
  EXPECT_EQ(default_pad_button_names("labels", -1), "");
  s.buttons.pad["Y"] = "x,leftstick";
  EXPECT_EQ(pad_button_names(s, 11), "x,leftstick");
  EXPECT_EQ(pad_button_names(s, 10), "y");
}

TEST(Settings, RestartNotice) {
  Settings a;
  Settings b;
  b.profile.colour = 4;
  EXPECT_EQ(profile_restart_notice(a, b), "Restart to apply the owner profile.");
  // Takes the colour change back, so that only the gap and the volume differ.
  b = a;
  b.layout.gap = 9;
  b.audio.volume = 0.5f;
  EXPECT_EQ(profile_restart_notice(a, b), "");
}

}  // namespace
}  // namespace mvale
