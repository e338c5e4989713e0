// Realignment through a mapper on hand-made candidates: the FASTQ dumps, the
// read-back rule of every read-name prefix with canned SAM, its messages on
// malformed files, hit placement, and the whole step with fake mapper
// scripts that fail in each way.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <vector>

#include "algo/sv/SVRealign.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

namespace {

PointMtStruct clipPoint(WordArena& arena, char orient, uint32_t pos, const std::string& clipText,
                        const std::string& anchor, uint32_t support = 5, uint32_t mapqSum = 300)
{
    PointMtStruct p;
    p.orient = orient;
    EXPECT_TRUE(encodePoint(p, clipText, anchor, arena));
    p.pos = pos;
    p.end = pos;
    p.support = support;
    p.mapqSum = mapqSum;
    p.depth = 20;
    return p;
}

std::string samLine(const std::string& name, int flag, const std::string& rname, int pos, int mapq = 60,
                    const std::string& cigar = "30M")
{
    return name + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos) + "\t" +
           std::to_string(mapq) + "\t" + cigar + "\t*\t0\t0\tACGT\tIIII\n";
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

std::string fastqText(void (*fn)(const std::vector<RealignCandidate>&, FILE*, const char*),
                      const std::vector<RealignCandidate>& list)
{
    FILE* f = tmpfile();
    fn(list, f, "XX");
    fflush(f);
    const std::string text = readAll(f);
    fclose(f);
    return text;
}

TEST(SvRealignFastq, CandidateAndSidedRecords)
{
    RealignCandidate a;
    a.contig = "c1";
    a.sequence1 = "ACGT";
    a.sequence2 = "TTGA";
    EXPECT_EQ(fastqText(writeCandidateFastq, {a, a}), "@XX_c1_0\nACGT\n+\nACGT\n@XX_c1_1\nACGT\n+\nACGT\n");
    EXPECT_EQ(fastqText(writeSidedFastq, {a}), "@XX_L_0\nACGT\n+\nACGT\n@XX_R_0\nTTGA\n+\nTTGA\n");
    EXPECT_EQ(fastqText(writeSidedFastq, {}), "");
    std::string line = "a\tbb\t\tc";
    const std::vector<char*> f = splitFields(line.data());
    ASSERT_EQ(f.size(), 4u);
    EXPECT_STREQ(f[1], "bb");
    EXPECT_STREQ(f[2], "");
    EXPECT_STREQ(f[3], "c");
}

TEST(SvRealignFastq, ClipRecordsPassStrictLengthRules)
{
    WordArena arena;
    PointMap points;
    const std::string clip20(20, 'A'), clip21(21, 'C'), anchor(30, 'G');
    points["c1"] = {clipPoint(arena, 'L', 100, clip20, anchor, 5, 300),   // clipLen == MinMutLen: first rule fails
                    clipPoint(arena, 'L', 200, clip21, anchor, 5, 300),   // passes
                    clipPoint(arena, 'L', 300, clip21, anchor, 5, 20),    // mean MapQ 4
                    clipPoint(arena, 'L', 400, clip21, anchor, 2, 100),   // support below both rules
                    clipPoint(arena, 'L', 500, clip21, anchor, 5, 300)};
    points["c1"][4].active = 0;
    std::vector<PMUGroup> groups;
    std::vector<PointMtStruct*> records;
    for (PointMtStruct& p : points["c1"])
        records.push_back(&p);
    std::vector<ClipAlignment> hits(1);
    hits[0].position = 5;
    FILE* f = tmpfile();
    writeClipFastq(records, "c1", groups, points, hits, f, 20, 4, 30, 3);
    fflush(f);
    const std::string text = readAll(f);
    fclose(f);
    EXPECT_EQ(text, "@RS_c1_1\n" + clip21 + "\n+\n" + clip21 + "\n");
    ASSERT_EQ(hits.size(), 5u);
    for (const ClipAlignment& h : hits)
        EXPECT_EQ(h.position, 2147483647);
    EXPECT_EQ(hits[1].support, 5);
    EXPECT_DOUBLE_EQ(hits[1].meanMapq, 60.0);
}

// Candidates, records and slots for read-back cases.
struct ReadBack {
    ScratchDir dir;
    WordArena arena;
    PointMap points;
    RealignMap realign;
    ClipHitMap hits;
    std::vector<RealignCandidate> IS, ID, DS, DD;
    std::vector<CoverageFiles> pileups;
    std::vector<std::string> names;
    std::string err;
    int minMapq = 0;

