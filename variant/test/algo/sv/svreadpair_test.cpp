// The read-pair stage on hand-made inputs: which reads are usable pair ends,
// how pairs count into candidate ranges, the window index over clip records
// and its key queries, and the decisions of the resolution passes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/SVDetect.h"
#include "algo/sv/SVReadPair.h"
#include "base/Exception.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VcfLine.h"
#include "support/RunCommand.h"

namespace {

// Mate records parsed from their lines; the events point into the texts.
struct MateRecords {
    // Each text has its own heap buffer, so the pointers the events keep into it stay valid while
    // the vector grows. The events are held by pointer for the same reason, since byName stores
    // their addresses. A struct of this kind must therefore outlive each lookup made through
    // byName.
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<std::unique_ptr<VcfEvent>> events;
    MateRecordsByName byName;

    void add(const std::string& line)
    {
        texts.emplace_back(new char[line.size() + 1]);
        memcpy(texts.back().get(), line.c_str(), line.size() + 1);
        events.push_back(std::make_unique<VcfEvent>());
        // A failed ASSERT leaves just this function: the event stays in events but is not entered
        // in byName, and the calling test goes on.
        ASSERT_EQ(VcfLine::parse(*events.back(), texts.back().get()), 0) << line;
        const VcfEvent& e = *events.back();
        // Records are appended under their key, so two lines with the same name are both kept. The
        // r3 case depends on that.
        byName[std::string_view(e.column(0), e.columnLength(0))].push_back(&e);
    }
};

// The record the mate wrote at the read's position (1-based POS = pos + 1).
std::string mateLine(const char* contig, Locus pos, const char* name, int mateFlag, const std::string& info)
{
    // Positions in the tests are 0-based and the text is 1-based: a read at 1000 is written as
    // 1001.
    return std::string(contig) + "\t" + std::to_string(pos + 1) + "\t" + name + "\t*\t*\t" +
           std::to_string(mateFlag) + "\t*\t" + info;
}

// A read with just the fields these tests vary. Its end is fixed at 100 bases after the start, so
// a read at 1000 ends at 1100.
struct TestRead : Read {
    TestRead(const char* name, uint16_t f, Locus p, int32_t mp, uint8_t mq = 60)
    {
        qname = name;
        flag = f;
        pos = p;
        end = p + 100;
        mpos = mp;
        qual = mq;
    }
};

// A read whose mate is mapped needs one record of its name at its own position, and that record
// has to agree with it on class, sample and mate position. A read with an unmapped mate (u1) is
// accepted without a record. Each rejected row spoils one of these conditions or a basic property
// of the read, such as its flag or MapQ.
TEST(SvReadPairClassify, UsablePairEnds)
{
    ReadGroup tumor;
    // Index 1 is also the tumor index passed to the classifier, and it matches TN=1 in the
    // records. The r6 record carries TN=0 and so disagrees with this read group.
    tumor.sampleIndex = 1;
    MateRecords m;
    // r1 forward at 1000, mate reverse at 5000: opposite strands.
    m.add(mateLine("chr1", 1000, "r1", 0x1 | 0x10, "AR=0;TN=1;OR=0;aprrname=chr1;aprpos=5000;aprmapq=60;aprend=5100"));
    // r2: mate forward like the read, on a later contig.
    m.add(mateLine("chr1", 2000, "r2", 0x1, "AR=1;TN=1;OR=1;aprrname=chr2;aprpos=300;aprmapq=60;aprend=400"));
    // r3: two records at the read's own position.
    m.add(mateLine("chr1", 3000, "r3", 0x1, "AR=0;TN=1;OR=0;aprrname=chr1;aprpos=9000;aprmapq=60;aprend=9100"));
    m.add(mateLine("chr1", 3000, "r3", 0x1, "AR=0;TN=1;OR=0;aprrname=chr1;aprpos=9000;aprmapq=60;aprend=9100"));
    // r4 lies after its mate on the same contig: the mate's read takes the pair.
    m.add(mateLine("chr1", 4000, "r4", 0x1, "AR=0;TN=1;OR=0;aprrname=chr1;aprpos=1500;aprmapq=60;aprend=1600"));
    // r5: the record's class disagrees; r6: its sample; r7: no aprmapq; r8 an earlier mate contig.
    m.add(mateLine("chr1", 5000, "r5", 0x1, "AR=1;TN=1;OR=0;aprrname=chr1;aprpos=9000;aprmapq=60;aprend=9100"));
    m.add(mateLine("chr1", 6000, "r6", 0x1, "AR=0;TN=0;OR=0;aprrname=chr1;aprpos=9000;aprmapq=60;aprend=9100"));
    m.add(mateLine("chr1", 7000, "r7", 0x1, "AR=0;TN=1;OR=0;aprrname=chr1;aprpos=9000;aprend=9100"));
    m.add(mateLine("chr1", 8000, "r8", 0x1, "AR=0;TN=1;OR=0;aprrname=chr0;aprpos=9000;aprmapq=60;aprend=9100"));
    // r9's record lies on another contig than the read.
    m.add(mateLine("chr9", 9000, "r9", 0x1, "AR=0;TN=1;OR=0;aprrname=chr1;aprpos=9500;aprmapq=60;aprend=9600"));

    struct Case {
        const char* name;
        uint16_t flag;
        Locus pos;
        int32_t matePos;
        uint8_t mapq;
        bool accepted;
        // Compared for accepted reads alone; in the rejected rows the value has no effect.
        int type;
        const char* why;
    } cases[] = {
        {"r1", 0x1, 1000, 5000, 60, true, 0, "opposite strands"},
        {"r1", 0x1, 1000, 5000, 255, false, 0, "MapQ 255"},
        {"r1", 0x1, 1000, 5000, 9, false, 0, "MapQ below the minimum"},
        {"r1", 0x0, 1000, 5000, 60, false, 0, "not paired"},
        {"r1", 0x5, 1000, 5000, 60, false, 0, "unmapped"},
        {"r1", 0x101, 1000, 5000, 60, false, 0, "secondary"},
        {"r1", 0x801, 1000, 5000, 60, false, 0, "supplementary"},
        {"r1", 0x1, 1000, 5001, 60, false, 0, "aprpos differs from the mate position"},
        {"u1", 0x9, 1500, -1, 60, true, 2, "mate unmapped, no record needed"},
        {"r2", 0x1, 2000, 300, 60, true, 1, "same strand"},
        {"r3", 0x11, 3000, 9000, 60, false, 0, "two records at the read's position"},
        {"r4", 0x11, 4000, 1500, 60, false, 0, "the later read of the pair"},
        {"r5", 0x11, 5000, 9000, 60, false, 0, "class differs"},
        {"r6", 0x11, 6000, 9000, 60, false, 0, "sample differs"},
        {"r7", 0x11, 7000, 9000, 60, false, 0, "no aprmapq"},
        {"r8", 0x11, 8000, 9000, 60, false, 0, "mate contig sorts first"},
        {"r9", 0x11, 9000, 9500, 60, false, 0, "record on another contig"},
        {"zz", 0x11, 9000, 9500, 60, false, 0, "no record"},
        {"f1", 0x1, 1000, 5000, 60, false, 0, "filtered name"},
        {"u1", 0x9, 999, -1, 60, false, 2, "before the window"},
        {"u1", 0x9, 20000, -1, 60, false, 2, "at the window's end"},
    };
    FilteredReadMap filtered{{"f1", {}}};
    for (const Case& c : cases) {
        TestRead r(c.name, c.flag, c.pos, c.matePos, c.mapq);
        r.readGroup = &tumor;
        PairReadClass out;
        // Read positions are taken from a half-open window: 1000 is accepted, 999 is rejected
        // although it lies above 500, and 20000 is rejected. The last number is the lowest
        // accepted MapQ, so 9 fails against 10.
        EXPECT_EQ(classifyPairRead(r, 1000, 500, 20000, "chr1", filtered, m.byName, 1, 10, out), c.accepted) << c.why;
        if (c.accepted) {
            EXPECT_EQ(out.type, c.type) << c.why;
            EXPECT_TRUE(out.sampleMatch);
            EXPECT_EQ(out.pos, c.pos);
            EXPECT_EQ(out.end, c.pos + 100);
        }
    }
    TestRead r("r1", 0x1, 1000, 5000);
    PairReadClass out;
    ASSERT_TRUE(classifyPairRead(r, 0, 0, 20000, "chr1", {}, m.byName, -1, 0, out)) << "no read group, index -1";
    // The mate's contig and end are known from the record alone: r1 has aprrname=chr1 and
    // aprend=5100, while the read itself carries just the mate position.
    EXPECT_EQ(out.mateContig, "chr1");
    EXPECT_EQ(out.matePos, 5000u);
    EXPECT_EQ(out.mateEnd, 5100u);
    EXPECT_TRUE(out.forward);
}

// Two kinds of candidate go through the same counter. For a breakend the read and its mate must
// both fall into the candidate's windows, and the pair counts as tumor or normal. For an
// insertion, kind 2, the mate is ignored and the count is split by sample and side.
TEST(SvReadPairRanges, CountsEachSideAndTheMateWindow)
{
    BNDIndex bnd, ins;
    bnd.contig2 = 3;
    // The map key is where a range starts and the first number is where it ends, followed by the
    // mate window. The first row thus takes reads from 100 up to but not including 600 whose mates
    // lie from 5000 up to but not including 5500.
    std::map<uint32_t, std::vector<RPRangeStruct>> rows01 = {{100, {{600, 5000, 5500, &bnd}}}, {700, {{800, 0, 1, &bnd}}}};
    std::map<uint32_t, std::vector<RPRangeStruct>> row2 = {{100, {{600, 0, 0, &ins}}}};
    RangeSpan s01{true, rows01.begin(), rows01.end()}, s2{true, row2.begin(), row2.end()};
    countRangeSupport(s01, 3, 300, 0, true, 1, 5200);   // counted
    countRangeSupport(s01, 3, 300, 1, false, 0, 5200);  // counted as normal
    countRangeSupport(s01, 2, 300, 0, true, 1, 5200);   // other mate contig
    countRangeSupport(s01, 3, 300, 0, true, 1, 5500);   // mate at the window's end
    countRangeSupport(s01, 3, 600, 0, true, 1, 5200);   // read at rangeEnd
    countRangeSupport(s01, 3, 99, 0, true, 1, 5200);    // before the start
    RangeSpan off = s01;
    off.active = false;
    countRangeSupport(off, 3, 300, 0, true, 1, 5200);
    // Of the seven calls above the first two count, one for each sample. The others miss by
    // contig, by a window bound or by the inactive span.
    EXPECT_EQ(bnd.tumorPairs, 1u);
    EXPECT_EQ(bnd.normalPairs, 1u);
    const struct {
        bool tumor;
        int side;
    } sides[] = {{true, 1}, {true, 1}, {true, 0}, {false, 1}, {false, 0}, {false, 0}, {false, 0}};
    for (const auto& c : sides)
        countRangeSupport(s2, 7, 200, 2, c.tumor, c.side, 0);
    // An insertion candidate reuses the four fields: rightLen and leftLen hold the tumor reads of
    // side 1 and side 0, tumorPairs and normalPairs the normal reads of side 1 and side 0. The
    // seven calls give 2, 1, 1 and 3.
    EXPECT_EQ(ins.rightLen, 2u);
    EXPECT_EQ(ins.leftLen, 1u);
    EXPECT_EQ(ins.tumorPairs, 1u);
    EXPECT_EQ(ins.normalPairs, 3u);
}

// Keys are taken from p + 1 up to but not including p + 1 + margin, cut further by lo and hi. For
// p = 10000 and margin 620 the upper bound is 10621, so key 10620 is in and key 10621 is out. The
// bound hi is exclusive as well: with hi = 10200 the key 10200 drops out.
TEST(SvReadPairIndex, KeysInWindow)
{
    ClipKeyMap m;
    for (uint32_t k : {10001u, 10200u, 10620u, 10621u})
        m[k] = {k, 1};
    struct Case {
        uint64_t p, lo, hi, margin;
        std::vector<uint32_t> keys;
    } cases[] = {
        {10000, 0, 2147483647, 620, {10001, 10200, 10620}},   // a forward read at 10,000
        {10000, 10300, 2147483647, 620, {10620}},
        {10000, 0, 10200, 620, {10001}},
        {100, 200, 2147483647, 99, {}},                       // p + 1 + margin <= lo
        {9000, 0, 2147483647, 100, {}},                       // below the first key
        {10621, 0, 2147483647, 620, {}},                      // after the last key
    };
    for (const Case& c : cases) {
        ClipKeyMap::const_iterator b, e;
        std::vector<uint32_t> got;
        // The end iterator is passed before the begin iterator. Both are read only after a true
        // result, since a false one means there is no key to visit.
        if (keysInWindow(m, e, b, c.p, c.lo, c.hi, c.margin))
            for (; b != e; ++b)
                got.push_back(b->first);
        EXPECT_EQ(got, c.keys) << c.p << " " << c.lo << " " << c.hi;
    }
}

// Builds a clip record whose clip point lies in the middle of the text: 40 bases split into 20 and
// 20. The check on the encoding is an EXPECT because an ASSERT cannot be used in a function that
// returns a value.
PointMtStruct clip(WordArena& arena, char orient, uint32_t pos, const std::string& text, uint32_t support = 5)
{
    PointMtStruct p;
    p.orient = orient;
    EXPECT_TRUE(encodePoint(p, text.substr(0, text.size() / 2), text.substr(text.size() / 2), arena));
    p.pos = pos;
    p.end = pos;
    p.support = support;
    p.mapqSum = 60 * support;
    p.depth = 20;
    return p;
}

TEST(SvReadPairIndex, WindowKeysRunsAndSeedLength)
{
    // Twice the first argument is the starting value: 10 gives 20, and 20 gives 40, which is cut
    // to 32. A shorter second argument lowers the result, 18 to 16 and 3 to 0.
    EXPECT_EQ(pairSeedLength(10, 18), 16);
    EXPECT_EQ(pairSeedLength(10, 40), 20);
    EXPECT_EQ(pairSeedLength(20, 100), 32);
    EXPECT_EQ(pairSeedLength(10, 3), 0);
    WordArena arena;
    const std::string seq(40, 'A');
    // With 20 bases on each side of the clip point, an R record at 500 gets key 500 + 20 - 1 =
    // 519, while an L record gets its position plus 499. The index checks below use the same sums:
    // 1000 becomes 1499 and 1200 becomes 1219.
    EXPECT_EQ(clipWindowKey(clip(arena, 'R', 500, seq)), 519u);
    EXPECT_EQ(clipWindowKey(clip(arena, 'L', 500, seq)), 999u);

    // Mixed bases are needed here: in a run of one base the three seeds of a record would be equal
    // and the seed checks could not tell them apart. The fixed generator seed keeps the text the
    // same from run to run.
    std::mt19937 rng(5);
    std::string text(40, 'A');
    for (char& c : text)
        c = "ACGT"[rng() % 4];
    PointMap points;
    points["c1"] = {clip(arena, 'L', 1000, text), clip(arena, 'R', 1200, text), clip(arena, 'L', 1000, text),
                    clip(arena, 'L', 1001, text), clip(arena, 'L', 1002, text, 1), clip(arena, 'L', 1003, "ACGTACGT")};
    points["zz"] = {clip(arena, 'L', 5, text)};   // no dense index
    ClipWindowIndex index;
    std::vector<PointMtStruct*> seeds;
    // Seeds are 16 bases long and a record needs a support of at least 2. Of the six c1 records
    // this leaves the first four.
    buildClipWindowIndex(points, {{"c1", 0}}, 16, 2, index, seeds);
    ASSERT_EQ(seeds.size(), 4u);
    // The outer index is 0 for L and 1 for R records, the next one is the contig's dense index.
    // Records 0 and 2 share key 1499, so the entry has first 0 and count 2, although the R record
    // at 1 lies between them. A count is therefore not a stretch of neighbouring records in the
    // point list.
    EXPECT_EQ(index[0][0].size(), 2u);
    EXPECT_EQ(index[0][0].at(1499).first, 0u);
    EXPECT_EQ(index[0][0].at(1499).count, 2u);
    EXPECT_EQ(index[0][0].at(1500).first, 3u);
    EXPECT_EQ(index[0][0].at(1500).count, 1u);
    EXPECT_EQ(index[1][0].at(1219).first, 1u);
    // Seed keys: first, across the clip point, last.
    const PointMtStruct& p = points["c1"][0];
    // The middle seed is centred on the clip point: 20 bases before it less half of 16 gives
    // offset 12. The outer seeds start at 0 and at 40 - 16 = 24.
    EXPECT_EQ(p.seedOffset, 20 - 8);
    EXPECT_EQ(p.seedKey3, packedKmer(p.bases, 0, 16));
    EXPECT_EQ(p.seedKey, packedKmer(p.bases, 12, 16));
    EXPECT_EQ(p.seedKey2, packedKmer(p.bases, 24, 16));
    EXPECT_EQ(points["c1"][4].seedOffset, -1) << "support below the index's minimum";
    EXPECT_EQ(points["c1"][5].seedOffset, -1) << "shorter than k";

    // Position 900 after larger ones breaks the rising order that the builder requires within a
    // contig, and the error names the contig. Growing the vector can also invalidate the reference
    // p, which is not used after this point.
    points["c1"].push_back(clip(arena, 'L', 900, text));
    try {
        buildClipWindowIndex(points, {{"c1", 0}}, 16, 2, index, seeds);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("c1"), std::string::npos) << e.what();
    }
}

