// One record of TNhaplotyper2's "given" VCF (the input: REF, a tab, the
// ALT field): every allele kept has bases, its ALT only upper-case A, C, G,
// T or N, and it starts at or after the record and ends inside the extended
// region.
#include "FuzzSupport.h"

#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(inputText(data, size));
    const size_t tab = text.find('\t');
    if (tab == std::string::npos)
        return 0;
    GivenAlleleMap map;
    TNhaplotyper2Base::Engine::readGivenRecord(100, text.substr(0, tab), text.substr(tab + 1), 140, map);
    for (const auto& [pos, alleles] : map.sites)
        for (const SiteEvent& e : alleles) {
            if (pos < 100 || pos + (uint64_t)e.refLength > 140 || e.refLength < 1 || e.altLength < 1)
                __builtin_trap();
            for (int32_t i = 0; i < e.altLength; ++i) {
                const uint8_t b = e.altBases[i];
                if (b != 'A' && b != 'C' && b != 'G' && b != 'T' && b != 'N')
                    __builtin_trap();
            }
        }
    return 0;
}
