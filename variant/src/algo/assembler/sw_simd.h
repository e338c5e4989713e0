// Signed 16-bit lanes for the vector Smith-Waterman engines: 8 lanes (SSE4.1
// on x86-64, NEON on AArch64), 16 lanes (AVX2), 32 lanes in pairs of AVX2
// registers, and 32 lanes (AVX-512BW).
// Include only from files built for those instructions; a type is defined
// when the file's flags allow it. Each type offers the same operations, so the
// kernel is written once as a template over it.
//
// Everything here has internal linkage: each file built for an instruction
// set keeps its own copies, so the linker can never hand a narrower caller a
// copy compiled for wider instructions.
#pragma once

#include <cstdint>

#if defined(__aarch64__)
#include <arm_neon.h>
#else
#include <immintrin.h>
#endif

namespace SMITHWATERMAN::simd {
namespace {

// Per type: W (the lane count), V (a vector), M (a lane mask).
//   load / store (aligned to the vector size), loadu / storeu, set1, lanes()
//   (lane k holds k)
//   adds (saturating), addw / subw (wrapping), max
//   gt(a, b), eq(a, b): lane masks; both(m1, m2); any(m)
//   bits(m, v): v where m is set, else 0; select(m, a, b): b where m is set, else a
//   lowBits<N>(m): the low N bits set where m is set, else 0 (no constant
//   register where the mask is a vector)
//   shiftDown(x, fill): lanes move down by one; the top lane takes fill's lane 0
//   dupFirst(p): *p in every lane (p must have eight readable lanes)
//   dupEach8(p): lane k takes p[8 * (k / 8)] (p must have W readable lanes)
//   storeBytes(p, v): lanes 0..255 narrowed to W bytes
//   storeBytes2(p, a, b): the W bytes of a, then those of b
//   storeLane(p, v, k): lane k of v at p; storeFirst(p, v): lane 0
//   kPlanes: whether M is a mask register; then storePlanes(p, m) stores the
//   trace codes m[0] * 1 ^ m[1] * 3 ^ m[2] * 7 ^ m[3] * 15 as the four
//   32-bit planes of their bits (TraceCodes::planes)
//   storeNibbles(p, v): lanes 0..15, two a byte (lane 2j low, 2j + 1 high),
//   W / 2 bytes; storeNibbles2(p, a, b): those of a, then those of b

#if defined(__aarch64__)

struct I16x8 {
    static constexpr int W = 8;
    static constexpr bool kPlanes = false;
    using V = int16x8_t;
    using M = uint16x8_t;
    static V load(const int16_t* p) { return vld1q_s16(p); }
    static void store(int16_t* p, V v) { vst1q_s16(p, v); }
    static V loadu(const int16_t* p) { return vld1q_s16(p); }
    static void storeu(int16_t* p, V v) { vst1q_s16(p, v); }
    static V set1(int16_t x) { return vdupq_n_s16(x); }
    static V lanes() {
        static const int16_t k[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        return vld1q_s16(k);
    }
    static V adds(V a, V b) { return vqaddq_s16(a, b); }
    static V addw(V a, V b) { return vaddq_s16(a, b); }
    static V subw(V a, V b) { return vsubq_s16(a, b); }
    static V max(V a, V b) { return vmaxq_s16(a, b); }
    static M gt(V a, V b) { return vcgtq_s16(a, b); }
    static M eq(V a, V b) { return vceqq_s16(a, b); }
    static M both(M a, M b) { return vandq_u16(a, b); }
    static bool any(M m) { return vmaxvq_u16(m) != 0; }
    static V bits(M m, V v) { return vandq_s16(vreinterpretq_s16_u16(m), v); }
    template <int N>
    static V lowBits(M m) { return vreinterpretq_s16_u16(vshrq_n_u16(m, 16 - N)); }
    static V xorv(V a, V b) { return veorq_s16(a, b); }
    static V select(M m, V a, V b) { return vbslq_s16(m, b, a); }
    static V shiftDown(V x, V fill) { return vextq_s16(x, fill, 1); }
    static V dupFirst(const int16_t* p) { return vld1q_dup_s16(p); }
    static V dupEach8(const int16_t* p) { return vld1q_dup_s16(p); }
    static void storeBytes(uint8_t* p, V v) { vst1_u8(p, vqmovun_s16(v)); }
    static void storeLane(int16_t* p, V v, int k) {
        alignas(16) int16_t lanes[W];
        vst1q_s16(lanes, v);
        *p = lanes[k];
    }
    static void storeFirst(int16_t* p, V v) { vst1q_lane_s16(p, v, 0); }
    static void storeBytes2(uint8_t* p, V a, V b) { vst1q_u8(p, vcombine_u8(vqmovun_s16(a), vqmovun_s16(b))); }
    // Lane 2j + 1 moves to bits 4-7 of lane 2j's 32-bit pair; narrowing keeps them.
    static uint16x4_t pairNibbles(V v) {
        const uint32x4_t x = vreinterpretq_u32_s16(v);
        return vmovn_u32(vorrq_u32(x, vshrq_n_u32(x, 12)));
    }
    static void storeNibbles(uint8_t* p, V v) {
        const uint16x4_t h = pairNibbles(v);
        vst1_lane_u32(reinterpret_cast<uint32_t*>(p), vreinterpret_u32_u8(vmovn_u16(vcombine_u16(h, h))), 0);
    }
    static void storeNibbles2(uint8_t* p, V a, V b) { vst1_u8(p, vmovn_u16(vcombine_u16(pairNibbles(a), pairNibbles(b)))); }
};

#else

struct I16x8 {
    static constexpr int W = 8;
    static constexpr bool kPlanes = false;
    using V = __m128i;
    using M = __m128i;
    static V load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(int16_t* p, V v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static V loadu(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void storeu(int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V set1(int16_t x) { return _mm_set1_epi16(x); }
    static V lanes() { return _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7); }
    static V adds(V a, V b) { return _mm_adds_epi16(a, b); }
    static V addw(V a, V b) { return _mm_add_epi16(a, b); }
    static V subw(V a, V b) { return _mm_sub_epi16(a, b); }
    static V max(V a, V b) { return _mm_max_epi16(a, b); }
    static M gt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    static M eq(V a, V b) { return _mm_cmpeq_epi16(a, b); }
    static M both(M a, M b) { return _mm_and_si128(a, b); }
    static bool any(M m) { return _mm_movemask_epi8(m) != 0; }
    static V bits(M m, V v) { return _mm_and_si128(m, v); }
    template <int N>
    static V lowBits(M m) { return _mm_srli_epi16(m, 16 - N); }
    static V xorv(V a, V b) { return _mm_xor_si128(a, b); }
    // Not _mm_blendv_epi8: g++ 12 folded it to its first operand when the mask
    // came from _mm_cmpeq_epi16.
    static V select(M m, V a, V b) { return _mm_or_si128(_mm_and_si128(m, b), _mm_andnot_si128(m, a)); }
    static V shiftDown(V x, V fill) { return _mm_alignr_epi8(fill, x, 2); }
    // One load and one byte shuffle instead of the scalar-to-vector moves of set1.
    static V dupFirst(const int16_t* p) {
        return _mm_shuffle_epi8(loadu(p), _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1));
    }
    static V dupEach8(const int16_t* p) { return dupFirst(p); }
    static void storeBytes(uint8_t* p, V v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
    }
    static void storeLane(int16_t* p, V v, int k) {
        alignas(16) int16_t lanes[W];
        store(lanes, v);
        *p = lanes[k];
    }
    static void storeFirst(int16_t* p, V v) { *p = int16_t(_mm_cvtsi128_si32(v)); }
    static void storeBytes2(uint8_t* p, V a, V b) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a, b));
    }
    // Lane 2j + 1 moves to bits 4-7 of lane 2j's 32-bit pair, whose low byte
    // the shuffle gathers into bytes 4d .. 4d + 3.
    static V pairNibbles(V v, int d) {
        const __m128i x = _mm_or_si128(v, _mm_srli_epi32(v, 12));
        const char z = -1;
        return _mm_shuffle_epi8(x, d == 0 ? _mm_setr_epi8(0, 4, 8, 12, z, z, z, z, z, z, z, z, z, z, z, z)
                                          : _mm_setr_epi8(z, z, z, z, 0, 4, 8, 12, z, z, z, z, z, z, z, z));
    }
    static void storeNibbles(uint8_t* p, V v) {
        const int32_t w = _mm_cvtsi128_si32(pairNibbles(v, 0));
        __builtin_memcpy(p, &w, 4);
    }
    static void storeNibbles2(uint8_t* p, V a, V b) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_or_si128(pairNibbles(a, 0), pairNibbles(b, 1)));
    }
};

