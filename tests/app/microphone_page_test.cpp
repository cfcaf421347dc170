// The Microphone page, driven as a player would.
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_ui/imgui/overlay_ui.h"
#include "settings_page_test.h"

namespace mvale::test {
namespace {

// The text is 20 * log10(level): 0.5 gives -6.02, shown as -6 dB. Levels above 1 are held at 0 dB,
// and zero or negative ones, which have no usable logarithm, at -100 dB. When the microphone is
// not open the text gives its state instead, but the bar still follows the level.
TEST_F(SettingsPage, MicrophoneMeterReadsTheStatus) {
  struct Case {
    float level;
    bool open;
    bool waiting;
    const char* text;
    u32 fill;  // 0: nothing filled
  };
  const Case cases[] = {
      {0.0f, true, false, "-100 dB", 0},
      {0.5f, true, false, "-6 dB", 0x59BA41},
      {1.0f, true, false, "0 dB", kWarningTextColour},
      {1.5f, true, false, "0 dB", kWarningTextColour},
      {-0.25f, true, false, "-100 dB", 0},
      {0.3f, false, true, "Hold V to talk", 0x59BA41},
      {0.3f, false, false, "Closed", 0x59BA41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OverlayStatus status;
    status.mic_level = c.level;
    status.mic_open = c.open;
    status.mic_waiting_for_key = c.waiting;
    open(kMicrophone, Settings(), status);
    EXPECT_TRUE(shows(c.text)) << ui.text();
    // The colours are looked for only inside the meter's rectangle, so the same colour elsewhere
    // on the page does not count.
    const std::optional<ImRect> meter = ui.reported("level meter");
    ASSERT_TRUE(meter);
    // Both fill colours are checked in every case, so the wrong one must be absent as well as the
    // right one present; with a fill of 0 neither may appear.
    EXPECT_EQ(ui.drew_colour(rgb(0x59BA41), *meter), c.fill == 0x59BA41);
    EXPECT_EQ(ui.drew_colour(rgb(kWarningTextColour), *meter), c.fill == kWarningTextColour);
    EXPECT_TRUE(ui.drew_colour(rgb(kAccentColour), *meter));  // the blow marker
  }
}

TEST_F(SettingsPage, MicrophoneEditsItsSettingsAndKeepsTheClips) {
  Settings settings;
  settings.microphone.clips = {{"1", "clip_1_old.wav"}, {"2", "clip_2.wav"}, {"F", "clip_f.wav"}};
  // Differs from the default, so that the restore at the end has something to put back.
  settings.microphone.diagnostic = true;
  open(kMicrophone, settings);
  EXPECT_TRUE(shows("Off")) << ui.text();  // the noise gate at 0
  EXPECT_FALSE(shows("Commands are learned"));

  // The note shows while the gain differs from the gain the overlay opened with.
  ui.type_into_slider(page_item("Gain"), "2");
  EXPECT_TRUE(shows("Commands are learned at the gain they were taught with."));
  // Back at the opening value the note goes away: it depends on the gain itself, not on whether
  // the slider was touched.
  ui.type_into_slider(page_item("Gain"), "1");
  EXPECT_FALSE(shows("Commands are learned"));
  // Outside the slider's range: 40 ends up as 16, and the blow strength of 0.1 below as 0.25. The
  // gate's 0.05 is in range and stays.
  ui.type_into_slider(page_item("Gain"), "40");
  ui.type_into_slider(page_item("Noise gate"), "0.05");
  ui.type_into_slider(page_item("Blow strength"), "0.1");
  // Both switches are on by default, so one click turns each off.
  ui.click(page_item("Microphone"));
  ui.click(page_item("Push-to-talk"));
  ui.click({"Settings/page", "clips", "2", "Remove"});
  std::optional<Settings> out = taken();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->microphone.gain, 16.0f);
  EXPECT_EQ(out->microphone.gate, 0.05f);
  EXPECT_EQ(out->microphone.blow_level, 0.25f);
  EXPECT_FALSE(out->microphone.enabled);
  EXPECT_FALSE(out->microphone.push_to_talk);
  const std::map<std::string, std::string> left = {{"1", "clip_1_old.wav"}, {"F", "clip_f.wav"}};
  EXPECT_EQ(out->microphone.clips, left);

  // Every microphone setting but the clips goes back, the diagnostic with them.
  Settings expected;
  expected.microphone.clips = left;
  expect_restored(expected);
}

TEST_F(SettingsPage, MicrophoneKeysAreBoundByPressingThem) {
  open(kMicrophone, Settings());
  // Dear ImGui shows only the part before "##" but makes the widget's id from the whole label. The
  // key's name is in that label, so the id changes once another key is bound.
  ui.click(page_item("V##ptt_key"));
  ui.frame();
  EXPECT_TRUE(shows("press a key...")) << ui.text();
  // Stands in for the key press the button waits for. The frame after it lets the page take the
  // key before the next button is clicked.
  state.deliver_key("key:N");
  ui.frame();
  ui.click(page_item("B##blow_key"));
  state.deliver_key("key:Left Shift");
  ui.frame();
  ui.click(page_item("1##clip_key"));
  state.deliver_key("key:F5");
  ui.frame();
  EXPECT_TRUE(shows("Record clip for F5")) << ui.text();
  const std::optional<Settings> out = taken();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->microphone.push_to_talk_key, "N");
  EXPECT_EQ(out->microphone.blow_key, "Left Shift");
  // The key chosen for clips is kept in the overlay's state, not in the settings, and names the
  // key the next recording is for.
  EXPECT_EQ(state.clip_key, "F5");
}

TEST_F(SettingsPage, MicrophoneBindsAndRecordsClips) {
  Settings settings;
  settings.microphone.clips = {{"1", "clip_1_old.wav"}};
  OverlayStatus status;
  open(kMicrophone, settings, status);
  // No WAV files: no file list and no "Bind", but a clip can be recorded.
  EXPECT_FALSE(ui.exists(page_item("Bind")));
  // No clip key was chosen in this test, so the label shows the one the state starts with, "1".
  ui.click(page_item("Record clip for 1"));
  EXPECT_EQ(state.take_actions(), (std::vector<OverlayAction>{{kRecordClip, "1"}}));

  status.clip_files = {"clip_1_new.wav", "clip_2.wav"};
  status.mic_recording_clip = true;
  status.clip_seconds = 2.34f;
  state.set_status(status);
  ui.frame();
  EXPECT_TRUE(shows("Stop and save (2.3 s)")) << ui.text();
  // With "###" the id is made only from that mark onwards, so the button is found by the same name
  // while the seconds in its label change.
  ui.click({"Settings/page", "###stop_recording"});
  // Only the stop is left: taking the actions after the first click also removed them.
  EXPECT_EQ(state.take_actions(), (std::vector<OverlayAction>{{kStopClip, "1"}}));

  // "Bind" replaces key 1's file with the chosen one.
  ui.click(page_item("##clipfile"));
  ui.click(combo_entry(1, "clip_2.wav"));
  ui.click(page_item("Bind"));
  const std::optional<Settings> out = taken();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->microphone.clips, (std::map<std::string, std::string>{{"1", "clip_2.wav"}}));
}

}  // namespace
}  // namespace mvale::test
