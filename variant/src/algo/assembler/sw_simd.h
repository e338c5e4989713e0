// Eight signed 16-bit lanes for the vector Smith-Waterman engines: SSE4.1 on
// x86-64, NEON on AArch64. Include only from files built for those instructions.
#pragma once

#include <cstdint>

#if defined(__aarch64__)
#include <arm_neon.h>
#else
#include <smmintrin.h>
#endif

namespace SMITHWATERMAN::simd {

#if defined(__aarch64__)

using V = int16x8_t;
inline V load(const int16_t* p) { return vld1q_s16(p); }
inline void store(int16_t* p, V v) { vst1q_s16(p, v); }
inline V set1(int16_t x) { return vdupq_n_s16(x); }
inline V adds(V a, V b) { return vqaddq_s16(a, b); }
inline V subs(V a, V b) { return vqsubq_s16(a, b); }
inline V max(V a, V b) { return vmaxq_s16(a, b); }
inline V gt(V a, V b) { return vreinterpretq_s16_u16(vcgtq_s16(a, b)); }
inline V eq(V a, V b) { return vreinterpretq_s16_u16(vceqq_s16(a, b)); }
inline V andv(V a, V b) { return vandq_s16(a, b); }
inline V xorv(V a, V b) { return veorq_s16(a, b); }
/// Lanes move up by K; the K lowest lanes take the K highest lanes of fill.
template <int K>
inline V shiftIn(V x, V fill) { return vextq_s16(fill, x, 8 - K); }
template <int K>
inline int16_t lane(V v) { return vgetq_lane_s16(v, K); }
template <int K>
inline V setLane(V v, int16_t x) { return vsetq_lane_s16(x, v, K); }
/// Narrows lanes 0..255 to bytes and stores eight of them.
inline void storeBytes(uint8_t* p, V v) { vst1_u8(p, vqmovun_s16(v)); }
/// Lane 0 in every lane.
inline V broadcast0(V v) { return vdupq_laneq_s16(v, 0); }
/// True when any lane of a mask is set.
inline bool anyLane(V m) { return vmaxvq_u16(vreinterpretq_u16_s16(m)) != 0; }

#else

using V = __m128i;
inline V load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(int16_t* p, V v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline V set1(int16_t x) { return _mm_set1_epi16(x); }
inline V adds(V a, V b) { return _mm_adds_epi16(a, b); }
inline V subs(V a, V b) { return _mm_subs_epi16(a, b); }
inline V max(V a, V b) { return _mm_max_epi16(a, b); }
inline V gt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
inline V eq(V a, V b) { return _mm_cmpeq_epi16(a, b); }
inline V andv(V a, V b) { return _mm_and_si128(a, b); }
inline V xorv(V a, V b) { return _mm_xor_si128(a, b); }
template <int K>
inline V shiftIn(V x, V fill) { return _mm_alignr_epi8(x, fill, 16 - 2 * K); }
template <int K>
inline int16_t lane(V v) { return static_cast<int16_t>(_mm_extract_epi16(v, K)); }
template <int K>
inline V setLane(V v, int16_t x) { return _mm_insert_epi16(v, x, K); }
inline void storeBytes(uint8_t* p, V v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v)); }
inline bool anyLane(V m) { return _mm_movemask_epi8(m) != 0; }
inline V broadcast0(V v) { return _mm_unpacklo_epi64(_mm_shufflelo_epi16(v, 0), _mm_shufflelo_epi16(v, 0)); }

#endif

}  // namespace SMITHWATERMAN::simd
