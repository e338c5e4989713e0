// Family observations: which bq_t / dbq_t each consensus position receives
// from a family's reads (bases, indels, mates, clips, the reverse-strand end
// rule), the counts and likelihoods they produce, the environment switches,
// and the training intervals made from a region list.
#include "algo/umi/FamilyObs.h"
#include "algo/umi/LocusStat.h"
#include "algo/umi/UmiTestRecords.h"
#include "base/Contig.h"
#include "base/Exception.h"
#include "readdata/reference/IntervalList.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace UMI_MODEL;

namespace {

// A model that has a row for every observation and records the lists each
// position hands it, in position order.
class RecordingModel : public ErrorModel {
public:
    // Every row is all ones, so multiplying by it leaves a likelihood unchanged and the tests see
    // just the lists and counts. The row length has to match the states of the context the model
    // is used in.
    RecordingModel(int states, bool duplexRows) : duplexRows_(duplexRows), ones_((size_t)states, 1.0)
    {
        dim = states;
    }
    const double* getObsProb(int, int) const override { return ones_.data(); }
    // Null tells the caller that the model has no row for a pair of mates.
    const double* getDuplexObsProb(int, int, int, int) const override { return duplexRows_ ? ones_.data() : nullptr; }
    // Writes one position as comma-separated observations, simplex as code:qual and duplex as
    // code1:qual1/code2:qual2, with a dot for a position without any. Positions are separated by
    // spaces, so "0:30 . 2:30/2:10" is a single A, nothing, then a pair of G.
    void applyAllObs(const std::vector<bq_t>* simplex, const std::vector<dbq_t>* duplex, double*) const override
    {
        std::string text;
        // A null list is read as an empty one. The conditional yields a temporary vector, which
        // the range loop keeps alive until it ends.
        for (const bq_t& o : simplex ? *simplex : std::vector<bq_t>{})
            text += (text.empty() ? "" : ",") + std::to_string(o.code) + ":" + std::to_string(o.qual);
        for (const dbq_t& o : duplex ? *duplex : std::vector<dbq_t>{})
            text += (text.empty() ? "" : ",") + std::to_string(o.code1) + ":" + std::to_string(o.qual1) + "/" +
                    std::to_string(o.code2) + ":" + std::to_string(o.qual2);
        positions += (positions.empty() ? "" : " ") + (text.empty() ? std::string(".") : text);
    }
    bool save(FILE*) const override { return true; }
    bool readBody(FILE*) override { return true; }
    void build() override {}

    // Mutable because applyAllObs is const. It is appended to without a lock, so one model must
    // not be used by several threads.
    mutable std::string positions;

private:
    bool duplexRows_;
    std::vector<double> ones_;
};

// A hand-made consensus over the window [start, start + events.size()).
struct Consensus {
    // events counts reference positions and n counts consensus bases, so they differ at indels.
    // 2M1D2M has five events but n 4, because the deleted position has no base; 2M2I2M has four
    // events but n 6. The fields are not checked against each other, so a new case has to keep
    // them in step by hand.
    int64_t start = 100;
    std::string events;   // one letter per window position: M aligned, D deleted, S clipped
    std::string cigar;
    int n = 0;

    std::vector<uint8_t> eventCodes() const
    {
        std::vector<uint8_t> codes;
        for (char e : events)
            codes.push_back(e == 'D' ? EVENT_DELETED : e == 'S' ? EVENT_CLIPPED : EVENT_ALIGNED);
        return codes;
    }
    int64_t end() const { return start + (int64_t)events.size(); }
};

std::vector<uint32_t> cigarWords(const std::string& text)
{
    std::vector<uint32_t> words;
    uint32_t length = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            length = length * 10 + (uint32_t)(c - '0');
            continue;
        }
        // BAM's packing: the place of the letter in this string is the operation code, kept in the
        // low four bits under the length. "2M1I" becomes 32 and 17. The text may use no letters
        // other than these nine, since find has no valid code for them.
        const uint32_t op = std::string("MIDNSHP=X").find(c);
        words.push_back(length << 4 | op);
        length = 0;
    }
    return words;
}

