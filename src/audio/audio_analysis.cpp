/*
 * Measures interleaved stereo samples and writes the findings as one JSON object. One pass over
 * the frames gathers silence, clipping, peak and DC offset, and a second walks them in windows of
 * about a second for level rows. If the audio holds at least one transform block, the loudest
 * block is then windowed, put through the FFT and searched for its strongest peaks. Nothing is
 * kept between calls, but the writer's begin and end calls must stay balanced across the two
 * functions that share it.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "audio/wav.h"
#include "common/failure.h"

namespace mvale {
namespace {

constexpr std::size_t kFftSize = 8192;

// In place, radix 2, kernel e^(-2 pi i k n / N).
void fft(std::vector<std::complex<double>>& z) {
  // The length must be a power of two, since both the reordering and the butterflies halve it down
  // to one.
  const std::size_t n = z.size();
  // Here j counts in bit-reversed order: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7 as i runs 1 to 7.
  // Swapping only when i < j exchanges each pair once; without the test a second swap would undo
  // the first.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(z[i], z[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2 * std::numbers::pi / static_cast<double>(length);
    for (std::size_t k = 0; k < length / 2; ++k) {
      const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
      for (std::size_t start = 0; start < n; start += length) {
        const std::complex<double> a = z[start + k];
        const std::complex<double> b = z[start + k + length / 2] * w;
        z[start + k] = a + b;
        z[start + k + length / 2] = a - b;
      }
    }
  }
}

// Full scale is 32768, so an rms of 3276.8 gives -20. The -120 stands for digital silence and is
// no floor: one sample of 1 in 32728 otherwise silent frames gives about -138.
double dbfs(double rms) { return rms > 0 ? 20 * std::log10(rms / 32768) : -120; }

void dominant_frequencies(std::span<const s16> samples, JsonWriter& out, double rate) {
  const std::size_t frames = samples.size() / 2;
  std::size_t loudest = 0;
  // Starting below zero lets a wholly silent block be chosen, and the strict comparison keeps the
  // earliest of equal blocks.
  double loudest_energy = -1;
  for (std::size_t start = 0; start + kFftSize <= frames; start += kFftSize) {
    double energy = 0;
    for (std::size_t i = start; i < start + kFftSize; ++i) {
      const double l = samples[2 * i], r = samples[2 * i + 1];
      energy += l * l + r * r;
    }
    if (energy > loudest_energy) {
      loudest_energy = energy;
      loudest = start;
    }
  }
  std::vector<std::complex<double>> z(kFftSize);
  for (std::size_t n = 0; n < kFftSize; ++n) {
    // A Hann window, which fades both ends of the block to zero so that its cut edges don't smear
    // into false peaks.
    const double w = (0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / (kFftSize - 1))) / 32768.0;
    z[n] = {w * samples[2 * (loudest + n)], w * samples[2 * (loudest + n) + 1]};
  }
  fft(z);
  // Both channels' magnitudes from the one complex transform.
  std::vector<double> m(kFftSize / 2 + 1);
  // With left as the real part and right as the imaginary part, |Z[k]|² + |Z[N-k]|² is twice
  // |L[k]|² + |R[k]|², hence the halving. Bin 0 is left out because its mirror would be z[N], one
  // past the end.
  for (std::size_t k = 1; k <= kFftSize / 2; ++k) m[k] = std::sqrt((std::norm(z[k]) + std::norm(z[kFftSize - k])) / 2);
  std::vector<std::size_t> peaks;
  // The mixed > and >= report a flat top of two equal bins once, at its lower bin.
  for (std::size_t k = 2; k <= kFftSize / 2 - 1; ++k)
    if (m[k] > m[k - 1] && m[k] >= m[k + 1]) peaks.push_back(k);
  std::sort(peaks.begin(), peaks.end(),
            [&](std::size_t a, std::size_t b) { return m[a] != m[b] ? m[a] > m[b] : a > b; });
  out.key("dominant_frequencies_hz_at_the_loudest_moment").begin_object();
  out.key("at_seconds").number(static_cast<double>(loudest) / rate);
  out.key("peaks").begin_array();
  for (std::size_t i = 0; i < std::min<std::size_t>(peaks.size(), 5); ++i) {
    out.begin_object();
    out.key("hz").number(static_cast<double>(peaks[i]) * rate / kFftSize);
    out.key("magnitude").number(m[peaks[i]]);
    out.end_object();
  }
  out.end_array().end_object();
}

}  // namespace

void analyse_audio(std::span<const s16> samples, JsonWriter& out, double rate, bool sink_levels) {
  // The range test is negated so that a NaN rate is refused too. A rate of at least 1 also keeps
  // the per-second window below from being zero, which would loop forever.
  if (!(rate >= 1 && rate <= 4294967295.0) || samples.size() % 2 != 0) fail("invalid stereo audio");
  const std::size_t frames = samples.size() / 2;
  const s32 clip_level = sink_levels ? 32704 : 32767;
  u64 silent = 0, clipped = 0;
  s32 peak = 0;
  double sum_left = 0, sum_right = 0;
  // A value of frames means no sound was found yet, and the key is left out if that still holds at
  // the end.
  std::size_t first_sound = frames;
  for (std::size_t i = 0; i < frames; ++i) {
    const s32 l = samples[2 * i], r = samples[2 * i + 1];
    if (l == 0 && r == 0)
      ++silent;
    else if (first_sound == frames)
      first_sound = i;
    for (s32 v : {l, r}) {
      if (v == clip_level || v == -32768) ++clipped;
      peak = std::max(peak, std::abs(v));
    }
    sum_left += l;
    sum_right += r;
  }
  out.begin_object();
  out.key("sample_rate").number(rate);
  out.field("frames", u64{frames});
  out.key("seconds").number(static_cast<double>(frames) / rate);
  out.key("silent_fraction").number(frames == 0 ? 1.0 : static_cast<double>(silent) / static_cast<double>(frames));
  out.field("clipped_samples", clipped);
  out.field("peak", static_cast<u64>(peak));
  out.key("dc_left").number(frames == 0 ? 0.0 : sum_left / static_cast<double>(frames));
  out.key("dc_right").number(frames == 0 ? 0.0 : sum_right / static_cast<double>(frames));
  if (first_sound < frames) out.key("first_sound_at_seconds").number(static_cast<double>(first_sound) / rate);
  out.key("per_second").begin_array();
  const std::size_t window = static_cast<std::size_t>(rate);
  for (std::size_t start = 0, second = 0; start < frames; start += window, ++second) {
    const std::size_t stop = std::min(frames, start + window);
    double energy = 0;
    s32 window_peak = 0;
    for (std::size_t i = start; i < stop; ++i) {
      const double l = samples[2 * i], r = samples[2 * i + 1];
      energy += (l * l + r * r) / 2;
      window_peak = std::max({window_peak, std::abs(s32{samples[2 * i]}), std::abs(s32{samples[2 * i + 1]})});
    }
    out.begin_object();
    out.field("second", u64{second});
    // The last window may be short, so the mean divides by its real length.
    out.key("rms_dbfs").number(dbfs(std::sqrt(energy / static_cast<double>(stop - start))));
    out.field("peak", static_cast<u64>(window_peak));
    out.end_object();
  }
  out.end_array();
  if (frames >= kFftSize) dominant_frequencies(samples, out, rate);
  out.end_object();
}

}  // namespace mvale
