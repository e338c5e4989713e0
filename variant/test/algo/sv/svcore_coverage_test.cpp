// Coverage files of the structural-variant core, written by python as
// little-endian int32 per position: mean coverage over ranges (clipped at the
// file's end, missing and truncated files), per-sample vectors and the two
// coverage-ratio choices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

#include "algo/sv/SVCoverageFiles.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

namespace {

// Writes prefix_contig.bpu holding the python list expression values.
void writeBpu(const std::string& prefix, const std::string& contig, const std::string& values)
{
    const char* script = "import struct, sys\n"
                         "v = eval(sys.argv[2])\n"
                         "open(sys.argv[1], 'wb').write(struct.pack('<%di' % len(v), *v))\n";
    const CommandResult r = runCommand({"/usr/bin/python3", "-c", script, prefix + "_" + contig + ".bpu", values});
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(SvCoverage, MeanOverRanges)
{
    ScratchDir dir;
    const std::string prefix = dir.file("tumor");
    writeBpu(prefix, "chr1", "list(range(1000))");   // position p holds p - 1
    CoverageFiles files;
    struct Case {
        uint32_t start, end;
        float mean;
    };
    const Case cases[] = {
        {990, 1010, (989 + 998) * 10 / 2 / 20.0f},   // 10 entries read, divided by 20
        {1, 5, (0 + 1 + 2 + 3) / 4.0f},
        {0, 3, (0 + 1) / 2.0f},   // a start of 0 reads from position 1
        {500, 500, 0},
        {1000, 1200, 0},   // start at N
        {600, 400, 0},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(meanCoverage(files, prefix, c.start, c.end, "chr1"), c.mean) << c.start << "-" << c.end;
    EXPECT_EQ(meanCoverage(files, prefix, 1, 100, "chrMissing"), 0.0f);
    EXPECT_EQ(meanCoverage(files, prefix, 5, 6, "chrMissing"), 0.0f);

    // Entries are made once and kept: a file appearing later is not seen.
    CoverageEntry& e = openCoverageFile(files, prefix, "chr1");
    EXPECT_EQ(e.size, 4000u);
    EXPECT_NE(e.file, nullptr);
    EXPECT_EQ(&openCoverageFile(files, prefix, "chr1"), &e);
    writeBpu(prefix, "chrMissing", "[5] * 10");
    EXPECT_EQ(openCoverageFile(files, prefix, "chrMissing").size, 0u);
    EXPECT_EQ(meanCoverage(files, prefix, 1, 5, "chrMissing"), 0.0f);
}

TEST(SvCoverage, SumsBeyondThirtyTwoBits)
{
    ScratchDir dir;
    const std::string prefix = dir.file("n");
    writeBpu(prefix, "chr1", "[1 << 30] * 17");   // the entry at N is never read
    CoverageFiles files;
    EXPECT_FLOAT_EQ(meanCoverage(files, prefix, 1, 17, "chr1"), float(1 << 30));
}

TEST(SvCoverage, FileTruncatedAfterOpening)
{
    ScratchDir dir;
    const std::string prefix = dir.file("t");
    writeBpu(prefix, "chr1", "[7] * 100");
    CoverageFiles files;
    EXPECT_FLOAT_EQ(meanCoverage(files, prefix, 1, 11, "chr1"), 7.0f);
    // The size was taken at opening; the file shrinks afterwards.
    ASSERT_EQ(truncate((prefix + "_chr1.bpu").c_str(), 200), 0);
    try {
        meanCoverage(files, prefix, 40, 60, "chr1");
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Error: Failed to read coverage file " + prefix +
                                             "_chr1.bpu, corrupted/truncated file at offset 200\n");
    }
}

TEST(SvCoverage, SampleVectorsAndRatios)
{
    ScratchDir dir;
    const std::vector<std::string> prefixes = {dir.file("normal"), dir.file("tumor")};
    writeBpu(prefixes[0], "chr1", "[10] * 300");
    writeBpu(prefixes[1], "chr1", "[10] * 100 + [15] * 200");
    std::vector<CoverageFiles> files(2);
    EXPECT_EQ(sampleCoverages(files, prefixes, 150, 100, "chr1", "chr2"), std::vector<float>({-1, -1}));
    EXPECT_EQ(sampleCoverages(files, prefixes, 151, 51, "chr1", "="), std::vector<float>({10, 12.5f}));
    EXPECT_EQ(sampleCoverages(files, prefixes, 200, 250, "chr1", "chr1"), std::vector<float>({10, 15}));
    EXPECT_FLOAT_EQ(coverageRatio({10, 15}), 1.5f);
    EXPECT_EQ(coverageRatio({10}), -1.0f);
    // Windows at a contig's start read from position 1.
    EXPECT_EQ(windowCoverages(files, prefixes, 10, "chr1"), std::vector<float>({10, 10}));
    EXPECT_EQ(windowCoverages(files, prefixes, 250, "chr1"), std::vector<float>({10, 15}));
}

TEST(SvCoverage, PickCoverageConsistentCandidate)
{
    ScratchDir dir;
    const std::vector<std::string> prefixes = {dir.file("normal"), dir.file("tumor")};
    // Tumor coverage is 1.5 times the normal's at positions 101 to 200.
    writeBpu(prefixes[0], "chr1", "[10] * 400");
    writeBpu(prefixes[1], "chr1", "[10] * 100 + [15] * 100 + [10] * 200");
    std::vector<CoverageFiles> files(2);
    CoveragePositions positions;
    positions["chr1"][1] = {190, 250, 220};   // side 1: spans [h, b)
    RealignCandidate c;
    c.pos1 = 0;
    c.pos2 = 1000;
    // [190, 200) has ratio 1.5 on a forward span: passed over although
    // nearest; the reverse spans from 250 and 220 agree, and 220 is nearer.
    pickCoverageConsistentCandidate(c, positions, 200, 1, files, prefixes, "chr1");
    EXPECT_EQ(c.pos1, 220);
    EXPECT_EQ(c.pos2, 200);
    EXPECT_EQ(c.contig, "chr1");
    // Side 0 spans [b, h): from 150 to 120 is a reverse span, whose ratio 1.5
    // agrees (above 1).
    positions["chr1"][0] = {120};
    c.pos1 = 0;
    c.pos2 = 1000;
    pickCoverageConsistentCandidate(c, positions, 150, 0, files, prefixes, "chr1");
    EXPECT_EQ(c.pos1, 150);
    EXPECT_EQ(c.pos2, 120);
    // Nothing for a contig without positions.
    pickCoverageConsistentCandidate(c, positions, 10, 0, files, prefixes, "chr9");
    EXPECT_EQ(c.pos1, 150);
}

TEST(SvCoverage, UpdateBestPairing)
{
    CoveragePairings pairings;
    pairings["chr1"][1] = {{10, 5}, 100};   // ratio 0.5 at 100
    pairings["chr1"][0] = {{10, 10}, 2147483647};
    RealignCandidate c;
    c.ratio2 = 1.0f;
    double best = std::nan("");
    updateBestPairing(c, pairings, best, {10, 8}, 300, 1, "chr1");   // 0.8 + 0.5
    EXPECT_DOUBLE_EQ(best, double(0.8f) + 0.5);
    EXPECT_EQ(c.pos1, 100);
    EXPECT_EQ(c.pos2, 300);
    EXPECT_EQ(c.side, 1);
    EXPECT_EQ(c.counts1, std::vector<float>({10, 5}));
    EXPECT_EQ(c.counts2, std::vector<float>({10, 8}));

    struct Case {
        const char* what;
        std::vector<float> cv;
        uint32_t p;
        int side;
    };
    const Case unchanged[] = {
        {"ratio not below ratio2", {10, 10}, 300, 1},
        {"not better than best", {10, 9}, 300, 1},
        {"pairing on the wrong side of p", {10, 1}, 50, 1},
        {"no pairing position", {10, 1}, 50, 0},
    };
    for (const Case& u : unchanged) {
        const double before = best;
        updateBestPairing(c, pairings, best, u.cv, u.p, u.side, "chr1");
        EXPECT_EQ(best, before) << u.what;
        EXPECT_EQ(c.pos2, 300) << u.what;
    }
    updateBestPairing(c, pairings, best, {10, 1}, 400, 1, "chr1");
    EXPECT_EQ(c.pos2, 400);
}

} // namespace