// One (leading, trailing) pair per read, in the order of the reads, because the accumulators take
// the clips as a list parallel to the reads.
ReadClips clipsOf(const ReadArray& reads)
{
    ReadClips clips;
    for (const Read* r : reads) {
        int32_t leading = 0, trailing = 0;
        r->clipLengths(leading, trailing);
        clips.emplace_back(leading, trailing);
    }
    return clips;
}

struct BaseRun {
    std::string lists;
    std::vector<int32_t> counts;
    std::vector<double> likelihoods;
};

BaseRun runBases(const Consensus& c, const ReadArray& reads, int minBaseQual, bool forTraining,
                 bool duplexRows = true)
{
    RecordingModel model(4, duplexRows);
    RepAwareErrorModel ctx{&model, 0, c.n, 4};
    // Counts start at 0 and likelihoods at 1.0 because the accumulator adds to the first and
    // multiplies into the second. Both hold four states for each consensus base, so state s of
    // position i is at i * 4 + s.
    BaseRun run{"", std::vector<int32_t>((size_t)c.n * 4, 0), std::vector<double>((size_t)c.n * 4, 1.0)};
    accumBaseDatum(ctx, minBaseQual, reads, nullptr, clipsOf(reads), c.start, c.end(), c.n, c.eventCodes(),
                   cigarWords(c.cigar), InsertionMap{}, run.likelihoods.data(), run.counts.data(), nullptr,
                   forTraining);
    run.lists = model.positions;
    return run;
}

struct IndelRun {
    std::string lists;
    std::vector<int32_t> counts;
};

// The indel states are laid out around kL: state kL stands for no length difference and kL - 1 for
// one base less than the consensus. With kL 3 there are 8 states.
constexpr int kL = 3;
constexpr int kIndelDim = 2 * (kL + 1);

IndelRun runIndels(const Consensus& c, const ReadArray& reads, bool forTraining, IndelHistogram* ins = nullptr,
                   IndelHistogram* del = nullptr)
{
    RecordingModel model(kIndelDim, true);
    RepAwareErrorModel ctx{&model, 0, c.n, kIndelDim};
    // One vector more than there are consensus positions: the observation at index i is counted in
    // vector i + 1, so a buffer of n vectors would be too short for the last one.
    IndelRun run{"", std::vector<int32_t>((size_t)(c.n + 1) * kIndelDim, 0)};
    std::vector<double> likelihoods((size_t)(c.n + 1) * kIndelDim, 1.0);
    accumIndelDatum(ctx, reads, nullptr, clipsOf(reads), c.start, c.end(), c.n, c.eventCodes(), cigarWords(c.cigar),
                    InsertionMap{}, likelihoods.data(), run.counts.data(), nullptr, ins, del, forTraining);
    run.lists = model.positions;
    return run;
}

// ---- bases ----

