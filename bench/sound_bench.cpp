// Host milliseconds of mixing per emulated second: all 16 channels playing (PCM8, PCM16 and
// ADPCM loops, squares, noise) and both capture units running, over a plain memory image.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/spu.h"

namespace {

using namespace mvale;

// The mask wraps every address into 65,536 words, 256 KiB, so the word count must stay a power of
// two. 0x02000000 and 0x02100000 both reach word 0.
class BenchMemory final : public SpuMemory {
 public:
  u32 read(u32 address) override { return words[(address >> 2) & (words.size() - 1)]; }
  void write(u32 address, u32 value) override { words[(address >> 2) & (words.size() - 1)] = value; }
  std::vector<u32> words = std::vector<u32>(1 << 16);
};

// Control goes in last: its bit 31 starts the channel, which by then has its source, timer, loop
// start (1 word) and length (256 words).
void start(Spu& spu, u32 n, u32 control, u32 timer, u32 source) {
  const u32 base = 0x04000400 + 16 * n;
  spu.write_register(base + 4, 4, source);
  spu.write_register(base + 8, 2, timer);
  spu.write_register(base + 0xA, 2, 1);
  spu.write_register(base + 0xC, 4, 256);
  spu.write_register(base, 4, control | 1u << 31);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  BenchMemory memory;
  for (u32 i = 0; i < memory.words.size(); ++i) memory.words[i] = i * 0x9E3779B9u;
  Spu spu;
  spu.init();
  spu.write_register(0x04000500, 4, 0x807F);
  // n % 3 rotates the formats PCM8, PCM16 and ADPCM, and bit 27 makes them loop so they last
  // through all rounds. Channel 5 gets ADPCM at pan 80.
  for (u32 n = 0; n < 8; ++n)
    start(spu, n, 64 | (n % 3) << 29 | 1u << 27 | (16 * n) << 16, 0xFC00 - 64 * n, 0x02000000 + 0x1000 * n);
  // Format 3 takes no samples, hence source 0: channels 8 to 13 are squares, 14 and 15 noise.
  for (u32 n = 8; n < 16; ++n) start(spu, n, 64 | 3u << 29 | (n - 8) << 24, 0xF000 + 128 * n, 0);
  spu.write_register(0x04000510, 4, 0x02100000);
  spu.write_register(0x04000514, 4, 1024);
  spu.write_register(0x04000518, 4, 0x02110000);
  spu.write_register(0x0400051C, 4, 1024);
  // One halfword starts both units, after their destinations and lengths are set.
  spu.write_register(0x04000508, 2, 0x8A80);  // unit 0 the mixer, unit 1 channel 2 in 8 bits
  std::vector<double> ms;
  u64 check = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    // About one second at the hardware's output rate, 33.51 MHz / 1024.
    for (u32 step = 0; step < 32728; ++step) {
      const SpuFrame f = spu.mix(memory);
      // Summed and printed so that the mixed samples are used.
      check += f.left + f.right;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // Sorting puts the median in the middle and the worst last; with 20 rounds the median printed is
  // the eleventh smallest.
  std::sort(ms.begin(), ms.end());
  u32 busy = 0;
  for (const SpuChannel& ch : spu.channels) busy += ch.running ? 1 : 0;
  std::printf(
      "{\"rounds\": %d, \"channels_running\": %u, \"captures_running\": %u, \"median_ms_per_emulated_second\": "
      "%.3f, \"worst_ms_per_emulated_second\": %.3f, \"check\": %llu}\n",
      rounds, busy, (spu.captures[0].control >> 7) + (spu.captures[1].control >> 7), ms[ms.size() / 2], ms.back(),
      static_cast<unsigned long long>(check));
  return 0;
}
