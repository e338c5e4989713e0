/*
 * Cuts the bases that the reference shares with all alternates, first at the tail and then at the
 * head, in the caller's own strings, and tells whether the rest has a nonzero variant type and
 * fits before end.
 */
#include "algo/onco/common/GivenAlleleTrim.h"

#include <algorithm>

#include "algo/annotator/AnnotationContext.h"

bool trimGivenAlleles(std::string& ref, std::vector<std::string>& alts, Locus& pos, uint64_t end)
{
    auto allLong = [&] {
        return ref.size() >= 2 &&
               std::all_of(alts.begin(), alts.end(), [](const std::string& a) { return a.size() >= 2; });
    };
    while (allLong() &&
           std::all_of(alts.begin(), alts.end(), [&](const std::string& a) { return a.back() == ref.back(); })) {
        ref.pop_back();
        for (std::string& a : alts)
            a.pop_back();
    }
    // Each base cut here moves pos: CAG to CTG loses its G above, then its C here, leaving A to T
    // one position later.
    while (allLong() &&
           std::all_of(alts.begin(), alts.end(), [&](const std::string& a) { return a.front() == ref.front(); })) {
        ref.erase(0, 1);
        for (std::string& a : alts)
            a.erase(0, 1);
        ++pos;
    }
    std::vector<Allele> altAlleles;
    for (const std::string& a : alts)
        altAlleles.push_back(Allele{(const uint8_t*)a.data(), (int32_t)a.size(), 0});
    return getVariantType(Allele{(const uint8_t*)ref.data(), (int32_t)ref.size(), 0}, altAlleles) != 0 &&
           (uint64_t)pos + ref.size() <= end;
}
