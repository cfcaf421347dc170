#include "audio/wav.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/failure.h"
#include "common/file.h"

namespace mvale {
namespace {

struct Format {
  u16 tag = 1;
  u16 channels = 1;
  u32 rate = 8000;
  u32 byte_rate = 16000;
  u16 block_align = 2;
  u16 bits = 16;
};

void put16(Bytes& b, u16 v) {
  b.push_back(static_cast<u8>(v));
  b.push_back(static_cast<u8>(v >> 8));
}
void put32(Bytes& b, u32 v) {
  put16(b, static_cast<u16>(v));
  put16(b, static_cast<u16>(v >> 16));
}
void chunk(Bytes& b, const char* id, const Bytes& body) {
  b.insert(b.end(), id, id + 4);
  put32(b, static_cast<u32>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if ((body.size() & 1) != 0) b.push_back(0);
}
Bytes fmt(const Format& f) {
  Bytes b;
  put16(b, f.tag);
  put16(b, f.channels);
  put32(b, f.rate);
  put32(b, f.byte_rate);
  put16(b, f.block_align);
  put16(b, f.bits);
  return b;
}
Bytes samples(std::initializer_list<s16> values) {
  Bytes b;
  for (s16 v : values) put16(b, static_cast<u16>(v));
  return b;
}
Bytes riff(const std::vector<std::pair<const char*, Bytes>>& chunks) {
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& [id, body] : chunks) chunk(b, id, body);
  return b;
}

class Wav : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::path(get_env("MVALE_TEST_TMP")) / "wav";
  std::filesystem::path file(const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    write_file(dir / name, bytes);
    return dir / name;
  }
};

TEST_F(Wav, MonoAndStereoBecomeMonoFloats) {
  std::vector<float> out;
  u32 rate = 0;
  ASSERT_TRUE(
      read_wav(file("mono.wav", riff({{"fmt ", fmt({})}, {"LIST", Bytes(3, 'x')}, {"data", samples({16384, -32768})}})),
               out, rate));
  EXPECT_EQ(rate, 8000u);
  EXPECT_EQ(out, (std::vector<float>{0.5f, -1.0f}));
  // The data may come before the format; a chunk of odd length is padded.
  Format stereo{.channels = 2, .rate = 44100, .byte_rate = 176400, .block_align = 4};
  ASSERT_TRUE(read_wav(
      file("stereo.wav", riff({{"data", samples({16384, 0, -16384, -16384, 1})}, {"fmt ", fmt(stereo)}})), out, rate));
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(out, (std::vector<float>{0.25f, -0.5f}));  // the odd half frame is not a frame
}

TEST_F(Wav, OtherLayoutsAreRefused) {
  const Format bad[] = {
      {.tag = 3},
      {.channels = 3, .byte_rate = 48000, .block_align = 6},
      {.rate = 0, .byte_rate = 0},
      {.block_align = 4},
      {.byte_rate = 8000},
      {.bits = 8},
  };
  std::vector<float> out;
  u32 rate = 0;
  int n = 0;
  for (const Format& f : bad)
    EXPECT_FALSE(read_wav(file("bad" + std::to_string(n++) + ".wav", riff({{"fmt ", fmt(f)}, {"data", samples({1})}})),
                          out, rate));
  EXPECT_FALSE(read_wav(file("nodata.wav", riff({{"fmt ", fmt({})}})), out, rate));
  EXPECT_FALSE(read_wav(file("nofmt.wav", riff({{"data", samples({1})}})), out, rate));
  EXPECT_FALSE(read_wav(file("text.wav", Bytes{'h', 'e', 'l', 'l', 'o'}), out, rate));
  Bytes cut = riff({{"fmt ", fmt({})}, {"data", samples({1, 2, 3})}});
  cut.resize(cut.size() - 2);  // the data chunk runs past the end of the file
  EXPECT_FALSE(read_wav(file("cut.wav", cut), out, rate));
  EXPECT_THROW(read_wav(dir / "missing.wav", out, rate), Failure);
}

TEST_F(Wav, MoreThanTheFrameLimitFails) {
  // A sparse file whose data chunk holds one frame more than the limit.
  Bytes head = riff({{"fmt ", fmt({})}});
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  put32(head, static_cast<u32>((kWavMaxFrames + 1) * 2));
  std::filesystem::path path = file("huge.wav", head);
  std::filesystem::resize_file(path, head.size() + (kWavMaxFrames + 1) * 2);
  std::vector<float> out;
  u32 rate = 0;
  try {
    read_wav(path, out, rate);
    FAIL() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "decoded WAV exceeds the 1 GiB memory limit");
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace mvale
