// One record of Kaltrin's "given" VCF (the input: REF, a tab, the ALT
// field): every entry kept has REF bases, starts at or after the record,
// ends by the window end, and its ALT is only upper-case A, C, G, T or N.
#include "FuzzSupport.h"

#include "algo/onco/kaltrin/KaltrinCaller.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(inputText(data, size));
    const size_t tab = text.find('\t');
    if (tab == std::string::npos)
        return 0;
    TNhaplotyperNovoBase::GivenAlleles given;
    TNhaplotyperNovoBase::readGivenRecord(100, std::string_view(text).substr(0, tab),
                                          std::string_view(text).substr(tab + 1), 140, given);
    for (const auto& [pos, entries] : given.sites)
        for (const auto& e : entries) {
            if (pos < 100 || pos + (uint64_t)e.refLen > 140 || e.refLen < 1 || e.altLen < 0)
                __builtin_trap();
            for (int32_t i = 0; i < e.altLen; ++i) {
                const uint8_t b = e.alt[i];
                if (b != 'A' && b != 'C' && b != 'G' && b != 'T' && b != 'N')
                    __builtin_trap();
            }
        }
    return 0;
}
