// The joint genotyper's readers of one gVCF record: the ALT split with its
// symbolic codes, the integer lists and genotypes of the sample values, and
// the CIGAR cut of breakend haplotypes. Input: one byte of query range, then
// one VCF data line, checked as the stage checks its input records (its PL
// lengths too).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "algo/vcall/GVCFtyper.h"
#include "readdata/vcf/VcfLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int32_t q0 = data[0] & 15, q1 = data[0] >> 4;
    std::vector<char> line(data + 1, data + size);
    line.push_back(0);
    (void)cutCigarToQueryRange(std::string(line.data(), strnlen(line.data(), line.size())), q0, q1);
    VcfEvent event;
    if (VcfLine::parse(event, line.data()) != 0)
        return 0;
    // The stage refuses such records before any slot is loaded from them.
    if (gvcfRecordProblem(event, UINT32_MAX))
        return 0;
    // Every column but the second mapped, as a stage merging several inputs maps them.
    const std::vector<int32_t> sampleMap = {0, -1, 2, 3, 4, 5, 6, 7};
    const int32_t bad = gvcfPLLengthProblem(event, sampleMap);
    if (bad != -1 && (bad < 0 || bad == 1 || bad > 7))
        __builtin_trap();
    InputSlot slot;
    loadInputRecord(slot, &event, event.pos);
    loadInputRecord(slot, &event, event.pos);
    if (event.count < 8)
        return 0;
    std::vector<int32_t> values;
    const char* p = event.column(7);
    const char* end = line.data() + line.size() - 1;
    while (p < end) {
        const char* q = p;
        while (q < end && *q != ':' && *q != '\t')
            ++q;
        (void)parseIntList(p, (size_t)(q - p), values);
        parseGenotype(p, (size_t)(q - p), values);
        p = q + 1;
    }
    return 0;
}