// Ten chunks of 1,000,000 out of 10,000,000 pairs print one line each, from 10% to 100%. A total
// of zero has no percentage and prints nothing.
TEST(SvReadPairProgress, ChunksOfTheThirdStage)
{
    for (const uint64_t total : {10000000ull, 0ull}) {
        PairingProgress p;
        p.totalPairs = total;
        p.stage = "3rd";
        FILE* f = tmpfile();
        for (int c = 0; c < 10; ++c)
            advancePairingProgress(p, 1000000, f);
        // The stream was just written, and C requires a flush or a reposition before it is read.
        fflush(f);
        const std::vector<std::string> lines = splitLines(readAll(f));
        fclose(f);
        ASSERT_EQ(lines.size(), total ? 10u : 0u);
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].find("TNsv 3rd stage: progress " + std::to_string(10 * (i + 1)) + "%, elapsed "), 0u)
                << lines[i];
    }
}

// Two contigs of hand-made clip records and the candidates between them.
struct ResolveFixture {
    // State shared by the resolution passes of one test. Used records, registered intervals,
    // counters and the output file carry over from one pass to the next, so a test that needs a
    // fresh start makes another fixture. The contigs vector points at c1 and c2 of the same
    // object, so a copy would refer to the source's members.
    WordArena arena;
    PointMap points;
    std::vector<PMUGroup> groups;
    Contig c1{"c1", 0, 100000}, c2{"c2", 0, 100000};
    // The order sets the dense contig index: 0 for c1 and 1 for c2, the values the tests pass to
    // junction.
    std::vector<const Contig*> contigs{&c1, &c2};
    IntervalMaps intervals = makeIntervalMaps();
    QualScore model = QualScore::driverModel();
    FILE* out = tmpfile();
    unsigned bnd = 0;
    int ins = 0;

