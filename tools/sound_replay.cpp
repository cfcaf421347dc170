/*
 * Replays one recorded sound log and prints the comparison as a line of JSON, with an exit code of
 * 0 only if both the differing frames and the mismatches are zero; a missing, extra or option-like
 * argument is a usage error.
 */
#include "sound_replay.h"

#include <cstdio>

#include "audio/sound_log.h"
#include "common/command_line.h"
#include "common/file.h"
#include "common/json_writer.h"

namespace mvale {

int run_sound_replay(const std::vector<std::string_view>& args) {
  if (args.size() != 1 || args[0].starts_with("--")) usage_error("sound-replay needs a LOG file");
  const SoundReplay replay = replay_sound_log(read_sound_log(path_from_utf8(args[0])));
  JsonWriter out;
  out.begin_object()
      .field("steps", replay.steps)
      .field("differing_frames", replay.differing_frames)
      .field("mismatches", replay.mismatches)
      .field("first_message", replay.first_message.c_str())
      .end_object();
  std::printf("%s\n", out.text().c_str());
  return replay.differing_frames == 0 && replay.mismatches == 0 ? 0 : 1;
}

}  // namespace mvale
