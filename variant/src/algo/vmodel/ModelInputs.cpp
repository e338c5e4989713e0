/*
 * Keeps the VCF readers of all inputs on one padded window and limits writing to the unpadded one.
 * setWindow must run before getEvents, which derives the same padded range again from begin, end
 * and padding.
 */
#include "algo/vmodel/ModelInputs.h"

#include <algorithm>

#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VariantContext.h"

namespace {

// Callers add the padding in 64 bits, so begin 50 with padding 100 gives -50 and then 0 instead of
// wrapping.
Locus clampLocus(int64_t v)
{
    return (Locus)std::clamp<int64_t>(v, 0, (int64_t)UINT32_MAX);
}

} // namespace

Locus ModelInputs::paddedBegin() const
{
    return clampLocus((int64_t)begin - padding);
}

Locus ModelInputs::paddedEnd() const
{
    return clampLocus((int64_t)end + padding);
}

void ModelInputs::setWindow(Locus b, Locus e)
{
    begin = b;
    end = e;
    // Negative padding can cross the bounds: [100, 110) with -20 gives 120 and 90, which becomes
    // the empty window [120, 120).
    const Locus lo = paddedBegin(), hi = std::max(lo, paddedEnd());
    for (ModelInput& in : inputs) {
        if (in.calls)
            in.calls->setWindow(lo, hi);
        if (in.truth)
            in.truth->setWindow(lo, hi);
    }
}

bool ModelInputs::getEvents(size_t index, std::vector<const VCFCache::Event*>& events, int which)
{
    ModelInput& in = inputs[index];
    VCFCache* cache = which == 0 ? in.calls.get() : in.truth.get();
    if (!cache)
        return false;
    const Locus lo = paddedBegin(), hi = paddedEnd();
    if (lo < hi)
        cache->getEvents(lo, hi, events);
    return true;
}

bool ModelInputs::writeRecord(size_t index, const VariantContext& record)
{
    VCFWriter* w = inputs[index].output;
    if (record.POS < 0 || (Locus)record.POS < begin || (Locus)record.POS >= end || !w || !w->out)
        return true;
    record.write(w->out, inputs[index].header.samples);
    if (w->out->error())
        return false;
    // Indexed only once the stream has taken the record.
    w->indexCache.add((uint32_t)record.POS, (uint32_t)record.end);
    return true;
}
