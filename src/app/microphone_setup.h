#pragma once
// The microphone part of the settings made real: the live capture's switches, the
// diagnostic file, and the voice clips that keys play.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "audio/mic_capture.h"
#include "audio/microphone.h"
#include "common/types.h"

namespace mvale {

// The clips bound to keys: a clip index for each scancode, in the order they were read.
struct MicKeyClips {
  struct Entry {
    u32 scancode = 0;
    u32 index = 0;
  };
  std::vector<std::shared_ptr<const MicClip>> clips;
  std::vector<Entry> table;

  // The clip index a key plays, or -1.
  s32 clip_for(u32 scancode) const;
};

// The diagnostic file: --mic-diagnostic's when given, else the settings' default when the
// diagnostic is on, else none.
std::string mic_diagnostic_path(const Settings& settings, const std::string& option);

// Applies the settings to the capture and returns the diagnostic path.
std::string configure_microphone(MicCapture& mic, const Settings& settings, const std::string& diagnostic_option);

// Reads the clips the settings bind to keys from `folder`; a key that is no key, a file that
// is no 16-bit PCM WAV and a file that cannot be read cost only their binding and a line on
// stderr.
MicKeyClips load_mic_clips(const Settings& settings, const std::filesystem::path& folder);

// The start-up line that says how the microphone behaves.
std::string microphone_start_line(const Settings& settings, std::size_t clip_keys);

// One formatted line.
void print_notice(std::FILE* out, const char* format, const std::string& a, const std::string& b);

}  // namespace mvale
