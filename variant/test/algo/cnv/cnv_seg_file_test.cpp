// Gain/loss calls from the spread of the segments that are not amplified, and
// the segment file: its exact layout in reference contig order, and the
// loader's checks of sample, fields and loci.
#include "algo/cnv/cnv_seg_inputs.h"

#include "base/Exception.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace cnvtest;

namespace {

// Segments over consecutive ranges of the given lengths, with their means.
struct Called {
    // Segments gets a bare pointer to values, so values must not be resized later and must be
    // declared before s, because members are built in declaration order. The segment lengths must
    // add up to no more than the source size.
    Called(const std::vector<std::pair<int, double>>& segs, const std::vector<double>& source)
        : t({{"c", (int)source.size()}}), values(source), s(t.list, values.data())
    {
        int at = 0;
        for (const auto& [n, mean] : segs) {
            s.segments.push_back(std::make_unique<SegmentPiece>(&s, "c", at, at + n));
            s.segments.back()->mean = mean;
            at += n;
        }
    }
    // The cutoff is a log2 limit: source values are collected from segments whose mean is not a
    // gain beyond it. The threshold is how many standard deviations a collected value may lie from
    // their mean before it is dropped.
    std::vector<int32_t> calls(double cutoff = 0.1, double threshold = 2.0)
    {
        s.callSegments(cutoff, threshold);
        std::vector<int32_t> c;
        for (const auto& p : s.segments)
            c.push_back(p->call);
        return c;
    }
    TargetSet t;
    std::vector<double> values;
    Segments s;
};

// Segment means are ratios but source values are log2, so a mean of 0 and a deviation of 1 put the
// limits at 2.0 and 0.5. With -100 still in, the six values have mean -16.7 and deviation 40.8, so
// it lies 83.3 away, just over the 81.7 allowed.
TEST(CnvSegCalls, SegmentsExactlyAtTheThresholdAreNeutral)
{
    // Collected: {-1, 1, 0}, {-1, 1} and the loss's -100, which the 2-sd
    // filter drops: the rest has mean 0 and standard deviation exactly 1.
    Called c({{3, 1.0}, {2, 0.5}, {2, 2.0}, {1, 2.01}, {1, 0.49}}, {-1, 1, 0, -1, 1, 5, 5, 7, -100});
    EXPECT_EQ(c.calls(), std::vector<int32_t>({0, 0, 0, 1, -1}));
}

TEST(CnvSegCalls, DeepLossesCountAndGainsDoNot)
{
    // The last case tells a log2 cutoff from a linear one: 2^0.11 is 1.079, within 0.1 of 1 as a
    // ratio, yet its log2 of 0.11 is over 0.1 and its values stay out. In the first case all six
    // values lie within two deviations of their mean of -0.75, so the filter drops none.
    const struct {
        double mean;   // of the second segment
        int collected;
    } cases[] = {{std::pow(2.0, -1.5), 6}, {std::pow(2.0, 0.2), 3}, {std::pow(2.0, 0.11), 3}};
    for (const auto& k : cases) {
        Called c({{3, 1.0}, {3, k.mean}}, {0.1, -0.1, 0, -1.4, -1.6, -1.5});
        c.s.debug = 2;
        testing::internal::CaptureStderr();
        c.calls();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Neutral count " + std::to_string(k.collected) + " with mean "), std::string::npos)
            << err;
        EXPECT_NE(err.find("Filtering threshold to call variant: "), std::string::npos);
    }
}

TEST(CnvSegCalls, SourceValuesNotTheSmoothedSignal)
{
    // The gain is not collected, which leaves {-1, 1, 0} with deviation 1. The second mean, 4.0,
    // is 2 in log2 and so beyond the limit.
    Called c({{3, 1.0}, {1, 4.0}}, {-1, 1, 0, 0});
    c.s.signal.assign(4, 0.0);   // as if smoothing had flattened everything
    EXPECT_EQ(c.calls(), std::vector<int32_t>({0, 1}));
}

TEST(CnvSegCalls, FewerThanTwoKeptValuesCallNothing)
{
    // The collected pair has mean -1.35 and deviation about 2.33. Both values lie 1.65 away, more
    // than the 1.17 that half a deviation allows.
    Called c({{1, 1.0}, {1, 8.0}, {1, 1.0 / 8}}, {0.3, 3, -3});
    // The loss is collected too: {0.3, -3}, but a filter at half an sd keeps
    // neither.
    EXPECT_EQ(c.calls(0.1, 0.5), std::vector<int32_t>({0, 0, 0}));
    // Here the gain leaves a single collected value, 0.3, which has no spread to call against, so
    // even a mean of 8 stays neutral.
    Called one({{1, 1.0}, {1, 8.0}}, {0.3, 3});
    EXPECT_EQ(one.calls(), std::vector<int32_t>({0, 0}));
}

// ---- the file

struct TwoContigs {
    // The target list puts chrB at indices 0 to 3 and chrA at 4 to 6, against alphabetical order,
    // so output that simply followed the list or a different contig order can be told apart.
    TwoContigs() : t({{"chrB", 4}, {"chrA", 3}}), values(7, 0.0), s(t.list, values.data())
    {
        const struct {
            int b, e, call;
            double mean;
        } segs[] = {{0, 2, 1, 1.23456789}, {2, 4, 0, 1.0}, {4, 7, -1, 0.5}};
        for (const auto& x : segs) {
            s.segments.push_back(std::make_unique<SegmentPiece>(&s, t.list[(size_t)x.b]->contig, x.b, x.e));
            // Calls and means are set by hand, so the file tests do not depend on callSegments.
            s.segments.back()->call = x.call;
            s.segments.back()->mean = x.mean;
        }
    }
    TargetSet t;
    std::vector<double> values;
    Segments s;
};

// A file that cannot be opened gives an empty string, so the caller's comparison fails on the
// content.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const char kHeader[] = "Sample\tChromosome\tStart\tEnd\tNum_Probes\tSegment_Mean\tSegment_Call\n";

TEST(CnvSegFile, WrittenInReferenceOrderOnlyForListedContigs)
{
    ScratchDir dir;
    TwoContigs x;
    // The contig list sets the row order, so chrA comes first although its targets come last; chrM
    // has no segments and adds no row. Starts are written 1-based: the second chrB segment begins
    // at target start 2000 and is written as 2001.
    x.s.write(dir.path() + "/a.seg", "tumor", {"chrA", "chrM", "chrB"});
    EXPECT_EQ(slurp(dir.path() + "/a.seg"), std::string(kHeader) +
                                                "tumor\tchrA\t1\t2100\t3\t0.500000\t-\n"
                                                "tumor\tchrB\t1\t1100\t2\t1.234568\t+\n"
                                                "tumor\tchrB\t2001\t3100\t2\t1.000000\t0\n");
    x.s.write(dir.path() + "/b.seg", "tumor", {"chrB"});
    EXPECT_EQ(slurp(dir.path() + "/b.seg"), std::string(kHeader) +
                                                "tumor\tchrB\t1\t1100\t2\t1.234568\t+\n"
                                                "tumor\tchrB\t2001\t3100\t2\t1.000000\t0\n");
    EXPECT_THROW(x.s.write(dir.path() + "/missing/c.seg", "tumor", {"chrB"}), RuntimeError);
}

TEST(CnvSegFile, LoadReadsBackTheWrittenSegments)
{
    ScratchDir dir;
    TwoContigs x;
    const std::string path = dir.path() + "/a.seg";
    // The contigs are listed in target order here because the loader matches rows against the
    // target list from its first entry; with chrA first, the first row would not match.
    x.s.write(path, "tumor", {"chrB", "chrA"});
    std::unique_ptr<Segments> back = loadSegments("tumor", path, x.t.list, x.values.data(), "TNcnv");
    ASSERT_EQ(back->segments.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(back->segments[k]->begin, x.s.segments[k]->begin);
        EXPECT_EQ(back->segments[k]->end, x.s.segments[k]->end);
        EXPECT_EQ(back->segments[k]->call, x.s.segments[k]->call);
        EXPECT_EQ(back->segments[k]->contig, x.s.segments[k]->contig);
    }
    // "%f" keeps six decimals; the loader keeps single precision of that.
    EXPECT_EQ(back->segments[0]->mean, (double)(float)1.234568);
    // A loaded piece holds its source values as well as its bounds: this one covers targets 2 and
    // 3.
    EXPECT_EQ(back->segments[1]->values.size(), 2u);
}

TEST(CnvSegFile, LoaderChecks)
{
    TwoContigs x;
    const std::string head = kHeader;
    // Coordinates may be decimal, hex or octal: 0x1 is 1 and 04064 is 2100, the end of the third
    // target, while 018 fails because 8 is no octal digit. 18446744073709551617 is 2^64 + 1 and
    // would wrap round to a valid 1. Three probes from the first target end at 2100, so a row that
    // says 3100 is a mismatch. Rows need not cover the whole target list.
    const struct {
        std::string text;
        const char* error;   // null: loads
    } cases[] = {
        {head + "tumor\tchrB\t1\t1100\t2\t1.5\t+\n", nullptr},
        {"# note\n" + head + "tumor\tchrB\t0x1\t1100\t2\t1.5\t+\ntumor\tchrB\t2001\t04064\t1\t1\t0\n", nullptr},
        {head + "tumor\tchrB\t1\t1100\t2\t1.5\n", "CNV result file  is ill-formed."},
        {head + "\n", "CNV result file  is ill-formed."},
        {head + "tumor\tchrB\t1\t1100\tx\t1.5\t+\n", "CNV result file  is ill-formed."},
        // Coordinates: digits filling the field, within 64 bits.
        {head + "tumor\tchrB\t+1\t1100\t2\t1.5\t+\n", "CNV result file  is ill-formed."},
        {head + "tumor\tchrB\t 1\t1100\t2\t1.5\t+\n", "CNV result file  is ill-formed."},
        {head + "tumor\tchrB\t1\t0x\t2\t1.5\t+\n", "CNV result file  is ill-formed."},
        {head + "tumor\tchrB\t1\t018\t2\t1.5\t+\n", "CNV result file  is ill-formed."},
        {head + "tumor\tchrB\t18446744073709551617\t1100\t2\t1.5\t+\n", "CNV result file  is ill-formed."},
        {head + "tumor\tchrB\t1" + '\0' + "9\t1100\t2\t1.5\t+\n", "CNV result file  is ill-formed."},
        {head + "normal\tchrB\t1\t1100\t2\t1.5\t+\n", "Sample name of the CNV result file does not match."},
        {head + "tumor\tchrB\t2\t1100\t2\t1.5\t+\n",
         "Interval list contig/start/end locus does not match those in the CNV result file."},
        {head + "tumor\tchrA\t1\t1100\t2\t1.5\t+\n",
         "Interval list contig/start/end locus does not match those in the CNV result file."},
        {head + "tumor\tchrB\t1\t3100\t3\t1.5\t+\n",
         "Interval list contig/start/end locus does not match those in the CNV result file."},
        // Past the end of the target list.
        {head + "tumor\tchrB\t1\t1100\t2\t1\t0\ntumor\tchrB\t2001\t9100\t9\t1\t0\n",
         "Interval list contig/start/end locus does not match those in the CNV result file."},
    };
    for (const auto& c : cases) {
        try {
            std::unique_ptr<Segments> s = parseSegments("tumor", c.text, x.t.list, x.values.data());
            EXPECT_EQ(c.error, nullptr) << c.text;
            EXPECT_FALSE(s->segments.empty());
        } catch (const RuntimeError& e) {
            // This must be an ASSERT: it leaves the test before the null error text reaches find,
            // which needs a real string.
            ASSERT_NE(c.error, nullptr) << c.text << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // A file that cannot be opened raises InvalidArgument, unlike the content errors above, which
    // arrive as RuntimeError.
    EXPECT_THROW(loadSegments("tumor", "/nonexistent/a.seg", x.t.list, x.values.data(), "TNcnv"), InvalidArgument);
}

TEST(CnvSegFile, LongLinesAreReadWhole)
{
    TwoContigs x;
    // The long name pushes the other fields far along the line, and the call is the last of them,
    // so reading it correctly shows that the tail of the line was not cut off.
    const std::string sample(1500, 's');
    std::unique_ptr<Segments> s =
        parseSegments(sample, std::string(kHeader) + sample + "\tchrB\t1\t1100\t2\t1.5\t+\n", x.t.list,
                      x.values.data());
    ASSERT_EQ(s->segments.size(), 1u);
    EXPECT_EQ(s->segments[0]->call, 1);
}

} // namespace