    ResolveFixture()
    {
        std::mt19937 rng(11);
        std::string text(60, 'A');
        for (char& c : text)
            c = "ACGT"[rng() % 4];
        // Paired with the R record at 10000, the L records make an insertion site (10003), a
        // deletion of 800 bases (10800) and one of 2,000 bases (12000). The c2 record gives a
        // junction between contigs.
        points["c1"] = {clip(arena, 'R', 10000, text, 6), clip(arena, 'L', 10003, text, 6),
                        clip(arena, 'L', 10800, text, 6), clip(arena, 'L', 12000, text, 6)};
        points["c2"] = {clip(arena, 'L', 500, text, 6)};
    }
    ~ResolveFixture() { fclose(out); }

    // Candidates keep the address of the returned record, so no record may be added to these
    // vectors once a candidate has been made.
    PointMtStruct& at(const char* c, size_t i) { return points[c][i]; }
    // Returns all that was written since the fixture was made, not just the output of the last
    // pass. The counts the tests expect are running totals.
    std::vector<std::string> lines()
    {
        fflush(out);
        return splitLines(readAll(out));
    }
    // With the default of no tumor pairs, a junction that is not local fails the gated pass.
    std::unique_ptr<BNDIndex> junction(PointMtStruct& a, uint32_t ca, PointMtStruct& b, uint32_t cb,
                                       uint32_t tumorPairs = 0)
    {
        auto j = std::make_unique<BNDIndex>();
        j->point1 = &a;
        j->point2 = &b;
        j->contig1 = ca;
        j->contig2 = cb;
        j->pos1 = a.pos;
        j->pos2 = b.pos;
        j->rightLen = j->leftLen = 30;
        j->tumorPairs = tumorPairs;
        return j;
    }
    void resolve(JunctionMap& m, bool gate)
    {
        resolveBreakendCandidates(m, groups, -500, 1000, 500, 0, model, intervals, 30.0, 30.0, SvRecordOut{out, true},
                                  nullptr, gate, contigs, bnd);
    }
};

