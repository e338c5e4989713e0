// Training tables of LongReadSV: the private copy of the C library's rand()
// sequence, truth regions merged and truth records reduced, candidates
// marked in range, near and matching, the split into the four tables, and
// stage 99 on the long-read kit checked by an independent labelling
// (training_tables_check.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/sv/longread/SvTraining.h"
#include "algo/sv/longread/SvTruth.h"
#include "base/LibcRandom.h"
#include "base/Exception.h"
#include "readdata/vcf/VcfLine.h"
#include "algo/sv/longread/training_candidates.h"
#include "longread_kit.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// A rand() that was never seeded runs as if seeded with 1, so seed 1 also covers the sequence
// behind the table split.
TEST(LibcRandomTest, FollowsTheCLibrarySequence)
{
    for (unsigned seed : {1u, 1024u}) {
        LibcRandom random(seed);
        srand(seed);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(random.next(), rand()) << seed << " " << i;
    }
}

TEST(TruthRegions, MergeOverlappingAndTouching)
{
    using R = std::vector<TruthRegion>;
    // Regions may come in unsorted. A contained one must not shorten its host, so {150, 180}
    // leaves the end at 200. A shared bound of 200 joins two regions, while 200 and 201 keep them
    // apart. In the fourth case {100, 150} and {140, 520} give {100, 520}, which then takes in
    // {500, 600}.
    const std::pair<R, R> cases[] = {
        {{{100, 200}, {150, 180}}, {{100, 200}}},
        {{{200, 300}, {100, 200}}, {{100, 300}}},
        {{{100, 200}, {201, 300}}, {{100, 200}, {201, 300}}},
        {{{500, 600}, {100, 150}, {140, 520}}, {{100, 600}}},
        {{}, {}},
    };
    for (const auto& [in, out] : cases) {
        R r = in;
        mergeTruthRegions(r);
        EXPECT_EQ(r, out) << in.size();
    }
}

// One VCF line and its expected outcome. sv is compared only when used is true, and message is the
// exact text expected on stderr.
struct RecordCase {
    const char* what;
    std::string line;
    bool used;
    TruthSv sv;
    const char* message;
};

TEST(TruthRecords, FilterGenotypeAndSize)
{
    const std::string ins(501, 'C'), del(301, 'G');
    // The 1-based POS becomes 0-based, and end is pos plus the REF length: POS 1001 with REF ACGT
    // gives 1000 and 1004. sizeDiff is the ALT length less the REF length; for ACGT,AC the
    // expected 6 equals the seven characters of the whole field less one. A call of ./. counts as
    // 0 and 0, whereas 0/10 is refused for its length.
    const RecordCase cases[] = {
        {"pass het", "1\t1001\t.\tA\tACGT\t.\tPASS\t.\tGT\t0/1", true, {1000, 1001, 3, 0, 1}, ""},
        {"dot filter", "1\t1001\t.\tACGT\tA\t.\t.\t.\tGT:AD\t1|1:3", true, {1000, 1004, -3, 1, 1}, ""},
        {"LowQual", "1\t1001\t.\tA\tACGT\t.\tLowQual\t.\tGT\t0/1", false, {}, ""},
        {"multi-allelic", "1\t1001\t.\tA\tACGT,AC\t.\tPASS\t.\tGT\t1/2", true, {1000, 1001, 6, 1, 2}, ""},
        {"no call", "1\t1001\t.\tA\tAC\t.\tPASS\t.\tGT\t./.", true, {1000, 1001, 1, 0, 0}, ""},
        {"four characters", "1\t1001\t.\tA\tAC\t.\tPASS\t.\tGT\t0/10", false, {}, "Invalid gt for sv at 1:1000\n"},
        {"no GT", "1\t1001\t.\tA\tAC\t.\tPASS\t.\tAD\t3", false, {}, "Can't get gt for sv at 1:1000\n"},
        {"no sample", "1\t1001\t.\tA\tAC\t.\tPASS\t.", false, {}, "Can't get gt for sv at 1:1000\n"},
        {"501-base insertion", "1\t11\t.\tC\t" + ins + "\t.\tPASS\t.\tGT\t0/1", true, {10, 11, 500, 0, 1}, ""},
        {"301-base deletion", "1\t11\t.\t" + del + "\tG\t.\tPASS\t.\tGT\t1/1", true, {10, 311, -300, 1, 1}, ""},
    };
    for (const RecordCase& k : cases) {
        std::vector<char> line(k.line.begin(), k.line.end());
        line.push_back(0);
        VcfEvent e;
        ASSERT_EQ(VcfLine::parse(e, line.data()), 0) << k.what;
        TruthSv sv;
        testing::internal::CaptureStderr();
        const bool used = truthSvFromRecord(e, "1", sv);
        // The capture has to end before the first assertion that can leave the test, or the next
        // capture would abort because this one is still open.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.message) << k.what;
        ASSERT_EQ(used, k.used) << k.what;
        if (!used)
            continue;
        EXPECT_EQ(sv.pos, k.sv.pos) << k.what;
        EXPECT_EQ(sv.end, k.sv.end) << k.what;
        EXPECT_EQ(sv.sizeDiff, k.sv.sizeDiff) << k.what;
        EXPECT_EQ(sv.gt0, k.sv.gt0) << k.what;
        EXPECT_EQ(sv.gt1, k.sv.gt1) << k.what;
    }
}

