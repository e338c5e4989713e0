// The read models: parameter checks and messages, the values handed to the
// engine per position (caps, thresholds, repeat contexts, padding), the
// adjustment of a read's likelihood row, and the "phmm_param" text.
#include "algo/vcall/pairhmm/ReadModels.h"

#include "PairHMMTestUtil.h"

#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace phmmtest;

namespace {

// Records what a model hands to the engine.
struct RecordingEngine : PairHMM::Engine {
    // The qualities arrive as uint8_t and are widened to int, so a failed EXPECT_EQ prints numbers
    // instead of characters.
    struct Base {
        int32_t L, i;
        int bq, iq, dq, gq;
    };
    std::vector<Base> bases;
    // Both lengths are ignored; only the scratch buffer is sized here, so init has to run before a
    // model's loadRead.
    void init(int32_t, int32_t, size_t scratchBytes) override { scratch_.resize(scratchBytes); }
    void setReadBase(int32_t L, int32_t i, uint8_t bq, uint8_t iq, uint8_t dq, uint8_t gq) override
    {
        bases.push_back({L, i, bq, iq, dq, gq});
    }
    double computeLikelihood(int32_t, const uint8_t*, int32_t, const uint8_t*, bool) override { return 0; }
};

// Records the repeat contexts a model asks about.
struct RecordingQualModel : IndelQualModel {
    struct Call {
        std::string unit;
        int32_t count;
    };
    // Mutable because capQuals is const in the interface, yet each call has to be logged.
    mutable std::vector<Call> calls;
    void capQuals(const uint8_t* unit, int32_t length, int32_t count, uint8_t& ins, uint8_t& del) const override
    {
        // The unit is a pointer plus a length, so it is copied by length and needs no terminator.
        calls.push_back({std::string(reinterpret_cast<const char*>(unit), size_t(length)), count});
        // The two steps differ, so swapped insertion and deletion qualities would show: 45 becomes
        // 44 and 43, while a position that was not asked about stays at 45.
        ins = uint8_t(ins - 1);
        del = uint8_t(del - 2);
    }
};

// Runs one clip through a model in the order the engine needs, init and then loadRead, and returns
// the recorded positions. The engine is local, so nothing carries over from one call to the next.
std::vector<RecordingEngine::Base> load(const PairHMM::Model& m, const ReadClip& c, bool debug = false)
{
    RecordingEngine e;
    int32_t start, end;
    // The range includes the pads, so five bases with two pads before and one after give a length
    // of 8, and the scratch buffer is sized for that length.
    c.paddedRange(start, end);
    e.init(end - start, 1, m.bufferSize(end - start));
    int32_t L = m.loadRead(c, e, debug);
    // A negative return is clamped to 0 before the conversion to size_t, where it would otherwise
    // become a huge count.
    EXPECT_EQ(size_t(std::max(L, 0)), e.bases.size());
    return e.bases;
}

// The function passed in must not throw: an exception would skip GetCapturedStderr and leave the
// capture open for the next test. OptionText therefore catches inside its lambda.
std::string stderrOf(const std::function<void()>& f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

TEST(PairHMMParams, ChecksAndMessages)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::map<std::string, double> params;
        bool ok;
        std::string message;
    };
    // The range limits are tested from both sides: 2147483648 is one above the largest int32_t,
    // while -2147483648 is the smallest and is accepted. A value within a tiny distance of an
    // integer counts as that integer, a negative NaN is printed without its sign, and an unknown
    // key is accepted whatever its value.
    const Case cases[] = {
        {{{"insQualCap", 30.5}}, false, "PairHMM param insQualCap value 30.500000 is not an integer\n"},
        {{{"insQualCap", 300}}, false, "PairHMM param insQualCap value 300.000000 is out of range\n"},
        {{{"insQualCap", 255.0000000001}}, true, ""},
        {{{"mapQualCap", -nan}}, false, "PairHMM param mapQualCap value nan is not a number\n"},
        {{{"log10MismapRate", -inf}}, false, "PairHMM param log10MismapRate value -inf is out of range\n"},
        {{{"maxErrorsForRead", nan}}, false, "PairHMM param maxErrorsForRead value nan is not a number\n"},
        {{{"useSymmetricalCap", 2147483648.0}}, false,
         "PairHMM param useSymmetricalCap value 2147483648.000000 is out of range\n"},
        {{{"useSymmetricalCap", -2147483648.0}}, true, ""},
        {{{"someOtherKey", 1e300}}, true, ""},
        // A rejected key does not stop the others; messages in table order.
        {{{"log10QualPerBase", -3}, {"delQualCap", -1}, {"baseQualThresh", 1.5}}, false,
         "PairHMM param delQualCap value -1.000000 is out of range\n"
         "PairHMM param baseQualThresh value 1.500000 is not an integer\n"},
    };
    for (const Case& c : cases) {
        // A new model for each case keeps accepted values from leaking into the next one.
        HaploModel m;
        bool ok = true;
        EXPECT_EQ(stderrOf([&] { ok = m.setParam(c.params); }), c.message);
        EXPECT_EQ(ok, c.ok) << c.message;
    }
    // One map mixes good and bad keys: mapQualCap 300 is refused and keeps its default 0, while
    // the other three are stored, 255.0000000001 as the integer 255.
    HaploModel m;
    m.setParam({{"insQualCap", 255.0000000001}, {"useSymmetricalCap", -2147483648.0}, {"mapQualCap", 300},
                {"log10QualPerBase", -3}});
    EXPECT_EQ(m.insQualCap, 255);
    EXPECT_EQ(m.useSymmetricalCap, INT32_MIN);
    EXPECT_EQ(m.mapQualCap, 0) << "a rejected key keeps its value";
    EXPECT_EQ(m.log10QualPerBase, -3);
}

