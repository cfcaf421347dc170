/*
 * Turns the microphone settings into what the running game uses. configure_microphone copies the
 * switches into the live capture, and load_mic_clips reads each bound WAV into a table that
 * MicKeyClips::clip_for searches by scancode. A clip that fails to load is reported through
 * print_notice and left out, so the others still work.
 */
#include "app/microphone_setup.h"

#include <format>

#include "app/key_bindings.h"
#include "audio/wav.h"
#include "common/file.h"

namespace mvale {

// A linear search in which the first match wins, should two key names give the same scancode.
s32 MicKeyClips::clip_for(u32 scancode) const {
  for (const Entry& e : table)
    if (e.scancode == scancode) return static_cast<s32>(e.index);
  return -1;
}

std::string mic_diagnostic_path(const Settings& settings, const std::string& option) {
  if (!option.empty()) return option;
  return settings.microphone.diagnostic ? "data/user/mic-diagnostic.json" : "";
}

std::string configure_microphone(MicCapture& mic, const Settings& settings, const std::string& diagnostic_option) {
  const MicrophoneSettings& m = settings.microphone;
  MicSettings s;
  s.enabled = m.enabled;
  s.device = m.device;
  s.gain = m.gain;
  s.gate = m.gate;
  s.push_to_talk = m.push_to_talk;
  std::string path = mic_diagnostic_path(settings, diagnostic_option);
  // Any path turns the diagnostic on, so one given as an option works even when the setting is
  // off.
  s.diagnostic = !path.empty();
  if (!m.enabled && mic.recording) mic.stop_clip_recording();  // the samples are dropped
  mic.configure(s);
  return path;
}

MicKeyClips load_mic_clips(const Settings& settings, const std::filesystem::path& folder) {
  MicKeyClips out;
  for (const auto& [key, file] : settings.microphone.clips) {
    const u32 scancode = key_from_settings_name(key, "microphone.clips key");
    if (scancode == 0) continue;
    auto clip = std::make_shared<MicClip>();
    std::filesystem::path path;
    // Covers both the path conversion and the read, so an exception costs this one clip and the
    // loop goes on.
    try {
      path = folder / path_from_utf8(file);
      if (!read_wav(path, clip->samples, clip->rate)) {
        print_notice(stderr, "marrowvale: microphone: {} is not a 16-bit PCM WAV: the key {} is not bound",
                     display_path(path), key);
        continue;
      }
    } catch (const std::exception& e) {
      print_notice(stderr, "marrowvale: microphone: {}: the key {} is not bound", e.what(), key);
      continue;
    }
    // The index is the size before the push, which is the place the clip is about to take: 0 for
    // the first. Skipped files therefore leave no gaps.
    out.table.push_back({scancode, static_cast<u32>(out.clips.size())});
    out.clips.push_back(std::move(clip));
  }
  return out;
}

std::string microphone_start_line(const Settings& settings, std::size_t clip_keys) {
  const MicrophoneSettings& m = settings.microphone;
  return std::format(
      "marrowvale: microphone: opens only while the game samples it{}; push-to-talk {} ({}), blow {}, {} clip key(s)",
      m.push_to_talk ? " and the push-to-talk key is held" : "", m.push_to_talk ? "on" : "off", m.push_to_talk_key,
      m.blow_key, clip_keys);
}

// The format is a run-time string, so a malformed one throws std::format_error here instead of
// failing to compile. It may use at most two arguments.
void print_notice(std::FILE* out, const char* format, const std::string& a, const std::string& b) {
  std::string line = std::vformat(format, std::make_format_args(a, b));
  line += '\n';
  std::fputs(line.c_str(), out);
}

}  // namespace mvale