TEST(TruthRecords, OrderByPositionThenSizeThenGenotype)
{
    // Two records differ in gt1 alone, so only the last key can order them. Sizes compare as
    // signed numbers, which puts -60 ahead of 40.
    std::vector<TruthSv> svs = {{500, 501, 40, 0, 1}, {500, 560, -60, 1, 1}, {100, 101, 5, 0, 1},
                                {500, 501, 40, 0, 0}, {-1, 0, 1, 0, 1}};
    std::sort(svs.begin(), svs.end());
    // A negative position is the largest unsigned one.
    const int32_t pos[] = {100, 500, 500, 500, -1}, diff[] = {5, -60, 40, 40, 1}, gt1[] = {1, 1, 0, 1, 1};
    for (size_t i = 0; i < svs.size(); ++i) {
        EXPECT_EQ(svs[i].pos, pos[i]) << i;
        EXPECT_EQ(svs[i].sizeDiff, diff[i]) << i;
        EXPECT_EQ(svs[i].gt1, gt1[i]) << i;
    }
}

// A contig's index is its place in names; candidates carry that number as tid, and the training
// lists are indexed by it.
SvContigs contigsNamed(const std::vector<const char*>& names)
{
    SvContigs contigs;
    for (size_t i = 0; i < names.size(); ++i) {
        contigs.list.push_back({names[i], 0, 10000000});
        contigs.index[names[i]] = (uint32_t)i;
    }
    return contigs;
}

// The flag of one candidate marked against one true variant on contig 0.
uint32_t matchFlag(const SVCandidate& c, const TruthSv& v)
{
    // List entries point at the candidates, so the deque must live as long as the lists are used.
    std::deque<SVCandidate> candidates = {c};
    TrainingLists lists;
    buildTrainingLists(candidates, 2, lists);
    markTruthMatches({{v}, {}}, 1000, 20000, lists);
    // Real flags are built from the bits 1, 2 and 4, so 0xff can only mean that the candidate
    // never entered its list.
    return lists[(size_t)c.bnds[0].tid].empty() ? 0xff : lists[(size_t)c.bnds[0].tid][0].flag;
}

