// TNhaplotyper region pieces on hand-made data: event alleles and the reads
// covering an event, usable reads and PairHMM chunks, contamination
// downsampling, overlapping mates, area information, the assembler choice,
// the realignment tie rule and the haplotype BAM records.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/onco/common/TNhaplotyperDownsample.h"
#include "algo/vcall/HapRealign.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"

namespace {

using TN = TNhaplotyper;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

std::string text(const Allele& a) { return std::string((const char*)a.bases, (size_t)a.length); }

// Reads of a tumor (sample 0) and a normal (sample 1), each with one clip.
struct Reads {
    Reads()
    {
        groups[0].sampleIndex = 0;
        groups[1].sampleIndex = 1;
    }
    size_t add(int sample, int pos, int len, int mapq = 60, const std::string& name = "", uint16_t flag = 0)
    {
        ReadSpec s;
        s.cigar = std::to_string(len) + "M";
        s.pos = pos;
        s.name = name.empty() ? "r" + std::to_string(reads.size()) : name;
        s.mapq = (uint8_t)mapq;
        s.flag = flag;
        reads.push_back(buildRead(s));
        reads.back()->readGroup = &groups[sample];
        ReadClip c;
        c.read = reads.back().get();
        c.readStart = 0;
        c.readEnd = len;
        c.refStart = (Locus)pos;
        c.refEnd = (Locus)(pos + len);
        clips.push_back(c);
        return clips.size() - 1;
    }
    ReadGroup groups[2];
    std::vector<std::unique_ptr<BAMRead>> reads;
    std::vector<ReadClip> clips;
};

// ---- event alleles

struct EventCase {
    const char* name;
    std::vector<VarEntry> events;
    int32_t R;
    std::string ref;
    std::vector<std::string> alts;
    std::vector<std::vector<int>> haplotypes;   // REF carriers first
};

TEST(TNhaplotyperEventAlleles, PadsAlternatesToTheLongestReference)
{
    // The reference from the event location on.
    static const char kRef[] = "ACGTTGCA";
    const uint32_t indel = 0x80000000u;
    const std::vector<EventCase> cases = {
        {"deletion beside a substitution",
         {{0, u8(kRef), 3, u8("A"), 1, indel}, {1, u8(kRef), 1, u8("T"), 1, 0}},
         3, "ACG", {"A", "TCG"}, {{2}, {0}, {1}}},
        {"insertion beside a deletion",
         {{0, u8(kRef), 1, u8("ATT"), 3, indel}, {1, u8(kRef), 3, u8("A"), 1, indel}},
         3, "ACG", {"ATTCG", "A"}, {{2}, {0}, {1}}},
        {"two haplotypes share one alternate",
         {{0, u8(kRef), 1, u8("T"), 1, 0}, {2, u8(kRef), 1, u8("T"), 1, 0}},
         1, "A", {"T"}, {{1}, {0, 2}}},
        {"no events", {}, 0, "", {}, {{0, 1, 2}}},
        {"only empty alternates", {{1, u8(kRef), 2, u8(""), 0, indel}}, 2, "AC", {}, {{0, 1, 2}}},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VarEntry> events = c.events;
        VarMap map;
        map[100] = events;
        std::vector<uint8_t> buffer(TN::paddedAlleleLength(100, 101, map));
        size_t cursor = 0;
        std::vector<ReadClip> clips;
        std::vector<int32_t> status;
        std::vector<char> bits(3, 0);
        TN::EventAlleles out;
        TN::buildEventAlleles(100, clips, 3, {}, events, 0, 0, buffer, cursor, status, bits, out);
        EXPECT_EQ(out.R, c.R);
        EXPECT_EQ(std::string((const char*)out.ref, out.ref ? (size_t)out.R : 0), c.ref);
        std::vector<std::string> alts;
        for (const Allele& a : out.alts)
            alts.push_back(text(a));
        EXPECT_EQ(alts, c.alts);
        EXPECT_EQ(out.haplotypes, c.haplotypes);
        EXPECT_EQ(cursor, buffer.size()) << "the buffer is sized to what the padding writes";
        EXPECT_EQ(bits, std::vector<char>(3, 0));
    }
}

TEST(TNhaplotyperEventAlleles, NamesSortAlternatesByText)
{
    static const char kRef[] = "CAAA";
    std::vector<VarEntry> events = {{0, u8(kRef), 1, u8("T"), 1, 0}, {1, u8(kRef), 1, u8("G"), 1, 0}};
    std::vector<uint8_t> buffer;
    size_t cursor = 0;
    std::vector<ReadClip> clips;
    std::vector<int32_t> status;
    std::vector<char> bits(2, 0);
    TN::EventAlleles out;
    TN::buildEventAlleles(5, clips, 2, {}, events, 0, 0, buffer, cursor, status, bits, out);
    const std::vector<std::pair<std::string, int>> expected = {{"C", 0}, {"G", 2}, {"T", 1}};
    EXPECT_EQ(out.names, expected);
}

TEST(TNhaplotyperEventAlleles, CoverageAndMatrixFromTheCarryingHaplotypes)
{
    static const char kRef[] = "ACGT";
    const Locus loc = 200;
    Reads r;
    struct Row {
        int pos, len;
        int32_t status;
        std::vector<double> hap;   // H = 3
        bool covers;
        std::vector<double> cells; // REF, ALT
    };
    const std::vector<Row> rows = {
        // Ends 3 bases before loc: last base at loc - 3.
        {150, 48, 3, {-1, -2, -3}, false, {kNaN, kNaN}},
        // Ends 2 bases before loc still covers (two bases of slack).
        {150, 49, 3, {-1, -2, -3}, true, {-1, -2}},
        {190, 40, 3, {-5, -1, -7}, true, {-5, -1}},
        {190, 40, 1, {-5, -1, -7}, true, {kNaN, kNaN}},   // not explained
        {190, 40, 3, {kNaN, 0, 0}, true, {kNaN, kNaN}},   // not scored
        {203, 40, 3, {-1, -1, -1}, false, {kNaN, kNaN}},  // starts past loc + R + 2 - 1
        {202, 40, 3, {-1, -1, -1}, true, {-1, -1}},
    };
    std::vector<double> hap;
    std::vector<int32_t> status;
    for (const Row& row : rows) {
        r.add(0, row.pos, row.len);
        hap.insert(hap.end(), row.hap.begin(), row.hap.end());
        status.push_back(row.status | 0x40 | 0x8);   // stale event bits are cleared
    }
    // Haplotype 1 carries a substitution, haplotypes 0 and 2 the reference.
    std::vector<VarEntry> events = {{1, u8(kRef), 1, u8("T"), 1, 0}};
    std::vector<uint8_t> buffer;
    size_t cursor = 0;
    std::vector<char> bits(3, 0);
    TN::EventAlleles out;
    const bool any = TN::buildEventAlleles(loc, r.clips, 3, hap, events, 0, 0, buffer, cursor, status, bits, out);
    EXPECT_TRUE(any);
    ASSERT_EQ(out.matrix.size(), rows.size() * 2);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((status[i] & TN::CLIP_COVER_EVENT) != 0, rows[i].covers);
        EXPECT_EQ(status[i] & ~TN::CLIP_COVER_EVENT, rows[i].status);
        for (size_t a = 0; a < 2; ++a) {
            if (std::isnan(rows[i].cells[a])) {
                EXPECT_TRUE(std::isnan(out.matrix[i * 2 + a]));
            } else {
                EXPECT_EQ(out.matrix[i * 2 + a], rows[i].cells[a]);
            }
        }
    }
}