// A local junction is called even with the gate on and no tumor pairs. A junction that is not
// local is held back until it has tumor pairs, and its records stay active for a later pass. A
// call writes two lines, one for each breakend, and uses up its records.
TEST(SvReadPairResolve, LocalBreakendsAndTheTumorPairGate)
{
    ResolveFixture f;
    JunctionMap m;
    m["c1"][0].push_back(f.junction(f.at("c1", 0), 0, f.at("c1", 2), 0));      // 800-base deletion: local
    f.resolve(m, true);
    EXPECT_EQ(f.lines().size(), 2u);
    EXPECT_TRUE(f.intervals[0].empty() && f.intervals[1].empty()) << "local calls are not registered";
    EXPECT_FALSE(isPointActive(f.at("c1", 0), f.groups));

    ResolveFixture g;
    JunctionMap far, other;
    far["c1"][0].push_back(g.junction(g.at("c1", 0), 0, g.at("c1", 3), 0));    // 2,000 bases: not local
    other["c1"][0].push_back(g.junction(g.at("c1", 0), 0, g.at("c2", 0), 1));  // never local
    g.resolve(far, true);
    g.resolve(other, true);
    EXPECT_TRUE(g.lines().empty());
    EXPECT_TRUE(isPointActive(g.at("c1", 0), g.groups) && isPointActive(g.at("c1", 3), g.groups));
    // The same candidate is tried again with enough pairs. That can work because the rejected pass
    // left both of its records active.
    other["c1"][0][0]->tumorPairs = 10;
    g.resolve(other, true);
    const std::vector<std::string> lines = g.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(splitTabs(lines[0])[6], "PASS") << lines[0];
    // The outer index follows the orientation: the R record at 10000 is found under 1 and the L
    // record at 500 under 0.
    EXPECT_EQ(g.intervals[1]["c1"][10000], 1u) << "non-local call registered";
    EXPECT_EQ(g.intervals[0]["c2"][500], 1u);
    // The record is used: the gate-off pass skips the far junction now.
    g.resolve(far, false);
    EXPECT_EQ(g.lines().size(), 2u);
}

