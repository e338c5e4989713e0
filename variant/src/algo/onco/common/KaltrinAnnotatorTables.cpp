#include "algo/onco/common/KaltrinAnnotatorTables.h"

#include <vector>

#include "readdata/vcf/VariantContext.h"

bool annotateTandemRepeat(const Annotator& annotator, VariantContext& record, const AnnotationContext& c,
                          const Allele& R, const Allele& A, RepeatPastWindow pastWindow, TNnovoTandemRepeat& out)
{
    const int32_t LR = R.length, LA = A.length;
    if (LA == 0 || LA == LR)
        return false;
    // The unit: the shortest period of the longer allele after its first base.
    const Allele& source = LA < LR ? R : A;
    const uint8_t* U = source.bases + 1;
    const int32_t N = source.length - 1;
    int32_t Q = N;
    for (int32_t q = 1; q <= N / 2; ++q) {
        int32_t i = 0;
        while (N % q == 0 && i < N - q && U[i] == U[i + q])
            ++i;
        if (N % q == 0 && i == N - q) {
            Q = q;
            break;
        }
    }
    if (Q <= 0)
        return false;
    auto matches = [&](const Allele& x) {
        int32_t m = 0;
        while (m < x.length - 1 && x.bases[1 + m] == U[m % Q])
            ++m;
        return m;
    };
    // Reference bases after the site that go on with the unit from phase.
    auto extension = [&](int32_t phase) {
        const int64_t from = (int64_t)c.pos + 1, end = c.refEnd;
        if (from >= end && pastWindow == RepeatPastWindow::Negative)
            return (int32_t)(end - from);
        int32_t n = 0;
        for (int64_t p = from; p < end && p >= (int64_t)c.refStart; ++p, ++n)
            if ((uint8_t)(*c.refBases)[(size_t)(p - c.refStart)] != U[(phase + n) % Q])
                break;
        return n;
    };
    if (matches(R) < LR - 1)
        return false;
    const int32_t base = (LR - 1) / Q;
    const int32_t refRepeats = (LR - 1 + extension((LR - 1) % Q)) / Q - base;
    const int32_t altMatch = matches(A);
    const int32_t altExtended = altMatch == LA - 1 ? LA - 1 + extension((LA - 1) % Q) : altMatch;
    const int32_t altRepeats = altExtended / Q - base;
    if (refRepeats == 0 || altRepeats == 0)
        return false;
    out.unitLength = Q;
    out.unit.assign(reinterpret_cast<const char*>(U), (size_t)Q);
    out.refCount = refRepeats;
    out.altCount = altRepeats;
    annotator.setInfo(record, "RU", "%s", out.unit.c_str());
    if (annotator.infoEnabled("STR"))
        record.setInfoFlag("STR", true);
    annotator.setInfo(record, "RPA", "%d", refRepeats);
    annotator.setInfo(record, "RPA", "%d", altRepeats);
    return true;
}