// ---- usable reads and chunks

TEST(TNhaplotyperReadSelection, UsableReadsByLengthMappingQualityAndMate)
{
    TN::Param p;
    struct Case {
        int sample, len, mapq;
        bool badMate, usable;
    };
    const std::vector<Case> cases = {
        {0, 30, 60, false, true},  {0, 29, 60, false, false}, {1, 29, 60, false, false},
        {1, 30, 0, true, true},    {0, 30, 19, false, false}, {0, 30, 20, false, true},
        {0, 30, 60, true, false},
    };
    Reads r;
    for (const Case& c : cases) {
        const size_t i = r.add(c.sample, 100, c.len, c.mapq);
        if (c.badMate)
            r.reads[i]->marks |= 1;
    }
    std::vector<int32_t> status(cases.size(), 0);
    std::vector<double> lik(cases.size() * 2, 0.0);
    TN::markUsable(p, 1, r.clips, 2, status, lik);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(status[i] == TN::CLIP_PASS_BASE_FILTER, cases[i].usable);
        EXPECT_EQ(std::isnan(lik[i * 2]), !cases[i].usable);
        if (!cases[i].usable) {
            EXPECT_TRUE(std::signbit(lik[i * 2])) << "an unscored read keeps its own MAPQ in the BAM";
        }
    }
}

