#include <algorithm>
#include <string>

#include "algo/annotator/StandardAnnotators.h"
#include "algo/annotator/annotator_internal.h"

using namespace annotator;

const AnnotationKey TandemRepeatAnnotator::keyTable[] = {
    {1, "RPA", "R", "Integer",
     "\"Number of times tandem repeat unit is repeated, for each allele (including reference)\""},
    {1, "RU", "1", "String", "\"Tandem repeat unit (bases)\""},
    {1, "STR", "0", "Flag", "\"Variant is a short tandem repeat\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The shortest unit whose repeats make up tail exactly (the whole tail when
// none does).
std::string repeatUnit(const std::string& tail)
{
    const size_t P = tail.size();
    for (size_t d = 1; d <= P / 2; ++d) {
        if (P % d)
            continue;
        bool periodic = true;
        for (size_t t = 0; t + d < P && periodic; ++t)
            periodic = tail[t] == tail[t + d];
        if (periodic)
            return tail.substr(0, d);
    }
    return tail;
}

// Leading characters of tail that follow the unit periodically.
size_t unitMatches(const std::string& tail, const std::string& unit)
{
    size_t m = 0;
    while (m < tail.size() && tail[m] == unit[m % unit.size()])
        ++m;
    return m;
}

// The reference bases from pos + 1 on that continue the unit from phase
// `from`, inside the engine's window.
size_t referenceRun(const AnnotationContext& c, const std::string& unit, size_t from)
{
    if (!c.refBases)
        return 0;
    const uint64_t first = (uint64_t)c.pos + 1;
    const uint64_t stop = std::min<uint64_t>(c.refEnd, (uint64_t)c.refStart + c.refBases->size());
    size_t x = 0;
    for (uint64_t p = first; p >= c.refStart && p < stop; ++p, ++x)
        if ((*c.refBases)[p - c.refStart] != unit[(from + x) % unit.size()])
            break;
    return x;
}

std::string tailOf(const Allele& a) { return std::string((const char*)a.bases + 1, (size_t)(a.length - 1)); }

} // namespace

void TandemRepeatAnnotator::annotate(VariantContext& vc, AnnotationContext& c) const
{
    const std::vector<Allele>& alts = *c.alts;
    if (c.ref->length < 1)
        return;
    const std::string refTail = tailOf(*c.ref);
    const int64_t S = (int64_t)refTail.size();
    std::string unit;
    int64_t refCopies = 0;
    std::vector<int64_t> altCopies;
    // copies = (matched tail + its continuation in the reference) / unit
    // length, less the REF tail's own units, which the reference repeats.
    auto copies = [&](const std::string& tail, const std::string& u) {
        const size_t m = unitMatches(tail, u);
        const size_t e = m == tail.size() ? referenceRun(c, u, m) : 0;
        return (int64_t)((m + e) / u.size()) - S / (int64_t)u.size();
    };
    for (const Allele& alt : alts) {
        if (isDropped(alt))
            continue;
        if (alt.length == c.ref->length)
            return;
        const std::string altTail = tailOf(alt);
        const std::string u = repeatUnit(alt.length > c.ref->length ? altTail : refTail);
        if (u.empty() || (int64_t)unitMatches(refTail, u) < S)
            return;
        const int64_t r = copies(refTail, u), a = copies(altTail, u);
        // A complex allele can come out at 0 or below: not a repeat change.
        if (r <= 0 || a <= 0)
            return;
        unit = u;
        refCopies = r;
        altCopies.push_back(a);
    }
    // No ALT was looked at: nothing to say.
    if (altCopies.empty())
        return;
    setInfo(vc, "RU", "%s", unit.c_str());
    if (infoEnabled("STR"))
        vc.setInfoFlag("STR", true);
    setInfo(vc, "RPA", "%ld", (long)refCopies);
    for (int64_t n : altCopies)
        setInfo(vc, "RPA", "%ld", (long)n);
}