#if defined(__AVX2__)

struct I16x16 {
    static constexpr int W = 16;
    static constexpr bool kPlanes = false;
    using V = __m256i;
    using M = __m256i;
    static V load(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(int16_t* p, V v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static V loadu(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void storeu(int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V set1(int16_t x) { return _mm256_set1_epi16(x); }
    static V lanes() { return _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
    static V adds(V a, V b) { return _mm256_adds_epi16(a, b); }
    static V addw(V a, V b) { return _mm256_add_epi16(a, b); }
    static V subw(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V max(V a, V b) { return _mm256_max_epi16(a, b); }
    static M gt(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    static M eq(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
    static M both(M a, M b) { return _mm256_and_si256(a, b); }
    static bool any(M m) { return !_mm256_testz_si256(m, m); }
    static V bits(M m, V v) { return _mm256_and_si256(m, v); }
    template <int N>
    static V lowBits(M m) { return _mm256_srli_epi16(m, 16 - N); }
    static V xorv(V a, V b) { return _mm256_xor_si256(a, b); }
    static V select(M m, V a, V b) { return _mm256_or_si256(_mm256_and_si256(m, b), _mm256_andnot_si256(m, a)); }
    // alignr works within 128-bit halves: the upper half of x, then fill's
    // lower half, supply the lane entering each half.
    static V shiftDown(V x, V fill) { return _mm256_alignr_epi8(_mm256_permute2x128_si256(x, fill, 0x21), x, 2); }
    static V dupFirst(const int16_t* p) { return _mm256_set1_epi16(*p); }
    // The byte shuffle works within each 128-bit half: each takes its first lane.
    static V dupEach8(const int16_t* p) { return _mm256_shuffle_epi8(loadu(p), _mm256_set1_epi32(0x01000100)); }
    static void storeBytes(uint8_t* p, V v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    static void storeLane(int16_t* p, V v, int k) {
        alignas(32) int16_t lanes[W];
        store(lanes, v);
        *p = lanes[k];
    }
    static void storeFirst(int16_t* p, V v) { *p = int16_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(v))); }
    // packus interleaves the halves of a and b; the permutation restores order.
    static void storeBytes2(uint8_t* p, V a, V b) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    // As I16x8's, per 128-bit half: a's nibbles in 32-bit word 0 of each
    // half, b's in word 1; the permutation puts a's two words, then b's, first.
    static __m128i pairNibbles2(V a, V b) {
        const char z = -1;
        const V toWord0 = _mm256_setr_epi8(0, 4, 8, 12, z, z, z, z, z, z, z, z, z, z, z, z, 0, 4, 8, 12, z, z, z, z, z,
                                           z, z, z, z, z, z, z);
        const V toWord1 = _mm256_setr_epi8(z, z, z, z, 0, 4, 8, 12, z, z, z, z, z, z, z, z, z, z, z, z, 0, 4, 8, 12, z,
                                           z, z, z, z, z, z, z);
        const V x = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_or_si256(a, _mm256_srli_epi32(a, 12)), toWord0),
                                    _mm256_shuffle_epi8(_mm256_or_si256(b, _mm256_srli_epi32(b, 12)), toWord1));
        return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 4, 1, 5, 2, 3, 6, 7)));
    }
    static void storeNibbles(uint8_t* p, V v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), pairNibbles2(v, v)); }
    static void storeNibbles2(uint8_t* p, V a, V b) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), pairNibbles2(a, b));
    }
};