TEST(FamilyBaseObservations, ReadsLaidOntoTheConsensus)
{
    struct ReadSpec {
        std::string name;
        int32_t pos;
        std::string cigar;
        std::string bases;
        uint8_t qual;
        uint16_t flag;
    };
    struct Case {
        const char* what;
        Consensus consensus;
        std::vector<ReadSpec> reads;
        int minBaseQual;
        bool forTraining;
        std::string lists;
    };
    // Codes 0 to 3 are A, C, G and T. In the first case the mates overlap at 102 and 103, where G
    // and T agree and the quality 10 of the second mate is accepted as part of a pair. At 104 and
    // 105 that mate stands alone, fails the threshold of 20 and leaves two dots. In the deletion
    // case the C at 102 has no consensus base to land on, so the list goes from the N's dot
    // straight to G.
    const Case cases[] = {
        {"mates combine where they overlap, one dbq_t without a quality threshold",
         {100, "MMMMMM", "6M", 6},
         {{"p", 100, "4M", "ACGT", 30, 0x41}, {"p", 102, "4M", "GTAC", 10, 0x91}},
         20, true, "0:30 1:30 2:30/2:10 3:30/3:10 . ."},
        {"a lone read base needs the quality threshold",
         {100, "MMMM", "4M", 4},
         {{"a", 100, "4M", "ACGT", 10, 0}, {"b", 100, "4M", "ACGT", 30, 0}},
         20, true, "0:30 1:30 2:30 3:30"},
        {"N bases and bases under a consensus deletion record nothing",
         {100, "MMDMM", "2M1D2M", 4},
         {{"a", 100, "5M", "ANCGT", 30, 0}},
         0, true, "0:30 . 2:30 3:30"},
        {"inserted bases count only under a consensus insertion of the same length",
         {100, "MMMM", "2M2I2M", 6},
         {{"a", 100, "2M2I2M", "ACGTAC", 30, 0}, {"b", 100, "2M1I2M", "ACGAC", 30, 0}},
         0, true, "0:30,0:30 1:30,1:30 2:30 3:30 0:30,0:30 1:30,1:30"},
        {"clipped bases count where the consensus is clipped, outside training",
         {98, "SSMMMM", "2S4M", 6},
         {{"a", 100, "2S4M", "CGACGT", 30, 0}},
         0, false, "1:30 2:30 0:30 1:30 2:30 3:30"},
        {"training leaves clipped bases out",
         {98, "SSMMMM", "2S4M", 6},
         {{"a", 100, "2S4M", "CGACGT", 30, 0}},
         0, true, ". . 0:30 1:30 2:30 3:30"},
        {"the window bounds a read that runs past it",
         {100, "MMM", "3M", 3},
         {{"a", 99, "6M", "TACGTA", 30, 0}},
         0, true, "0:30 1:30 2:30"},
    };
    for (const Case& c : cases) {
        TestFamily f;
        for (const ReadSpec& r : c.reads)
            f.add({.name = r.name, .flag = r.flag, .pos = r.pos, .cigar = r.cigar, .bases = r.bases, .qual = r.qual});
        // Only the lists are compared here; the counts and likelihoods have their own tests below.
        EXPECT_EQ(runBases(c.consensus, f.reads, c.minBaseQual, c.forTraining).lists, c.lists) << c.what;
    }
}

TEST(FamilyBaseObservations, OverlapCountsBothMatesAndKeepsLikelihoodsWithoutDuplexRows)
{
    TestFamily f;
    f.add({.name = "p", .flag = 0x41, .pos = 100, .cigar = "4M", .bases = "ACGT", .qual = 30});
    f.add({.name = "p", .flag = 0x91, .pos = 102, .cigar = "4M", .bases = "GTAC", .qual = 30});
    const Consensus c{100, "MMMMMM", "6M", 6};
    SimpleBaseErrorModelWithLookupTable model;
    model.init(0, false, 0.001);
    RepAwareErrorModel ctx{&model, 0, c.n, 4};
    std::vector<int32_t> counts((size_t)c.n * 4, 0);
    std::vector<double> likelihoods((size_t)c.n * 4, 1.0);
    accumBaseDatum(ctx, 0, f.reads, nullptr, clipsOf(f.reads), c.start, c.end(), c.n, c.eventCodes(),
                   cigarWords(c.cigar), InsertionMap{}, likelihoods.data(), counts.data(), nullptr, true);
    // Each group of four is one position. Positions 2 and 3 lie under both mates and count 2, for
    // G and T, and the other four count 1.
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0}));
    // The overlap is counted but multiplies nothing into the likelihoods, which stay at their
    // starting 1.0 when the model offers no duplex row.
    for (int i = 2; i < 4; ++i)
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(likelihoods[(size_t)(i * 4 + s)], 1.0) << i;
    EXPECT_EQ(likelihoods[0], model.getObsProb(0, 30)[0]);
    // Index 17 is position 4, state 1: the A that the second mate alone has at 104, seen from
    // state C.
    EXPECT_EQ(likelihoods[17], model.getObsProb(0, 30)[1]);
}

TEST(FamilyBaseObservations, PerReadRowsReplaceTheModel)
{
    TestFamily f;
    f.add({.name = "a", .pos = 100, .cigar = "3M", .bases = "ACG", .qual = 2});
    const Consensus c{100, "MMM", "3M", 3};
    RecordingModel model(4, true);
    RepAwareErrorModel ctx{&model, 0, c.n, 4};
    // One row of four states for each of the read's three bases, laid end to end. Each row has a
    // different value in the column of its own base, so a shifted or swapped row would show up.
    std::vector<double> rows = {0.5, 1, 1, 1, 1, 0.25, 1, 1, 1, 1, 0.125, 1};
    // One pointer per read, in the order of the reads.
    const ReadRows readRows = {rows.data()};
    std::vector<int32_t> counts(12, 0);
    std::vector<double> likelihoods(12, 1.0);
    // The threshold of 30 is far above the read's quality of 2, yet all three bases are used,
    // because rows given by the caller bypass both the model and the quality check.
    accumBaseDatum(ctx, 30, f.reads, &readRows, clipsOf(f.reads), c.start, c.end(), c.n, c.eventCodes(),
                   cigarWords(c.cigar), InsertionMap{}, likelihoods.data(), counts.data(), nullptr, true);
    EXPECT_EQ(likelihoods, rows);   // no quality threshold for rows
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(model.positions, "");   // no list was made
}

