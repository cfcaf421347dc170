/*
 * Writes 16-bit PCM behind a 44-byte header and reads such files back as mono floats. Both
 * directions convert samples through a fixed 8192-byte stack block. The reader checks the RIFF
 * header, then walks the chunks in file order; fmt has to come before data because its channel
 * count sets the frame size used for decoding. The walk ends at the first data chunk, so nothing
 * after it is examined. A layout that breaks a rule returns false through refuse, while too many
 * frames go to fail.
 */
#include "audio/wav.h"

#include <cstring>
#include <format>

#include "common/bytes.h"
#include "common/failure.h"
#include "common/file.h"

namespace mvale {
namespace {

void put16(u8* p, u32 v) { put_le16(p, static_cast<u16>(v)); }

constexpr u64 kDecodeBuffer = 8192;

// The constant false lets a check store its reason and leave in one statement; a null `refusal`
// drops the text.
bool refuse(std::string* refusal, std::string text) {
  if (refusal != nullptr) *refusal = std::move(text);
  return false;
}

}  // namespace

void write_wav(const std::filesystem::path& path, std::span<const s16> samples, u32 channels, u32 rate) {
  const u64 data_bytes = u64{samples.size()} * 2;
  // The channel test comes first, so the modulo cannot divide by zero. Both size tests run in 64
  // bits because the header fields hold 32: the RIFF size is 36 + data_bytes, which reaches
  // 0x100000000 at 0xFFFFFFDC.
  if ((channels != 1 && channels != 2) || samples.size() % channels != 0 || rate == 0 ||
      u64{rate} * channels * 2 > 0xFFFFFFFF || data_bytes >= 0xFFFFFFDC)
    fail("invalid PCM format or WAV too large");
  u8 h[44];
  put_tag(h, "RIFF");
  put_le32(h + 4, static_cast<u32>(36 + data_bytes));
  put_tag(h + 8, "WAVEfmt ");
  put_le32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, channels);
  put_le32(h + 24, rate);
  put_le32(h + 28, rate * channels * 2);
  put16(h + 32, channels * 2);
  put16(h + 34, 16);
  put_tag(h + 36, "data");
  put_le32(h + 40, static_cast<u32>(data_bytes));
  OutputFile out(path);
  out.write(h);
  u8 block[kDecodeBuffer];
  for (std::size_t i = 0; i < samples.size();) {
    // At most 4096 samples a pass, two bytes each. An empty span skips the loop and leaves a bare
    // header with a data size of 0.
    const std::size_t n = std::min<std::size_t>(samples.size() - i, sizeof block / 2);
    for (std::size_t k = 0; k < n; ++k) put16(block + 2 * k, static_cast<u16>(samples[i + k]));
    out.write(ByteSpan(block, 2 * n));
    i += n;
  }
  out.close();
}