    ReadBack()
    {
        points["c1"] = {clipPoint(arena, 'R', 1000, std::string(25, 'A'), std::string(30, 'C'))};
        realign["c1"] = {&points["c1"][0]};
        hits["c1"].resize(1);
        IS.resize(1);
        ID.resize(1);
        DS.resize(1);
        DD.resize(1);
    }
    int run(const std::string& sam)
    {
        writeText(dir.file("in.sam"), "@HD\tVN:1.6\n" + sam);
        FILE* e = tmpfile();
        const int rc = readRealignedSam("TNsv", dir.file("in.sam"), realign, pileups, names, hits,
                                        {&IS, &ID, &DS, &DD}, 100000, true, minMapq, e);
        fflush(e);
        err = readAll(e);
        fclose(e);
        return rc;
    }
    const ClipAlignment& slot() { return hits["c1"][0]; }
};

TEST(SvRealignReadBack, ClipRecordReplacementOrder)
{
    struct Case {
        std::vector<std::pair<std::string, int>> hits;   // (contig, POS) in SAM order
        std::string contig;
        int position;
    } cases[] = {
        {{}, "", 2147483647},
        {{{"c2", 50}}, "c2", 50},                       // anything beats no alignment
        {{{"c2", 50}, {"c1", 9000}}, "c1", 9000},       // own contig replaces another
        {{{"c1", 9000}, {"c2", 50}}, "c1", 9000},       // and stays
        {{{"c1", 1100}, {"c1", 900}}, "c1", 1100},      // equal distance: the first stays
        {{{"c1", 3000}, {"c1", 1200}}, "c1", 1200},     // nearer replaces
    };
    for (const Case& c : cases) {
        ReadBack r;
        std::string sam;
        for (const auto& [contig, pos] : c.hits)
            sam += samLine("RS_c1_0", 0, contig, pos);
        sam += samLine("RS_c1_0", 4, "c1", 1001);   // unmapped lines are skipped
        EXPECT_EQ(r.run(sam), 0) << r.err;
        EXPECT_EQ(r.slot().contig, c.contig);
        EXPECT_EQ(r.slot().position, c.position);
    }
}

// A clip placed below the floor is not placed at all: it neither fills an
// empty slot nor displaces a confident alignment, whatever the contig.
// 255 (no MAPQ given) is no low one.
TEST(SvRealignReadBack, ClipHitsBelowTheFloorAreNotTaken)
{
    struct Case {
        int floor;
        std::vector<std::tuple<std::string, int, int>> hits;   // (contig, POS, MAPQ) in SAM order
        std::string contig;
        int position;
    } cases[] = {
        {6, {{"c1", 3000, 0}}, "", 2147483647},
        {6, {{"c2", 50, 5}}, "", 2147483647},
        {6, {{"c2", 50, 6}}, "c2", 50},                                  // at the floor
        {6, {{"c2", 50, 255}}, "c2", 50},
        {6, {{"c2", 50, 30}, {"c1", 9000, 0}}, "c2", 50},                // own contig, but a guess
        {6, {{"c1", 3000, 60}, {"c1", 1100, 3}}, "c1", 3000},            // nearer, but a guess
        {6, {{"c1", 3000, 0}, {"c2", 50, 40}, {"c1", 1200, 20}}, "c1", 1200},
        {0, {{"c1", 3000, 0}}, "c1", 3000},
        {30, {{"c2", 50, 29}, {"c1", 9000, 30}}, "c1", 9000},
    };
    for (const Case& c : cases) {
        ReadBack r;
        r.minMapq = c.floor;
        std::string sam;
        for (const auto& [contig, pos, mapq] : c.hits)
            sam += samLine("RS_c1_0", 0, contig, pos, mapq);
        EXPECT_EQ(r.run(sam), 0) << r.err;
        EXPECT_EQ(r.slot().contig, c.contig) << sam;
        EXPECT_EQ(r.slot().position, c.position) << sam;
        if (c.position != 2147483647) {
            EXPECT_GE(r.slot().mapq, c.floor) << sam;
        }
    }
}

// The kept alignment brings its strand and reference length, which place
// the mate of a clip on another contig.
TEST(SvRealignReadBack, ClipRecordStrandAndSpan)
{
    const struct {
        std::string cigar;
        int span;
    } cases[] = {{"30M", 30}, {"5S20M3D2I10M4H", 33}, {"10M100N5=5X", 120}, {"*", 0}, {"12Q", 0}, {"M", 0}};
    for (const auto& c : cases) {
        ReadBack r;
        EXPECT_EQ(r.run(samLine("RS_c1_0", 16, "c2", 50, 60, c.cigar)), 0) << r.err;
        EXPECT_TRUE(r.slot().reverse) << c.cigar;
        EXPECT_EQ(r.slot().span, c.span) << c.cigar;
    }
    // A later own-contig alignment replaces strand and length too.
    ReadBack r;
    EXPECT_EQ(r.run(samLine("RS_c1_0", 16, "c2", 50, 60, "40M") + samLine("RS_c1_0", 0, "c1", 3000, 60, "25M")), 0);
    EXPECT_FALSE(r.slot().reverse);
    EXPECT_EQ(r.slot().span, 25);
}

TEST(SvRealignReadBack, CandidateRules)
{
    {
        ReadBack r;
        r.DS[0].pos1 = 1000;
        r.DS[0].pos2 = 5000;
        // Reverse strand and other contigs are ignored; nearer forward hits move pos2.
        EXPECT_EQ(r.run(samLine("DS_c1_0", 16, "c1", 2000) + samLine("DS_c1_0", 0, "c2", 2000) +
                        samLine("DS_c1_0", 0, "c1", 4000) + samLine("DS_c1_0", 0, "c1", 6000)),
                  0);
        EXPECT_EQ(r.DS[0].pos2, 4000);
    }
    // Y = POS + 20, D = side * (Y - pos2); pos1 moves to Y when pos1 + 20 - pos2 > D.
    struct IsCase {
        int side, pos1, pos2, hit, expected;
    } isCases[] = {
        {1, 800, 1000, 1500, 800},           // -180 is not above D = 520
        {1, 3000, 1000, 1500, 1520},         // 2020 is
        {1, 3000, 1000, 500, 3000},          // D < 0
        {-1, 3000, 5000, 1500, 3000},        // D = 3480
        {-1, 9000, 5000, 1500, 1520},        // 4020 > 3480
        {1, 300000, 1000, 200000, 300000},   // D beyond the largest size
    };
    for (const IsCase& c : isCases) {
        ReadBack r;
        r.IS[0].contig = "c1";
        r.IS[0].side = c.side;
        r.IS[0].pos1 = c.pos1;
        r.IS[0].pos2 = c.pos2;
        r.IS[0].length1 = 20;
        EXPECT_EQ(r.run(samLine("IS_c1_0", 0, "c1", c.hit) + samLine("IS_c1_0", 16, "c1", c.hit)), 0);
        EXPECT_EQ(r.IS[0].pos1, c.expected) << c.side << " " << c.pos1 << " " << c.hit;
    }
    {
        // "DD": the "L" hit is remembered, the "R" hit picks it.
        ReadBack r;
        r.DD[0].sequence1 = std::string(40, 'A');
        r.DD[0].sequence2 = std::string(30, 'A');
        r.DD[0].pos1 = 100;
        r.DD[0].pos2 = 90000;
        EXPECT_EQ(r.run(samLine("DD_L_0", 0, "c1", 5000) + samLine("DD_R_0", 0, "c1", 7000)), 0);
        EXPECT_EQ(r.DD[0].pos1, 5040);
        EXPECT_EQ(r.DD[0].pos2, 7000);
        EXPECT_EQ(r.DD[0].contig, "c1");
        // "ID" on the forward strand: J = POS + length.
        r.ID[0].sequence1 = r.ID[0].sequence2 = std::string(40, 'A');
        r.ID[0].length1 = 10;
        r.ID[0].length2 = 15;
        r.ID[0].pos1 = 1;
        r.ID[0].pos2 = 90000;
        EXPECT_EQ(r.run(samLine("ID_L_0", 0, "c1", 5000) + samLine("ID_R_0", 0, "c1", 6000)), 0);
        EXPECT_EQ(r.ID[0].pos1, 5010);
        EXPECT_EQ(r.ID[0].pos2, 6015);
    }
}

// Below the floor a candidate's line moves nothing; a side "L" line below
// it still starts its candidate, so that the "R" line of that candidate
// cannot pick a place remembered for the one before.
TEST(SvRealignReadBack, CandidateHitsBelowTheFloorPlaceNothing)
{
    struct Case {
        std::string sam;
        int pos1, pos2;   // of the candidate read, DS[0], IS[0], DD[1] or ID[1]
        const char* list;
    } cases[] = {
        {samLine("DS_c1_0", 0, "c1", 4000, 5), 1000, 5000, "DS"},
        {samLine("DS_c1_0", 0, "c1", 4000, 5) + samLine("DS_c1_0", 0, "c1", 4500, 6), 1000, 4500, "DS"},
        {samLine("IS_c1_0", 0, "c1", 1500, 0), 3000, 1000, "IS"},
        {samLine("IS_c1_0", 0, "c1", 1500, 6), 1520, 1000, "IS"},
        // The first candidate's "L" place must not serve the second.
        {samLine("DD_L_0", 0, "c1", 5000) + samLine("DD_L_1", 0, "c1", 5000, 2) + samLine("DD_R_1", 0, "c1", 7000),
         100, 90000, "DD"},
        {samLine("DD_L_1", 0, "c1", 5000) + samLine("DD_R_1", 0, "c1", 7000, 2), 100, 90000, "DD"},
        {samLine("DD_L_1", 0, "c1", 5000, 6) + samLine("DD_R_1", 0, "c1", 7000, 6), 5040, 7000, "DD"},
        {samLine("ID_L_0", 0, "c1", 5000) + samLine("ID_L_1", 0, "c1", 5000, 0) + samLine("ID_R_1", 0, "c1", 6000),
         1, 90000, "ID"},
        {samLine("ID_L_1", 0, "c1", 5000) + samLine("ID_R_1", 0, "c1", 6000, 0), 1, 90000, "ID"},
        {samLine("ID_L_1", 0, "c1", 5000) + samLine("ID_R_1", 0, "c1", 6000), 5010, 6015, "ID"},
    };
    for (const Case& c : cases) {
        ReadBack r;
        r.minMapq = 6;
        r.DS[0].pos1 = 1000;
        r.DS[0].pos2 = 5000;
        r.IS[0].contig = "c1";
        r.IS[0].side = 1;
        r.IS[0].pos1 = 3000;
        r.IS[0].pos2 = 1000;
        r.IS[0].length1 = 20;
        r.DD.resize(2);
        r.ID.resize(2);
        for (RealignCandidate* d : {&r.DD[0], &r.DD[1]}) {
            d->sequence1 = std::string(40, 'A');
            d->sequence2 = std::string(30, 'A');
            d->pos1 = 100;
            d->pos2 = 90000;
        }
        for (RealignCandidate* d : {&r.ID[0], &r.ID[1]}) {
            d->sequence1 = d->sequence2 = std::string(40, 'A');
            d->length1 = 10;
            d->length2 = 15;
            d->pos1 = 1;
            d->pos2 = 90000;
        }
        EXPECT_EQ(r.run(c.sam), 0) << r.err;
        const std::string list = c.list;
        const RealignCandidate& got = list == "DS" ? r.DS[0] : list == "IS" ? r.IS[0] : list == "DD" ? r.DD[1] : r.ID[1];
        EXPECT_EQ(got.pos1, c.pos1) << c.sam;
        EXPECT_EQ(got.pos2, c.pos2) << c.sam;
    }
}

TEST(SvRealignReadBack, MalformedFilesAndUnknownPrefixes)
{
    struct Case {
        std::string sam;
        int rc;
        std::string message;
    } cases[] = {
        {"RS_c1_0\t0\tc1\n", -1, "Wrong line from: "},
        {samLine("RS_c1", 0, "c1", 10), -1, "Wrong Qname: RS c1\n"},
        {samLine("RS_c1_0_x", 0, "c1", 10), -1, "Wrong Qname: RS c1 0 x\n"},
        {samLine("RS_zz_0", 0, "c1", 10), -1, "Wrong Qname: RS zz 0\n"},     // unknown middle part
        {samLine("RS_c1_7", 0, "c1", 10), -1, "Wrong Qname: RS c1 7\n"},     // index outside the list
        {samLine("DS_c1_3", 0, "c1", 10), -1, "Wrong Qname: DS c1 3\n"},
        {samLine("XX_c1_0", 0, "c1", 10) + samLine("RS_c1_0", 0, "c1", 10), 0, "Unrecognized SV prefix: XX\n"},
    };
    for (const Case& c : cases) {
        ReadBack r;
        EXPECT_EQ(r.run(c.sam), c.rc) << c.sam;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    ReadBack r;
    EXPECT_EQ(r.run(samLine("XX_c1_0", 0, "c1", 10) + samLine("RS_c1_0", 0, "c1", 10)), 0);
    EXPECT_EQ(r.slot().position, 10) << "only the unknown line is skipped";
    EXPECT_EQ(readRealignedSam("TNsv", r.dir.file("missing.sam"), r.realign, r.pileups, r.names, r.hits,
                               {&r.IS, &r.ID, &r.DS, &r.DD}, 100000, true, 0),
              -1);
    // A NUL byte would have cut the line short unseen.
    try {
        r.run(samLine("RS_c1_0", 0, "c1", 10) + std::string("RS_c1_0\0\n", 9));
        ADD_FAILURE() << "a binary line was read";
    } catch (const RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("TNsv: File "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("in.sam is not a text file (line 3)"), std::string::npos) << e.what();
    }
}

TEST(SvRealignPlace, DeletionsDuplicationsAndUnplacedPoints)
{
    WordArena arena;
    PointMap points;
    points["c1"] = {clipPoint(arena, 'R', 1000, std::string(30, 'T'), std::string(30, 'C')),
                    clipPoint(arena, 'L', 1000, std::string(30, 'T'), std::string(30, 'C')),
                    clipPoint(arena, 'R', 3000, std::string(30, 'T'), std::string(30, 'C'))};
    RealignMap realign;
    for (PointMtStruct& p : points["c1"])
        realign["c1"].push_back(&p);
    realign["c9"] = {};
    ClipHitMap hits;
    hits["c1"].resize(3);
    hits["c1"][0] = {"c1", 5000, 60, 5, 60};
    hits["c1"][1] = {"c1", 5000, 60, 5, 60};
    std::vector<PMUGroup> groups;
    std::vector<std::pair<std::string, int>> junctions;
    unsigned counter = 0, breakends = 0;
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    placeClipHits(realign, hits, SvRecordOut{out, true}, counter, groups, false, 50, 1000000, junctions, nullptr,
                  breakends, err);
    fflush(out);
    fflush(err);
    const std::vector<std::string> lines = splitLines(readAll(out));
    EXPECT_EQ(readAll(err), "Unable to find hit record for c9\n");
    fclose(out);
    fclose(err);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(splitTabs(lines[0])[1], "1000");
    EXPECT_NE(lines[0].find("SVTYPE=DEL"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("END=5000"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("SVTYPE=DUP"), std::string::npos) << lines[1];
    EXPECT_EQ(junctions.size(), 2u);
    EXPECT_TRUE(isPointActive(points["c1"][2], groups)) << "unplaced points stay active";
    EXPECT_FALSE(isPointActive(points["c1"][0], groups));
}

// A clip placed on another contig is a breakend pair whose mate side and
// position follow the clip's orientation and the hit's strand; without the
// FUS type nothing is written, and the point is used either way.
TEST(SvRealignPlace, HitsOnAnotherContigAreBreakendPairs)
{
    const struct {
        char orient;
        bool reverse;
        std::string alt1, alt2;
        std::string matePos;
    } cases[] = {
        // 'R' clip at 1000: the anchor ends at 999. Forward, the clip starts
        // at the hit's POS and runs right; reverse, it starts at the hit's last base.
        {'R', false, "C[c2:5000[", "]c1:999]N", "5000"},
        {'R', true, "C]c2:5027]", "N]c1:999]", "5027"},
        // 'L' clip before 1000: forward, the clip ends at the hit's last base.
        {'L', false, "]c2:5027]C", "N[c1:1000[", "5027"},
        {'L', true, "[c2:5000[C", "[c1:1000[N", "5000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.orient) + (c.reverse ? " reverse" : " forward"));
        WordArena arena;
        PointMap points;
        points["c1"] = {clipPoint(arena, c.orient, 1000, std::string(30, 'T'), std::string(30, 'C'))};
        for (bool writeOther : {true, false}) {
            points["c1"][0].active = 1;
            RealignMap realign;
            realign["c1"] = {&points["c1"][0]};
            ClipHitMap hits;
            hits["c1"] = {ClipAlignment{"c2", 5000, 60, 5, 60, c.reverse, 28}};
            std::vector<PMUGroup> groups;
            std::vector<std::pair<std::string, int>> junctions;
            unsigned counter = 3, breakends = 6;
            FILE* out = tmpfile();
            placeClipHits(realign, hits, SvRecordOut{out, true}, counter, groups, writeOther, 50, 1000000, junctions,
                          nullptr, breakends);
            fflush(out);
            const std::vector<std::string> lines = splitLines(readAll(out));
            fclose(out);
            EXPECT_FALSE(isPointActive(points["c1"][0], groups));
            EXPECT_EQ(junctions.size(), 1u);
            if (!writeOther) {
                EXPECT_TRUE(lines.empty());
                EXPECT_EQ(breakends, 6u);
                continue;
            }
            EXPECT_EQ(counter, 4u);
            EXPECT_EQ(breakends, 8u);
            ASSERT_EQ(lines.size(), 2u);
            const std::vector<std::string> a = splitTabs(lines[0]), b = splitTabs(lines[1]);
            const std::string pos1 = c.orient == 'R' ? "999" : "1000";
            EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 8),
                      (std::vector<std::string>{"c1", pos1, "bnd_6", "C", c.alt1, "100", "PASS",
                                                "SVTYPE=BND;MATEID=bnd_7;SOMATIC"}));
            EXPECT_EQ(std::vector<std::string>(b.begin(), b.begin() + 8),
                      (std::vector<std::string>{"c2", c.matePos, "bnd_7", "N", c.alt2, "100", "PASS",
                                                "SVTYPE=BND;MATEID=bnd_6;SOMATIC"}));
            EXPECT_EQ(a.at(9), "./.:15,5");
        }
    }
}

// The whole step with a fake mapper script.
struct Step {
    ScratchDir dir;
    WordArena arena;
    PointMap points;
    std::vector<PMUGroup> groups;
    std::vector<std::pair<std::string, int>> junctions;
    std::vector<RealignCandidate> IS, ID, DS, DD;
    std::vector<CoverageFiles> pileups;
    std::vector<std::string> names;
    unsigned counter = 0, breakends = 0;
    FILE* out = tmpfile();
    RealignStep s;

    Step()
    {
        points["c1"] = {clipPoint(arena, 'R', 1000, std::string(30, 'T'), std::string(30, 'C'), 6, 360)};
        DS.resize(1);
        DS[0].contig = "c1";
        DS[0].sequence1 = "ACGTACGTAC";
        DS[0].pos1 = 100;
        DS[0].pos2 = 9000;
        s.reference = dir.file("ref.fa");
        s.scratch = dir.file("scratch");
        s.points = &points;
        s.groups = &groups;
        s.junctions = &junctions;
        s.lists = {&IS, &ID, &DS, &DD};
        s.pileups = &pileups;
        s.pileupNames = &names;
        s.out = SvRecordOut{out, true};
        s.counter = &counter;
        s.breakendCounter = &breakends;
        s.stage = "Caller";
        s.minSize = 50;
        s.maxSize = 1000000;
        s.minMutLen = 20;
        s.minReadSupport = 3;
        s.initMinMutLen = 40;
        s.initMinReadSupport = 5;
    }
    ~Step() { fclose(out); }
    // A script that keeps its arguments and input and prints body as SAM.
    std::string script(const std::string& body)
    {
        const std::string path = dir.file("mapper.sh");
        writeText(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("args") + "'\ncat > '" +
                            dir.file("input.fq") + "'\n" + body);
        chmod(path.c_str(), 0755);
        return path;
    }
    std::vector<std::string> lines()
    {
        fflush(out);
        return splitLines(readAll(out));
    }
};

TEST(SvRealignStep, MapperRunAndReadBack)
{
    Step t;
    writeText(t.dir.file("canned.sam"), samLine("DS_c1_0", 0, "c1", 600) + samLine("RS_c1_0", 0, "c1", 4000));
    t.s.mapper = t.script("cat '" + t.dir.file("canned.sam") + "'\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(realignThroughMapper(t.s), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(readFile(t.dir.file("args")), t.s.reference + "\n");
    EXPECT_EQ(readFile(t.dir.file("input.fq")),
              "@DS_c1_0\nACGTACGTAC\n+\nACGTACGTAC\n@RS_c1_0\n" + std::string(30, 'T') + "\n+\n" +
                  std::string(30, 'T') + "\n");
    EXPECT_EQ(t.DS[0].pos2, 600);
    const std::vector<std::string> lines = t.lines();
    ASSERT_EQ(lines.size(), 2u);   // the DS interval and the placed record
    EXPECT_NE(lines[1].find("SVTYPE=DEL"), std::string::npos) << lines[1];
    EXPECT_EQ(listDir(t.dir.path()), (std::vector<std::string>{"args", "canned.sam", "input.fq", "mapper.sh"}));
}

// A mapper that fails in any way ends the step with an error naming the
// command (secrets hidden) and how it ended; nothing is refined or written
// and the scratch files are gone.
TEST(SvRealignStep, FailuresThrowAndLeaveNoFiles)
{
    Step probe;
    const std::string missing = probe.dir.file("no such mapper");
    const struct {
        const char* body;      // a script, or null for the command itself
        std::string command;
        std::string message;
    } cases[] = {
        {"exit 3\n", "", "failed: exit status 3"},
        {nullptr, "kill -9 $$;", "Error: Caller: Error in realigning: mapper command \"kill -9 $$;\" failed: killed by signal 9"},
        // The shell's redirection makes the SAM before the mapper removes it.
        {nullptr, "rm -f \"$3\"; exit 0;", "mapper command \"rm -f \"$3\"; exit 0;\" left no SAM output"},
        {nullptr, "false", "Error: Caller: Error in realigning: mapper command \"false\" failed: exit status 1"},
        // A program that cannot be found is the shell's exit status 127.
        {nullptr, "'" + missing + "'", "mapper command \"'" + missing + "'\" failed: exit status 127"},
        {nullptr, "exit 2; https://user:secret@host/x?sig=abc",
         "mapper command \"exit 2; https://***@host/x?***\" failed: exit status 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Step t;
        fputs("earlier record\n", t.out);
        t.s.mapper = c.body ? t.script(c.body) : c.command;
        std::string what;
        testing::internal::CaptureStderr();
        try {
            realignThroughMapper(t.s);
        } catch (const RuntimeError& e) {
            what = e.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
        EXPECT_EQ(what.find("secret"), std::string::npos) << what;
        EXPECT_EQ(t.lines(), std::vector<std::string>{"earlier record"});
        EXPECT_EQ(t.DS[0].pos2, 9000);
        for (const std::string& f : listDir(t.dir.path()))
            EXPECT_TRUE(f.find("scratch") == std::string::npos) << f;
    }
}

TEST(SvRealignStep, PathsAreParametersNotShellText)
{
    Step t;
    const std::string odd = t.dir.file("a b;touch pwned");
    mkdir(odd.c_str(), 0755);
    t.s.scratch = odd + "/scratch";
    t.s.reference = odd + "/ref.fa";
    writeText(t.dir.file("canned.sam"), samLine("DS_c1_0", 0, "c1", 600));
    t.s.mapper = t.script("cat '" + t.dir.file("canned.sam") + "'\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(realignThroughMapper(t.s), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(t.dir.file("args")), t.s.reference + "\n");
    EXPECT_EQ(t.DS[0].pos2, 600);
    EXPECT_TRUE(listDir(odd).empty());
    for (const std::string& f : listDir(t.dir.path()))
        EXPECT_NE(f, "pwned");
}

} // namespace
