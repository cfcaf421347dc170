/*
 * Checks the WAV reader and writer against files built byte by byte. The helpers turn a format and
 * samples into chunks, riff joins the chunks and sets the overall size, and the fixture saves the
 * result for read_wav to open. A test gets a malformed file by patching the finished bytes or by
 * passing fields that disagree. Two kinds of failure are kept apart: a layout that is not accepted
 * returns false and names its rule, while a missing file, too many frames or bad arguments to
 * write_wav throw Failure.
 */
#include "audio/wav.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/failure.h"
#include "common/file.h"

namespace mvale {
namespace {

// The defaults agree with each other: mono 16-bit makes a block align of 2, and 8000 frames of 2
// bytes make 16000 bytes a second. A test that changes the channels, bits or rate must change the
// derived fields as well, or the file breaks the block align and byte rate rule too.
struct Format {
  u16 tag = 1;
  u16 channels = 1;
  u32 rate = 8000;
  u32 byte_rate = 16000;
  u16 block_align = 2;
  u16 bits = 16;
};

// Writes the low byte first whatever the host's byte order, as WAV needs.
void put16(Bytes& b, u16 v) {
  b.push_back(static_cast<u8>(v));
  b.push_back(static_cast<u8>(v >> 8));
}
void put32(Bytes& b, u32 v) {
  put16(b, static_cast<u16>(v));
  put16(b, static_cast<u16>(v >> 16));
}
void chunk(Bytes& b, const char* id, const Bytes& body) {
  // The id must have at least four characters, as four are copied without a length check; this is
  // why "fmt " and "odd " end in a space.
  b.insert(b.end(), id, id + 4);
  // The size leaves out the pad byte added below, which a reader must skip by itself.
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
  // The RIFF size does not count the 8 bytes of its own id and size, and is known only once the
  // chunks are in. With a fmt chunk first, the data chunk's header starts at byte 36 and its size
  // at byte 40, which the tests below patch.
  const u32 riff_size = static_cast<u32>(b.size() - 8);
  for (u32 i = 0; i < 4; ++i) b[4 + i] = static_cast<u8>(riff_size >> (8 * i));
  return b;
}

class Wav : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::path(get_env("MVALE_TEST_TMP")) / "wav";
  std::filesystem::path file(const std::string& name, const Bytes& bytes) {
    // Does nothing if the directory is there already, so this can be called for file after file.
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
  // Samples are divided by 32768, so -32768 gives exactly -1.
  EXPECT_EQ(out, (std::vector<float>{0.5f, -1.0f}));
  // A chunk of odd length before the data is padded.
  Format stereo{.channels = 2, .rate = 44100, .byte_rate = 176400, .block_align = 4};
  ASSERT_TRUE(read_wav(file("stereo.wav", riff({{"fmt ", fmt(stereo)},
                                                {"odd ", Bytes(5, 'x')},
                                                {"data", samples({16384, 0, -16384, -16384, 16384, -16384})}})),
                       out, rate));
  EXPECT_EQ(rate, 44100u);
  // The two sides are averaged: (16384 + 0) / 2 is 8192, or 0.25, and 16384 with -16384 cancels to
  // 0.
  EXPECT_EQ(out, (std::vector<float>{0.25f, -0.5f, 0.0f}));
}

// A streaming writer leaves the sizes it could not know (0 or 0xFFFFFFFF): the
// samples then run to the file's end, in whole frames.
TEST_F(Wav, StreamedFilesPlayToTheirEnd) {
  auto streamed = [](u32 riff_size, u32 data_size, const Format& format, const Bytes& data) {
    // riff() sets a size that covers the fmt chunk alone; the loop below replaces it with the one
    // under test.
    Bytes b = riff({{"fmt ", fmt(format)}});
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data_size);
    b.insert(b.end(), data.begin(), data.end());
    for (u32 i = 0; i < 4; ++i) b[4 + i] = static_cast<u8>(riff_size >> (8 * i));
    return b;
  };
  const Format stereo{.channels = 2, .rate = 44100, .byte_rate = 176400, .block_align = 4};
  Bytes odd = samples({16384, 0, -16384, -16384});
  // Nine bytes at a block align of 4 are two frames and one byte, which is dropped.
  odd.push_back(7);  // a torn last frame
  const struct {
    const char* name;
    Bytes bytes;
    std::vector<float> expected;
  } cases[] = {
      {"riff0-dataff", streamed(0, 0xFFFFFFFF, {}, samples({16384, -32768})), {0.5f, -1.0f}},
      {"riffff-data0", streamed(0xFFFFFFFF, 0, {}, samples({16384})), {0.5f}},
      {"riff0-data0", streamed(0, 0, {}, samples({-32768})), {-1.0f}},
      {"stereo-torn", streamed(0, 0xFFFFFFFF, stereo, odd), {0.25f, -0.5f}},
  };
  for (const auto& c : cases) {
    std::vector<float> out;
    u32 rate = 0;
    std::string rule;
    EXPECT_TRUE(read_wav(file(std::string(c.name) + ".wav", c.bytes), out, rate, &rule)) << c.name << ": " << rule;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST_F(Wav, OtherLayoutsAreRefusedNamingTheirRule) {
  Bytes cut = riff({{"fmt ", fmt({})}, {"data", samples({1, 2, 3})}});
  // The RIFF size still counts the two bytes cut off here.
  cut.resize(cut.size() - 2);
  Bytes past = riff({{"fmt ", fmt({})}, {"data", samples({1, 2})}});
  past[40] = 0x40;  // the data chunk claims more than the RIFF holds
  Bytes wrapping = riff({{"fmt ", fmt({})}, {"data", samples({1})}});
  // The RIFF size is a real one here, so 0xFFFFFFFF counts as a length that is too long, not as
  // the unknown size of a streamed file.
  for (u32 i = 0; i < 4; ++i) wrapping[40 + i] = 0xFF;  // padded, 0xFFFFFFFF wraps to 0 in 32 bits
  Bytes torn_header = riff({{"fmt ", fmt({})}});
  torn_header.insert(torn_header.end(), {'d', 'a', 't', 'a'});
  // Counts the four stray bytes into the RIFF size (40 - 8 = 32, which fits the low byte), so the
  // chunk header itself is what breaks off: an id with no size.
  torn_header[4] = static_cast<u8>(torn_header.size() - 8);
  const struct {
    const char* name;
    Bytes bytes;
    const char* rule;
  } cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "shorter than a RIFF header"},
      {"truncated", cut, "the RIFF size runs past the end of the file"},
      {"past", past, "a chunk runs past the end of the RIFF data"},
      {"wrapping", wrapping, "a chunk runs past the end of the RIFF data"},
      {"torn", torn_header, "a chunk header runs past the end of the RIFF data"},
      {"float", riff({{"fmt ", fmt({.tag = 3})}, {"data", samples({1})}}), "format 3 is not PCM (1)"},
      {"three", riff({{"fmt ", fmt({.channels = 3, .byte_rate = 48000, .block_align = 6})}, {"data", samples({1})}}),
       "3 channels, not 1 or 2"},
      {"24bit", riff({{"fmt ", fmt({.byte_rate = 24000, .block_align = 3, .bits = 24})}, {"data", samples({1})}}),
       "24 bits per sample, not 16"},
      {"rate0", riff({{"fmt ", fmt({.rate = 0, .byte_rate = 0})}, {"data", samples({1})}}), "a sample rate of 0"},
      {"align", riff({{"fmt ", fmt({.block_align = 4})}, {"data", samples({1})}}),
       "a block align or byte rate that does not match the channels and the rate"},
      {"datafirst", riff({{"data", samples({1})}, {"fmt ", fmt({})}}), "a data chunk before the fmt chunk"},
      {"nodata", riff({{"fmt ", fmt({})}}), "no data chunk"},
      {"twofmt", riff({{"fmt ", fmt({})}, {"fmt ", fmt({})}, {"data", samples({1})}}), "a second fmt chunk"},
      {"half", riff({{"fmt ", fmt({.channels = 2, .byte_rate = 32000, .block_align = 4})}, {"data", samples({1})}}),
       "a data size that is not a whole number of frames"},
  };
  std::vector<float> out;
  u32 rate = 0;
  for (const auto& c : cases) {
    std::string rule;
    EXPECT_FALSE(read_wav(file(std::string(c.name) + ".wav", c.bytes), out, rate, &rule)) << c.name;
    // The whole text is compared, so rewording a rule in the reader means changing it here.
    EXPECT_EQ(rule, c.rule) << c.name;
  }
  EXPECT_THROW(read_wav(dir / "missing.wav", out, rate), Failure);
}

TEST_F(Wav, WrittenFilesHaveTheCanonicalHeaderAndReadBack) {
  std::filesystem::create_directories(dir);
  write_wav(dir / "empty.wav", {}, 2, 32728);
  // With no samples just the header is left: 12 bytes of RIFF, 24 of fmt and 8 of data header.
  EXPECT_EQ(std::filesystem::file_size(dir / "empty.wav"), 44u);
  const std::vector<s16> stereo = {100, 300, -32768, -32768};
  write_wav(dir / "two.wav", stereo, 2, 32728);
  Bytes b = read_file(dir / "two.wav", 1000);
  ASSERT_EQ(b.size(), 52u);
  EXPECT_EQ(b[4], 44);  // 36 + 8 data bytes
  EXPECT_EQ(b[32], 4);  // block align
  EXPECT_EQ(b[40], 8);  // data bytes
  std::vector<float> out;
  u32 rate = 0;
  ASSERT_TRUE(read_wav(dir / "two.wav", out, rate));
  EXPECT_EQ(rate, 32728u);
  // The first frame averages 100 and 300 to 200.
  EXPECT_EQ(out, (std::vector<float>{200.0f / 32768, -1.0f}));
  for (u32 channels : {0u, 3u}) EXPECT_THROW(write_wav(dir / "bad.wav", stereo, channels, 8000), Failure);
  // Three samples do not make whole stereo frames.
  EXPECT_THROW(write_wav(dir / "bad.wav", std::vector<s16>{1, 2, 3}, 2, 8000), Failure);
  EXPECT_THROW(write_wav(dir / "bad.wav", stereo, 2, 0), Failure);
  // The rate fits in 32 bits, but the byte rate, four times as much, does not.
  EXPECT_THROW(write_wav(dir / "bad.wav", stereo, 2, 0x7FFFFFFF), Failure);
}

TEST_F(Wav, MoreThanTheFrameLimitFails) {
  // A sparse file whose data chunk holds one frame more than the limit.
  Bytes head = riff({{"fmt ", fmt({})}});
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  // A mono 16-bit frame is 2 bytes.
  put32(head, static_cast<u32>((kWavMaxFrames + 1) * 2));
  const u32 riff_size = static_cast<u32>(head.size() - 8 + (kWavMaxFrames + 1) * 2);
  for (u32 i = 0; i < 4; ++i) head[4 + i] = static_cast<u8>(riff_size >> (8 * i));
  std::filesystem::path path = file("huge.wav", head);
  // Grows the file to the length its header claims, so that both sizes are right and only the
  // frame limit is left to fail.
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
