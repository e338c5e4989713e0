// Float and double lanes for vector kernels: 128-bit (SSE4.1 on x86-64, NEON
// on AArch64), 256-bit (AVX2) and 512-bit (AVX-512F/BW). Include only from
// files built for those instructions; a type is defined when the file's
// flags allow it. Each type offers the same small set of operations, so a
// kernel is written once as a template over it.
//
// Everything here has internal linkage: each file built for an instruction
// set keeps its own copies, so the linker can never hand a narrower caller a
// copy compiled for wider instructions.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__x86_64__)
#include <immintrin.h>
#endif

namespace simd {
namespace {

// Lane types. Per type: T (the element), W (the lane count), V (a vector),
// C (lanes of byte codes widened to the element width), Mask (a lane mask).
//   zero, set1, load / store (aligned to the vector size), add, sub, mul, div
//   shiftInTop(v, fill): lanes move up by one; lane 0 takes fill's top lane
//   storeTop(p, v): *p = v's top lane
//   loadCodes(p): W bytes from p, one per lane; setCodes(x): x in every lane
//   eq(a, b): lanes whose codes are equal; orMask
//   gt(a, b): lanes where a > b (false where either is NaN)
//   select(m, a, b): a where m is set, else b

inline uint32_t load4Bytes(const uint8_t* p)
{
    uint32_t x;
    std::memcpy(&x, p, 4);
    return x;
}

inline uint16_t load2Bytes(const uint8_t* p)
{
    uint16_t x;
    std::memcpy(&x, p, 2);
    return x;
}

#if defined(__aarch64__)

struct F32x4 {
    using T = float;
    static constexpr int W = 4;
    using V = float32x4_t;
    using C = uint32x4_t;
    using Mask = uint32x4_t;
    static V zero() { return vdupq_n_f32(0.0f); }
    static V set1(T x) { return vdupq_n_f32(x); }
    static V load(const T* p) { return vld1q_f32(p); }
    static void store(T* p, V v) { vst1q_f32(p, v); }
    static V add(V a, V b) { return vaddq_f32(a, b); }
    static V sub(V a, V b) { return vsubq_f32(a, b); }
    static V mul(V a, V b) { return vmulq_f32(a, b); }
    static V div(V a, V b) { return vdivq_f32(a, b); }
    static V shiftInTop(V v, V fill) { return vextq_f32(fill, v, 3); }
    static void storeTop(T* p, V v) { vst1q_lane_f32(p, v, 3); }
    static C loadCodes(const uint8_t* p)
    {
        uint8x8_t b = vcreate_u8(load4Bytes(p));
        return vmovl_u16(vget_low_u16(vmovl_u8(b)));
    }
    static C setCodes(uint32_t x) { return vdupq_n_u32(x); }
    static Mask eq(C a, C b) { return vceqq_u32(a, b); }
    static Mask orMask(Mask a, Mask b) { return vorrq_u32(a, b); }
    static Mask gt(V a, V b) { return vcgtq_f32(a, b); }
    static V select(Mask m, V a, V b) { return vbslq_f32(m, a, b); }
};

struct F64x2 {
    using T = double;
    static constexpr int W = 2;
    using V = float64x2_t;
    using C = uint64x2_t;
    using Mask = uint64x2_t;
    static V zero() { return vdupq_n_f64(0.0); }
    static V set1(T x) { return vdupq_n_f64(x); }
    static V load(const T* p) { return vld1q_f64(p); }
    static void store(T* p, V v) { vst1q_f64(p, v); }
    static V add(V a, V b) { return vaddq_f64(a, b); }
    static V sub(V a, V b) { return vsubq_f64(a, b); }
    static V mul(V a, V b) { return vmulq_f64(a, b); }
    static V div(V a, V b) { return vdivq_f64(a, b); }
    static V shiftInTop(V v, V fill) { return vextq_f64(fill, v, 1); }
    static void storeTop(T* p, V v) { vst1q_lane_f64(p, v, 1); }
    static C loadCodes(const uint8_t* p)
    {
        uint8x8_t b = vcreate_u8(load2Bytes(p));
        return vmovl_u32(vget_low_u32(vmovl_u16(vget_low_u16(vmovl_u8(b)))));
    }
    static C setCodes(uint64_t x) { return vdupq_n_u64(x); }
    static Mask eq(C a, C b) { return vceqq_u64(a, b); }
    static Mask orMask(Mask a, Mask b) { return vorrq_u64(a, b); }
    static Mask gt(V a, V b) { return vcgtq_f64(a, b); }
    static V select(Mask m, V a, V b) { return vbslq_f64(m, a, b); }
};

#elif defined(__x86_64__)

#if defined(__SSE4_1__)

// Selection by and/or rather than blendv: g++ 12 was seen to fold blendv to
// one operand when its mask came from an integer compare.
struct F32x4 {
    using T = float;
    static constexpr int W = 4;
    using V = __m128;
    using C = __m128i;
    using Mask = __m128;
    static V zero() { return _mm_setzero_ps(); }
    static V set1(T x) { return _mm_set1_ps(x); }
    static V load(const T* p) { return _mm_load_ps(p); }
    static void store(T* p, V v) { _mm_store_ps(p, v); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V div(V a, V b) { return _mm_div_ps(a, b); }
    static V shiftInTop(V v, V fill)
    {
        return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(v), _mm_castps_si128(fill), 12));
    }
    static void storeTop(T* p, V v) { _mm_store_ss(p, _mm_shuffle_ps(v, v, 3)); }
    static C loadCodes(const uint8_t* p) { return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(load4Bytes(p)))); }
    static C setCodes(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
    static Mask eq(C a, C b) { return _mm_castsi128_ps(_mm_cmpeq_epi32(a, b)); }
    static Mask orMask(Mask a, Mask b) { return _mm_or_ps(a, b); }
    static Mask gt(V a, V b) { return _mm_cmpgt_ps(a, b); }
    static V select(Mask m, V a, V b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
};

struct F64x2 {
    using T = double;
    static constexpr int W = 2;
    using V = __m128d;
    using C = __m128i;
    using Mask = __m128d;
    static V zero() { return _mm_setzero_pd(); }
    static V set1(T x) { return _mm_set1_pd(x); }
    static V load(const T* p) { return _mm_load_pd(p); }
    static void store(T* p, V v) { _mm_store_pd(p, v); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V div(V a, V b) { return _mm_div_pd(a, b); }
    static V shiftInTop(V v, V fill)
    {
        return _mm_castsi128_pd(_mm_alignr_epi8(_mm_castpd_si128(v), _mm_castpd_si128(fill), 8));
    }
    static void storeTop(T* p, V v) { _mm_storeh_pd(p, v); }
    static C loadCodes(const uint8_t* p) { return _mm_cvtepu8_epi64(_mm_cvtsi32_si128(load2Bytes(p))); }
    static C setCodes(uint64_t x) { return _mm_set1_epi64x(static_cast<long long>(x)); }
    static Mask eq(C a, C b) { return _mm_castsi128_pd(_mm_cmpeq_epi64(a, b)); }
    static Mask orMask(Mask a, Mask b) { return _mm_or_pd(a, b); }
    static Mask gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
    static V select(Mask m, V a, V b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
};

#endif  // __SSE4_1__

#if defined(__AVX2__)

struct F32x8 {
    using T = float;
    static constexpr int W = 8;
    using V = __m256;
    using C = __m256i;
    using Mask = __m256;
    static V zero() { return _mm256_setzero_ps(); }
    static V set1(T x) { return _mm256_set1_ps(x); }
    static V load(const T* p) { return _mm256_load_ps(p); }
    static void store(T* p, V v) { _mm256_store_ps(p, v); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V div(V a, V b) { return _mm256_div_ps(a, b); }
    // Byte shifts stay inside 128-bit halves, so the half that crosses comes
    // from a lane permute first: t = [fill high half, v low half].
    static V shiftInTop(V v, V fill)
    {
        __m256i vi = _mm256_castps_si256(v);
        __m256i t = _mm256_permute2x128_si256(_mm256_castps_si256(fill), vi, 0x21);
        return _mm256_castsi256_ps(_mm256_alignr_epi8(vi, t, 12));
    }
    static void storeTop(T* p, V v)
    {
        __m128 high = _mm256_extractf128_ps(v, 1);
        _mm_store_ss(p, _mm_shuffle_ps(high, high, 3));
    }
    static C loadCodes(const uint8_t* p)
    {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static C setCodes(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    static Mask eq(C a, C b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
    static Mask orMask(Mask a, Mask b) { return _mm256_or_ps(a, b); }
    static Mask gt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static V select(Mask m, V a, V b) { return _mm256_or_ps(_mm256_and_ps(m, a), _mm256_andnot_ps(m, b)); }
};

struct F64x4 {
    using T = double;
    static constexpr int W = 4;
    using V = __m256d;
    using C = __m256i;
    using Mask = __m256d;
    static V zero() { return _mm256_setzero_pd(); }
    static V set1(T x) { return _mm256_set1_pd(x); }
    static V load(const T* p) { return _mm256_load_pd(p); }
    static void store(T* p, V v) { _mm256_store_pd(p, v); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V div(V a, V b) { return _mm256_div_pd(a, b); }
    static V shiftInTop(V v, V fill)
    {
        __m256i vi = _mm256_castpd_si256(v);
        __m256i t = _mm256_permute2x128_si256(_mm256_castpd_si256(fill), vi, 0x21);
        return _mm256_castsi256_pd(_mm256_alignr_epi8(vi, t, 8));
    }
    static void storeTop(T* p, V v) { _mm_storeh_pd(p, _mm256_extractf128_pd(v, 1)); }
    static C loadCodes(const uint8_t* p)
    {
        return _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(load4Bytes(p))));
    }
    static C setCodes(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    static Mask eq(C a, C b) { return _mm256_castsi256_pd(_mm256_cmpeq_epi64(a, b)); }
    static Mask orMask(Mask a, Mask b) { return _mm256_or_pd(a, b); }
    static Mask gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static V select(Mask m, V a, V b) { return _mm256_or_pd(_mm256_and_pd(m, a), _mm256_andnot_pd(m, b)); }
};

#endif  // __AVX2__

#if defined(__AVX512F__) && defined(__AVX512BW__)

// The zero-masked forms with a full mask: the plain forms pass an undefined
// vector that g++ 12 reports as maybe uninitialised.

struct F32x16 {
    using T = float;
    static constexpr int W = 16;
    using V = __m512;
    using C = __m512i;
    using Mask = __mmask16;
    static V zero() { return _mm512_setzero_ps(); }
    static V set1(T x) { return _mm512_set1_ps(x); }
    static V load(const T* p) { return _mm512_load_ps(p); }
    static void store(T* p, V v) { _mm512_store_ps(p, v); }
    static V add(V a, V b) { return _mm512_add_ps(a, b); }
    static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V div(V a, V b) { return _mm512_div_ps(a, b); }
    static V shiftInTop(V v, V fill)
    {
        return _mm512_castsi512_ps(
            _mm512_maskz_alignr_epi32(0xFFFF, _mm512_castps_si512(v), _mm512_castps_si512(fill), 15));
    }
    static void storeTop(T* p, V v) { _mm512_mask_storeu_ps(p - 15, 0x8000, v); }
    static C loadCodes(const uint8_t* p)
    {
        return _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static C setCodes(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
    static Mask eq(C a, C b) { return _mm512_cmpeq_epi32_mask(a, b); }
    static Mask orMask(Mask a, Mask b) { return static_cast<Mask>(a | b); }
    static Mask gt(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static V select(Mask m, V a, V b) { return _mm512_mask_blend_ps(m, b, a); }
};

struct F64x8 {
    using T = double;
    static constexpr int W = 8;
    using V = __m512d;
    using C = __m512i;
    using Mask = __mmask8;
    static V zero() { return _mm512_setzero_pd(); }
    static V set1(T x) { return _mm512_set1_pd(x); }
    static V load(const T* p) { return _mm512_load_pd(p); }
    static void store(T* p, V v) { _mm512_store_pd(p, v); }
    static V add(V a, V b) { return _mm512_add_pd(a, b); }
    static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    static V div(V a, V b) { return _mm512_div_pd(a, b); }
    static V shiftInTop(V v, V fill)
    {
        return _mm512_castsi512_pd(
            _mm512_maskz_alignr_epi64(0xFF, _mm512_castpd_si512(v), _mm512_castpd_si512(fill), 7));
    }
    static void storeTop(T* p, V v) { _mm512_mask_storeu_pd(p - 7, 0x80, v); }
    static C loadCodes(const uint8_t* p)
    {
        return _mm512_maskz_cvtepu8_epi64(0xFF, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static C setCodes(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    static Mask eq(C a, C b) { return _mm512_cmpeq_epi64_mask(a, b); }
    static Mask orMask(Mask a, Mask b) { return static_cast<Mask>(a | b); }
    static Mask gt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static V select(Mask m, V a, V b) { return _mm512_mask_blend_pd(m, b, a); }
};

#endif  // __AVX512F__ && __AVX512BW__

#endif

}  // namespace
}  // namespace simd