TEST(TNhaplotyperReadSelection, PairHmmChunksOnlyAboveTheChunkSize)
{
    struct Case {
        int32_t chunk;
        size_t reads, H;
        bool pool;
        int64_t perTask;
    };
    const std::vector<Case> cases = {
        {1000, 250, 4, true, 0},     // exactly the chunk size: one call
        {1000, 251, 4, true, 250},   // one cell more: ceil(1000 / 4) reads per task
        {1000, 400, 3, true, 334},
        {1000, 4000, 4, false, 0},   // no pool
        {0, 4000, 4, true, 0},       // chunking off
    };
    for (const Case& c : cases)
        EXPECT_EQ(TN::pairHmmChunkReads(c.chunk, c.reads, c.H, c.pool), c.perTask) << c.reads << "x" << c.H;
}

// ---- somatic likelihoods and the candidate test

// One read per row of (REF, ALT) log10 likelihoods, all counting at the event.
struct EventReads : Reads {
    size_t add(int sample, double ref, double alt, int mapq = 60, int32_t status = TN::CLIP_PASS_OVERLAP | 1)
    {
        const size_t i = Reads::add(sample, 100, 50, mapq);
        matrix.insert(matrix.end(), {ref, alt});
        this->status.push_back(status);
        mates.push_back(-1);
        return i;
    }
    void compute()
    {
        TN::somaticLikelihoods(clips, matrix, 2, 0, mates, this->status, f, T, N);
    }
    std::vector<double> matrix, f, T, N;
    std::vector<int32_t> status, mates;
};