// The pairing switch is read once per process: each setting runs in a child.
void childWithEnv(const char* name, const char* value, bool (*body)())
{
    // In this style the child runs the test binary afresh up to this test, so a switch that an
    // earlier test made the process read and keep is not inherited. A plain fork could carry the
    // old setting along.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv(name, value, 1);
            std::exit(body() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(FamilyBaseObservations, CalcOverlapZeroKeepsMatesApart)
{
    childWithEnv("calc_overlap", "0", [] {
        TestFamily f;
        f.add({.name = "p", .flag = 0x41, .pos = 100, .cigar = "4M", .bases = "ACGT", .qual = 30});
        f.add({.name = "p", .flag = 0x91, .pos = 102, .cigar = "4M", .bases = "GTAC", .qual = 10});
        // With threshold 20 the second mate, quality 10, vanishes even in the overlap, where a
        // pair would have kept it. The run with threshold 0 shows its bases as separate entries
        // after the first mate's, joined by a comma and not by a slash.
        const BaseRun run = runBases({100, "MMMMMM", "6M", 6}, f.reads, 20, true);
        const BaseRun all = runBases({100, "MMMMMM", "6M", 6}, f.reads, 0, true);
        return run.lists == "0:30 1:30 2:30 3:30 . ." && all.lists == "0:30 1:30 2:30,2:10 3:30,3:10 0:10 1:10";
    });
}

// ---- indels ----

TEST(FamilyIndelObservations, LengthsRelativeToTheConsensus)
{
    struct ReadSpec {
        std::string name;
        int32_t pos;
        std::string cigar;
        uint16_t flag;
    };
    struct Case {
        const char* what;
        Consensus consensus;
        std::vector<ReadSpec> reads;
        std::string lists;
    };
    // Codes are the read's length minus the consensus's, placed at the consensus index where the
    // difference begins. In the first case the read lacks two inserted bases: -2 goes to index 2,
    // and the rest of the insertion and the base after it stay empty. In the second, one of three
    // inserted bases matches the consensus, so index 2 records 0 and the two extra ones are
    // charged to index 3. A deletion that the read lacks is charged to the first base after it, as
    // +2.
    const Case cases[] = {
        {"a read lacking a 2-base consensus insertion records -2 at its first index",
         {100, "MMMM", "2M2I2M", 6},
         {{"a", 100, "4M", 0}},
         "0:0 0:0 -2:0 . . 0:0"},
        {"a 3-base insertion against a 1-base one records 0 and +2",
         {100, "MMMM", "2M1I2M", 5},
         {{"a", 100, "2M3I2M", 0}},
         "0:0 0:0 0:0 2:0 0:0"},
        {"a read deletion where the consensus has none",
         {100, "MMMMM", "5M", 5},
         {{"a", 100, "2M2D1M", 0}},
         "0:0 0:0 -2:0 . 0:0"},
        {"a deletion shared with the consensus records nothing",
         {100, "MMDMM", "2M1D2M", 4},
         {{"a", 100, "2M1D2M", 0}},
         "0:0 0:0 0:0 0:0"},
        {"aligned bases over a consensus deletion record its length",
         {100, "MMDDMM", "2M2D2M", 4},
         {{"a", 100, "6M", 0}},
         "0:0 0:0 2:0 0:0"},
        {"mates both deleting one base give one dbq_t",
         {100, "MMMMM", "5M", 5},
         {{"p", 100, "2M1D2M", 0x41}, {"p", 100, "2M1D2M", 0x81}},
         "0:0/0:0 0:0/0:0 -1:0/-1:0 0:0/0:0 0:0/0:0"},
    };
    for (const Case& c : cases) {
        TestFamily f;
        for (const ReadSpec& r : c.reads)
            f.add({.name = r.name, .flag = r.flag, .pos = r.pos, .cigar = r.cigar});
        EXPECT_EQ(runIndels(c.consensus, f.reads, true).lists, c.lists) << c.what;
    }
}

TEST(FamilyIndelObservations, PairedDeletionsCountTwoStatesInTheNextVector)
{
    TestFamily f;
    f.add({.name = "p", .flag = 0x41, .pos = 100, .cigar = "2M1D2M"});
    f.add({.name = "p", .flag = 0x81, .pos = 100, .cigar = "2M1D2M"});
    IndelHistogram ins, del;
    const IndelRun run = runIndels({100, "MMMMM", "5M", 5}, f.reads, true, &ins, &del);
    for (int i = 0; i < 5; ++i)
        for (int s = 0; s < kIndelDim; ++s) {
            // Each position has a single state with the value 2, one from each mate. That is kL,
            // except at index 2, where the shared one-base deletion falls on kL - 1.
            const int expected = s == (i == 2 ? kL - 1 : kL) ? 2 : 0;
            EXPECT_EQ(run.counts[(size_t)((i + 1) * kIndelDim + s)], expected) << i << " " << s;
        }
    for (int s = 0; s < kIndelDim; ++s)
        EXPECT_EQ(run.counts[(size_t)s], 0);   // vector 0 never receives one
    // The histogram maps deletion length to count, so the pair enters length 1 twice.
    EXPECT_EQ(del, (IndelHistogram{{1, 2}}));
    EXPECT_TRUE(ins.empty());
}

TEST(FamilyIndelObservations, ReverseFamiliesRecordTheirEndOutsideTraining)
{
    // The read ends two bases short of the window: -2 at n - 3.
    const Consensus c{100, "MMMMMM", "6M", 6};
    // Read a covers 100 to 103 while the window ends at 106, so it is 2 short, and -2 replaces the
    // 0 at index 3, its last base. Read b reaches the end and keeps its 0 everywhere. In training
    // the same reads give only zeros.
    TestFamily f;
    f.add({.name = "a", .flag = 0x10, .pos = 100, .cigar = "4M"});
    f.add({.name = "b", .flag = 0x10, .pos = 100, .cigar = "6M"});
    EXPECT_EQ(runIndels(c, f.reads, false).lists, "0:0,0:0 0:0,0:0 0:0,0:0 -2:0,0:0 0:0 0:0");
    EXPECT_EQ(runIndels(c, f.reads, true).lists, "0:0,0:0 0:0,0:0 0:0,0:0 0:0,0:0 0:0 0:0");
    // Forward families are left alone.
    TestFamily forward;
    forward.add({.name = "a", .pos = 100, .cigar = "4M"});
    EXPECT_EQ(runIndels(c, forward.reads, false).lists, "0:0 0:0 0:0 0:0 . .");
    // A read running past the window end records its overhang at n - 1.
    TestFamily longer;
    // The three clipped bases count as overhang: the aligned part ends exactly at the window end,
    // so index 3 records +3.
    longer.add({.name = "a", .flag = 0x10, .pos = 100, .cigar = "4M3S"});
    EXPECT_EQ(runIndels({100, "MMMM", "4M", 4}, longer.reads, false).lists, "0:0 0:0 0:0 3:0");
}

TEST(FamilyIndelObservations, SkipCoordEndTurnsTheEndRuleOff)
{
    childWithEnv("skip_coord_end", "", [] {
        TestFamily f;
        f.add({.name = "a", .flag = 0x10, .pos = 100, .cigar = "4M"});
        // With the end rule on, this reverse read would record -2 at index 3, as in the test
        // above; here that entry stays 0.
        return runIndels({100, "MMMMMM", "6M", 6}, f.reads, false).lists == "0:0 0:0 0:0 0:0 . .";
    });
}

TEST(FamilyIndelObservations, DebugPictureOnStderr)
{
    childWithEnv("debug_bibd", "1", [] {
        TestFamily f;
        f.add({.name = "a", .pos = 100, .cigar = "4M"});
        f.add({.name = "b", .pos = 100, .cigar = "2M1D1M"});
        // Text still buffered has to go to the old stderr before the switch, or it would end up in
        // the file compared below.
        std::fflush(stderr);
        char path[] = "/tmp/bibdXXXXXX";
        const int fd = mkstemp(path);
        // Redirects stderr to a file so that the picture can be read back. It is never restored,
        // since the child exits right after the body returns.
        if (fd < 0 || !std::freopen(path, "w", stderr))
            return false;
        runIndels({100, "MMMM", "2M1I2M", 5}, f.reads, true);
        // The picture may still sit in the stream's buffer, so it is flushed before the file is
        // opened for reading.
        std::fflush(stderr);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::remove(path);
        return text.str() == "a 4M\n"
                             "--D\n"
                             "---#-\n"
                             "b 2M1D1M\n"
                             "--#DD\n"
                             "--#--\n";
    });
}

TEST(FamilyIndelObservations, UnmappedFamiliesGiveNothing)
{
    TestFamily f;
    f.add({.name = "a", .flag = 0x4, .pos = 100, .cigar = "4M"});
    // The list is empty and has no dots, so the model is not called for any position, unlike for a
    // mapped family with nothing to record.
    EXPECT_EQ(runIndels({100, "MMMM", "4M", 4}, f.reads, true).lists, "");
}

// ---- hand-off to the allele counts ----

// Window [100, 104) with a consensus insertion before 102: consensus index 2
// has no reference position.
const Consensus kInserted{100, "MMMM", "2M1I2M", 5};

// Passes no model, likelihoods or count buffer, so the allele counts are the only output. The base
// branch uses a quality threshold of 10, the indel branch none, and both run as training.
void collect(const Consensus& c, const ReadArray& reads, LocusAlleleCount& counts, bool indels)
{
    RepAwareErrorModel ctx{nullptr, 0, c.n, indels ? kIndelDim : 4};
    if (indels)
        accumIndelDatum(ctx, reads, nullptr, clipsOf(reads), c.start, c.end(), c.n, c.eventCodes(),
                        cigarWords(c.cigar), InsertionMap{}, nullptr, nullptr, &counts, nullptr, nullptr, true);
    else
        accumBaseDatum(ctx, 10, reads, nullptr, clipsOf(reads), c.start, c.end(), c.n, c.eventCodes(),
                       cigarWords(c.cigar), InsertionMap{}, nullptr, nullptr, &counts, true);
}

// Prepares one position of contig 0 for histogram checks by setting its states and sizing both
// histograms with zeroed entries. pos has to lie inside the intervals of counts, because the
// result of lookup is used without a check.
void markTrainingSite(LocusAlleleCount& counts, int64_t pos, int32_t baseState, int32_t indelState)
{
    AlleleCount* site = counts.lookup(0, pos);
    site->base.siteState = baseState;
    site->indel.siteState = indelState;
    site->base.hist.assign(kHistSize, BaseHistEntry{});
    site->indel.hist.assign(kHistSize, 0);
}

TEST(FamilyAlleleCounts, BasesLandOnTheirReferencePositions)
{
    TestFamily f;
    f.add({.name = "a", .pos = 100, .cigar = "2M1I2M", .bases = "ACGTA", .qual = 30});
    f.add({.name = "b", .pos = 100, .cigar = "2M1I2M", .bases = "ACGTA", .qual = 30});
    f.add({.name = "c", .pos = 100, .cigar = "2M1I2M", .bases = "ACGGA", .qual = 30});
    f.add({.name = "d", .pos = 100, .cigar = "2M1I2M", .bases = "ACGTA", .qual = 5});   // under the threshold
    // The interval is half open and covers 100 to 103, the same four positions as the window of
    // kInserted.
    LocusAlleleCount counts({{0, 100, 104}});
    markTrainingSite(counts, 102, 3, 2);
    collect(kInserted, f.reads, counts, false);
    const BaseAlleleCount& site = counts.lookup(0, 102)->base;
    // The reads a, b and c count at 102 and d, with quality 5, does not. The base at 102 is the
    // fourth of each read, T, T and G, because the third is inserted.
    EXPECT_EQ(site.obsCount, 3);
    EXPECT_EQ(site.qualSum, 180);
    // A family of three usable reads is tallied at index 2.
    EXPECT_EQ(site.familyCount[2], 1);
    EXPECT_EQ(site.hist[(size_t)(histBlock(3) + 1)].families, 1);   // one read off the major T
    // The inserted G belongs to no reference position, so its neighbours 101 and 102 still show
    // three observations each and not six.
    for (int64_t p : {100, 101, 103}) {
        EXPECT_EQ(counts.lookup(0, p)->base.obsCount, 3) << p;
        EXPECT_EQ(counts.lookup(0, p)->base.familyCount[2], 1) << p;
    }
}

TEST(FamilyAlleleCounts, IndelsAreTheReadsOwn)
{
    TestFamily f;
    f.add({.name = "a", .pos = 100, .cigar = "2M1D1M"});
    f.add({.name = "b", .pos = 100, .cigar = "4M"});
    f.add({.name = "c", .pos = 100, .cigar = "2M2I2M"});
    LocusAlleleCount counts({{0, 100, 104}});
    markTrainingSite(counts, 102, 3, 2);
    // The consensus has no indel, so each read's own CIGAR decides: a has a deletion at 102, b has
    // nothing and c has an insertion before 102.
    collect({100, "MMMM", "4M", 4}, f.reads, counts, true);
    // Without model rows the values keep only their sign: a deletion, no
    // indel and an insertion at 102.
    const IndelAlleleCount& site = counts.lookup(0, 102)->indel;
    EXPECT_EQ(site.obsCount, 3);
    EXPECT_EQ(site.deletions, 1);
    EXPECT_EQ(site.insertions, 1);
    EXPECT_EQ(site.hist[0], 0);   // three classes, two of them empty: one read on the major class
    EXPECT_EQ(site.hist[(size_t)(histBlock(3) + 2)], 1);
    // Position 101 lies before both events, so all three reads count there without an indel.
    EXPECT_EQ(counts.lookup(0, 101)->indel.obsCount, 3);
    EXPECT_EQ(counts.lookup(0, 101)->indel.deletions, 0);
}

TEST(FamilyAlleleCounts, DuplexStrandsCompareThroughTwoCalls)
{
    // The two strands are separate families of three reads that agree everywhere except at the
    // last base, T against A at 103.
    TestFamily top, bottom;
    for (const char* name : {"a", "b", "c"}) {
        top.add({.name = name, .pos = 100, .cigar = "4M", .bases = "ACGT", .qual = 30});
        bottom.add({.name = std::string(name) + "2", .flag = 0x10, .pos = 100, .cigar = "4M", .bases = "ACGA", .qual = 30});
    }
    LocusAlleleCount counts({{0, 100, 104}});
    const Consensus c{100, "MMMM", "4M", 4};
    // The flag stays on across both calls so that the second family is compared with the first;
    // the results are read after it is switched off.
    counts.duplex.active = 1;
    collect(c, top.reads, counts, false);
    collect(c, bottom.reads, counts, false);
    counts.duplex.active = 0;
    EXPECT_EQ(counts.duplex.basePositions, 4);
    // Of the four positions compared, only 103 differs.
    EXPECT_EQ(counts.duplex.baseDiscordances, 1);
    EXPECT_EQ(counts.duplex.sizeHist[0], 8);
    // This list stays empty here because collect passes no model.
    EXPECT_TRUE(counts.duplex.vbqBase.empty());
}

// ---- threads ----

TEST(FamilyObservationThreads, SameResultsOnEightThreads)
{
    // Families of different sizes, so that the per-thread tables are reused
    // at other shapes.
    auto run = [](std::vector<double>& out) {
        // Each run builds its own model, so what the threads have in common is the library's code
        // and any tables it keeps between calls.
        SimpleBaseErrorModelWithLookupTable model;
        model.init(0, true, 0.001);
        for (int k = 0; k < 40; ++k) {
            TestFamily f;
            // Families have 2 to 6 reads and lengths of 20, 27, 34 or 41. The two cycles, 5 and 4,
            // give 20 different shapes, each met twice in the 40 rounds, so larger and smaller
            // tables follow one another.
            const int reads = 2 + k % 5, length = 20 + 7 * (k % 4);
            for (int r = 0; r < reads; ++r) {
                std::string bases;
                for (int i = 0; i < length; ++i)
                    bases += "ACGT"[(i * 7 + r * (k % 3) + k) % 4];
                // Neighbouring reads share a name and carry the flags 0x40 and 0x80, so they can
                // be treated as mates; with an odd number the last read has none. Starts move by
                // one base per read, which leaves the family's ends covered by fewer reads.
                f.add({.name = "r" + std::to_string(r / 2), .flag = (uint16_t)(r % 2 ? 0x80 : 0x40),
                       .pos = 100 + r, .cigar = std::to_string(length) + "M", .bases = bases,
                       .qual = (uint8_t)(20 + r)});
            }
            UmiModelParam param;
            UMIErrorModel::DatumWithReads datum(&param, f.reads);
            datum.prepare();
            // The length, window, events and clips are taken from datum only after prepare has
            // run, and the buffers are sized from that length.
            const int n = datum.consensusLength;
            RepAwareErrorModel ctx{&model, 0, n, 4};
            std::vector<double> likelihoods((size_t)n * 4, 1.0);
            std::vector<int32_t> counts((size_t)n * 4, 0);
            accumBaseDatum(ctx, 0, f.reads, nullptr, datum.clips, datum.start, datum.end, n, datum.events,
                           datum.cigar, datum.insertions, likelihoods.data(), counts.data(), nullptr, false);
            // Both results go into one vector, so the comparison covers every likelihood and every
            // count of all 40 families.
            out.insert(out.end(), likelihoods.begin(), likelihoods.end());
            out.insert(out.end(), counts.begin(), counts.end());
        }
    };
    expectSameOnEightThreads(run);
}

// ---- families of one layout ----

TEST(FamilyTally, OffsetsAreConsensusPositions)
{
    // These records have no CIGAR, so base i of a read is simply placed at consensus position i.
    TestFamily f;
    f.add({.name = "a", .cigar = "", .bases = "ACGT", .qual = 30});
    f.add({.name = "b", .cigar = "", .bases = "ANGTA", .qual = 30});
    f.add({.name = "c", .cigar = "", .bases = "AC", .qual = 5});
    f.add({.name = "d", .cigar = "", .bases = "", .qual = 30});   // no bases stored
    RecordingModel model(4, true);
    RepAwareErrorModel ctx{&model, 0, 4, 4};
    std::vector<int32_t> counts(16, 0);
    std::vector<double> likelihoods(16, 1.0);
    tallyFamilyBases(ctx, 10, f.reads, likelihoods.data(), counts.data());
    // Position 1 has a alone, since b has an N there. The fifth base of b lies past the four
    // positions of the context and is dropped, c fails the threshold of 10, and d has no bases to
    // add.
    EXPECT_EQ(model.positions, "0:30,0:30 1:30 2:30,2:30 3:30,3:30");
    EXPECT_EQ(counts, (std::vector<int32_t>{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2}));
}

// ---- training intervals ----

TEST(TrainingIntervals, ContigIndexesOfTheHeader)
{
    const std::vector<Contig> contigs = {{"chr1", 0, 1000}, {"chr2", 0, 1000}, {"chr3", 0, 1000}};
    IntervalList regions;
    ASSERT_TRUE(regions.parse("chr3:11-20,chr1:1-5,chr3:31-40"));
    auto intervals = toTidIntervals("train", regions, contigs);
    ASSERT_EQ(intervals->size(), 3u);
    // Text regions count from 1 and include their end, while the result counts from 0 and excludes
    // it: 11-20 becomes 10, 20. The first number is the contig's index in the header, 2 for chr3.
    EXPECT_EQ((*intervals)[0], (TidInterval{2, 10, 20}));
    EXPECT_EQ((*intervals)[1], (TidInterval{2, 30, 40}));
    // chr1 was written between the two chr3 regions but comes out last: regions are grouped by
    // contig, in the order the contigs first appear in the text and not in header order.
    EXPECT_EQ((*intervals)[2], (TidInterval{0, 0, 5}));

    IntervalList empty;
    try {
        toTidIntervals("train", empty, contigs);
        // Reached only when the call returns normally, so a missing exception fails the test.
        ADD_FAILURE();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Error: Empty interval train\n");
    }
    IntervalList unknown;
    // The valid chr1 region comes first to show that a single unknown contig makes the whole call
    // fail.
    ASSERT_TRUE(unknown.parse("chr1:1-5,chrX:1-10"));
    try {
        toTidIntervals("train", unknown, contigs);
        ADD_FAILURE();
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Error: Invalid interval train: chrX not found in input header\n");
    }
}

}  // namespace