// Fills an insertion candidate the way the range counter does: right and left are the tumor reads,
// and the normal reads go into tumorPairs and normalPairs. The records are kept by address and
// must outlive the result.
BNDIndex insertion(PointMtStruct& r, PointMtStruct& l, uint32_t right, uint32_t left, uint32_t normalR,
                   uint32_t normalL)
{
    BNDIndex b;
    b.point1 = &r;
    b.point2 = &l;
    // For the fixture's records this is min(10000 - 1, 10003) = 9999, the position under which the
    // tests file the candidate.
    b.pos1 = std::min(r.pos - 1, l.pos);
    b.rightLen = right;
    b.leftLen = left;
    b.tumorPairs = normalR;
    b.normalPairs = normalL;
    return b;
}

TEST(SvReadPairResolve, InsertionGatesPenaltiesAndFilters)
{
    ResolveFixture f;
    InsertionMap m;
    m["c1"][9999].push_back(insertion(f.at("c1", 0), f.at("c1", 1), 5, 5, 1, 1));
    resolveInsertionCandidates(m, SvRecordOut{f.out, true}, f.groups, f.intervals, f.model, f.ins, 3, 30.0, 30.0,
                               nullptr, true);
    EXPECT_TRUE(f.lines().empty()) << "two normal pairs fail the first pass";
    // The same candidate without normal reads, so the difference between the two scores is the
    // penalty alone: 30 for one normal read on each side.
    const BNDIndex clean = insertion(f.at("c1", 0), f.at("c1", 1), 5, 5, 0, 0);
    EXPECT_DOUBLE_EQ(scoreInsertionCandidate(m["c1"][9999][0], f.model), scoreInsertionCandidate(clean, f.model) - 30);
    // The second pass, with the last argument false, takes the candidate that the first one
    // refused. An insertion writes one line, where a breakend call writes two.
    resolveInsertionCandidates(m, SvRecordOut{f.out, true}, f.groups, f.intervals, f.model, f.ins, 3, 30.0, 30.0,
                               nullptr, false);
    EXPECT_EQ(f.lines().size(), 1u);
    EXPECT_EQ(f.ins, 1);

    // One term carries the whole score: minReads 6 times the slope.
    struct Case {
        double slope, pass;
        const char* qual;
        const char* filter;
        bool registered;
    } cases[] = {{29.6 / 6, 30.0, "30", "PASS", true}, {12.2 / 6, 30.4, "12", "q30", false}};
    for (const Case& c : cases) {
        ResolveFixture g;
        g.model = QualScore();
        g.model.t[7] = {0, 1000, c.slope};
        InsertionMap one;
        one["c1"][9999].push_back(insertion(g.at("c1", 0), g.at("c1", 1), 0, 0, 0, 0));
        resolveInsertionCandidates(one, SvRecordOut{g.out, true}, g.groups, g.intervals, g.model, g.ins, 3, c.pass,
                                   30.0, nullptr, false);
        const std::vector<std::string> lines = g.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(splitTabs(lines[0])[5], c.qual);
        EXPECT_EQ(splitTabs(lines[0])[6], c.filter);
        EXPECT_EQ(!g.intervals[1].empty(), c.registered);
    }
}

