// Realignment of one read around one known-site record, both from the input:
// the first line is a record's POS, ID, REF and ALT columns (tab-separated,
// on contig c1), the rest drives a read (start, cigar elements and bases, as
// the BAM reader would pass them on: query length and bases agree). Target
// creation, both kinds of consensus, left alignment, the move onto the
// consensus, MD/NM and the rebuilt record run over a fixed 400-base window.
// A record of equal REF and ALT lengths may raise RuntimeError; nothing may
// crash.
#include "algo/realign/AlignedRead.h"
#include "algo/realign/ConsensusRealign.h"
#include "algo/realign/RealignTargets.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VcfLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string& window()
{
    static const std::string w = [] {
        std::string s;
        uint32_t x = 7;
        for (int i = 0; i < 400; ++i) {
            x = x * 1103515245u + 12345u;
            s += "ACGT"[(x >> 16) & 3];
        }
        return s;
    }();
    return w;
}

std::unique_ptr<BAMRead> readFrom(const uint8_t* p, size_t n)
{
    if (n < 2)
        return nullptr;
    const int32_t pos = p[0] + 100;
    const size_t ops = 1 + p[1] % 6;
    std::vector<uint32_t> cigar;
    size_t i = 2;
    uint32_t qlen = 0;
    for (size_t k = 0; k < ops && i + 1 < n; ++k, i += 2) {
        uint32_t op = p[i] % 9, len = 1 + p[i + 1] % 40;
        cigar.push_back(len << 4 | op);
        if (variant::cigarConsumesQuery(op))
            qlen += len;
    }
    std::string bases;
    for (uint32_t k = 0; k < qlen; ++k)
        bases += "ACGTN"[i < n ? p[i++] % 5 : k % 4];
    std::vector<uint8_t> quals(qlen, 30);
    variant::bam1_t* b = variant::bam1_init();
    std::unique_ptr<BAMRead> read;
    const char nmTag[] = {'N', 'M', 'C', 3};
    if (variant::bam1_build(b, "r", 1, 0, 0, pos, 0, 60, (uint16_t)cigar.size(), cigar.data(), -1, -1, 0,
                            (int32_t)qlen, bases.c_str(), quals.data(), 4, (const uint8_t*)nmTag) == 0)
        read = std::make_unique<BAMRead>(b, nullptr, 0);
    variant::bam1_destroy(b);
    return read;
}

void realignAgainst(const Consensus& c, AlignedRead& a, int32_t w)
{
    const std::string& win = window();
    Consensus b = c;
    b.cigar = leftAlignIndel(b.cigar, win, b.sequence, b.position, b.position);
    if (updateRead(b, 100, a, w) && a.finalizeUpdate(200)) {
        a.computeMdNm(win, 100);
        variant::bam1_destroy(a.toRecord(true));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text((const char*)data, size);
    size_t newline = text.find('\n');
    if (newline == std::string::npos)
        return 0;
    std::string line = "c1\t" + text.substr(0, newline);
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    VcfEvent event;
    if (VcfLine::parse(event, buffer.data()) != 0)
        return 0;
    std::unique_ptr<BAMRead> read = readFrom(data + newline + 1, size - newline - 1);
    if (!read)
        return 0;
    const std::string& win = window();
    try {
        RealignTargetFinder finder(nullptr);
        finder.startShard("c1", 0, 1000, nullptr, nullptr);
        std::vector<TargetEvent> pending;
        finder.createTargets(100, 500, {&event}, {read.get()}, pending);
        int32_t lead = 0, trail = 0;
        read->clipLengths(lead, trail);
        AlignedRead a(read.get(), lead, trail);
        ScoredRead sr = scoredRead(*read, lead, trail);
        (void)mismatchQualitySum(sr, win, 100, 0, INT64_MAX);
        (void)alignedMismatchQualitySum(*read, win, 100);
        a.takeReadCigar();
        a.cigar = leftAlignIndel(a.cigar, win, std::string((const char*)read->getBases(), (size_t)read->len),
                                 a.start() - 100, lead);
        Consensus fromRead;
        const int32_t w = (int32_t)(data[0] % 200);
        if (createConsensusFromRead(win, 100, a, fromRead))
            realignAgainst(fromRead, a, w);
        if (!hasAlt(event))
            return 0;
        const std::string ref(event.column(1), event.columnLength(1));
        const std::string alt(event.column(2), event.columnLength(2));
        const int64_t p = (int64_t)event.pos - 100;
        if (p >= 0 && p + (int64_t)ref.size() <= (int64_t)win.size() && !alt.empty()) {
            AlignedRead b(read.get(), lead, trail);
            realignAgainst(createConsensus(win, 100, (int32_t)event.pos, (int32_t)ref.size(), alt), b, w);
        }
    } catch (const RuntimeError&) {
    }
    return 0;
}
