/*
 * Checks how the settings are turned into a working microphone without a real device: clips loaded
 * from WAV files and tied to keys, gain, gate and switches applied to a MicCapture, and the lines
 * printed for the player. A clip that cannot be used costs only its own binding and a line on
 * stderr, so the rest still load. What configure_microphone applied is read back through the JSON
 * diagnostic of the capture.
 */
#include "app/microphone_setup.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "audio/wav.h"
#include "common/file.h"
#include "common/json_reader.h"

namespace mvale {
namespace {

namespace fs = std::filesystem;

// Gives an empty folder: whatever an earlier run left under this name is deleted first. Two tests
// must therefore not use the same name.
fs::path scratch(const char* name) {
  const char* root = std::getenv("MVALE_TEST_TMP");
  fs::path p = fs::path(root != nullptr ? root : "/tmp") / "microphone_setup" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// A RIFF file of 8-bit PCM: a layout the clips refuse.
void write_8bit_wav(const fs::path& path) {
  const u8 bytes[] = {'R', 'I', 'F', 'F', 40,  0,   0,   0,   'W',  'A',  'V', 'E', 'f',  'm',  't',  ' ',
                      16,  0,   0,   0,   1,   0,   1,   0,   0x80, 0x3E, 0,   0,   0x80, 0x3E, 0,    0,
                      1,   0,   8,   0,   'd', 'a', 't', 'a', 4,    0,    0,   0,   0x80, 0x90, 0x70, 0x80};
  write_file(path, ByteSpan(bytes, sizeof bytes));
}

// A backend whose open always fails with a message, so a MicCapture can be built and configured on
// a machine without a microphone.
struct NoDevice : MicBackend {
  bool open(u32, const std::string&, Samples, std::string& error) override {
    error = "none here";
    return false;
  }
  void close() override {}
  std::string device_name() override { return ""; }
};

TEST(MicrophoneSetup, ClipsBindInKeyOrderAndBadOnesCostTheirBinding) {
  const fs::path folder = scratch("clips");
  const std::vector<s16> samples = {0, 16384, -16384, 32767};
  write_wav(folder / "hello.wav", samples, 1, 16000);
  write_wav(folder / "two.wav", samples, 1, 22050);
  write_8bit_wav(folder / "eight.wav");
  Settings s;
  // The clips are a map and load in the order of their key names, not in the order written here. E
  // comes first but is refused and takes no place, so G gets index 0 and H index 1.
  s.microphone.clips = {
      {"H", "hello.wav"}, {"G", "two.wav"}, {"E", "eight.wav"}, {"M", "missing.wav"}, {"Not A Key", "hello.wav"}};
  testing::internal::CaptureStderr();
  const MicKeyClips clips = load_mic_clips(s, folder);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(clips.clips.size(), 2u);
  EXPECT_EQ(clips.clip_for(SDL_SCANCODE_G), 0);
  EXPECT_EQ(clips.clip_for(SDL_SCANCODE_H), 1);
  EXPECT_EQ(clips.clip_for(SDL_SCANCODE_E), -1);
  EXPECT_EQ(clips.clip_for(SDL_SCANCODE_M), -1);
  // The clip keeps the rate of its file; it is not converted to that of the other clip.
  EXPECT_EQ(clips.clips[0]->rate, 22050u);
  EXPECT_EQ(clips.clips[1]->samples.size(), 4u);
  // 16-bit samples become floats by dividing by 32768: 16384 / 32768 = 0.5.
  EXPECT_FLOAT_EQ(clips.clips[1]->samples[1], 0.5f);
  const std::string eight = display_path(folder / "eight.wav");
  EXPECT_NE(err.find("marrowvale: microphone: " + eight + " is not a 16-bit PCM WAV: the key E is not bound\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("marrowvale: microphone: cannot open " + display_path(folder / "missing.wav")), std::string::npos)
      << err;
  // The beginning and the end of this message are checked separately, which leaves the reason
  // between them open.
  EXPECT_NE(err.find(": the key M is not bound\n"), std::string::npos) << err;
  EXPECT_NE(err.find("marrowvale: microphone.clips key 'Not A Key' is not a key name (settings.json): ignored\n"),
            std::string::npos)
      << err;
}

TEST(MicrophoneSetup, DiagnosticPathAndCaptureSettings) {
  Settings s;
  EXPECT_EQ(mic_diagnostic_path(s, ""), "");
  EXPECT_EQ(mic_diagnostic_path(s, "out/mic.json"), "out/mic.json");
  s.microphone.diagnostic = true;
  EXPECT_EQ(mic_diagnostic_path(s, ""), "data/user/mic-diagnostic.json");
  // A path given by the caller wins over the settings' switch, which only supplies the default
  // path when none is given.
  EXPECT_EQ(mic_diagnostic_path(s, "x.json"), "x.json");

  MicCapture mic(std::make_unique<NoDevice>());
  s.microphone.push_to_talk = false;
  // 2.5 and 0.25 are exact in binary, so they can be compared as doubles after passing through a
  // float and the JSON text.
  s.microphone.gain = 2.5f;
  s.microphone.gate = 0.25f;
  EXPECT_EQ(configure_microphone(mic, s, ""), "data/user/mic-diagnostic.json");
  JsonWriter w;
  mic.write_diagnostic(w);
  const JsonValue d = parse_json(w.text());
  // Returns a reference into `d`, which outlives the calls. For a missing member it records a
  // failure and returns the whole document, since a reference must refer to something.
  auto member = [&](const char* key) -> const JsonValue& {
    for (const JsonMember& m : d.members)
      if (m.key == key) return m.value;
    ADD_FAILURE() << "no member " << key;
    return d;
  };
  EXPECT_FALSE(member("push_to_talk").boolean);
  EXPECT_TRUE(member("enabled").boolean);
  EXPECT_DOUBLE_EQ(member("gain").number, 2.5);
  EXPECT_DOUBLE_EQ(member("gate").number, 0.25);

  // Turning the microphone off ends a clip recording without keeping it.
  mic.start_clip_recording();
  // A clip recording starts even though no device opened. Were it not running, the check after
  // switching off would prove nothing.
  ASSERT_TRUE(mic.recording);
  s.microphone.enabled = false;
  configure_microphone(mic, s, "");
  EXPECT_FALSE(mic.recording);
  // Stopping after the recording has already ended gives no samples: what was gathered has been
  // dropped.
  EXPECT_TRUE(mic.stop_clip_recording().empty());
}

TEST(MicrophoneSetup, StartLine) {
  Settings s;
  EXPECT_EQ(microphone_start_line(s, 0),
            "marrowvale: microphone: opens only while the game samples it and the push-to-talk key is held; "
            "push-to-talk on (V), blow B, 0 clip key(s)");
  s.microphone.push_to_talk = false;
  s.microphone.blow_key = "Space";
  // With push-to-talk off the condition about holding the key disappears, but the key itself is
  // still named.
  EXPECT_EQ(microphone_start_line(s, 2),
            "marrowvale: microphone: opens only while the game samples it; push-to-talk off (V), blow Space, 2 clip "
            "key(s)");
}

TEST(MicrophoneSetup, PrintNotice) {
  testing::internal::CaptureStderr();
  // The format has no line end and print_notice adds it; the program's name in front is part of
  // the caller's text.
  print_notice(stderr, "marrowvale: {} and {}", "one", "two");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "marrowvale: one and two\n");
}

}  // namespace
}  // namespace mvale
