// One record of a given-alleles VCF (the input is the line after CHROM and
// POS): its alleles are read, filtered and trimmed, and every allele kept
// lies inside the line, with at least one base when any ALT is kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "algo/vcall/Genotyper_internal.h"
#include "readdata/vcf/VcfLine.h"

namespace {

bool inside(const Allele& a, const char* begin, const char* end)
{
    // Symbolic alleles point to their code outside the line.
    if (a.length == 1 && a.bases[0] < 32)
        return true;
    const char* p = (const char*)a.bases;
    return a.length >= 0 && p >= begin && p + a.length <= end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string line = "c1\t101\t" + std::string((const char*)data, size);
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    VcfEvent event;
    if (VcfLine::parse(event, buffer.data()) != 0)
        return 0;
    Locus pos = 0;
    Allele ref;
    std::vector<Allele> alts;
    if (!readGivenRecord(event, pos, ref, alts))
        return 0;
    const char* begin = buffer.data();
    const char* end = begin + buffer.size();
    if (pos < event.pos || !inside(ref, begin, end))
        abort();
    for (const Allele& a : alts)
        if (!inside(a, begin, end) || (ref.length > 0 && a.length < 1))
            abort();
    return 0;
}
