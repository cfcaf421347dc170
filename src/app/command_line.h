#pragma once
// The play road's command line: one field per option, read by the common reader
// (whole arguments, no abbreviations), a later option replacing an earlier one.
#include <cstdio>
#include <optional>
#include <string>

#include "common/types.h"

namespace mvale {

struct Options {
  std::string script;
  u64 frames = 0;  // 0: no limit
  std::string frame_hashes;
  bool exit = false;
  std::string inject;
  std::string layout;
  std::string filter;
  s32 rotation = -1;  // -1: not given
  s32 gap = -1;
  bool swap = false;
  std::optional<bool> integer_scale;  // absent: not given
  s32 width = 0;
  s32 height = 0;
  std::optional<bool> vsync;
  std::string cursor_at;
  std::string screenshot_at;
  bool screenshot_singles = false;
  std::string press_keys;
  std::string screens;
  std::string window_shots;
  std::string shot_dir;
  std::string touch_trace;
  std::string touch_trace_frames;
  std::string pacing_trace;
  std::string save_file;
  std::string rtc;
  std::string settings;
  bool no_save_settings = false;
  bool no_audio = false;
  bool no_mic = false;
  std::string mic_diagnostic;
  bool vk_validation = false;
  bool hidden = false;
  s32 overlay_page = -1;
  s32 overlay_hold = 0;  // milliseconds
  s32 scale = 0;         // 0: not given, else 1 to 4
};

extern const char kUsageText[];

// Parses argv[1] on into `options`. Returns -1 when the play road goes on; else the
// process's exit code, its text already printed: 0 after the usage on `out` for -h
// and --help, 2 after a refusal on `err`.
int parse_options(int argc, char** argv, Options& options, std::FILE* out, std::FILE* err);

}  // namespace mvale