namespace {

struct WavFormat {
  u32 channels = 0;
  u32 rate = 0;
};

bool read_format_chunk(InputFile& file, u64 body, u64 length, WavFormat& format, std::string* refusal) {
  // Only the first 16 bytes are read, so a longer fmt chunk passes and its tail is ignored.
  if (length < 16) return refuse(refusal, "a fmt chunk shorter than 16 bytes");
  u8 f[16];
  file.read_at(body, f);
  format.channels = le16(f + 2);
  format.rate = le32(f + 4);
  const u32 byte_rate = le32(f + 8);
  const u32 block_align = le16(f + 12);
  const u32 bits = le16(f + 14);
  const u32 channels = format.channels;
  if (le16(f) != 1) return refuse(refusal, std::format("format {} is not PCM (1)", le16(f)));
  if (channels != 1 && channels != 2) return refuse(refusal, std::format("{} channels, not 1 or 2", channels));
  if (format.rate == 0) return refuse(refusal, "a sample rate of 0");
  if (bits != 16) return refuse(refusal, std::format("{} bits per sample, not 16", bits));
  // Stereo at 44100 Hz needs a block align of 4 and a byte rate of 176400. In 32 bits a huge rate
  // would wrap and could match a wrong byte rate.
  if (block_align != channels * 2 || u64{byte_rate} != u64{format.rate} * channels * 2)
    return refuse(refusal, "a block align or byte rate that does not match the channels and the rate");
  return true;
}

// The frames as mono floats: the first and last channel averaged.
bool read_data_chunk(InputFile& file, u64 body, u64 length, u32 channels, std::vector<float>& samples,
                     std::string* refusal) {
  const u64 frame_bytes = u64{channels} * 2;
  if (length % frame_bytes != 0) return refuse(refusal, "a data size that is not a whole number of frames");
  const u64 frames = length / frame_bytes;
  // Tested before the clear and the reserve, so an oversized file fails with `samples` untouched
  // and nothing allocated.
  if (frames > kWavMaxFrames) fail("decoded WAV exceeds the 1 GiB memory limit");
  samples.clear();
  samples.reserve(frames);
  u8 block[kDecodeBuffer];
  // 4096 mono or 2048 stereo frames fill the block exactly, so no frame is split between two
  // reads.
  const u64 per_block = 4096 / channels;
  for (u64 done = 0; done < frames;) {
    const u64 count = std::min(frames - done, per_block);
    file.read_at(body + done * frame_bytes, MutableByteSpan(block, count * frame_bytes));
    for (u64 i = 0; i < count; ++i) {
      const u8* p = block + i * frame_bytes;
      const s32 first = static_cast<s16>(le16(p));
      // In mono this offset is 0, so the one sample is added twice and dividing by 65536 suits
      // both layouts: stereo 16384 and 0 give 0.25.
      const s32 last = static_cast<s16>(le16(p + frame_bytes - 2));
      samples.push_back(static_cast<float>(first + last) / 65536.0f);
    }
    done += count;
  }
  return true;
}

}  // namespace

// A false return leaves `samples` and `rate` as they were, since each refusal comes before either
// is written.
bool read_wav(const std::filesystem::path& path, std::vector<float>& samples, u32& rate, std::string* refusal) {
  InputFile file(path);
  const u64 size = file.size();
  u8 head[12];
  if (size < sizeof head) return refuse(refusal, "shorter than a RIFF header");
  file.read_at(0, head);
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return refuse(refusal, "not a RIFF WAVE file");
  // Every size in 64 bits: R + 8 and a padded chunk size wrap in 32. A streaming
  // writer, which cannot know the sizes when it starts, leaves 0 or 0xFFFFFFFF.
  const u32 riff_size = le32(head + 4);
  const bool streamed = riff_size == 0 || riff_size == 0xFFFFFFFF;
  // The RIFF size leaves out its own tag and size field, hence the 8. A size too small to get past
  // byte 12 skips the loop and ends in "no data chunk".
  const u64 end = streamed ? size : u64{riff_size} + 8;
  if (end > size) return refuse(refusal, "the RIFF size runs past the end of the file");
  bool have_format = false;
  WavFormat format;
  for (u64 at = 12; at < end;) {
    if (end - at < 8) return refuse(refusal, "a chunk header runs past the end of the RIFF data");
    u8 chunk[8];
    file.read_at(at, chunk);
    u64 length = le32(chunk + 4);
    const u64 body = at + 8;
    // A streamed file's data chunk runs to the file's end, in whole frames.
    if (streamed && have_format && std::memcmp(chunk, "data", 4) == 0 && (length == 0xFFFFFFFF || length == 0)) {
      // have_format implies 1 or 2 channels, so the divisor is never 0. With 1003 bytes left,
      // stereo takes 1000.
      const u64 frame_bytes = u64{format.channels} * 2;
      length = (end - body) / frame_bytes * frame_bytes;
    }
    // Chunks start at even offsets: a length of 5 occupies 6 bytes, and the pad byte must be
    // inside the RIFF data too.
    const u64 padded = length + (length & 1);
    if (padded > end - body) return refuse(refusal, "a chunk runs past the end of the RIFF data");
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (have_format) return refuse(refusal, "a second fmt chunk");
      if (!read_format_chunk(file, body, length, format, refusal)) return false;
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return refuse(refusal, "a data chunk before the fmt chunk");
      if (!read_data_chunk(file, body, length, format.channels, samples, refusal)) return false;
      rate = format.rate;
      return true;
    }
    at = body + padded;
  }
  return refuse(refusal, "no data chunk");
}

}  // namespace mvale
