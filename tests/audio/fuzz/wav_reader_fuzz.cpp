// libFuzzer target for the WAV reader: any input is written to a file and read as a
// clip; the reader must accept it or refuse it (false, or a Failure), never crash or
// read outside what it holds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../../common/fuzz/refused_or_read.h"
#include "../../common/fuzz/scratch_folder.h"
#include "audio/wav.h"
#include "common/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mvale;
  static const fuzzing::ScratchFolder folder("mvale-fuzz-wav");
  static const std::filesystem::path path = folder.path() / "input.wav";
  write_file(path, ByteSpan(data, size));
  std::vector<float> samples;
  u32 rate = 0;
  std::string refusal;
  fuzzing::refused_or_read([&] {
    if (!read_wav(path, samples, rate, &refusal) && refusal.empty()) __builtin_trap();  // a refusal names its rule
  });
  return 0;
}