TEST(PairHMMParams, TumorAndNormalSides)
{
    PairHMM hmm(1, NormalSample{1});
    // A dynamic_cast to a reference throws std::bad_cast if the PairHMM was built with another
    // model. The reference points into hmm, so the effect of each later setParam can be read
    // through it.
    auto& tn = const_cast<TumorNormalModel&>(dynamic_cast<const TumorNormalModel&>(hmm.model()));
    EXPECT_EQ(tn.normalModel.mapQualCap, 60);
    EXPECT_EQ(tn.tumorModel.mapQualCap, 0);
    ASSERT_TRUE(tn.tumorModel.indelQualModel && tn.normalModel.indelQualModel);
    // Each side needs its own indel quality model, not a shared one.
    EXPECT_NE(tn.tumorModel.indelQualModel.get(), tn.normalModel.indelQualModel.get());

    // A key with a prefix reaches only the named side; the key without one, further down,
    // overwrites both, including the 50 set here.
    EXPECT_TRUE(hmm.setParam({{"tumor:mapQualCap", 50}}));
    EXPECT_EQ(tn.tumorModel.mapQualCap, 50);
    EXPECT_EQ(tn.normalModel.mapQualCap, 60);
    EXPECT_TRUE(hmm.setParam({{"mapQualCap", 40}, {"normal:constantGCP", 12}}));
    EXPECT_EQ(tn.tumorModel.mapQualCap, 40);
    EXPECT_EQ(tn.normalModel.mapQualCap, 40);
    EXPECT_EQ(tn.normalModel.constantGCP, 12);
    EXPECT_EQ(tn.tumorModel.constantGCP, 10);
    bool ok = true;
    // Within a single model the other keys still apply after a rejection. Across the sides it
    // differs: the refused tumor value keeps the valid normal value 20 from being applied, so 255
    // remains.
    stderrOf([&] { ok = hmm.setParam({{"tumor:insQualCap", 300}, {"normal:insQualCap", 20}}); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(tn.normalModel.insQualCap, 255) << "a rejected tumor key leaves the normal side alone";
}

TEST(PairHMMParams, GapPenaltiesByRunLength)
{
    IndelModel m(IndelGapPenalty{45, 10});
    // Entries 0 to 3 hold the gap-open quality, then each further entry is one lower, down to a
    // floor of 30. From 45, entry 10 is 45 - 7 = 38, and entry 18 is the first at 30.
    EXPECT_EQ(m.gopByRunLength, (std::vector<uint8_t>{45, 45, 45, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33,
                                                      32, 31, 30, 30}));
    EXPECT_TRUE(m.setParam({{"indelGOP", 33}, {"indelGCP", 8}}));
    // Starting from 33 the floor is already reached at entry 6.
    EXPECT_EQ(m.gopByRunLength, (std::vector<uint8_t>{33, 33, 33, 33, 32, 31, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
                                                      30, 30, 30, 30}))
        << "a new gap-open quality rebuilds the table";
    EXPECT_EQ(m.indelGCP, 8);
}

TEST(PairHMMParams, OptionText)
{
    struct Case {
        std::string text;
        std::string error;   // empty: accepted
        int insQualCap;
    };
    // Two errors are told apart: text that cannot be parsed is a format error, while 30.5 parses
    // as a number and is then refused as a setting. A repeated key takes its last value, and a
    // single trailing comma is allowed but a second one is not.
    const Case cases[] = {
        {"", "", 255},
        {"insQualCap=30,delQualCap=20", "", 30},
        {"insQualCap=10,insQualCap=20", "", 20},
        {"insQualCap=40,", "", 40},
        {"insQualCap= 40", "Haplotyper: invalid phmm_param format insQualCap= 40", 255},
        {"insQualCap=40 ", "Haplotyper: invalid phmm_param format insQualCap=40 ", 255},
        {"insQualCap=40,,", "Haplotyper: invalid phmm_param format insQualCap=40,,", 255},
        {",insQualCap=40", "Haplotyper: invalid phmm_param format ,insQualCap=40", 255},
        {"indelGCP=10,,baseQualThresh=5", "Haplotyper: invalid phmm_param format indelGCP=10,,baseQualThresh=5", 255},
        {"insQualCap", "Haplotyper: invalid phmm_param format insQualCap", 255},
        {"insQualCap=", "Haplotyper: invalid phmm_param format insQualCap=", 255},
        {"=3", "Haplotyper: invalid phmm_param format =3", 255},
        {"insQualCap=3x", "Haplotyper: invalid phmm_param format insQualCap=3x", 255},
        {"insQualCap=30.5,delQualCap=20", "Haplotyper: invalid phmm_param settings insQualCap=30.5,delQualCap=20", 255},
        {"insQualCap=nan", "Haplotyper: invalid phmm_param format insQualCap=nan", 255},
        {"insQualCap=inf", "Haplotyper: invalid phmm_param format insQualCap=inf", 255},
    };
    for (const Case& c : cases) {
        PairHMM hmm(0);
        std::string error;
        stderrOf([&] {
            // The catch sits inside the captured function, so the capture is closed on the error
            // path too, and messages printed for a refused setting stay out of the test output.
            try {
                applyPhmmParam(hmm, "Haplotyper", c.text);
            } catch (const InvalidArgument& e) {
                error = e.what();
            }
        });
        EXPECT_EQ(error, c.error) << c.text;
        // Checked after errors as well: "insQualCap=40,," begins with a valid pair, yet the value
        // stays 255, so a format error must be found before anything is applied.
        EXPECT_EQ(dynamic_cast<const HaploModel&>(hmm.model()).insQualCap, c.insQualCap) << c.text;
    }
}

TEST(HaploModelRead, QualitiesPerPosition)
{
    FakeRead read("ACGTACGTAC", {30, 17, 40, 2, 30, 30, 30, 30, 30, 30}, 20, "", "");
    // The clip is half-open: read positions 1 to 5, with base qualities 17, 40, 2, 30 and 30.
    ReadClip clip = clipOf(read, 1, 6);
    HaploModel m;
    auto got = load(m, clip);
    ASSERT_EQ(got.size(), 5u);
    // mapping quality 20 caps the base qualities; below 18 they become 6
    int expectedBq[] = {17 < 18 ? 6 : 17, 20, 6, 20, 20};
    for (int i = 0; i < 5; ++i) {
        // Positions are numbered from the start of the clip, not of the read, and the length is
        // that of the clip.
        EXPECT_EQ(got[i].L, 5);
        EXPECT_EQ(got[i].i, i);
        EXPECT_EQ(got[i].bq, expectedBq[i]) << i;
        EXPECT_EQ(got[i].iq, 45) << "reads without BI have 'N' (45)";
        EXPECT_EQ(got[i].dq, 45);
        EXPECT_EQ(got[i].gq, 10);
    }
    // A nonzero mapQualCap takes the place of the read's mapping quality 20, so base quality 40
    // becomes 35. Threshold 0 lets the quality 2 through unchanged. The insertion cap lowers 45 to
    // 3, which the minimum then raises to 6, and the gap-continuation value keeps seven bits: 200
    // - 128 = 72.
    m.setParam({{"mapQualCap", 35}, {"insQualCap", 3}, {"delQualCap", 30}, {"constantGCP", 200}, {"baseQualThresh", 0}});
    got = load(m, clip);
    EXPECT_EQ(got[1].bq, 35);
    EXPECT_EQ(got[2].bq, 2);
    EXPECT_EQ(got[0].iq, 6) << "gap-open qualities are raised to 6";
    EXPECT_EQ(got[0].dq, 30);
    EXPECT_EQ(got[0].gq, 200 & 0x7F);
}

TEST(HaploModelRead, PaddingAndReadQualities)
{
    FakeRead read("ACGTA", {30, 30, 30, 30, 30}, 60, "ABCDE", "abcde");
    HaploModel m;
    // Positions 0 and 1 are pads, 2 to 6 are the bases and 7 is the closing pad, which is also the
    // one next to the bases.
    auto got = load(m, clipOf(read, 0, 5, 2, 1));
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[0].L, 8);
    EXPECT_EQ(got[0].bq, 60) << "pad quality 127 capped at the mapping quality";
    EXPECT_EQ(got[0].iq, 127) << "pad before the next-to-base pad";
    EXPECT_EQ(got[1].iq, 6) << "the pad next to the bases";
    EXPECT_EQ(got[2].iq, 'A' - 33);
    EXPECT_EQ(got[2].dq, 'a' - 33);
    EXPECT_EQ(got[7].iq, 6);
}

// The repeat context by its definition, scanning copies one by one.
std::pair<std::string, int32_t> naiveContext(const std::string& s, int32_t i)
{
    const int32_t L = int32_t(s.size());
    int32_t unit = 1, count = 1;
    // Units are tried from the shortest up and the first that repeats wins, so a run of A has unit
    // "A" and not "AA". If none repeats, the next base alone is the unit, with count 1. The caller
    // must keep i below the last position.
    for (int32_t u = 1; u <= std::min(8, L - 1 - i); ++u) {
        int32_t c = 0;
        // The first copy is compared with itself and always matches, so only a count of 2 or more
        // means a repeat.
        while (i + 1 + (c + 1) * u <= L && s.compare(size_t(i + 1 + c * u), size_t(u), s, size_t(i + 1), size_t(u)) == 0)
            ++c;
        if (c >= 2) {
            unit = u;
            count = c;
            break;
        }
    }
    // Copies that end at i and before it are added. In "ACACACAG" at position 2, two copies of
    // "CA" lie ahead and one ends at position 2, so the count is 3.
    for (int32_t end = i; end - unit + 1 >= 0; end -= unit) {
        if (s.compare(size_t(end - unit + 1), size_t(unit), s, size_t(i + 1), size_t(unit)) != 0)
            break;
        ++count;
    }
    return {s.substr(size_t(i + 1), size_t(unit)), count};
}

TEST(HaploModelRead, RepeatContexts)
{
    std::mt19937 rng(21);
    std::vector<std::string> reads = {"ACACACAG", "A", "AA", "AAAAAAAAAAAA", "ACGTTGCA", "CAGCAGCAGCAGT",
                                      "AACCAACCAACCAACC", "ACGTACGTAACGTACGTA"};
    for (int k = 0; k < 200; ++k) {
        // Repeats of a short unit with random breaks.
        std::string s;
        int32_t len = 1 + int32_t(rng() % 60);
        std::string unit;
        // The bound is drawn again on every pass, so a unit has 1 to 4 bases and the number of
        // random draws varies. Changing this loop changes all the reads generated after it.
        for (int u = 0; u < 1 + int(rng() % 4); ++u)
            unit += "ACGT"[rng() % 4];
        // Four times in five a whole unit is added, otherwise one random base that may break the
        // repeat. The last unit can overshoot, so the string is cut to length afterwards.
        while (int32_t(s.size()) < len)
            s += rng() % 5 ? unit : std::string(1, "ACGT"[rng() % 4]);
        s.resize(size_t(len));
        reads.push_back(s);
    }
    for (const std::string& s : reads) {
        FakeRead read(s, std::vector<uint8_t>(s.size(), 30));
        HaploModel m;
        auto recorder = std::make_unique<RecordingQualModel>();
        // The raw pointer is taken before ownership moves to the model; the recorder itself stays
        // where it is and lives as long as m.
        const RecordingQualModel* calls = recorder.get();
        m.indelQualModel = std::move(recorder);
        auto got = load(m, clipOf(read, 0, int32_t(s.size())));
        // Every read has at least one base, so the subtraction cannot wrap. A wrong count stops
        // the test here, before the loop indexes the calls.
        ASSERT_EQ(calls->calls.size(), s.size() - 1) << s << ": every position but the last";
        for (size_t i = 0; i + 1 < s.size(); ++i) {
            auto expected = naiveContext(s, int32_t(i));
            EXPECT_EQ(calls->calls[i].unit, expected.first) << s << " at " << i;
            EXPECT_EQ(calls->calls[i].count, expected.second) << s << " at " << i;
            EXPECT_EQ(got[i].iq, 44);
            EXPECT_EQ(got[i].dq, 43);
        }
        if (!s.empty()) {
            EXPECT_EQ(got.back().iq, 45) << "the last position is never capped";
        }
    }
    // Checks the reference function itself against a context worked out by hand.
    EXPECT_EQ(naiveContext("ACACACAG", 0), std::make_pair(std::string("CA"), 3));
}

TEST(HaploModelRead, DebugLine)
{
    FakeRead read("ACGTA", {30, 31, 32, 33, 34}, 60, "ABCDE", "");
    HaploModel m;
    m.setParam({{"insQualCap", 10}});
    // Base qualities 31, 32 and 33 print as "@AB" after adding 33. The insertion string still
    // reads "BCD" although the cap is 10, and the absent deletion string prints as "NNN".
    std::string err = stderrOf([&] { load(m, clipOf(read, 1, 4), true); });
    EXPECT_EQ(err, "r1\t101-103\tCGT\t@AB\tBCD\tNNN\n") << "qualities before any cap";
    FakeRead empty("", {});
    err = stderrOf([&] { load(m, clipOf(empty, 0, 0), true); });
    // The printed range includes both ends, so an empty clip ends one before its start.
    EXPECT_EQ(err, "r1\t101-100\t\t\t\t\n");
}

TEST(HaploModelAdjust, FloorsAndPoorlyModelledReads)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    FakeRead read(std::string(100, 'A'), std::vector<uint8_t>(100, 30));
    FakeRead shortRead(std::string(8, 'A'), std::vector<uint8_t>(8, 30));
    const ReadClip whole = clipOf(read, 0, 100);   // threshold min(ceil(2), 2) * -4 = -8
    struct Case {
        std::vector<double> row;
        int32_t ref;
        bool symmetric, filter;
        std::vector<double> expected;
        ReadClip clip = {};   // whole unless given
    };
    // The floor lies 4.5 below the best entry, so -1 gives -5.5. Unless the cap is symmetric, the
    // reference column is left out of that best: with reference 0, the row -1, -20, -30 has its
    // floor at -20 - 4.5 = -24.5. A poorly modelled read is marked by a NaN in column 0 alone, and
    // a NaN already in the row is skipped when the best is sought.
    const Case cases[] = {
        {{-1, -10, -3}, -1, false, true, {-1, -5.5, -3}},
        {{-1, -20, -30}, 0, false, true, {-1, -20, -24.5}},
        {{-1, -20, -30}, 0, true, true, {-1, -5.5, -5.5}},
        {{-9, -9.5, -20}, -1, false, true, {nan, -9.5, -13.5}},
        {{-9, -9.5, -20}, -1, false, false, {-9, -9.5, -13.5}},
        {{-30, -9, -20}, 1, false, true, {nan, -9, -20}},   // reference best but below the threshold too
        {{-7, nan, -20}, -1, false, true, {-7, nan, -11.5}},
        // The best entry is all that counts, with the log10 of the
        // haplotype's length it carries: -8.5 is below -8 on any haplotype.
        {{-8.5, -8.5, -20}, -1, false, true, {nan, -8.5, -13}},
        // The reference's own entry keeps a read that fits nothing else.
        {{-7.5, -20, -30}, 0, false, true, {-7.5, -20, -24.5}},
        // Cut to 41 bases the read keeps its own allowance of two errors.
        {{-7.5, -12}, -1, false, true, {-7.5, -12}, clipOf(read, 30, 71)},
        {{-8.5, -12}, -1, false, true, {nan, -12}, clipOf(read, 30, 71)},
        // A read of 8 bases is allowed one error (-4).
        {{-5, -12}, -1, false, true, {nan, -9.5}, clipOf(shortRead, 0, 8)},
        {{-3, -12}, -1, false, true, {-3, -7.5}, clipOf(shortRead, 0, 8)},
    };
    for (const Case& c : cases) {
        HaploModel m;
        m.useSymmetricalCap = c.symmetric;
        m.filterPoorlyModeledRead = c.filter;
        std::vector<double> row = c.row;
        // The row is changed in place, hence the copy. A clip left at its default has no read and
        // is replaced by the whole one.
        m.adjustLikelihoods(c.clip.read ? c.clip : whole, row.data(), int32_t(row.size()), c.ref);
        for (size_t h = 0; h < row.size(); ++h) {
            if (std::isnan(c.expected[h])) {
                // NaN is unequal even to itself, so it needs its own branch; the sign bit must be
                // clear as well.
                EXPECT_TRUE(std::isnan(row[h]) && !std::signbit(row[h])) << "case " << (&c - cases) << " column " << h;
            } else {
                EXPECT_DOUBLE_EQ(row[h], c.expected[h]) << "case " << (&c - cases) << " column " << h;
            }
        }
    }
    // This model neither raises low entries nor marks reads, so even -100 beside -1 stays.
    IndelModel indels(IndelGapPenalty{});
    std::vector<double> row = {-100, -1};
    indels.adjustLikelihoods(whole, row.data(), 2, -1);
    EXPECT_EQ(row, (std::vector<double>{-100, -1}));
}

