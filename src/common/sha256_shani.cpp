// The SHA-256 block function on the x86 SHA instructions. The state is kept as
// the two vectors the instructions expect: ABEF and CDGH.
#include <immintrin.h>

#include "common/sha256.h"

namespace mvale {

extern const u32 kSha256RoundConstants[64];

__attribute__((target("sha,sse4.1,ssse3"))) void sha256_blocks_shani(u32 state[8], const u8* blocks, u64 count) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));      // lanes a b c d
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));  // lanes e f g h
  abcd = _mm_shuffle_epi32(abcd, 0xB1);                                         // b a d c
  efgh = _mm_shuffle_epi32(efgh, 0x1B);                                         // h g f e
  __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);                                // f e b a
  __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);                             // h g d c

  for (u64 n = 0; n < count; ++n, blocks += 64) {
    const __m128i saved_abef = abef;
    const __m128i saved_cdgh = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + std::ptrdiff_t{16} * i)), byte_swap);
    }
    for (int j = 0; j < 16; ++j) {
      if (j >= 4) {
        // w[j%4] holds words 4j-16.., w[(j+1)%4] 4j-12.., w[(j+2)%4] 4j-8.., w[(j+3)%4] 4j-4..
        __m128i next = _mm_sha256msg1_epu32(w[j % 4], w[(j + 1) % 4]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[(j + 3) % 4], w[(j + 2) % 4], 4));
        w[j % 4] = _mm_sha256msg2_epu32(next, w[(j + 3) % 4]);
      }
      __m128i message =
          _mm_add_epi32(w[j % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + std::ptrdiff_t{4} * j)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, saved_abef);
    cdgh = _mm_add_epi32(cdgh, saved_cdgh);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace mvale