// The breakend handed in is the local 800-base deletion, which a running pass would call at once.
// An empty output and an unchanged map therefore show that the pass was skipped, while its timers
// still have to advance.
TEST(SvReadPairStage, SwitchedOffPassesStillCountTheirTimers)
{
    ResolveFixture f;
    JunctionMap breakends;
    breakends["c1"][0].push_back(f.junction(f.at("c1", 0), 0, f.at("c1", 2), 0));
    InsertionMap insertions;
    const RPRangeVectors ranges = makeRangeVectors();
    const FilteredReadMap filtered;
    const std::map<std::string, uint32_t> index{{"c1", 0}, {"c2", 1}};
    const std::vector<const Contig*> none;
    ClusterPairsData d;
    // The stage's data is a set of pointers to objects owned by this test, which must all stay
    // alive until ClusterPairs returns.
    d.contigs = &none;   // no chunk to scan
    d.contigIndex = &index;
    d.filtered = &filtered;
    d.points = &f.points;
    d.groups = &f.groups;
    d.model = &f.model;
    d.intervals = &f.intervals;
    d.out = SvRecordOut{f.out, true};
    d.insertionCounter = &f.ins;
    d.breakendCounter = &f.bnd;
    d.breakendMap = &breakends;
    d.insertionMap = &insertions;
    d.ranges = &ranges;
    ClusterPairsParams p;
    p.breakends = false;
    p.minMatchLen = 20;
    const char* names[] = {"BRNResolve", "DCBNDTrav", "BRNResolve2ndRnd", "INSResolve"};
    uint32_t before[4];
    // Timers are looked up by name and may already hold calls from earlier tests, so the check
    // compares against the counts taken here and not against 1.
    for (int i = 0; i < 4; ++i)
        before[i] = getTimer(names[i])->timedCalls.load();
    ClusterPairs(nullptr, d, p);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(getTimer(names[i])->timedCalls.load(), before[i] + 1) << names[i];
    EXPECT_EQ(breakends["c1"][0].size(), 1u) << "the driver's breakends are kept";
    EXPECT_TRUE(f.lines().empty());
}

} // namespace
