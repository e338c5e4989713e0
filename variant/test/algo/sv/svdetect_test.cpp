// The detection core's steps on small hand-made records: the settings, the
// loading windows and filters, the read-support threshold, the contig index,
// insertion pairs, seeding, the progress line, the pairing tasks in any
// order, the local inversion and deletion searches at their limits, and the
// intervals of connected breakends.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/SVDetect.h"
#include "algo/sv/SVJunctions.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/VCFCache.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// Takes raw generator output modulo 4, not a library distribution, so a given seed yields the same
// bases with any standard library. Calls share the generator, so adding or reordering one changes
// the sequences drawn after it.
std::string randomBases(std::mt19937& rng, size_t n)
{
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

// Builds one breakpoint record whose packed bases live in the arena. The defaults give a mean MapQ
// of 300 / 5 = 60, far above the limits used in these tests; callers that pass their own sum or
// support are steering that mean.
PointMtStruct point(WordArena& arena, char orient, uint32_t pos, const std::string& clip, const std::string& anchor,
                    uint32_t support = 5, uint32_t mapqSum = 300)
{
    PointMtStruct p;
    p.orient = orient;
    // EXPECT rather than ASSERT, because a fatal assertion expands to a plain return and cannot be
    // used in a function that returns a value.
    EXPECT_TRUE(encodePoint(p, clip, anchor, arena));
    p.pos = pos;
    p.end = pos + 1;
    p.support = support;
    p.mapqSum = mapqSum;
    p.depth = 20;
    return p;
}

std::string readBack(FILE* f)
{
    // Lines still held in the stdio buffer have to reach the file before it is read, or the text
    // would come back short.
    fflush(f);
    return readAll(f);
}

TEST(SvDetectSettings, SizeMapqAndTypes)
{
    TNsv::OncoSVAlgoParam p;
    p.syn_mode = 0;
    // With nothing given by the user, mode 0 means no practical size limit, a MapQ limit of 6 and
    // fusions only.
    SvDetectSettings s = svDetectSettings(p);
    EXPECT_EQ(s.maxSize, 2147483647u);
    EXPECT_EQ(s.mapqThreshold, 6.0f);
    EXPECT_EQ(s.typeMask, SV_FUS);
    p.syn_mode = 1;
    // Mode 1 switches all three defaults: a limit of one million bases, a MapQ limit of -1 that no
    // mean can fall under, and the three local types in place of fusions.
    s = svDetectSettings(p);
    EXPECT_EQ(s.maxSize, 1000000u);
    EXPECT_EQ(s.mapqThreshold, -1.0f);
    EXPECT_EQ(s.typeMask, SV_DEL | SV_INV | SV_DUP);
    // The given flags mark a value as the user's own. Without them the two calls above used the
    // mode's defaults.
    p.MaxSVSize_given = true;
    p.MaxSVSize = 5000;
    p.min_mapQ_given = true;
    p.min_mapQ = 20;
    // The list is worked through as a set: ALL brings in fusions too, although mode 1 leaves them
    // out by default, and the minus sign then takes inversions away.
    p.sv_type = "ALL,-INV";
    s = svDetectSettings(p);
    EXPECT_EQ(s.maxSize, 5000u);
    EXPECT_EQ(s.mapqThreshold, 20.0f);
    EXPECT_EQ(s.typeMask, SV_DEL | SV_DUP | SV_FUS);
}

TEST(SvDetectThreshold, AutomaticValueAndOverride)
{
    // Both sides of each step: the upper bound belongs to the lower step, so 100000 records still
    // give 3 and 100001 give 5.
    const std::pair<uint64_t, int> table[] = {{0, 3},        {100000, 3},  {100001, 5},   {1000000, 5},
                                              {1000001, 7},  {1500000, 7}, {1500001, 10}, {1800000, 10},
                                              {1800001, 12}, {5000000, 12}};
    for (const auto& [c, t] : table)
        EXPECT_EQ(autoReadSupportThreshold(c), t) << c;
    // -1000 is the one value that stands for automatic. Its neighbour -999 and zero are real
    // settings and come back unchanged.
    EXPECT_EQ(readSupportInForce(-999, 5), -999);
    EXPECT_EQ(readSupportInForce(-1000, 5), 5);
    EXPECT_EQ(readSupportInForce(0, 12), 0);

    WordArena arena;
    PointMap points;
    for (uint32_t s : {0u, 3u, 4u, 7u, 0x80000000u})
        points["c"].push_back(point(arena, 'L', 100 + s % 1000, "ACGT", "ACGT", s));
    // Support compared as signed: the top bit makes it negative.
    EXPECT_EQ(countWellSupported(points), 2u);
    // The comparison is strict: of 0, 3, 4 and 7, only 4 and 7 lie above 3. With -999 all four
    // count, and the record with the top bit set stays out because it reads as -2147483648.
    EXPECT_EQ(countSupportAbove(points, 3), 2u);
    EXPECT_EQ(countSupportAbove(points, -999), 4u);
}

// A data file of the given lines, block-gzipped and indexed.
std::string dataFile(const ScratchDir& dir, const std::vector<std::string>& lines)
{
    // The name is fixed, so a scratch directory holds one data file at a time; a second call with
    // the same directory would replace the first.
    const std::string plain = dir.file("data.vcf");
    FILE* f = fopen(plain.c_str(), "w");
    // Declares c1 and c2 only. A contig that a test lists beyond these, such as c3, has no header
    // line and no records.
    fputs("##fileformat=VCFv4.2\n##contig=<ID=c1,length=5000>\n##contig=<ID=c2,length=5000>\n"
          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n",
          f);
    for (const std::string& l : lines)
        fprintf(f, "%s\n", l.c_str());
    fclose(f);
    // Replaces data.vcf by data.vcf.gz, which is why the directory listings further down do not
    // show the plain file.
    mustRun({"/usr/bin/bgzip", "-f", plain});
    // Tabix needs lines grouped by contig and ascending in position, so callers have to pass them
    // in that order.
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", plain + ".gz"});
    return plain + ".gz";
}

// The position is the 1-based one of the VCF text, and it is also the number the loader keeps in
// the record's pos.
std::string dataLine(const char* contig, int pos, const char* ref, const std::string& info)
{
    return std::string(contig) + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t<BP>\t.\t.\t" + info;
}

TEST(SvDetectLoad, WindowsFiltersAndSkippedLines)
{
    ScratchDir dir;
    // The alt value becomes the record's clip and the ref value its anchor, as the text
    // comparisons below show. The read counts are left out here so that each line can set its own
    // mean MapQ.
    const std::string keys = "type=L;ref=ACGTACGTAC;alt=TTGCAATTGG;rd=30";
    const std::string path = dataFile(
        dir, {// Starts before the window at 1000 (0-based) and reaches into it: taken once.
              dataLine("c1", 996, "ACGTACGTAC", keys + ";tmapq=60;rct=3"),
              // Exactly at a window start.
              dataLine("c1", 1001, "A", keys + ";tmapq=60;rct=3"),
              // Mean MapQ exactly 6: dropped; just above: kept.
              dataLine("c1", 1500, "A", keys + ";tmapq=18;rct=3"), dataLine("c1", 1501, "A", keys + ";tmapq=19;rct=3"),
              // rct 0 gives no finite mean and passes.
              dataLine("c1", 1502, "A", keys + ";tmapq=0;rct=0"),
              // Incomplete: no rd; a type other than L or R.
              dataLine("c1", 1600, "A", "type=L;ref=AC;alt=GT;tmapq=60;rct=3"),
              dataLine("c1", 1601, "A", "type=X;ref=AC;alt=GT;tmapq=60;rct=3;rd=3"),
              dataLine("c2", 10, "A", "type=R;ref=ACGTT;alt=GGA;tmapq=60x;rct=4;rd=9")});
    VCFCache cache(path, GenomeIndex::Param{"vcf"});
    const std::vector<Contig> contigs = {{"c1", 0, 5000}, {"c2", 0, 5000}, {"c3", 0, 5000}};
    WordArena arena;
    PointMap points;
    SvLoadCounts counts;
    loadBreakpointRecords(cache, contigs, 0, 6.0f, arena, points, counts);
    // All eight lines count as read, including the two incomplete ones and the one dropped for
    // MapQ. That leaves four records on c1 and one on c2. The dropped line is not part of the
    // skipped count.
    EXPECT_EQ(counts.read, 8u);
    EXPECT_EQ(counts.skipped, 2u);
    ASSERT_EQ(points["c1"].size(), 4u);
    std::vector<uint32_t> pos;
    for (const PointMtStruct& p : points["c1"])
        pos.push_back(p.pos);
    // Line order is kept, and 996 appears once despite its two windows. 1500 is the record that
    // fell to the MapQ limit.
    EXPECT_EQ(pos, (std::vector<uint32_t>{996, 1001, 1501, 1502}));
    const PointMtStruct& first = points["c1"][0];
    EXPECT_EQ(first.end, 996u + 10);
    EXPECT_EQ(pointClipText(first), "TTGCAATTGG");
    EXPECT_EQ(pointAnchorText(first), "ACGTACGTAC");
    ASSERT_EQ(points["c2"].size(), 1u);
    const PointMtStruct& r = points["c2"][0];
    EXPECT_EQ(r.orient, 'R');
    // The field reads 60x in the file; reading stops at the first character that is not a digit.
    EXPECT_EQ(r.mapqSum, 60u);   // leading digits
    EXPECT_EQ(r.support, 4u);
    EXPECT_EQ(r.depth, 9u);
    EXPECT_EQ(pointClipText(r), "GGA");

    // syn_mode drops nothing for MapQ.
    VCFCache again(path, GenomeIndex::Param{"vcf"});
    PointMap all;
    SvLoadCounts c2;
    loadBreakpointRecords(again, contigs, 1, 6.0f, arena, all, c2);
    // The four from before plus the record at 1500. The two incomplete lines stay out in this mode
    // as well.
    EXPECT_EQ(all["c1"].size(), 5u);
}

TEST(SvDetectLoad, ContigIndexOverRecords)
{
    WordArena arena;
    PointMap points;
    // zz has records but no contig entry, and c below has an entry but no records. Neither gets an
    // index.
    points["b"].push_back(point(arena, 'L', 5, "ACGT", "ACGT"));
    points["a"].push_back(point(arena, 'L', 5, "ACGT", "ACGT"));
    points["zz"].push_back(point(arena, 'L', 5, "ACGT", "ACGT"));
    const std::vector<Contig> contigs = {{"b", 0, 10}, {"a", 0, 20}, {"c", 0, 30}, {"b", 0, 40}};
    std::vector<const Contig*> out;
    const std::map<std::string, uint32_t> index = indexContigsWithRecords(contigs, out, points);
    // Numbers follow the order of the names, not that of the contig list, where b comes before a.
    EXPECT_EQ(index, (std::map<std::string, uint32_t>{{"a", 0}, {"b", 1}}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->end, 20u);
    EXPECT_EQ(out[1]->end, 40u);   // the later entry of the same name
}

TEST(SvDetectInsertions, NeighboursTenBasesApartWithOppositeSides)
{
    // Both records carry the same clip and anchor, so the sequences cannot be what tells the cases
    // apart: the outcome hangs on distance and sides alone.
    std::mt19937 rng(5);
    const std::string clip = randomBases(rng, 25), anchor = randomBases(rng, 40);
    struct Case {
        uint32_t gap;
        char second;
        bool paired;
    } cases[] = {{10, 'R', true}, {11, 'R', false}, {10, 'L', false}, {0, 'R', true}};
    for (const Case& c : cases) {
        WordArena arena;
        PointMap points;
        points["c"].push_back(point(arena, 'L', 1000, clip, anchor));
        points["c"].push_back(point(arena, c.second, 1000 + c.gap, clip, anchor));
        std::vector<PMUGroup> groups;
        InsertionMap map;
        pairAdjacentInsertions(points, {{"c", 0}}, groups, 3, map);
        // A refused pair must leave no trace, not even an empty entry for the contig, since the
        // map as a whole is tested for emptiness.
        EXPECT_EQ(!map.empty(), c.paired) << c.gap << c.second;
        if (c.paired) {
            const BNDIndex& b = map["c"][0].at(0);
            EXPECT_EQ(b.point2->orient, 'R');
            // The insertion sits at the smaller of the first record's position less one and the
            // second's position. With the L record at 1000 that is 999 for all the gaps here.
            EXPECT_EQ(b.pos1, std::min(999u, 1000 + c.gap));
        }
    }
    // A contig without an index is not paired.
    WordArena arena;
    PointMap points;
    points["c"].push_back(point(arena, 'L', 1000, clip, anchor));
    // Five bases apart on opposite sides, so this pair would be accepted if its contig had an
    // index.
    points["c"].push_back(point(arena, 'R', 1005, clip, anchor));
    std::vector<PMUGroup> groups;
    InsertionMap map;
    pairAdjacentInsertions(points, {{"other", 0}}, groups, 3, map);
    EXPECT_TRUE(map.empty());
}

TEST(SvDetectSeeding, KmerSizeOffsetsAndThreshold)
{
    // Half the match length or so is not the rule: the length is rounded up to a multiple of four
    // and capped at 20, so 13 gives 16, 17 gives 20 and 40 stays at 20. Zero stays zero.
    const std::pair<uint32_t, int> ks[] = {{40, 20}, {17, 20}, {16, 16}, {13, 16}, {5, 8}, {4, 4}, {1, 4}, {0, 0}};
    for (const auto& [m, k] : ks)
        EXPECT_EQ(seedKmerSize(m), k) << m;

    std::mt19937 rng(6);
    WordArena arena;
    PointMap points;
    auto& list = points["c"];
    list.push_back(point(arena, 'L', 100, randomBases(rng, 30), randomBases(rng, 40), 5));   // seeded
    list.push_back(point(arena, 'L', 200, randomBases(rng, 9), randomBases(rng, 60), 5));    // clip 9
    list.push_back(point(arena, 'L', 300, randomBases(rng, 60), randomBases(rng, 9), 5));    // anchor 9
    list.push_back(point(arena, 'R', 400, randomBases(rng, 30), randomBases(rng, 40), 3));   // support = threshold
    list.push_back(point(arena, 'L', 500, randomBases(rng, 15), randomBases(rng, 15), 5));   // shorter than minMatchLen
    // Match length 40 gives k = 20, so a seed reaches 10 bases to either side of the junction.
    // That is why a clip or an anchor of 9 bases cannot be seeded.
    const SeedSet seeds = seedBreakpoints(points, 40, seedKmerSize(40), 3);
    // Clip length less half of k: the 20-mer covers bases 20 to 39, ten of the clip and ten of the
    // anchor.
    EXPECT_EQ(list[0].seedOffset, 30 - 10);
    EXPECT_EQ(list[1].seedOffset, -1);
    EXPECT_EQ(list[2].seedOffset, -1);
    // The offset depends on the lengths alone. Support equal to the threshold still gets one, but
    // the record receives no key and does not enter the seed map.
    EXPECT_EQ(list[3].seedOffset, 20);
    // 15 + 15 = 30 bases are fewer than the 40 a match needs, although both parts are longer than
    // 10.
    EXPECT_EQ(list[4].seedOffset, -1);
    EXPECT_EQ(seeds.count, 1u);
    ASSERT_EQ(seeds.map.at("c").size(), 1u);
    // The seed map holds addresses of the records in the point lists. Growing or sorting a list
    // after seeding would leave the map pointing at the wrong place.
    EXPECT_EQ(seeds.map.at("c")[0], &list[0]);
    // Words needed for the longest sequence, here 30 + 40 = 70 bases.
    EXPECT_EQ(seeds.maxWords, packedWordCount(70));
    EXPECT_EQ(list[0].seedKey, packedKmer(list[0].bases, 20, 20));
    // The key stays at zero for a record below the seeding threshold, so a key of zero alone says
    // nothing about a match.
    EXPECT_EQ(list[3].seedKey, 0u);
}

TEST(SvDetectProgress, LinesAtEveryFivePercent)
{
    // A line is due when the count enters a new step of five percent. Crossing two steps at once,
    // as from 3 to 12, gives one line with the percentage reached.
    struct Case {
        uint64_t total, before, add;
        int lines;
        const char* percent;
    } cases[] = {
        {0, 0, 5, 0, nullptr},      // one seeded record: no pairs
        {100, 3, 9, 1, "12%"},      // 3 % to 12 %: one line
        {100, 5, 4, 0, nullptr},    // 5 % to 9 %
        {100, 4, 1, 1, "5%"},       // reaching 5 %
        {100, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        PairingProgress p;
        p.totalPairs = c.total;
        p.counter = c.before;
        p.startTime = 0;
        FILE* f = tmpfile();
        // The return value tells whether a line was written. The counter moves on in either case,
        // even with a total of zero, where no percentage can be formed.
        EXPECT_EQ(advancePairingProgress(p, c.add, f), c.lines == 1);
        const std::string text = readBack(f);
        fclose(f);
        EXPECT_EQ(p.counter, c.before + c.add);
        EXPECT_EQ(splitLines(text).size(), size_t(c.lines)) << text;
        if (c.percent) {
            // Only the start of the line is compared, because the elapsed time after it differs
            // from run to run.
            EXPECT_EQ(text.find(std::string("TNsv 2nd stage: progress ") + c.percent + ", elapsed "), 0u) << text;
        }
    }
}

// Breakends of simulated junctions between two random contigs, with noise.
struct JunctionFixture {
    WordArena arena;
    PointMap points;
    std::map<std::string, uint32_t> index{{"c1", 0}, {"c2", 1}};
    std::vector<PMUGroup> groups;

    explicit JunctionFixture(unsigned seed)
    {
        std::mt19937 rng(seed);
        const std::string g1 = randomBases(rng, 20000), g2 = randomBases(rng, 20000);
        for (int e = 0; e < 12; ++e) {
            // g1 up to x joined to g2 from y: an 'R' end at x and an 'L' end at y.
            const uint32_t x = 1000 + 1500 * uint32_t(e), y = 500 + 1400 * uint32_t(e);
            const std::string u = g1.substr(x - 60, 60), v = g2.substr(y, 60);
            // The R record reads as the last 50 bases of u and the first 35 of v, the L record
            // below as the last 40 of u and the first 45 of v. They share 40 + 35 = 75 bases, well
            // above the match length of 40.
            points["c1"].push_back(point(arena, 'R', x + 1, v.substr(0, 35), u.substr(10), 6));
            points["c2"].push_back(point(arena, 'L', y + 1, u.substr(20), v.substr(0, 45), 6));
            // Noise: its bases are drawn afresh, so it matches neither contig but still passes the
            // seeding limits with 30 and 40 bases.
            points["c2"].push_back(point(arena, 'L', y + 700, randomBases(rng, 30), randomBases(rng, 40), 6));
        }
        for (auto& [name, list] : points)
            std::sort(list.begin(), list.end(), [](const PointMtStruct& a, const PointMtStruct& b) { return a.pos < b.pos; });
    }
};

// Junction fields that identify a map entry.
std::vector<std::string> describe(const JunctionMap& map)
{
    std::vector<std::string> out;
    for (const auto& [contig, byIndex] : map)
        for (const auto& [i, list] : byIndex)
            for (const auto& j : list)
                out.push_back(contig + " " + std::to_string(i) + " " + std::to_string(j->pos1) + " " +
                              std::to_string(j->pos2) + " " + std::to_string(j->shift) + " " + j->insSeq1 + " " +
                              j->insSeq2 + " " + std::to_string(j->rightLen) + " " + std::to_string(j->leftLen));
    return out;
}

TEST(SvDetectPairing, SameBreakendsWhateverTheTaskOrder)
{
    JunctionFixture f(7);
    const int k = seedKmerSize(40);
    const SeedSet seeds = seedBreakpoints(f.points, 40, k, 3);
    // Had a record failed to seed, the pair total and the task list below would no longer cover
    // the whole fixture.
    ASSERT_EQ(seeds.count, 36u);
    // Settings common to all the runs. The map, its mutex and the progress are passed in, because
    // each run needs its own while the records and seeds are reused.
    auto shared = [&](JunctionMap& map, std::mutex& m, PairingProgress& progress) {
        PairingShared s;
        s.groups = &f.groups;
        s.threshold = 3;
        s.minMatchLen = 40;
        s.k = k;
        s.seeds = &seeds.map;
        s.minDistance = 150;
        s.breakends = &map;
        // Tasks on several threads add to the same map, so the map and this mutex have to be
        // handed over together and outlive the run.
        s.breakendMutex = &m;
        s.contigIndex = &f.index;
        s.progress = &progress;
        return s;
    };
    JunctionMap inOrder;
    std::mutex m1;
    PairingProgress p1;
    // Unordered pairs: 36 * 35 / 2 = 630.
    p1.totalPairs = seeds.count * (seeds.count - 1) / 2;
    PairingShared s1 = shared(inOrder, m1, p1);
    // Progress lines go to a temporary file so that they do not mix with the test's own output.
    s1.progressOut = tmpfile();
    // Run without a pool, this gives the reference that the shuffled runs are measured against.
    pairSeededBreakpoints(nullptr, seeds, s1);
    const std::vector<std::string> expected = describe(inOrder);
    // One breakend per simulated junction is the least to expect. Without this check an empty
    // result would compare equal in each round and prove nothing.
    EXPECT_GE(expected.size(), 12u);
    EXPECT_EQ(p1.counter, p1.totalPairs - 0) << "every pair counted once";
    fclose(s1.progressOut);

    // One task per seeded record, named by its map entry and its place in that entry's list. The
    // entries are kept as pointers, so the seed map must stay unchanged while the tasks exist.
    std::vector<std::pair<const SeedMap::value_type*, size_t>> tasks;
    for (const auto& entry : seeds.map)
        for (size_t i = 0; i < entry.second.size(); ++i)
            tasks.emplace_back(&entry, i);
    ScopedPool pool(8);
    for (unsigned round = 0; round < 3; ++round) {
        // Each round shuffles the order left by the round before. The exact order may differ
        // between standard libraries, which does no harm because the result must not depend on it.
        std::shuffle(tasks.begin(), tasks.end(), std::mt19937(round));
        JunctionMap shuffled;
        std::mutex m2;
        PairingProgress p2;
        p2.totalPairs = p1.totalPairs;
        PairingShared s2 = shared(shuffled, m2, p2);
        s2.progressOut = tmpfile();
        // The same records and seeds serve all the rounds, so the pairing must not leave anything
        // in them that changes a later run.
        runTasks(&pool.pool, tasks.size(), [&](size_t t) { pairSeededBreakpoint(*tasks[t].first, tasks[t].second, s2); });
        fclose(s2.progressOut);
        EXPECT_EQ(describe(shuffled), expected) << round;
    }
}

TEST(SvDetectPairing, InactiveOrUnindexedRecordsSearchNothing)
{
    JunctionFixture f(8);
    const SeedSet seeds = seedBreakpoints(f.points, 40, 20, 3);
    for (auto& [name, list] : f.points)
        for (PointMtStruct& p : list)
            p.active = 0;
    JunctionMap map;
    std::mutex m;
    PairingShared s;
    s.groups = &f.groups;
    s.threshold = 3;
    s.minMatchLen = 40;
    s.k = 20;
    s.seeds = &seeds.map;
    s.breakends = &map;
    s.breakendMutex = &m;
    s.contigIndex = &f.index;
    pairSeededBreakpoints(nullptr, seeds, s);
    EXPECT_TRUE(map.empty());
}

TEST(SvDetectPairing, LinkAdjacentBreakends)
{
    WordArena arena;
    PointMtStruct p1 = point(arena, 'L', 1000, std::string(30, 'A'), "ACGT");
    PointMtStruct p2 = point(arena, 'R', 1040, std::string(30, 'C'), "ACGT");
    BNDIndex a, b;
    a.point1 = &p1;
    b.point1 = &p2;
    a.rightLen = 15;
    b.rightLen = 25;
    // One of the two breakends has a tumor pair and the other has none. The new entry shows this
    // single pair in its normalPairs, and two pairs rule the link out, as the last case checks.
    b.tumorPairs = 1;
    std::map<uint32_t, std::vector<BNDIndex>> map;
    // The numbers are the contig index, then the greatest distance, the least right length and the
    // least clip length. The last argument chooses which record comes first in the new entry.
    EXPECT_TRUE(linkAdjacentBreakends(a, b, 3, nullptr, 100, 10, 20, map, 0));
    // The key is the smaller of the first record's position less one and the second's position:
    // min(1000 - 1, 1040) = 999.
    ASSERT_EQ(map.count(999), 1u);
    const BNDIndex& n = map[999][0];
    EXPECT_EQ(n.point1, &p1);
    EXPECT_EQ(n.point2, &p2);
    EXPECT_EQ(n.contig1, 3u);
    EXPECT_EQ(n.rightLen, 15u);
    // The right length of the second breakend becomes the left length of the linked one.
    EXPECT_EQ(n.leftLen, 25u);
    EXPECT_EQ(n.normalPairs, 1u);
    map.clear();
    EXPECT_TRUE(linkAdjacentBreakends(a, b, 3, nullptr, 100, 10, 20, map, 1));
    EXPECT_EQ(map.begin()->second[0].point1, &p2);
    EXPECT_EQ(map.begin()->first, 1000u);   // min(1040 - 1, 1000)
    map.clear();
    EXPECT_FALSE(linkAdjacentBreakends(b, a, 3, nullptr, 100, 10, 20, map, 0));   // b before a
    // True means stop looking, not necessarily linked: the records are 40 apart and the limit is
    // 39. The empty map at the end shows that nothing was filed here.
    EXPECT_TRUE(linkAdjacentBreakends(a, b, 3, nullptr, 39, 10, 20, map, 0));     // too far: stop
    // The right length of 15 is below the 20 asked for here. In the next call it is the clip of 30
    // bases that misses a minimum of 31.
    EXPECT_FALSE(linkAdjacentBreakends(a, b, 3, nullptr, 100, 20, 20, map, 0));   // a's right length
    EXPECT_FALSE(linkAdjacentBreakends(a, b, 3, nullptr, 100, 10, 31, map, 0));   // clip length
    a.tumorPairs = 1;
    EXPECT_FALSE(linkAdjacentBreakends(a, b, 3, nullptr, 100, 10, 20, map, 0));   // two pairs
    EXPECT_TRUE(map.empty());
}

// The local searches over one contig, writing to a temporary file.
struct LocalFixture {
    WordArena arena;
    PointMap points;
    std::string contig = "c";
    std::vector<PMUGroup> groups;
    JunctionList junctions;
    unsigned counter = 0;
    std::vector<CoverageFiles> pileups;
    std::vector<std::string> names;
    std::vector<RealignCandidate> IS, ID, DS, DD;
    FILE* out = tmpfile();
    LocalSearch s;

    LocalFixture()
    {
        // The search settings hold addresses of the fixture's own members, so the fixture has to
        // be used where it was built and not copied or moved.
        s.contig = &contig;
        s.out = SvRecordOut{out, true};
        s.junctions = &junctions;
        s.groups = &groups;
        s.points = &points;
        s.counter = &counter;
        s.pileups = &pileups;
        s.pileupNames = &names;
        s.IS = &IS;
        s.ID = &ID;
        s.DS = &DS;
        s.DD = &DD;
        // Limits that the tests' standard events pass: the inversion of 4001 bases and the
        // deletion of about 2000 lie between the two sizes, and the offsets used fit the window of
        // 20 unless a test narrows it.
        s.minSize = 100;
        s.maxSize = 1000000;
        s.window = 20;
    }
    ~LocalFixture() { fclose(out); }
    // Creates the contig's list on first use, so tests may ask for it before adding a record.
    std::vector<PointMtStruct>& list() { return points[contig]; }
};

// Two facing pairs whose clips are each other's reverse complements, as the
// direct junction checks want them, at offsets di and dj.
void addInversion(LocalFixture& f, std::mt19937& rng, uint32_t P, uint32_t Q, int di, int dj, uint32_t mapq = 300)
{
    const std::string ALi = randomBases(rng, 60), ALj = randomBases(rng, 60);
    const std::string ARi = randomBases(rng, 60), ARj = randomBases(rng, 60);
    // The left clip starts dj bases into the other anchor and the right clip ends dj bases before
    // that anchor's end. With dj = 4 these are bases 4 to 33 and 26 to 55, which is what lets the
    // pairs fit at their offsets.
    const std::string clipLi = reverseComplement(ALj.substr(size_t(dj), 30));
    const std::string clipLj = reverseComplement(ALi.substr(size_t(di), 30));
    const std::string clipRi = reverseComplement(ARj.substr(size_t(30 - dj), 30));
    const std::string clipRj = reverseComplement(ARi.substr(size_t(30 - di), 30));
    auto& l = f.list();
    l.push_back(point(f.arena, 'L', P, clipLi, ALi, 5, mapq));
    l.push_back(point(f.arena, 'R', P + uint32_t(di), clipRi, ARi, 5, mapq));
    l.push_back(point(f.arena, 'L', Q, clipLj, ALj, 5, mapq));
    l.push_back(point(f.arena, 'R', Q + uint32_t(dj), clipRj, ARj, 5, mapq));
}

TEST(SvDetectLocal, InversionDirectJunctionsUpToOffsetTen)
{
    for (const int di : {0, 10}) {
        std::mt19937 rng(9);
        LocalFixture f;
        addInversion(f, rng, 1000, 5000, di, 4);
        auto& l = f.list();
        // Copied out before the search, while the list is still as it was built.
        const std::string ARi = pointAnchorText(l[1]), ARj = pointAnchorText(l[3]);
        // The indices 0 and 2 name the L record of each pair; their R records follow directly at 1
        // and 3.
        ASSERT_TRUE(findInversion(l, 0, 2, f.s, 0, 0)) << di;
        ASSERT_EQ(f.junctions.size(), 2u);
        // The junction drops di bases from the first right anchor and dj = 4 from the second. For
        // di = 10 it is 50 + 56 = 106 bases long with the join at 50.
        EXPECT_EQ(f.junctions[0].first, ARi.substr(0, size_t(60 - di)) + reverseComplement(ARj.substr(0, 56)));
        EXPECT_EQ(f.junctions[0].second, 60 - di);
        EXPECT_EQ(f.junctions[1].second, 60 - di);
        // All four records are used up, so a later search cannot build a second event from them.
        for (const PointMtStruct& p : l)
            EXPECT_FALSE(p.active);
        const std::string text = readBack(f.out);
        EXPECT_NE(text.find("c\t1000\t.\t"), std::string::npos) << text;
        // The length counts both ends: 5000 - 1000 + 1 = 4001.
        EXPECT_NE(text.find("SVTYPE=INV;SVLEN=4001;"), std::string::npos) << text;
        EXPECT_EQ(f.counter, 1u);
    }
}

TEST(SvDetectLocal, InversionOffsetsAboveTen)
{
    {
        // Offset 11 on one side leaves the direct construction.
        std::mt19937 rng(9);
        LocalFixture f;
        addInversion(f, rng, 1000, 5000, 11, 4);
        auto& l = f.list();
        // What the direct way would have produced: 60 - 11 = 49 bases of one anchor and 60 - 4 =
        // 56 of the other.
        const std::string direct = pointAnchorText(l[1]).substr(0, 49) + reverseComplement(pointAnchorText(l[3]).substr(0, 56));
        // The result is left unchecked: another construction may still find the inversion, and the
        // test only demands that no junction equals the direct one.
        findInversion(l, 0, 2, f.s, 0, 0);
        for (const auto& j : f.junctions)
            EXPECT_NE(j.first, direct);
    }
    {
        // Both offsets above 10 in pass (0, 0): nothing, records untouched.
        std::mt19937 rng(9);
        LocalFixture f;
        addInversion(f, rng, 1000, 5000, 11, 12);
        EXPECT_FALSE(findInversion(f.list(), 0, 2, f.s, 0, 0));
        EXPECT_TRUE(f.junctions.empty());
        for (const PointMtStruct& p : f.list())
            EXPECT_TRUE(p.active);
    }
    {
        // Beyond the window (gaptolinit) on either side.
        std::mt19937 rng(9);
        LocalFixture f;
        // One offset of 2 fits into the window of 3 and the other of 4 does not. One side out of
        // reach is enough to refuse the pair.
        f.s.window = 3;
        addInversion(f, rng, 1000, 5000, 2, 4);
        EXPECT_FALSE(findInversion(f.list(), 0, 2, f.s, 0, 0));
    }
}

TEST(SvDetectLocal, SmallOrPoorlyMappedInversion)
{
    {
        std::mt19937 rng(10);
        LocalFixture f;
        // The event is 4001 bases long, so it falls below this minimum. It is not written, yet its
        // junctions are stored and its records are used up as for a reported one.
        f.s.minSize = 5000;
        addInversion(f, rng, 1000, 5000, 3, 4);
        searchInversions(f.list(), f.s);
        EXPECT_EQ(readBack(f.out), "");
        EXPECT_EQ(f.junctions.size(), 2u);
        for (const PointMtStruct& p : f.list())
            EXPECT_FALSE(p.active);
    }
    {
        // Every side below mean MapQ 5: a candidate for realignment, no line.
        std::mt19937 rng(10);
        LocalFixture f;
        // A sum of 20 over 5 reads gives a mean of 4, below the limit of 5, for all four records.
        addInversion(f, rng, 1000, 5000, 3, 4, 20);
        searchInversions(f.list(), f.s);
        EXPECT_EQ(readBack(f.out), "");
        ASSERT_EQ(f.ID.size(), 1u);
        EXPECT_EQ(f.ID[0].side, 0);
        EXPECT_EQ(f.ID[0].pos1, 1000);
        EXPECT_EQ(f.ID[0].pos2, 5000);
        // The support of the candidate is the sum over the four records, 4 * 5 = 20.
        EXPECT_EQ(f.ID[0].support, 20);
        EXPECT_EQ(f.ID[0].ratio1, -1.0f);
    }
}

// a ('R') and b ('L') whose sequences agree only at the given shift.
void addDeletion(LocalFixture& f, std::mt19937& rng, int shift, uint32_t mapqA, uint32_t mapqB)
{
    const std::string anchorA = randomBases(rng, 50), clipA = randomBases(rng, 30);
    const std::string S1 = anchorA + clipA;
    // At shift 0 the second sequence starts 20 bases into the first, so its 30-base clip ends at
    // base 50, just where the first record's anchor ends. At -10 it starts at base 10 and its
    // junction falls 10 bases earlier, an overlap of the two ends.
    const std::string S2 = S1.substr(size_t(20 + shift)) + randomBases(rng, 40);
    f.list().push_back(point(f.arena, 'R', 1000, clipA, anchorA, 4, mapqA));
    f.list().push_back(point(f.arena, 'L', 3000, S2.substr(0, 30), S2.substr(30, 50), 4, mapqB));
}

TEST(SvDetectLocal, DeletionOverlapShifts)
{
    // An overlap of 10 bases is still accepted and 11 is not. The MapQ cases turn on 20 / 4 = 5.0
    // against 19 / 4 = 4.75: one poor side sends the pair to DS, two send it to DD.
    struct Case {
        int shift;
        uint32_t mapqA, mapqB;
        bool found;
        const char* list;   // where a candidate goes, or "line"
    } cases[] = {
        {0, 40, 40, true, "line"},   {-10, 40, 40, true, "line"}, {-11, 40, 40, false, ""},
        {-3, 20, 20, true, "line"},  // mean MapQ exactly 5.0 is well mapped
        {-3, 20, 19, true, "DS"},    {-3, 19, 19, true, "DD"},    {-3, 19, 20, true, "DS"},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(11);
        LocalFixture f;
        addDeletion(f, rng, c.shift, c.mapqA, c.mapqB);
        auto& l = f.list();
        EXPECT_EQ(findDeletionOrDuplication(l[0], l[1], f.s), c.found) << c.shift;
        // Both or neither: an accepted pair is used up even if it goes to a realignment list, and
        // a refused one stays available.
        EXPECT_EQ(!l[0].active, c.found);
        const std::string text = readBack(f.out);
        if (!c.found) {
            EXPECT_EQ(text, "");
            continue;
        }
        ASSERT_EQ(f.junctions.size(), 1u);
        // The join lies at the end of the first record's 50-base anchor, whatever the shift.
        EXPECT_EQ(f.junctions[0].second, 50);
        const std::string which = c.list;
        if (which == "line") {
            // The overlap lengthens the event: 3000 - 1000 + 1 = 2001 at shift 0, and 2011 at
            // shift -10.
            EXPECT_NE(text.find("SVTYPE=DEL;SVLEN=" + std::to_string(2000 - c.shift + 1) + ";"), std::string::npos)
                << text;
        } else {
            EXPECT_EQ(text, "");
            const auto& v = which == "DS" ? f.DS : f.DD;
            ASSERT_EQ(v.size(), 1u) << which;
            EXPECT_EQ(v[0].length1, c.shift);
            // The side is -1 when the first record alone is poorly mapped. It is 1 when the second
            // is, and also when both are.
            EXPECT_EQ(v[0].side, c.mapqA < 20 && c.mapqB >= 20 ? -1 : 1);
        }
    }
}

TEST(SvDetectLocal, DeletionNeedsAnRThenAnL)
{
    std::mt19937 rng(12);
    LocalFixture f;
    addDeletion(f, rng, 0, 40, 40);
    auto& l = f.list();
    // The refusal must also leave both records active, since the search that follows has to find
    // the same pair.
    EXPECT_FALSE(findDeletionOrDuplication(l[1], l[0], f.s));
    // The backward pass offers (i, j < i): the same pair the wrong way round.
    searchDeletionsAndDuplications(l, f.s);
    // Exactly one event, so the pair is not reported again when the search comes to it from the
    // other direction.
    EXPECT_EQ(f.counter, 1u);
    EXPECT_FALSE(l[0].active);
}

// One breakend candidate between two records.
struct CandidateFixture {
    WordArena arena;
    std::vector<PMUGroup> groups;
    PointMtStruct r1, r2;
    Contig c{"chr1", 0, 100000};
    // Points at the member above, so the fixture must stay where it was built. The breakends of
    // the tests point at its records in the same way.
    std::vector<const Contig*> contigs{&c};
    IntervalMaps intervals = makeIntervalMaps();
    FILE* out = tmpfile();
    ~CandidateFixture() { fclose(out); }
};

TEST(SvDetectIntervals, ReadPairWindowsOfBreakends)
{
    CandidateFixture f;
    f.r1 = point(f.arena, 'R', 10000, std::string(30, 'A'), std::string(40, 'C'));
    f.r2 = point(f.arena, 'L', 50000, std::string(30, 'A'), std::string(40, 'C'));
    JunctionMap map;
    auto b = std::make_unique<BNDIndex>();
    b->point1 = &f.r1;
    b->point2 = &f.r2;
    // The address stays valid after the move, because moving a unique_ptr hands over the object
    // without relocating it. The windows refer to this object, so the map has to outlive them.
    BNDIndex* target = b.get();
    map["chr1"][0].push_back(std::move(b));
    Locus span = 0;
    unsigned counter = 0;
    RPRangeVectors r = GenerateIntervalsFromConnectedBNDs(map, f.groups, 1, 100, true, 0, QualScore::driverModel(), 30.0,
                                                          f.intervals, SvRecordOut{f.out, true}, nullptr, 30.0, span,
                                                          f.contigs, counter);
    // The windows come from the records' own positions, as pos1 and pos2 are not set here. For the
    // R record at 10000 the base is 9999, and the window runs from 600 before it to 20 after it,
    // 9399 to 10019.
    ASSERT_EQ(r[0][1][0].count(9399), 1u);
    const RPRangeStruct& range = r[0][1][0][9399].at(0);
    EXPECT_EQ(range.rangeEnd, 10019u);
    // The L side is the mirror image: from 49999 the window goes back 20 and forward 500.
    EXPECT_EQ(range.mateLow, 49979u);
    EXPECT_EQ(range.mateHigh, 50499u);
    EXPECT_EQ(range.target, target);
    // At least the width of the widest window, 10019 - 9399 = 620.
    EXPECT_GE(span, 620u);
    // Finding windows is only a first step in this mode: the records stay active and no line is
    // written.
    EXPECT_TRUE(f.r1.active && f.r2.active);
    EXPECT_EQ(readBack(f.out), "");

    // An 'L' record at 15: the read-side window starts at 0.
    f.r1 = point(f.arena, 'L', 15, std::string(30, 'A'), std::string(40, 'C'));
    r = GenerateIntervalsFromConnectedBNDs(map, f.groups, 1, 100, true, 0, QualScore::driverModel(), 30.0, f.intervals,
                                           SvRecordOut{f.out, true}, nullptr, 30.0, span, f.contigs, counter);
    ASSERT_EQ(r[1][0][0].count(0), 1u);   // same strands: row 1
    // 14 + 500 = 514. The start would be 14 - 20 = -6, which an unsigned position cannot hold,
    // hence the stop at 0.
    EXPECT_EQ(r[1][0][0][0].at(0).rangeEnd, 514u);
}

TEST(SvDetectIntervals, ReadPairWindowsOfInsertions)
{
    CandidateFixture f;
    f.r1 = point(f.arena, 'R', 10003, std::string(30, 'A'), std::string(40, 'C'));
    f.r2 = point(f.arena, 'L', 9990, std::string(30, 'A'), std::string(40, 'C'));
    InsertionMap map;
    BNDIndex b;
    b.point1 = &f.r1;
    b.point2 = &f.r2;
    // Both windows are measured from this position and not from the records at 10003 and 9990:
    // 10000 - 600 = 9400 and 10000 + 20 = 10020.
    b.pos1 = 10000;
    map["chr1"][0].push_back(b);
    RPRangeVectors ranges = makeRangeVectors();
    Locus span = 0;
    int counter = 0;
    GenerateIntervalsFromConnectedBNDs(map, 1, SvRecordOut{f.out, true}, f.groups, f.intervals, true, ranges,
                                       QualScore::driverModel(), 30.0, counter, 100, 30.0, nullptr, span);
    const RPRangeStruct& right = ranges[2][1][0].at(9400).at(0);
    EXPECT_EQ(right.rangeEnd, 10020u);
    EXPECT_EQ(right.mateLow, 9979u);
    EXPECT_EQ(right.mateHigh, 10499u);
    // The same two windows with the roles exchanged: what was the mate's range is now the read's
    // range, so a pair can be found from either of its ends.
    const RPRangeStruct& left = ranges[2][0][0].at(9979).at(0);
    EXPECT_EQ(left.rangeEnd, 10499u);
    EXPECT_EQ(left.mateLow, 9400u);
    EXPECT_EQ(left.mateHigh, 10020u);
    EXPECT_EQ(counter, 0);
}

TEST(SvDetectIntervals, SplitReadModeWritesEachCandidateOnce)
{
    for (const bool registration : {true, false}) {
        CandidateFixture f;
        std::mt19937 rng(13);
        f.r1 = point(f.arena, 'R', 10000, randomBases(rng, 40), randomBases(rng, 60), 8, 480);
        f.r2 = point(f.arena, 'L', 50000, randomBases(rng, 40), randomBases(rng, 60), 8, 480);
        PointMtStruct r3 = point(f.arena, 'L', 70000, randomBases(rng, 40), randomBases(rng, 60), 8, 480);
        JunctionMap map;
        // Two candidates that share r1. The one with r2 is filed under the smaller key and is
        // therefore taken first.
        for (PointMtStruct* second : {&f.r2, &r3}) {
            auto b = std::make_unique<BNDIndex>();
            b->point1 = &f.r1;
            b->point2 = second;
            b->pos1 = 9999;
            b->pos2 = second->pos;
            b->rightLen = b->leftLen = 40;
            map["chr1"][second == &f.r2 ? 0 : 1].push_back(std::move(b));
        }
        Locus span = 0;
        unsigned counter = 0;
        GenerateIntervalsFromConnectedBNDs(map, f.groups, 0, 100, registration, 0, QualScore::driverModel(), 30.0,
                                           f.intervals, SvRecordOut{f.out, true}, nullptr, 30.0, span, f.contigs,
                                           counter);
        const std::vector<std::string> lines = splitLines(readBack(f.out));
        // Two lines for one breakend, one for each end, each naming the other as its mate. The
        // counter therefore advances by two.
        ASSERT_EQ(lines.size(), 2u);   // r3's candidate shares r1, now inactive
        EXPECT_EQ(counter, 2u);
        EXPECT_NE(lines[0].find("\tbnd_0\t"), std::string::npos);
        EXPECT_NE(lines[0].find("MATEID=bnd_1"), std::string::npos);
        EXPECT_NE(lines[0].find("\tPASS\t"), std::string::npos) << lines[0];
        EXPECT_FALSE(f.r1.active || f.r2.active);
        // A skipped candidate does not use up its other record, which stays free for another
        // event.
        EXPECT_TRUE(r3.active);
        size_t registered = 0;
        for (const auto& side : f.intervals)
            for (const auto& [name, byPos] : side)
                registered += byPos.size();
        // One position per end of the written breakend, or none when registration is off. The
        // lines themselves are the same in both rounds.
        EXPECT_EQ(registered, registration ? 2u : 0u);
    }
}

TEST(SvDetectIntervals, SplitReadInsertionLine)
{
    CandidateFixture f;
    std::mt19937 rng(14);
    f.r1 = point(f.arena, 'L', 10000, randomBases(rng, 40), randomBases(rng, 60), 8, 480);
    f.r2 = point(f.arena, 'R', 10005, randomBases(rng, 40), randomBases(rng, 60), 8, 480);
    InsertionMap map;
    BNDIndex b;
    b.point1 = &f.r1;
    b.point2 = &f.r2;
    b.pos1 = 9999;
    map["chr1"][0].push_back(b);
    map["chr1"][0].push_back(b);   // shares both records: skipped
    RPRangeVectors ranges = makeRangeVectors();
    Locus span = 0;
    // Numbering continues from the value passed in: the line takes 7 as its id, and the counter
    // then stands at 8.
    int counter = 7;
    GenerateIntervalsFromConnectedBNDs(map, 0, SvRecordOut{f.out, true}, f.groups, f.intervals, true, ranges,
                                       QualScore::driverModel(), 30.0, counter, 100, 30.0, nullptr, span);
    const std::vector<std::string> lines = splitLines(readBack(f.out));
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> c = splitTabs(lines[0]);
    EXPECT_EQ(c[0], "chr1");
    EXPECT_EQ(c[1], "9999");
    EXPECT_EQ(c[2], "ins_7");
    EXPECT_EQ(c[3], std::string(1, pointAnchorText(f.r1)[0]));
    EXPECT_EQ(c[4], "<INS>");
    EXPECT_EQ(counter, 8);
}


// detectStructuralVariants called directly on hand-made files.
struct DriverFixture {
    ScratchDir dir;
    TNsv::OncoSVAlgoParam param;
    std::string data, mate;

    explicit DriverFixture(const std::vector<std::string>& lines)
    {
        // Mode 0 needs no read files, so the driver can run on the two small VCF files alone.
        param.pairend_mode = 0;
        data = dataFile(dir, lines);
        mate = dir.file("mate.vcf");
        FILE* f = fopen(mate.c_str(), "w");
        // A valid and indexed file without records.
        fputs("##fileformat=VCFv4.2\n##contig=<ID=c1,length=5000>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", f);
        fclose(f);
        mustRun({"/usr/bin/bgzip", "-f", mate});
        mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", mate + ".gz"});
        mate += ".gz";
    }

    // Standard error of the run; throws what the driver throws.
    std::string run(const std::string& output, const std::vector<Contig>& contigs, uint8_t debug = 0,
                    const char* mapper = nullptr)
    {
        // GoogleTest allows one capture of standard error at a time, so it has to be ended on both
        // ways out of this function; otherwise the next run would abort the test program.
        testing::internal::CaptureStderr();
        try {
            SVDetectRun run;
            run.name = "SVTest";
            run.dataPath = data;
            run.matePath = mate;
            run.outputPath = output;
            // Both parameter pointers refer to the fixture's own settings, so what a test changes
            // in param takes effect at its next run.
            run.param = run.scanParam = &param;
            run.samples = {"NORMAL", "TUMOR"};
            run.mapperCommand = mapper;
            run.scratchPath = dir.file("scratch");
            run.tempDir = dir.path();
            run.contigs = contigs;
            run.debug = debug;
            detectStructuralVariants(run);
        } catch (...) {
            testing::internal::GetCapturedStderr();
            throw;
        }
        return testing::internal::GetCapturedStderr();
    }
};

std::vector<std::string> bodyLines(const std::string& path)
{
    std::vector<std::string> out;
    for (const std::string& l : splitLines(readGzipFile(path)))
        if (!l.empty() && l[0] != '#')
            out.push_back(l);
    return out;
}

TEST(SvDetectDriver, EmptyDataGivesHeaderOnlyOutput)
{
    DriverFixture f({});
    const std::vector<Contig> contigs = {{"c1", 0, 5000}, {"c2", 0, 5000}};
    const std::string out = f.dir.file("out.vcf.gz");
    const std::string err = f.run(out, contigs, 1);
    EXPECT_NE(err.find("SV detections with FUS \n"), std::string::npos) << err;
    // With no records the automatic threshold is the lowest step of the table, 3.
    EXPECT_NE(err.find("With default min_read_support (3), there are 0 breaking points\n"), std::string::npos);
    EXPECT_NE(err.find("With min_read_support 3, there are 0 breaking points\n"), std::string::npos);
    EXPECT_NE(err.find("With MapQ threshold 6, there are 0 breaking points\n"), std::string::npos);
    EXPECT_NE(err.find("\rmin_read_support = 3                "), std::string::npos);
    EXPECT_NE(err.find("\rIdentified 0 SVs             Current mem: "), std::string::npos) << err;
    const std::string text = readGzipFile(out);
    EXPECT_NE(text.find("##ALT=<ID=BND,"), std::string::npos);
    // The tumor column comes first although the samples are passed with the normal one first.
    EXPECT_NE(text.find("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n"), std::string::npos);
    EXPECT_TRUE(bodyLines(out).empty());
    // Nothing of the driver's own is left.
    EXPECT_EQ(readFile(out + ".unsorted"), "");
    // The exact listing catches a leftover of the driver under any name in the scratch directory.
    EXPECT_EQ(listDir(f.dir.path()), (std::vector<std::string>{"data.vcf.gz", "data.vcf.gz.tbi", "mate.vcf.gz",
                                                               "mate.vcf.gz.tbi", "out.vcf.gz", "out.vcf.gz.tbi"}));
}

// An inversion's four records on c2, with mean MapQ 10.
std::vector<std::string> inversionLines()
{
    std::mt19937 rng(21);
    LocalFixture f;
    // Offsets of 3 and 4 allow the direct construction. The order in which the records are added
    // is already ascending, as the index of the data file requires.
    addInversion(f, rng, 1000, 3000, 3, 4);
    std::vector<std::string> lines;
    for (const PointMtStruct& p : f.list())
        lines.push_back(dataLine("c2", int(p.pos), "A",
                                 std::string("type=") + p.orient + ";ref=" + pointAnchorText(p) +
                                     ";alt=" + pointClipText(p) + ";tmapq=50;rct=5;rd=20"));
    return lines;
}

TEST(SvDetectDriver, SynModeWritesTheInversion)
{
    DriverFixture f(inversionLines());
    f.param.syn_mode = 1;
    const std::vector<Contig> contigs = {{"c1", 0, 5000}, {"c2", 0, 5000}};
    const std::string out = f.dir.file("inv.vcf.gz");
    const std::string err = f.run(out, contigs);
    // Compared as a whole: without debug this one line is all the driver may write to standard
    // error.
    EXPECT_EQ(err, "SV detections with DEL INV DUP \n");
    const std::vector<std::string> lines = bodyLines(out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 10), "c2\t1000\t.\t");
    EXPECT_NE(lines[0].find("<INV>"), std::string::npos);
    EXPECT_NE(readGzipFile(out).find("##ALT=<ID=INV,"), std::string::npos);
}

TEST(SvDetectDriver, DebugLoadsTheDataFilesOwnContigs)
{
    // Kept on purpose: the caller's list lacks c2, which the
    // data file has, so only a debug run finds the inversion there.
    DriverFixture f(inversionLines());
    f.param.syn_mode = 1;
    const std::vector<Contig> onlyC1 = {{"c1", 0, 5000}};
    const std::string plain = f.dir.file("plain.vcf.gz"), debug = f.dir.file("debug.vcf.gz");
    f.run(plain, onlyC1);
    const std::string err = f.run(debug, onlyC1, 1);
    EXPECT_TRUE(bodyLines(plain).empty());
    EXPECT_EQ(bodyLines(debug).size(), 1u);
    // The input block shows the settings as given and the final block those in force: min_mapQ
    // goes from 6 to -1, and a read support of -1000 becomes 3, the automatic value for four
    // records.
    for (const char* text : {"Input params: \n\tsyn_mode=1\n\tpairend_mode=0\n\tsv_type=\n\tmin_mapQ=6\n"
                             "\tNormal sample=NORMAL\n\tTumor_sample=TUMOR\n\tgaptolinit=20\n",
                             "\tmin_read_support=-1000\nCurrent mem: ", "Read 4 records\n",
                             "\rDedup c2........              ", "\rDetecting                                 ",
                             "Final params: \n\tsyn_mode=1\n\tpairend_mode=0\n\tmin_mapQ=-1\n\tgaptolinit=20\n",
                             "\tMaxSVSize=1000000\n", "\tmin_read_support=3\nAfter BND pairng: Current mem: ",
                             "Elapsed time in BND pairing ", " seconds; \n\r", "\rIdentified 1 SVs             "})
        EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
}

TEST(SvDetectDriver, RefusedModesFailingMapperAndUnwritableOutput)
{
    DriverFixture f({});
    const std::vector<Contig> contigs = {{"c1", 0, 5000}};
    f.param.pairend_mode = 1;
    EXPECT_THROW(f.run(f.dir.file("a.vcf.gz"), contigs), InvalidArgument) << "read-pair mode without reads";
    f.param.pairend_mode = 0;
    // A mapper that fails ends the run; the listing below shows that no
    // output, text file or scratch file of it stays.
    try {
        // A shell command that fails at once. The error has to carry the run's name, the command
        // and its exit status.
        f.run(f.dir.file("b.vcf.gz"), contigs, 0, "exit 1;");
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Error: SVTest: Error in realigning: mapper command \"exit 1;\" failed: "
                                             "exit status 1"),
                  std::string::npos)
            << e.what();
    }
    // The directory does not exist, so opening the intermediate text file beside the output
    // already fails, and the message names that file.
    const std::string out = f.dir.file("missing/a.vcf.gz");
    try {
        f.run(out, contigs);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("Failed to open file " + out + ".unsorted: No such file or directory"),
                  std::string::npos)
            << e.what();
    }
    // Checked once after all three failed runs, so it covers what any of them might have left
    // behind.
    EXPECT_EQ(listDir(f.dir.path()),
              (std::vector<std::string>{"data.vcf.gz", "data.vcf.gz.tbi", "mate.vcf.gz", "mate.vcf.gz.tbi"}));
}

} // namespace
