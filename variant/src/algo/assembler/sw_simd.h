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
/// Unaligned forms of load and store.
inline V loadu(const int16_t* p) { return vld1q_s16(p); }
inline void storeu(int16_t* p, V v) { vst1q_s16(p, v); }
/// Wrapping (modular) addition and subtraction.
inline V addw(V a, V b) { return vaddq_s16(a, b); }
inline V subw(V a, V b) { return vsubq_s16(a, b); }
/// Lanes move down by K; the K highest lanes take the K lowest lanes of fill.
template <int K>
inline V shiftDown(V x, V fill) { return vextq_s16(x, fill, K); }
/// Per lane: b where the mask (all ones or zero per lane) is set, else a.
inline V select(V mask, V a, V b) { return vbslq_s16(vreinterpretq_u16_s16(mask), b, a); }
/// *p in every lane; p must have eight readable lanes (the x86-64 form loads them).
inline V dupFirst(const int16_t* p) { return vld1q_dup_s16(p); }
/// Lanes 0..255 of a (bytes 0-7) and b (bytes 8-15) narrowed to bytes.
inline V packBytes(V a, V b) { return vreinterpretq_s16_u8(vcombine_u8(vqmovun_s16(a), vqmovun_s16(b))); }
/// Stores the sixteen bytes of v.
inline void storeBytes16(uint8_t* p, V v) { vst1q_u8(p, vreinterpretq_u8_s16(v)); }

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
inline V loadu(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeu(int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline V addw(V a, V b) { return _mm_add_epi16(a, b); }
inline V subw(V a, V b) { return _mm_sub_epi16(a, b); }
template <int K>
inline V shiftDown(V x, V fill) { return _mm_alignr_epi8(fill, x, 2 * K); }
// Not _mm_blendv_epi8: g++ 12 folded it to its first operand when the mask came
// from _mm_cmpeq_epi16.
inline V select(V mask, V a, V b) { return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a)); }
// One load and one byte shuffle instead of the scalar-to-vector moves of set1.
inline V dupFirst(const int16_t* p) {
    return _mm_shuffle_epi8(loadu(p), _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1));
}
inline V packBytes(V a, V b) { return _mm_packus_epi16(a, b); }
inline void storeBytes16(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

#endif

}  // namespace SMITHWATERMAN::simd
