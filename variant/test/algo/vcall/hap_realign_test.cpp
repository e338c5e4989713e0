// Realignment of a read's clip to its chosen haplotype: the realigned read
// sits where the engine places the clip's bases, also where they occur in the
// haplotype more than once (as they are or in the other case) or with a
// mismatch or an N, in the middle or at either end.
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/PathCigar.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/assembler/SWOracle.h"
#include "algo/assembler/SWPairwiseAlignment.h"
#include "algo/vcall/HapRealign.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/read_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using swtest::randomSeq;

std::string lower(std::string s)
{
    for (char& c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

TEST(HapRealign, ClipsSitWhereTheEnginePlacesThem)
{
    std::mt19937 rng(3);
    const std::string a = randomSeq(rng, 120), b = randomSeq(rng, 90), c = randomSeq(rng, 70);
    const std::string x = randomSeq(rng, 50);
    const std::string di(40, 'A'), run = "ACACACACACACACACACACACACACACACACACACACAC";
    std::string mismatched = x, withN = x;
    mismatched[25] = mismatched[25] == 'A' ? 'C' : 'A';
    withN[10] = 'N';
    struct Case {
        std::string hap, read;
    } cases[] = {
        {a + x + b, x},                    // once
        {x + a, x},                        // at the start
        {a + x, x},                        // at the end
        {x, x},                            // the whole haplotype
        {a + x + b + x + c, x},            // twice
        {a + x + b + lower(x) + c, x},     // twice, once in the other case
        {a + lower(x) + b + x + c, x},
        {a + di + b, di.substr(0, 30)},    // many times in a run
        {a + run + b, run.substr(1, 31)},  // in a repeat
        {a + x + b, mismatched},
        {a + x + b, withN},
    };
    for (const Case& k : cases) {
        const int32_t len = (int32_t)k.read.size();
        // The engine's own placement of the read.
        Cigar engineCigar;
        SMITHWATERMAN::SWPairwiseAlignmentResult result(&engineCigar);
        SMITHWATERMAN::SWPairwiseAlignment(SMITHWATERMAN::OVERHANG_CLIP)
            .align(result, (const uint8_t*)k.hap.data(), (int32_t)k.hap.size(), (const uint8_t*)k.read.data(), len,
                   CigarUtils::pathAlignParameters);
        ASSERT_EQ(engineCigar.toString(), std::to_string(len) + "M") << k.hap << "\n" << k.read;

        Haplotype hap;
        hap.bases = k.hap.data();
        hap.len = k.hap.size();
        hap.loc = GenomeLoc{1000, 1000 + (int32_t)k.hap.size(), "c"};
        hap.cigar = Cigar::parse(std::to_string(k.hap.size()) + "M");
        ReadSpec spec;
        spec.pos = 1000;
        spec.cigar = std::to_string(len) + "M";
        spec.bases = k.read;
        auto read = buildRead(spec);
        ReadClip clip;
        clip.read = read.get();
        clip.readStart = 0;
        clip.readEnd = len;
        clip.refStart = 1000;
        clip.refEnd = 1000 + len;
        std::unique_ptr<RealignedRead> out;
        SMITHWATERMAN::SWPairwiseAlignment sw(SMITHWATERMAN::OVERHANG_CLIP);
        ASSERT_EQ(realignClip(sw, hap, 0, clip, k.hap.data(), 1000, 1000 + (Locus)k.hap.size(), out),
                  RealignOutcome::Realigned);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->pos, 1000 + (Locus)result.offset) << k.hap << "\n" << k.read;
        EXPECT_EQ(out->cigarString(), std::to_string(len) + "M") << k.hap << "\n" << k.read;
    }
}

} // namespace
