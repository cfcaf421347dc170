#include "audio/wav.h"

#include <cstring>

#include "common/failure.h"
#include "common/file.h"

namespace mvale {
namespace {

u32 le32(const u8* p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }
u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

constexpr u64 kChunkBlock = 1 << 20;

}  // namespace

bool read_wav(const std::filesystem::path& path, std::vector<float>& samples, u32& rate) {
  InputFile file(path);
  const u64 size = file.size();
  u8 head[12];
  if (size < sizeof head) return false;
  file.read_at(0, head);
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
  // The chunks inside the file, whatever the RIFF size claims; every size in 64 bits.
  bool have_format = false;
  u16 channels = 0;
  u32 format_rate = 0;
  u64 data_offset = 0, data_size = 0;
  bool have_data = false;
  for (u64 at = 12; at + 8 <= size;) {
    u8 chunk[8];
    file.read_at(at, chunk);
    const u64 length = le32(chunk + 4);
    const u64 body = at + 8;
    if (length > size - body) return false;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (have_format || length < 16) return false;
      u8 f[16];
      file.read_at(body, f);
      channels = le16(f + 2);
      format_rate = le32(f + 4);
      const u32 byte_rate = le32(f + 8);
      const u16 block_align = le16(f + 12);
      const u16 bits = le16(f + 14);
      if (le16(f) != 1 || bits != 16 || (channels != 1 && channels != 2) || format_rate == 0 ||
          block_align != channels * 2u || u64{byte_rate} != u64{format_rate} * block_align)
        return false;
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (have_data) return false;
      have_data = true;
      data_offset = body;
      data_size = length;
    }
    at = body + length + (length & 1);
  }
  if (!have_format || !have_data) return false;
  const u64 frame_bytes = u64{channels} * 2;
  const u64 frames = data_size / frame_bytes;
  if (frames > kWavMaxFrames) fail("decoded WAV exceeds the 1 GiB memory limit");
  samples.clear();
  samples.reserve(frames);
  Bytes block;
  for (u64 done = 0; done < frames;) {
    const u64 count = std::min(frames - done, kChunkBlock / frame_bytes);
    block.resize(count * frame_bytes);
    file.read_at(data_offset + done * frame_bytes, block);
    for (u64 i = 0; i < count; ++i) {
      const u8* p = block.data() + i * frame_bytes;
      float value = static_cast<float>(static_cast<s16>(le16(p))) / 32768.0f;
      if (channels == 2) value = (value + static_cast<float>(static_cast<s16>(le16(p + 2))) / 32768.0f) / 2.0f;
      samples.push_back(value);
    }
    done += count;
  }
  rate = format_rate;
  return true;
}

}  // namespace mvale
