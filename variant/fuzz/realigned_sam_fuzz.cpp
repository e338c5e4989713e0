// The mapper's SAM output as the realignment step reads it back: the input is
// the SAM text; its first byte also picks the restrict flag and whether two
// coverage tables (made from the rest of the input) take part. Two candidates
// of each kind and two clipped records on contigs "chr1" and "chr2" stand
// behind the read names.
#include "FuzzSupport.h"

#include "algo/sv/SVRealign.h"
#include "base/Exception.h"

#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool restrict = data[0] & 1, twoPileups = data[0] & 2;
    const std::string_view text = inputText(data + 1, size - 1);
    const std::string sam = fuzzFile("out.sam", text);
    std::vector<std::string> pileupNames;
    if (twoPileups) {
        const std::string half(text.substr(0, text.size() / 2));
        fuzzFile("a_chr1.bpu", half);
        fuzzFile("b_chr1.bpu", text.substr(text.size() / 2));
        pileupNames = {fuzzDir() + "/a", fuzzDir() + "/b"};
    }
    std::vector<RealignCandidate> lists[4];
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2; ++i) {
            RealignCandidate c;
            c.contig = i ? "chr2" : "chr1";
            c.sequence1 = "ACGTACGTACGTACGTACGT";
            c.sequence2 = "TTGCATTGCA";
            c.pos1 = 1000 + 700 * i;
            c.pos2 = 1500 + 300 * k;
            c.length1 = 12;
            c.length2 = 6;
            c.side = i ? 1 : -1;
            c.ratio1 = 0.5f;
            c.ratio2 = 0.25f;
            c.counts1 = {3, 4};
            c.counts2 = {1, 2};
            lists[k].push_back(c);
        }
    PointMtStruct points[4];
    RealignMap realign;
    ClipHitMap hits;
    for (int i = 0; i < 4; ++i) {
        points[i].pos = uint32_t(100 + 50 * i);
        realign[i < 2 ? "chr1" : "chr2"].push_back(&points[i]);
    }
    hits["chr1"].resize(2);
    hits["chr2"].resize(1);
    std::vector<CoverageFiles> pileups(pileupNames.size());
    const RealignLists l{&lists[0], &lists[1], &lists[2], &lists[3]};
    FILE* err = fopen("/dev/null", "w");
    if (!err)
        return 0;
    try {
        (void)readRealignedSam("TNsv", sam, realign, pileups, pileupNames, hits, l, 100000, restrict, 6, err);
    } catch (const Exception&) {
    }
    fclose(err);
    return 0;
}
