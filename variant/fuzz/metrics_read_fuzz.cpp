// The alignment summary (split by category) and the insert-size accumulator
// on records whose flag, positions, TLEN, CIGAR, stored length and aux area
// come from the input, with a reference window that may not cover the read:
// the per-base walk must stay inside the stored bases and the window, and
// finalize and the tables must work on whatever was counted.
#include "algo/metrics/AlignmentStat.h"
#include "algo/metrics/InsertSizeMetricAlgo.h"
#include "algo/metrics/MultiLevelMetrics.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

int32_t load32(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // flag(2) mapq pos refStart refLength mpos isize(4) length nCigar, then nCigar
    // words (op, length), then the aux area.
    if (size < 14)
        return 0;
    const uint16_t flag = (uint16_t)(data[0] | data[1] << 8);
    const uint8_t mapq = data[2];
    const int32_t pos = data[3], mpos = data[6], isize = load32(data + 7);
    const uint32_t refStart = data[4], refLength = data[5];
    const int32_t length = data[11] % 80;
    const size_t nCigar = data[12] % 8;
    if (size < 13 + 2 * nCigar)
        return 0;
    std::vector<uint32_t> cigar;
    for (size_t i = 0; i < nCigar; ++i)
        cigar.push_back((uint32_t)(data[14 + 2 * i] % 40) << 4 | data[13 + 2 * i] % 10);
    const uint8_t* aux = data + 13 + 2 * nCigar;
    const size_t auxLength = size - 13 - 2 * nCigar;
    if (!variant::bam_aux_valid(aux, auxLength))
        return 0;
    std::string bases;
    for (int32_t i = 0; i < length; ++i)
        bases += "ACGTNacgt"[(data[3] + 7 * i) % 9];
    variant::bam1_t* b = variant::bam1_init();
    const uint32_t end = (uint32_t)pos + variant::cigar_ref_length(cigar.data(), (uint32_t)cigar.size());
    if (variant::bam1_build(b, "r", 1, flag, 0, pos, end, mapq, (uint16_t)cigar.size(), cigar.data(), data[4] & 1,
                            mpos, isize, length, bases.data(), nullptr, (int32_t)auxLength, aux) != 0) {
        variant::bam1_destroy(b);
        return 0;
    }
    BAMRead read(b, nullptr, 0);
    std::string ref;
    for (uint32_t i = 0; i < refLength; ++i)
        ref += "ACGTNacgt"[(i * 5 + data[5]) % 9];

    MultiCategroyAlignmentSummaryMetricBuilder summary(
        AlignmentSummaryMetricBuilder(AlignmentStat::defaultAdapters(), 100000, data[0] & 0x20));
    InsertSizeMetricBuilder insert({});
    for (const ReadMetricsFactory* f : {static_cast<const ReadMetricsFactory*>(&summary),
                                        static_cast<const ReadMetricsFactory*>(&insert)}) {
        std::unique_ptr<ReadMetrics> m(f->create()), total(f->create());
        m->handleRead(&read, ref, refStart);
        total->merge(*m);
        total->finalize();
        std::vector<std::string> titles;
        std::vector<std::vector<std::string>> lines;
        total->getTitles(titles);
        total->getTextOutputs(lines);
        if ((int)titles.size() != total->nType() || lines.size() != titles.size())
            abort();
    }
    variant::bam1_destroy(b);
    return 0;
}