TEST(TruthMatching, NearbyAndSizeWithinTwentyPercent)
{
    // The signed size is len less the distance between the ends, here 0 - 5000 = -5000. The
    // insertions below have ends 10 apart and get 1310 - 10 = 1300 and 1110 - 10 = 1100.
    const SVCandidate del5000 = junction(0, 100000, true, 0, 105000, false, 0);
    struct Case {
        const char* what;
        SVCandidate c;
        TruthSv v;
        uint32_t flag;
    };
    // Bit 2 means near and bit 4 a matching size. The difference is measured against the true
    // size: 1000 is 25 percent of 4000 and fails, but about 17 percent of 6000 and passes. A truth
    // at 101000 is exactly 1000 from the first end and still near; 106001 is 1001 past the second
    // end and is not. The span of 30000 exceeds the limit of 20000, so even a truth of that very
    // size leaves the flag at 0.
    const Case cases[] = {
        {"deletion of 5,000 near -5,100", del5000, {100050, 105150, -5100, 0, 1}, 6},
        // The absolute difference: far smaller or larger is no match.
        {"deletion of 5,000 near -4,000", del5000, {100050, 104050, -4000, 0, 1}, 2},
        {"deletion of 5,000 near -3,000", del5000, {100050, 103050, -3000, 0, 1}, 2},
        {"deletion of 5,000 near -6,000", del5000, {100050, 106050, -6000, 0, 1}, 6},
        {"deletion of 5,000 near -7,000", del5000, {100050, 107050, -7000, 0, 1}, 2},
        {"insertion of 1,300 near +1,000", junction(0, 100000, true, 0, 100010, false, 1310), {99990, 99991, 1000, 0, 1},
         2},
        {"insertion of 1,100 near +1,000", junction(0, 100000, true, 0, 100010, false, 1110), {99990, 99991, 1000, 0, 1},
         6},
        {"window reaches 1,000 before", del5000, {101000, 101001, -5000, 0, 1}, 6},
        {"beyond the window", del5000, {106001, 106002, -5000, 0, 1}, 0},
        {"breakend span", junction(0, 100000, true, 0, 130000, false, 0), {100050, 130050, -30000, 0, 1}, 0},
        {"same orientation", junction(0, 100000, true, 0, 105000, true, 0), {100050, 105150, -5100, 0, 1}, 0},
        {"between contigs", junction(0, 100000, true, 1, 105000, false, 0), {100050, 105150, -5100, 0, 1}, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(matchFlag(k.c, k.v), k.flag) << k.what;
}

TEST(TruthMatching, ListsHoldPassingJunctionsInPositionOrder)
{
    SVCandidate segment = junction(0, 10, true, 0, 20, false, 0);
    segment.isSplit = false;
    // The contig of the first end picks the list, so the junction from contig 0 to contig 1
    // belongs to list 0. The one with status 4 and the one that is not split must appear in
    // neither list.
    const std::deque<SVCandidate> candidates = {junction(1, 900, true, 1, 950, false, 0),
                                                junction(0, 500, true, 0, 900, false, 0),
                                                junction(0, 300, true, 1, 100, false, 7),
                                                junction(0, 300, true, 0, 800, false, 0, 4),
                                                segment,
                                                junction(0, 300, false, 0, 700, true, 0)};
    TrainingLists lists;
    buildTrainingLists(candidates, 2, lists);
    ASSERT_EQ(lists[0].size(), 3u);
    ASSERT_EQ(lists[1].size(), 1u);
    // Stable: equal first positions keep file order.
    EXPECT_EQ(lists[0][0].c, &candidates[2]);
    EXPECT_EQ(lists[0][1].c, &candidates[5]);
    EXPECT_EQ(lists[0][2].c, &candidates[1]);
}

TEST(TruthRanges, RegionsMarkTheCandidatesTheyReach)
{
    const SvContigs contigs = contigsNamed({"1", "2"});
    // Touching a bound is not enough: for the region 1000 to 2000, the junctions 100 to 1000 and
    // 2000 to 2600 stay out, while 900 to 1500 reaches in from the left. The junction to contig 1
    // qualifies by its first end at 1200, although its second position is 50.
    const std::deque<SVCandidate> candidates = {
        junction(0, 100, true, 0, 1000, false, 0),     // second end exactly at the region's begin
        junction(0, 900, true, 0, 1500, false, 0),     // inside
        junction(0, 1200, true, 1, 50, false, 0),      // between contigs: can be in range
        junction(0, 2000, true, 0, 2600, false, 0),    // first end at the region's end
        junction(0, 5000, true, 0, 5600, false, 0),    // in the second region
        junction(1, 100, true, 1, 900, false, 0),      // contig without regions
    };
    TrainingLists lists;
    buildTrainingLists(candidates, 2, lists);
    testing::internal::CaptureStderr();
    markRanges(contigs, {{{1000, 2000}, {4000, 6000}}, {}}, lists);
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<uint32_t> flags;
    for (const TrainingEntry& e : lists[0])
        flags.push_back(e.flag);
    EXPECT_EQ(flags, (std::vector<uint32_t>{0, 1, 1, 0, 1}));
    EXPECT_EQ(lists[1][0].flag, 0u);
    // The report gives the contig as index 0 in the region and as name 1 in the candidate rows.
    // The two hits are the junctions at 900 and 1200.
    EXPECT_NE(err.find("Fetch 0:1000-2000. get 2 : \n1\t900\t+\t1\t1500\t-"), std::string::npos) << err;
    EXPECT_NE(err.find("Fetch 0:4000-6000. get 1 : \n1\t5000\t+"), std::string::npos) << err;
}

TEST(TrainingSplit, HeldOutContigsAndTheEightyOneToNineteenRule)
{
    struct Case {
        const char* contig;
        int32_t r;
        char table;
    };
    // Held-out contigs go to the test table whatever the draw, and the name must match in full, so
    // 120, 200 and chr20 are split like the others. The draw counts modulo 100: remainders 0 to 80
    // train, so 180 trains and 199 validates.
    const Case cases[] = {{"20", 5, 't'},   {"21", 99, 't'},  {"22", 0, 't'},     {"120", 5, 'r'},
                          {"chr20", 99, 'v'}, {"2", 80, 'r'}, {"2", 81, 'v'},      {"2", 180, 'r'},
                          {"2", 199, 'v'},  {"200", 0, 'r'}};
    for (const Case& k : cases)
        EXPECT_EQ(trainingTableOf(k.contig, k.r), k.table) << k.contig << " " << k.r;
}

TEST(TruthStatistics, PercentileLines)
{
    EXPECT_EQ(percentileLine({}), "\n");
    EXPECT_EQ(percentileLine({7}), "0%:7\t1%:7\t2%:7\t3%:7\t4%:7\t5%:7\t10%:7\t20%:7\t30%:7\t40%:7\t50%:7\t60%:7\t70%:7\t"
                                   "80%:7\t90%:7\t95%:7\t96%:7\t97%:7\t98%:7\t99%:7\t100%:7\t\n");
    // The value at p percent has index n * p / 100, rounded down and kept below n. With 200
    // values, 1 percent reads index 2, hence 20, and 100 percent gets the last value, 1990.
    std::vector<int32_t> v;
    for (int i = 0; i < 200; ++i)
        v.push_back(i * 10);
    const std::string line = percentileLine(v);
    for (const char* item : {"0%:0\t", "1%:20\t", "50%:1000\t", "99%:1980\t", "100%:1990\t"})
        EXPECT_NE(line.find(item), std::string::npos) << item << " in " << line;
    testing::internal::CaptureStderr();
    // Sizes of both contigs are pooled and sorted to -300, 20, 50, so 30 percent is index 0, 40
    // percent index 1 and 70 percent index 2. A distance runs from one variant's end to the next
    // one's start on the same contig, 1000 - 400 = 600; the lone variant on the second contig adds
    // none.
    printTruthStatistics({{{100, 400, -300, 0, 1}, {1000, 1001, 50, 0, 1}}, {{7, 8, 20, 1, 1}}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "sv_lens 3 : 0%:-300\t1%:-300\t2%:-300\t3%:-300\t4%:-300\t5%:-300\t"
                                                 "10%:-300\t20%:-300\t30%:-300\t40%:20\t50%:20\t60%:20\t70%:50\t80%:50\t"
                                                 "90%:50\t95%:50\t96%:50\t97%:50\t98%:50\t99%:50\t100%:50\t\n");
    EXPECT_NE(err.find("sv_distances 1 : 0%:600\t"), std::string::npos) << err;
}

TEST(TrainingTables, FourTablesWithHeaderAndSplit)
{
    ScratchDir dir;
    const SvContigs contigs = contigsNamed({"1", "20"});
    std::deque<SVCandidate> candidates;
    // Every third candidate, from i = 0 on, lies on contig 20: 100 against 200 on contig 1. Contig
    // 1 therefore starts with i = 1, at 1100 to 1700, the first row checked below.
    for (uint32_t i = 0; i < 300; ++i)
        candidates.push_back(junction(i % 3 == 0 ? 1 : 0, 1000 + i * 100, true, i % 3 == 0 ? 1 : 0, 1600 + i * 100,
                                      false, 0));
    TrainingLists lists;
    buildTrainingLists(candidates, 2, lists);
    lists[0][0].flag = 7;
    writeTrainingTables("LongReadSV", dir.file("c"), contigs, 20000, lists);
    const std::string header =
        "flag,label,type,len,cnt,dp,var_pos0,var_pos1,var_svlen,var_pos0_r,var_pos1_r,var_svlen_r,predict\n";
    std::string rows[4];
    const char* suffixes[] = {"_all.csv", "_train.csv", "_valid.csv", "_test.csv"};
    for (size_t i = 0; i < 4; ++i) {
        rows[i] = readFile(dir.file(std::string("c") + suffixes[i]));
        // Fatal, because the cut that follows would throw on a file shorter than the header.
        ASSERT_EQ(rows[i].substr(0, header.size()), header) << suffixes[i];
        rows[i] = rows[i].substr(header.size());
    }
    EXPECT_EQ(rows[0].substr(0, rows[0].find('\n')),
              "7,1:1100-1700,0,600,0,0,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0");
    auto count = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    EXPECT_EQ(count(rows[0]), 300);
    EXPECT_EQ(count(rows[3]), 100);
    EXPECT_EQ(count(rows[1]) + count(rows[2]), 200);
    // Every row of contig "20" in the test table, in order.
    std::string twenty;
    std::istringstream all(rows[0]);
    for (std::string line; std::getline(all, line);)
        if (line.find(",20:") != std::string::npos)
            twenty += line + "\n";
    EXPECT_EQ(twenty, rows[3]);
    // The split follows the draws of the unseeded sequence, one per row in
    // table order, held-out rows included.
    LibcRandom random;
    std::string train;
    std::istringstream again(rows[0]);
    for (std::string line; std::getline(again, line);) {
        // The draw must come before the contig test. Inside the condition, held-out rows would
        // skip their draw and shift the outcome of later rows.
        const int32_t r = random.next();
        if (line.find(",20:") == std::string::npos && r % 100 <= 80)
            train += line + "\n";
    }
    EXPECT_EQ(train, rows[1]);
    try {
        writeTrainingTables("LongReadSV", dir.file("absent/c"), contigs, 20000, lists);
        ADD_FAILURE() << "no error";
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("LongReadSV: can't open training table " + dir.file("absent/c_all.csv"), 0),
                  0u)
            << e.what();
    }
}

TEST(TrainingTablesKit, FlagsMatchAnIndependentLabellingAndTheSplitIsStable)
{
    ScratchDir dir;
    const KitTrainingInputs in = kitTrainingInputs(dir);
    const std::string &cand = in.candidates, &bed = in.bed, &vcf = in.vcf;
    CommandResult r = kitStage99(in, "8");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"sv_lens ", "sv_distances ", "Loading candidate ...\n", "Filtering candidates ...\n",
                             "Fetch 0:0-", "Tot_range "})
        EXPECT_NE(r.err.find(line), std::string::npos) << line;
    const std::string suffixes[] = {"_all.csv", "_train.csv", "_valid.csv", "_test.csv"};
    std::string tables[4];
    // Kept in memory because the second run writes to the same paths.
    for (size_t i = 0; i < 4; ++i)
        tables[i] = readFile(cand + suffixes[i]);
    const CommandResult check = runCommand({"/usr/bin/python3", kLongReadKitScripts + "/training_tables_check.py",
                                            "check", longReadKit() + "/ref.fa.fai", cand, bed, vcf, cand + "_all.csv"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("checked "), std::string::npos) << check.out << check.err;
    // The counts of the report are those of the table.
    const std::vector<std::string> rows = splitLines(tables[0]);
    int range = 0, nearby = 0, match = 0, positives = 0;
    std::string twenty;
    // Row 0 is the header. atoi() stops at the first comma and so reads the flag alone; 7 means in
    // range, near and matching at once.
    for (size_t i = 1; i < rows.size(); ++i) {
        const int flag = std::atoi(rows[i].c_str());
        range += (flag & 1) != 0;
        nearby += (flag & 2) != 0;
        match += (flag & 4) != 0;
        positives += flag == 7;
        if (rows[i].find(",20:") != std::string::npos)
            twenty += rows[i] + "\n";
    }
    EXPECT_NE(r.err.find("Tot_range " + std::to_string(range) + " tot_nearby " + std::to_string(nearby) +
                         " tot_match " + std::to_string(match) + "\n"),
              std::string::npos)
        << r.err.substr(r.err.find("Tot_range"));
    EXPECT_GT(positives, 10);
    const std::string header = rows[0] + "\n";
    EXPECT_EQ(header + twenty, tables[3]);
    EXPECT_FALSE(twenty.empty());
    // 81:19 within the binomial 99 % interval.
    const double train = (double)splitLines(tables[1]).size() - 1, valid = (double)splitLines(tables[2]).size() - 1;
    const double n = train + valid;
    ASSERT_GE(n, 10);
    // 2.576 standard deviations hold 99 percent of a normal distribution. With n = 1000 one
    // deviation is sqrt(0.81 * 0.19 / 1000), about 0.0124, so the training share may lie about
    // 0.032 either side of 0.81. The draws are a fixed sequence, so the same table gives the same
    // answer on each run.
    EXPECT_LE(std::fabs(train / n - 0.81), 2.576 * std::sqrt(0.81 * 0.19 / n)) << train << " " << valid;
    // The same tables again, with one thread.
    r = kitStage99(in, "1");
    ASSERT_EQ(r.status, 0) << r.err;
    // The number of threads must show neither in the row order nor in the split. Comparing inside
    // EXPECT_TRUE keeps whole tables out of the failure output.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(readFile(cand + suffixes[i]) == tables[i]) << suffixes[i];
}

} // namespace
