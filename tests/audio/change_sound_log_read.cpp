// Copies a sound log with its first read record's address moved on by 4 bytes, so that
// its replay must name that read: change-sound-log-read IN OUT.
#include <cstdio>
#include <exception>

#include "audio/sound_log.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: change-sound-log-read IN OUT\n", stderr);
    return 2;
  }
  try {
    mvale::SoundLog log = mvale::read_sound_log(argv[1]);
    for (mvale::SoundLogRecord& record : log)
      if (record.kind == mvale::kLogRead) {
        record.a += 4;
        mvale::write_sound_log(argv[2], log, 0);
        return 0;
      }
    std::fputs("change-sound-log-read: the log holds no read\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "change-sound-log-read: %s\n", e.what());
  }
  return 1;
}