TEST(IndelModelRead, RunLengthGapPenaltiesOrReadQualities)
{
    // After the clip drops "TT", the runs are three A at 0, one C at 3, 26 G from 4 and one T at
    // 30, which makes 31 positions.
    std::string bases = "TTAAACG" + std::string(25, 'G') + "T";
    FakeRead read(bases, std::vector<uint8_t>(bases.size(), 2));
    IndelModel m(IndelGapPenalty{45, 10});
    auto got = load(m, clipOf(read, 2, int32_t(bases.size())));
    ASSERT_EQ(got.size(), bases.size() - 2);
    EXPECT_EQ(got[0].iq, 45) << "a run of 3";
    EXPECT_EQ(got[3].dq, 45) << "a run of 1 uses entry 1";
    EXPECT_EQ(got[4].iq, 30) << "a run of 26 uses entry 19";
    EXPECT_EQ(got[0].bq, 2) << "base qualities are used as they are";
    EXPECT_EQ(got[0].gq, 10);

    // Qualities are looked up by read position, so the clip starting at 2 sees '5' and '7' first,
    // giving 20 and 22. The same model used the run-length table above, so the choice is made for
    // each read.
    FakeRead withQuals("ACGT", {20, 20, 20, 20}, 60, "!!5A", "!!7B");
    got = load(m, clipOf(withQuals, 2, 4));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].iq, '5' - 33);
    EXPECT_EQ(got[0].dq, '7' - 33);
    EXPECT_EQ(got[1].dq, 'B' - 33);
    // Using the lone insertion string would give '!' - 33 = 0 here; the expected 45 is the table
    // entry for a run of 1.
    FakeRead onlyBi("ACGT", {20, 20, 20, 20}, 60, "!!5A", "");
    got = load(m, clipOf(onlyBi, 0, 4));
    EXPECT_EQ(got[0].iq, 45) << "both BI and BD or neither";
}

TEST(TumorNormalModelRead, SideBySample)
{
    PairHMM hmm(0, NormalSample{1});
    const PairHMM::Model& m = hmm.model();
    ReadGroup normal, tumor;
    normal.sampleIndex = 1;
    tumor.sampleIndex = 0;
    // Base quality 70 lies above the normal side's cap of 60 and below the mapping quality 255, so
    // only the choice of side can change the result.
    FakeRead a("ACGT", {70, 70, 70, 70}, 255), b("ACGT", {70, 70, 70, 70}, 255);
    a.readGroup = &normal;
    b.readGroup = &tumor;
    EXPECT_EQ(load(m, clipOf(a, 0, 4))[0].bq, 60) << "the normal side caps at 60";
    EXPECT_EQ(load(m, clipOf(b, 0, 4))[0].bq, 70);
}

}  // namespace