TEST(TNhaplotyperSomaticLikelihoods, TumorFractionAndLod)
{
    const double half = std::log10(0.5005);   // log10(0.5 x 10^0 + 0.5 x 10^-3)
    struct Case {
        const char* what;
        std::vector<std::array<double, 3>> tumor;   // REF, ALT, MAPQ
        double f, tlod;
    };
    const std::vector<Case> cases = {
        {"no read supports the ALT: f = 0 gives TLOD 0", {{0, -3, 60}, {0, -2, 60}, {-1, -0.9, 60}}, 0, 0},
        {"a margin of 0.2 is no support", {{-1, -0.8, 60}, {-1, -0.8, 60}}, 0, 0},
        {"every read supports the ALT: f = 1", {{-3, 0, 60}, {-2, 0, 60}}, 1, 5},
        {"an even split", {{0, -3, 60}, {-3, 0, 60}}, 0.5, 3 + 2 * half},
        {"a MAPQ 0 read counts in the likelihoods but not in f", {{-3, 0, 0}, {0, -3, 60}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventReads r;
        for (const auto& t : c.tumor)
            r.add(0, t[0], t[1], (int)t[2]);
        // Reads that do not count at the event change nothing.
        r.add(0, -9, 0, 60, 1 | TN::CLIP_PASS_DOWNSAMPLE);
        r.compute();
        EXPECT_DOUBLE_EQ(r.f[1], c.f);
        EXPECT_NEAR(r.T[1] - r.T[0], c.tlod, 1e-4);
        EXPECT_EQ(r.N, (std::vector<double>{0, 0}));
    }
}

TEST(TNhaplotyperSomaticLikelihoods, NormalReadsAndTheirMatesMappingQuality)
{
    // A normal read (REF 0, ALT -3) adds log10(2) - log10(1.001) to the NLOD.
    const double one = std::log10(2.0) - std::log10(1.001);
    struct Case {
        const char* what;
        int mapq, mateMapq;
        int mate;            // -1: none; 0: before the read; 1: after it
        bool mateUsable;
        double nlod;
    };
    const std::vector<Case> cases = {
        {"its own quality", 60, 60, -1, true, one},
        {"MAPQ 0 does not count", 0, 60, -1, true, 0},
        {"a later usable mate lends its quality", 0, 60, 1, true, one},
        {"a later usable mate of MAPQ 0 removes it", 60, 0, 1, true, 0},
        {"a later mate that is not usable does not", 0, 60, 1, false, 0},
        {"an earlier mate does not", 0, 60, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventReads r;
        // The mate does not count at the event itself.
        const int32_t mateStatus = c.mateUsable ? 1 : 0;
        size_t read = 0, mate = 0;
        if (c.mate == 0)
            mate = r.add(1, 0, -3, c.mateMapq, mateStatus);
        read = r.add(1, 0, -3, c.mapq);
        if (c.mate == 1)
            mate = r.add(1, 0, -3, c.mateMapq, mateStatus);
        if (c.mate >= 0) {
            r.mates[read] = (int32_t)mate;
            r.mates[mate] = (int32_t)read;
        }
        r.compute();
        EXPECT_NEAR(r.N[0] - r.N[1], c.nlod, 1e-4);
        EXPECT_EQ(r.T, (std::vector<double>{0, 0}));
    }
}

TEST(TNhaplotyperSomaticLikelihoods, CandidateTestAndCall)
{
    struct Case {
        const char* what;
        std::vector<double> T, N;
        bool normal;
        int32_t call, numPass;
    };
    const std::vector<Case> cases = {
        {"no passing ALT", {0, 3.9, 1}, {0, -5, -5}, true, -1, 0},
        {"a tumor LOD of exactly 4 passes", {0, 4}, {0, -5}, true, 0, 1},
        {"the normal LOD gate", {0, 9}, {0, -0.4}, true, -1, 0},
        {"no gate without a normal", {0, 9}, {0, -0.4}, false, 0, 1},
        {"two passing: the larger tumor LOD", {-1, 5, 7}, {0, -1, -1}, true, 1, 2},
        {"two passing: the first on equality", {-1, 7, 7}, {0, -1, -1}, true, 0, 2},
        {"the larger tumor LOD fails the normal gate", {-1, 5, 7}, {0, -1, 0}, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t numPass = -1;
        EXPECT_EQ(TN::candidateAlt(c.T, c.N, c.normal, 4.0, 0.5, numPass), c.call);
        EXPECT_EQ(numPass, c.numPass);
    }
}

// ---- contamination downsampling

struct Downsample {
    Reads r;
    std::vector<double> matrix;   // REF, ALT
    std::vector<int32_t> status;
    void add(int allele, int sample = 0)
    {
        r.add(sample, 100, 50);
        matrix.push_back(allele == 0 ? -0.1 : -5);
        matrix.push_back(allele == 1 ? -0.1 : -5);
        status.push_back(7);
    }
    void run(double fraction, int mode)
    {
        const std::vector<std::pair<std::string, int>> names = {{"A", 0}, {"T", 1}};
        DownsampleSample sample;
        sample.tumor = true;
        sample.tumorIndex = 0;
        sample.fraction = fraction;
        sample.mode = mode;
        sample.tieMargin = 1e-6;
        contaminationDownsample(r.clips, matrix, 2, names, sample, status);
    }
    bool kept(size_t i) const { return (status[i] & TN::CLIP_PASS_DOWNSAMPLE) != 0; }
};

TEST(TNhaplotyperDownsampling, ScoreOfAlleleCounts)
{
    EXPECT_EQ(downsampleScore({10, 1}, 11), 1);
    EXPECT_EQ(downsampleScore({9, 1}, 10), 1);
    EXPECT_EQ(downsampleScore({10, 0}, 10), 0);
    EXPECT_EQ(downsampleScore({3, 7, 5}, 15), 5);
}

TEST(TNhaplotyperDownsampling, RemovesTheReadThatBestBalancesTheSite)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        Downsample d;
        for (int i = 0; i < 10; ++i)
            d.add(0);
        d.add(1);
        d.run(0.1, mode);   // 1.1 reads: one to remove
        for (size_t i = 0; i < 10; ++i)
            EXPECT_TRUE(d.kept(i));
        EXPECT_FALSE(d.kept(10)) << "the single ALT read goes";
    }
}

TEST(TNhaplotyperDownsampling, NothingBelowOneReadAndOtherSamplesUntouched)
{
    Downsample d;
    for (int i = 0; i < 10; ++i)
        d.add(i % 2);
    d.add(0, 1);       // a normal read
    d.status.push_back(0);
    d.run(0.09, 1);    // 0.9 reads
    for (size_t i = 0; i < 10; ++i)
        EXPECT_TRUE(d.kept(i));
    EXPECT_FALSE(d.kept(10)) << "the tumor pass leaves normal reads alone";
}

TEST(TNhaplotyperDownsampling, ASiteOfOneAlleleKeepsEveryRead)
{
    Reads r;
    std::vector<double> matrix;
    std::vector<int32_t> status;
    for (int i = 0; i < 10; ++i) {
        r.add(0, 100, 50);
        matrix.push_back(-0.1);
        status.push_back(7);
    }
    DownsampleSample sample;
    sample.tumor = true;
    sample.tumorIndex = 0;
    sample.fraction = 0.5;
    sample.tieMargin = 1e-6;
    for (int mode : {0, 1}) {
        sample.mode = mode;
        std::vector<int32_t> flags = status;
        contaminationDownsample(r.clips, matrix, 1, {{"A", 0}}, sample, flags);
        for (int32_t f : flags)
            EXPECT_NE(f & TN::CLIP_PASS_DOWNSAMPLE, 0) << mode;
    }
}

TEST(TNhaplotyperDownsampling, ModeZeroRemovesTheFirstReadsOfAnAllele)
{
    // REF 20, ALT 8, five to remove: taking them all from the ALT scores
    // best (min(23 - 6, 23 - 20) = 3), so the first five ALT reads go.
    Downsample d;
    for (int i = 0; i < 28; ++i)
        d.add(i % 3 == 0 && i < 24 ? 1 : 0);
    d.add(0);
    d.matrix[d.matrix.size() - 1] = d.matrix[d.matrix.size() - 2];   // no allele: always stays
    d.run(0.2, 0);
    for (size_t i = 0; i < 29; ++i) {
        const bool firstAlts = i % 3 == 0 && i < 15;
        EXPECT_EQ(d.kept(i), !firstAlts) << i;
    }
}

TEST(TNhaplotyperDownsampling, SelectionArithmeticWrapsAt32Bits)
{
    // count x 32719 overflows 32 bits; the wrapped seed is negative and the
    // truncating remainders keep the sign.
    struct Case {
        int32_t count, toRemove, seed, next;
    };
    const std::vector<Case> cases = {
        {70000, 3, -2004637293, -20124},
        {200000, 5, -2046134587, -23972},
        {10, 1, 327191, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const int32_t seed = downsampleSeed(c.count, c.toRemove);
        EXPECT_EQ(seed, c.seed);
        EXPECT_EQ(downsampleNext(seed, c.count), c.next);
    }
}

TEST(TNhaplotyperDownsampling, OtherModesDependOnlyOnCountsAndOrder)
{
    auto run = [](int seedReads) {
        Downsample d;
        for (int i = 0; i < 30; ++i)
            d.add(i % 3 == 0 ? 1 : 0);
        d.run(0.2, seedReads);
        std::vector<bool> kept;
        for (size_t i = 0; i < 30; ++i)
            kept.push_back(d.kept(i));
        return kept;
    };
    const std::vector<bool> a = run(1), b = run(1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::count(a.begin(), a.end(), false), 6);
}

// ---- overlapping mates

TEST(TNhaplotyperOverlap, OneReadOfAPairCountsAtTheEvent)
{
    struct Case {
        const char* name;
        int sample;
        std::vector<double> first, second;   // REF, ALT rows of the two mates
        bool firstCounts, secondCounts;
    };
    const std::vector<Case> cases = {
        {"same allele, the higher likelihood stays", 0, {-1, -9}, {-0.5, -9}, false, true},
        {"same allele, equal: the earlier stays", 0, {-1, -9}, {-1, -9}, true, false},
        {"tumor mates disagree: neither counts", 0, {-1, -9}, {-9, -1}, false, false},
        {"normal mates disagree, the earlier ALT: the later goes", 1, {-9, -1}, {-1, -9}, true, false},
        {"normal mates disagree, the earlier REF: the earlier goes", 1, {-1, -9}, {-9, -1}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reads r;
        r.add(c.sample, 100, 60, 60, "pair");
        r.add(c.sample, 120, 60, 60, "pair");
        r.add(c.sample, 130, 60, 60, "single");
        std::vector<double> m = c.first;
        m.insert(m.end(), c.second.begin(), c.second.end());
        m.insert(m.end(), {-1, -9});
        std::vector<int32_t> mates = {1, 0, -1};
        std::vector<int32_t> status = {15, 15, 15};
        TN::removeOverlap(150, r.clips, m, 2, 0, 0, mates, status);
        EXPECT_EQ((status[0] & TN::CLIP_PASS_OVERLAP) != 0, c.firstCounts);
        EXPECT_EQ((status[1] & TN::CLIP_PASS_OVERLAP) != 0, c.secondCounts);
        EXPECT_NE(status[2] & TN::CLIP_PASS_OVERLAP, 0);
        EXPECT_EQ(mates, (std::vector<int32_t>{1, 0, 2})) << "mates linked again, a single read to itself";
    }
}

TEST(TNhaplotyperOverlap, MatesThatDoNotBothCoverTheEventBothCount)
{
    Reads r;
    r.add(0, 100, 40, 60, "pair");
    r.add(0, 160, 40, 60, "pair");
    std::vector<double> m = {-1, -9, -1, -9};
    std::vector<int32_t> mates = {1, 0};
    std::vector<int32_t> status = {15, 15};
    TN::removeOverlap(170, r.clips, m, 2, 0, 0, mates, status);
    EXPECT_NE(status[0] & TN::CLIP_PASS_OVERLAP, 0);
    EXPECT_NE(status[1] & TN::CLIP_PASS_OVERLAP, 0);
}

// ---- area information

TEST(TNhaplotyperAreaInfo, EntropyAndDiploidReads)
{
    struct Case {
        const char* name;
        size_t H;
        std::vector<std::vector<double>> rows;
        std::vector<int32_t> status;
        int32_t total, poor, diploid;
        double entropy;
    };
    const std::vector<Case> cases = {
        {"even split", 2, {{0, -5}, {0, -5}, {-5, 0}, {-5, 0}}, {3, 3, 3, 3}, 4, 0, 4, std::log(2.0)},
        {"all poor", 2, {{0, -5}, {0, -5}, {-5, 0}}, {1, 1, 1}, 3, 3, 0, std::log(3.0)},
        {"three haplotypes: the two largest", 3,
         {{0, -5, -5}, {0, -5, -5}, {0, -5, -5}, {-5, 0, -5}, {-5, 0, -5}, {-5, -5, 0}, {-5, -5, 0}},
         {3, 3, 3, 3, 3, 3, 1}, 7, 1, 5, 0},
        {"unscored reads do not count", 2, {{kNaN, 0}, {0, -1}}, {0, 3}, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reads r;
        std::vector<double> lik;
        for (const auto& row : c.rows) {
            r.add(0, 100, 50);
            lik.insert(lik.end(), row.begin(), row.end());
        }
        std::vector<Allele> haps(c.H);
        std::vector<int32_t> order;
        for (size_t h = 0; h < c.H; ++h)
            order.push_back((int32_t)h);
        TN::AreaInfo info;
        ASSERT_TRUE(TN::calc_area_info(haps, order, lik, r.clips, c.status, info, true, true, 0));
        EXPECT_EQ(info.totalReads, c.total);
        EXPECT_EQ(info.poorReads, c.poor);
        EXPECT_EQ(info.diploidReads, c.diploid);
        EXPECT_EQ(info.haplotypeCount, (int32_t)c.H);
        if (c.name == cases[2].name) {
            const double p1 = 3.0 / 7, p2 = 2.0 / 7, p3 = 1.0 / 7;
            EXPECT_NEAR(info.entropy, -(p1 * std::log(p1) + p2 * std::log(p2) + p3 * std::log(p3)) + std::log(7.0) / 7,
                        1e-12);
        } else {
            EXPECT_NEAR(info.entropy, c.entropy, 1e-12);
        }
        if (c.H == 2) {
            EXPECT_DOUBLE_EQ((double)info.diploidReads / info.totalReads + (double)info.poorReads / info.totalReads,
                             1.0);
        }
    }
}

TEST(TNhaplotyperAreaInfo, NoScoredReadGivesNoLine)
{
    Reads r;
    r.add(0, 100, 50);
    std::vector<double> lik = {kNaN, kNaN};
    std::vector<Allele> haps(2);
    TN::AreaInfo info;
    EXPECT_FALSE(TN::calc_area_info(haps, {0, 1}, lik, r.clips, {0}, info, true, true, 0));
    // The normal's reads are left out when only the tumor is selected.
    Reads n;
    n.add(1, 100, 50);
    lik = {0, -1};
    EXPECT_FALSE(TN::calc_area_info(haps, {0, 1}, lik, n.clips, {3}, info, true, false, 0));
}

// ---- assembly choice, realignment and BAM records

TEST(TNhaplotyperRegionAssembly, AssemblerChoiceByModeAndDepth)
{
    struct Case {
        int32_t mode, depth;
        bool readThreading, multiK, featureGraph, fallback;
    };
    const int32_t resample = 100;
    const std::vector<Case> cases = {
        {0, 5, true, false, false, false},
        {8, 5, true, true, false, false},      // multi-k only
        {12, 5, true, true, false, false},     // no fallback: it needs mode 4 itself
        {4, 5, true, false, false, true},
        {4, 100, false, false, true, false},
        {2, 5, false, false, true, false},
        {10, 5, false, true, true, false},     // the feature graph only
        {5, 5, false, false, false, false},    // nothing
        {1, 100, false, false, true, false},   // depth at resample_depth: "at least"
        {1, 99, true, false, false, false},
        {3, 5, true, false, true, false},
        {17, 5, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const AssemblerChoice a = TN::assemblerChoice(c.mode, c.depth, resample);
        EXPECT_EQ(a.readThreading, c.readThreading);
        EXPECT_EQ(a.readThreading && a.multiK, c.readThreading && c.multiK);
        EXPECT_EQ(a.featureGraph, c.featureGraph);
        EXPECT_EQ(a.featureFallback, c.fallback);
    }
}

TEST(TNhaplotyperRegionAssembly, ExplainedReadThresholds)
{
    struct Case {
        std::vector<double> row;
        int32_t length;
        bool explained;
    };
    const std::vector<Case> cases = {
        {{-9, -8}, 150, true},     // ceil(3.0) = 3, capped at 2: -8
        {{-9, -8.01}, 150, false},
        {{-4, -30}, 40, true},     // ceil(0.8) = 1: -4
        {{-4.01, -30}, 40, false},
        {{-7.9}, 100, true},       // ceil(2.0) = 2: -8
        {{kNaN, 0}, 150, false},   // not scored
    };
    for (const Case& c : cases)
        EXPECT_EQ(TN::explainedRead(c.row.data(), c.row.size(), c.length, 2.0), c.explained) << c.row[0];
}

TEST(TNhaplotyperRegionAssembly, RealignmentKeepsTheEarlierHaplotypeOnNearTies)
{
    const double ninf = -INFINITY;
    struct Case {
        std::vector<double> row;
        int32_t best;
    };
    const std::vector<Case> cases = {
        {{-1.0, -1.00005}, 0}, {{-1.00005, -1.0}, 0}, {{-1.0, -0.9998}, 1},
        {{ninf, ninf}, -1},    {{ninf, -3}, 1},       {{-2, -1, -1.00001}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TN::bestRealignHaplotype(c.row.data(), c.row.size()), c.best);
}

TEST(TNhaplotyperRegionAssembly, BamRecordsNameTheRegionAndScoreTheMargin)
{
    std::string bases(300, 'A');
    Haplotype hap;
    hap.bases = bases.data();
    hap.len = bases.size();
    hap.loc = GenomeLoc{1000, 1300, "chr1"};
    hap.cigar.append(300, CigarOperator::M);
    Reads r;
    r.add(0, 1010, 60, 37);
    variant::bam1_t* b = haplotypeRecord(hap, *r.clips[0].read, 1000, 1300, 0, "TNhaplotyper");
    const uint8_t* zh = variant::bam1_aux_find(b, "ZH");
    ASSERT_NE(zh, nullptr);
    EXPECT_STREQ((const char*)zh + 1, "A1000_1300_H0");
    variant::bam1_destroy(b);

    struct Case {
        std::vector<double> row;
        int mapq;
    };
    const double sbNaN = -std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {{-1.0, -3.35}, 24}, {{-3.35, -1.0, -7}, 24}, {{-1.0}, 254}, {{0, -100}, 254},
        {{sbNaN, 0}, 37},    {{kNaN, 0}, 0},          {{-2, -2}, 0},
    };
    for (const Case& c : cases) {
        ReadClip clip = r.clips[0];
        RealignedRead own(clip, true);
        variant::bam1_t* rec = realignedRecord(own, 1000, 1300, 3, c.row.data(), c.row.size(), "TNhaplotyper");
        EXPECT_EQ((int)rec->core.qual, c.mapq) << c.row[0];
        const uint8_t* zr = variant::bam1_aux_find(rec, "ZR");
        ASSERT_NE(zr, nullptr);
        EXPECT_STREQ((const char*)zr + 1, "A1000_1300_H-1_R3");
        variant::bam1_destroy(rec);
    }
}

} // namespace
