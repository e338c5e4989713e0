// The forms of the vector kernel behind vectorFillBlocks (SWEngine_internal.h):
// a lane type, the reference outer or not, local or not, a matrix or not.
// Each form is built in a unit of its own, for its lane type's instructions:
// CMake generates one a form (see this folder's CMakeLists.txt), since a unit
// holding every form of a lane type took minutes to compile.
#pragma once

#include <cstdint>

#include "algo/assembler/SWEngine_internal.h"

namespace SMITHWATERMAN {

// 8 lanes (SSE4.1; NEON on AArch64), 16 lanes (AVX2), 32 lanes in pairs of
// AVX2 registers, 32 lanes (AVX-512BW).
enum class StripeKernel : int32_t { L8, L16, L32x2, L32 };

template <StripeKernel K, bool REF_OUTER, bool LOCAL, bool MATRIX>
void fillStripesForm(const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer, int32_t outerLen,
                     const uint8_t* inner, int32_t innerLen, WorkBuffer& work, FillOutput& out, int32_t refill);

// Applies X to each form of kernel K.
#define SW_STRIPE_FORMS_OF(X, K) \
    X(K, false, false, false)    \
    X(K, false, false, true)     \
    X(K, false, true, false)     \
    X(K, false, true, true)      \
    X(K, true, false, false)     \
    X(K, true, false, true)      \
    X(K, true, true, false)      \
    X(K, true, true, true)

// Every form is an explicit specialization, defined in its unit.
#define SW_STRIPE_FORM_DECLARATION(K, R, L, M)                                                                   \
    template <>                                                                                                  \
    void fillStripesForm<K, R, L, M>(const Parameters& p, OVERHANG_STRATEGY s, const uint8_t* outer,             \
                                     int32_t outerLen, const uint8_t* inner, int32_t innerLen, WorkBuffer& work, \
                                     FillOutput& out, int32_t refill);
SW_STRIPE_FORMS_OF(SW_STRIPE_FORM_DECLARATION, StripeKernel::L8)
#if defined(__x86_64__)
SW_STRIPE_FORMS_OF(SW_STRIPE_FORM_DECLARATION, StripeKernel::L16)
SW_STRIPE_FORMS_OF(SW_STRIPE_FORM_DECLARATION, StripeKernel::L32x2)
SW_STRIPE_FORMS_OF(SW_STRIPE_FORM_DECLARATION, StripeKernel::L32)
#endif
#undef SW_STRIPE_FORM_DECLARATION

}  // namespace SMITHWATERMAN