// 32 lanes as two 16-lane registers, for processors without AVX-512: lanes
// 0-15 in lo, 16-31 in hi. Only the lane crossing from hi to lo links the
// halves' dependency chains, so a step runs both at once.
struct I16x16x2 {
    static constexpr int W = 32;
    static constexpr bool kPlanes = false;
    struct V {
        __m256i lo, hi;
    };
    using M = V;
    using H = I16x16;
    static V load(const int16_t* p) { return {H::load(p), H::load(p + 16)}; }
    static void store(int16_t* p, V v) {
        H::store(p, v.lo);
        H::store(p + 16, v.hi);
    }
    static V loadu(const int16_t* p) { return {H::loadu(p), H::loadu(p + 16)}; }
    static void storeu(int16_t* p, V v) {
        H::storeu(p, v.lo);
        H::storeu(p + 16, v.hi);
    }
    static V set1(int16_t x) { return {H::set1(x), H::set1(x)}; }
    static V lanes() { return {H::lanes(), H::addw(H::lanes(), H::set1(16))}; }
    static V adds(V a, V b) { return {H::adds(a.lo, b.lo), H::adds(a.hi, b.hi)}; }
    static V addw(V a, V b) { return {H::addw(a.lo, b.lo), H::addw(a.hi, b.hi)}; }
    static V subw(V a, V b) { return {H::subw(a.lo, b.lo), H::subw(a.hi, b.hi)}; }
    static V max(V a, V b) { return {H::max(a.lo, b.lo), H::max(a.hi, b.hi)}; }
    static M gt(V a, V b) { return {H::gt(a.lo, b.lo), H::gt(a.hi, b.hi)}; }
    static M eq(V a, V b) { return {H::eq(a.lo, b.lo), H::eq(a.hi, b.hi)}; }
    static M both(M a, M b) { return {H::both(a.lo, b.lo), H::both(a.hi, b.hi)}; }
    static bool any(M m) { return H::any(_mm256_or_si256(m.lo, m.hi)); }
    static V bits(M m, V v) { return {H::bits(m.lo, v.lo), H::bits(m.hi, v.hi)}; }
    template <int N>
    static V lowBits(M m) {
        return {H::template lowBits<N>(m.lo), H::template lowBits<N>(m.hi)};
    }
    static V xorv(V a, V b) { return {H::xorv(a.lo, b.lo), H::xorv(a.hi, b.hi)}; }
    static V select(M m, V a, V b) { return {H::select(m.lo, a.lo, b.lo), H::select(m.hi, a.hi, b.hi)}; }
    static V shiftDown(V x, V fill) { return {H::shiftDown(x.lo, x.hi), H::shiftDown(x.hi, fill.lo)}; }
    static V dupFirst(const int16_t* p) { return set1(*p); }
    static V dupEach8(const int16_t* p) { return {H::dupEach8(p), H::dupEach8(p + 16)}; }
    static void storeBytes(uint8_t* p, V v) {
        H::storeBytes(p, v.lo);
        H::storeBytes(p + 16, v.hi);
    }
    static void storeBytes2(uint8_t* p, V a, V b) {
        H::storeBytes2(p, a.lo, a.hi);
        H::storeBytes2(p + 32, b.lo, b.hi);
    }
    static void storeLane(int16_t* p, V v, int k) {
        alignas(64) int16_t lanes[W];
        store(lanes, v);
        *p = lanes[k];
    }
    static void storeFirst(int16_t* p, V v) { H::storeFirst(p, v.lo); }
    static void storeNibbles(uint8_t* p, V v) { H::storeNibbles2(p, v.lo, v.hi); }
    static void storeNibbles2(uint8_t* p, V a, V b) {
        H::storeNibbles2(p, a.lo, a.hi);
        H::storeNibbles2(p + 16, b.lo, b.hi);
    }
};

#endif

#if defined(__AVX512BW__)

struct I16x32 {
    static constexpr int W = 32;
    static constexpr bool kPlanes = true;
    using V = __m512i;
    using M = __mmask32;
    static V load(const int16_t* p) { return _mm512_load_si512(p); }
    static void store(int16_t* p, V v) { _mm512_store_si512(p, v); }
    static V loadu(const int16_t* p) { return _mm512_loadu_si512(p); }
    static void storeu(int16_t* p, V v) { _mm512_storeu_si512(p, v); }
    static V set1(int16_t x) { return _mm512_set1_epi16(x); }
    static V lanes() {
        return _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11,
                                10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    }
    static V adds(V a, V b) { return _mm512_adds_epi16(a, b); }
    static V addw(V a, V b) { return _mm512_add_epi16(a, b); }
    static V subw(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V max(V a, V b) { return _mm512_max_epi16(a, b); }
    static M gt(V a, V b) { return _mm512_cmpgt_epi16_mask(a, b); }
    static M eq(V a, V b) { return _mm512_cmpeq_epi16_mask(a, b); }
    static M both(M a, M b) { return a & b; }
    static bool any(M m) { return m != 0; }
    static V bits(M m, V v) { return _mm512_maskz_mov_epi16(m, v); }
    template <int N>
    static V lowBits(M m) { return _mm512_maskz_mov_epi16(m, _mm512_set1_epi16((1 << N) - 1)); }
    static V xorv(V a, V b) { return _mm512_xor_si512(a, b); }
    static V select(M m, V a, V b) { return _mm512_mask_blend_epi16(m, a, b); }
    static V shiftDown(V x, V fill) {
        const V next = _mm512_set_epi16(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                        13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
        return _mm512_permutex2var_epi16(x, next, fill);
    }
    static V dupFirst(const int16_t* p) { return _mm512_set1_epi16(*p); }
    // Within each 128-bit quarter, as with 16 lanes.
    static V dupEach8(const int16_t* p) { return _mm512_shuffle_epi8(loadu(p), _mm512_set1_epi32(0x01000100)); }
    // The masked forms: the plain ones start from an undefined register,
    // which g++ 12 reports as maybe uninitialised.
    // One masked store; p - k must lie in the same array.
    static void storeLane(int16_t* p, V v, int k) { _mm512_mask_storeu_epi16(p - k, __mmask32(1u << k), v); }
    static void storeFirst(int16_t* p, V v) { _mm512_mask_storeu_epi16(p, __mmask32(1), v); }
    // Bit b of a code is the parity of masks b .. 3.
    static void storePlanes(uint8_t* p, const M* m) {
        const uint32_t w3 = m[3], w2 = m[2] ^ w3, w1 = m[1] ^ w2, w0 = m[0] ^ w1;
        const uint32_t w[4] = {w0, w1, w2, w3};
        __builtin_memcpy(p, w, 16);
    }
    static void storeBytes(uint8_t* p, V v) {
        const __m256i b = _mm512_maskz_cvtusepi16_epi8(~__mmask32(0), _mm512_max_epi16(v, _mm512_setzero_si512()));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), b);
    }
    // packus interleaves the 128-bit quarters of a and b; the permutation
    // restores order.
    static void storeBytes2(uint8_t* p, V a, V b) {
        const V order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
        _mm512_storeu_si512(p, _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(a, b)));
    }
    // As I16x8's, per 128-bit quarter: a's nibbles in 32-bit word 0 of each
    // quarter, b's in word 1; the permutation puts a's four words, then b's,
    // first. Shuffles, not narrowing moves: those take two shuffle-port uops.
    // The masked forms as in storeBytes.
    static V pairNibbles2(V a, V b) {
        // Bytes 0, 4, 8 and 12 into word 0 (or 1); index bytes of -1 give 0.
        const V toWord0 = _mm512_set4_epi32(-1, -1, -1, 0x0C080400), toWord1 = _mm512_set4_epi32(-1, -1, 0x0C080400, -1);
        const V x = _mm512_or_si512(
            _mm512_shuffle_epi8(_mm512_or_si512(a, _mm512_maskz_srli_epi32(0xFFFF, a, 12)), toWord0),
            _mm512_shuffle_epi8(_mm512_or_si512(b, _mm512_maskz_srli_epi32(0xFFFF, b, 12)), toWord1));
        const V order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 3, 6, 7, 10, 11, 14, 15);
        return _mm512_maskz_permutexvar_epi32(0xFFFF, order, x);
    }
    static void storeNibbles(uint8_t* p, V v) { _mm512_mask_storeu_epi32(p, 0x000F, pairNibbles2(v, v)); }
    static void storeNibbles2(uint8_t* p, V a, V b) { _mm512_mask_storeu_epi32(p, 0x00FF, pairNibbles2(a, b)); }
};

#endif

#endif

}  // namespace
}  // namespace SMITHWATERMAN::simd
