// Structural-variant record lines: breakend pairs, insertions and imprecise
// records written by the writers and read back by bcftools and pysam, QUAL and
// FILTER, the emission passes over junctions and insertion candidates, and the
// SV type list.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "algo/sv/SVRecordLines.h"
#include "readdata/reference/FAHandle.h"
#include "support/RunCommand.h"

namespace {

// The lines one writer call leaves in a memory file, written with or without
// the empty normal column.
template <class Write>
std::string written(bool normalColumn, Write write)
{
    // open_memstream settles buf and size when the stream is flushed or closed, so fclose has to
    // come before the string is built. The buffer then belongs to the caller and is freed here. A
    // writer passed in must leave the file open.
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    write(SvRecordOut{f, normalColumn});
    fclose(f);
    // Built from pointer and size, so the whole output is compared even if a writer puts out a
    // zero byte.
    std::string s(buf, size);
    free(buf);
    return s;
}

std::vector<std::string> fieldsOf(const std::string& line) { return splitTabs(line); }

// The normal column follows the normal sample's name given to writeSvHeader, not the flag in the
// incoming SvRecordOut: the first call starts from true, has an empty name and returns false; the
// second starts from false, has "N1" and returns true.
TEST(SvLines, HeaderTexts)
{
    // The zero-length NO_COOR entry must not produce a ##contig line; the search for its name in
    // the whole text checks that.
    const std::vector<Contig> contigs = {{"chr1", 0, 1000}, {"NO_COOR", 0, 0}};
    SvRecordOut records;
    // The threshold 30.4 shows up in the header as filter q30, the same name svQualFilter gives
    // for 30.4, so the FILTER value of a record matches an ID the header declares.
    const std::string syn =
        written(true, [&](SvRecordOut out) { records = writeSvHeader(out.file, true, 30.4, contigs, "T1", ""); });
    EXPECT_FALSE(records.normalColumn);
    const std::vector<std::string> lines = splitLines(syn);
    // Stops the test before lines[13] is read from a header that came out too short.
    ASSERT_GT(lines.size(), 14u);
    EXPECT_EQ(lines[0], "##fileformat=VCFv4.1");
    EXPECT_EQ(lines[11], "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">");
    // With the second argument true the header declares symbolic alleles such as INV; with false,
    // as below, it declares BND and leaves INV out.
    EXPECT_EQ(lines[13], "##ALT=<ID=INV,Description=\"Inversion\">");
    EXPECT_NE(syn.find("##ALT=<ID=INS,Description=\"Insertion\">\n##FILTER=<ID=q30,"), std::string::npos);
    EXPECT_NE(syn.find("\n##contig=<ID=chr1,length=1000>\n#CHROM"), std::string::npos);
    EXPECT_EQ(syn.find("NO_COOR"), std::string::npos);
    EXPECT_EQ(lines.back(), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT1");

    const std::string bnd =
        written(false, [&](SvRecordOut out) { records = writeSvHeader(out.file, false, 30, contigs, "T1", "N1"); });
    EXPECT_TRUE(records.normalColumn);
    EXPECT_NE(bnd.find("\n##ALT=<ID=BND,Description=\"Breakend\">\n##ALT=<ID=INS,"), std::string::npos);
    EXPECT_EQ(bnd.find("<ID=INV"), std::string::npos);
    EXPECT_EQ(splitLines(bnd).back(), "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tT1\tN1");
}

// Two runs of one process, interleaved: each run's records follow its own
// header, whatever the other one's says.
TEST(SvLines, EachRunsRecordsFollowItsOwnHeader)
{
    const std::vector<Contig> contigs = {{"chr1", 0, 1000}};
    std::string paired;
    // The second written call runs inside the first one's writer, so both memory files are open
    // together and both records come after both headers. A normal-column setting shared by the
    // process would by then hold the second header's value and give the first record an extra
    // column.
    const std::string tumorOnly = written(true, [&](SvRecordOut a) {
        const SvRecordOut first = writeSvHeader(a.file, false, 30, contigs, "T1", "");
        paired = written(false, [&](SvRecordOut b) {
            const SvRecordOut second = writeSvHeader(b.file, false, 30, contigs, "T2", "N2");
            unsigned counter = 0;
            writeImpreciseRecord(first, "DEL", "chr1", 500, 200, counter, 'N', false, "=");
            writeImpreciseRecord(second, "DEL", "chr1", 500, 200, counter, 'N', false, "=");
        });
    });
    // Ten fields are the nine VCF columns up to FORMAT plus one sample; the paired run adds the
    // normal sample, hence eleven.
    EXPECT_EQ(fieldsOf(splitLines(tumorOnly).back()).back(), "./.");
    EXPECT_EQ(fieldsOf(splitLines(tumorOnly).back()).size(), 10u);
    EXPECT_EQ(fieldsOf(splitLines(paired).back()).size(), 11u);
}

TEST(SvLines, BreakendPairExample)
{
    const bool normalColumn = false;
    // Starting at 4 shows that the IDs come from the caller's counter: the pair takes 4 and 5, the
    // two records name each other through MATEID, and 6 is left for the next record.
    unsigned counter = 4;
    const std::string text = written(normalColumn, [&](SvRecordOut f) {
        writeBreakendPair(f, true, true, "", "", "chr1", "chr2", 100, 29.6, 30.0, 500, 'A', 'C', 3, 10, 2, 1, counter);
    });
    const std::vector<std::string> lines = splitLines(text);
    ASSERT_EQ(lines.size(), 2u);
    // AD holds reference reads, then support: depth 10 less support 3 gives 7,3. The score 29.6 is
    // rounded to 30 and so passes the threshold of 30.
    EXPECT_EQ(lines[0], "chr1\t100\tbnd_4\tA\t]chr2:500]A\t30\tPASS\tSVTYPE=BND;MATEID=bnd_5;SOMATIC\tGT:AD\t./.:7,3");
    // Depth 1 below support 2: no reference reads.
    EXPECT_EQ(lines[1], "chr2\t500\tbnd_5\tC\tC[chr1:100[\t30\tPASS\tSVTYPE=BND;MATEID=bnd_4;SOMATIC\tGT:AD\t./.:0,2");
    EXPECT_EQ(counter, 6u);
}

// In both records the insert stands between the base and the bracketed mate. joinLeft1 puts the
// mate before the base in the first record and selects '[' in the second. clipRight2 puts the mate
// after the base in the second record and selects ']' in the first.
TEST(SvLines, BracketsAndInsertsByOrientation)
{
    const bool normalColumn = true;
    struct Case {
        bool joinLeft1, clipRight2;
        const char *alt1, *alt2;
    };
    const Case cases[] = {
        {true, true, "]chr2:500]GGA", "CTT[chr1:100["},
        {true, false, "[chr2:500[GGA", "[chr1:100[TTC"},
        {false, true, "AGG]chr2:500]", "CTT]chr1:100]"},
        {false, false, "AGG[chr2:500[", "]chr1:100]TTC"},
    };
    for (const Case& c : cases) {
        unsigned counter = 0;
        const std::vector<std::string> lines = splitLines(written(normalColumn, [&](SvRecordOut f) {
            writeBreakendPair(f, c.joinLeft1, c.clipRight2, "GG", "TT", "chr1", "chr2", 100, 50, 30, 500, 'A', 'C', 1,
                              1, 1, 1, counter);
        }));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(fieldsOf(lines[0])[4], c.alt1);
        EXPECT_EQ(fieldsOf(lines[1])[4], c.alt2);
        EXPECT_EQ(fieldsOf(lines[0]).back(), "./.:.");   // the empty normal column
    }
}

// The score is rounded before it is compared, so 29.6 becomes 30 and passes at 30.0. The filter
// name carries the rounded threshold: 30.5 gives q31, and a score of 30.49, rounded to 30, fails
// it.
TEST(SvLines, QualAndFilter)
{
    struct Case {
        double score, threshold;
        int qual;
        const char* filter;
    };
    const Case cases[] = {{29.6, 30.0, 30, "PASS"}, {12.2, 30.4, 12, "q30"}, {0, 0, 0, "PASS"}, {30.49, 30.5, 30, "q31"}};
    for (const Case& c : cases) {
        const QualFilter qf = svQualFilter(c.score, c.threshold);
        EXPECT_EQ(qf.qual, c.qual) << c.score;
        EXPECT_EQ(qf.filter, c.filter) << c.score;
    }
}

TEST(SvLines, ImpreciseRecords)
{
    const bool normalColumn = false;
    unsigned counter = 0;
    std::string err;
    std::string text = written(normalColumn, [&](SvRecordOut f) {
        // The positions arrive as 500 and 200; POS takes the smaller. SVLEN counts both ends, 500
        // - 200 + 1 = 301, and END is 500 + 1. The contig "=" stands for the record's own contig.
        writeImpreciseRecord(f, "DEL", "chr1", 500, 200, counter, 'N', false, "=");
        // gtest holds one stderr capture at a time, so this one has to be closed before the next
        // CaptureStderr. The two cross-contig calls inside it leave one line on stderr, with both
        // contig names in front, and nothing in the file.
        testing::internal::CaptureStderr();
        writeImpreciseRecord(f, "DEL", "chr1", 500, 200, counter, 'N', true, "chr2");
        writeImpreciseRecord(f, "DEL", "chr1", 500, 200, counter, 'N', false, "chr2");
        err = testing::internal::GetCapturedStderr();
    });
    EXPECT_EQ(text, "chr1\t200\t.\tN\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=301;SOMATIC;"
                    "CIEND=-100,100;END=501\tGT\t./.\n");
    EXPECT_EQ(err, "chr1\tchr2\t200\t.\tN\t<DEL>\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=DEL;SVLEN=301;SOMATIC;"
                   "CIEND=-100,100;END=501\tGT\t./.\n");
    // The counter stands at 3 after the three calls, although a single record reached the file and
    // its ID column is '.'.
    EXPECT_EQ(counter, 3u);

    // Sized records: FUS across contigs whatever the size, reported with
    // both contigs and never written (its END would be the other contig's
    // position); DEL or DUP by order within the limits.
    counter = 0;
    // The e in the notes below is the second position less the 100 that follows it, plus 1: 300 -
    // 100 + 1 = 201. For the FUS call it is 100 - 100 + 1 = 1, which becomes its POS.
    text = written(normalColumn, [&](SvRecordOut f) {
        testing::internal::CaptureStderr();
        writeSizedImprecise(f, "DEL", "DUP", "chr1", "chr2", 100, 100, 100, counter, 50, 60, 'A');
        err = testing::internal::GetCapturedStderr();
        writeSizedImprecise(f, "DEL", "DUP", "chr1", "=", 100, 300, 100, counter, 50, 500, 'A');   // e = 201
        // The mate contig is spelled out here and still counts as the same contig as "=". The
        // first position, 300, lies after e, so the type is DUP and POS is 101.
        writeSizedImprecise(f, "DEL", "DUP", "chr1", "chr1", 300, 200, 100, counter, 50, 500, 'A');   // e = 101
        writeSizedImprecise(f, "DEL", "DUP", "chr1", "=", 100, 300, 100, counter, 200, 500, 'A');   // too small
    });
    EXPECT_EQ(err.rfind("chr1\tchr2\t1\t.\tA\t<FUS>\t", 0), 0u) << err;
    const std::vector<std::string> lines = splitLines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(fieldsOf(lines[0])[1], "100");
    EXPECT_EQ(fieldsOf(lines[0])[4], "<DEL>");
    EXPECT_NE(lines[0].find(";END=201"), std::string::npos);
    EXPECT_EQ(fieldsOf(lines[1])[1], "101");
    EXPECT_EQ(fieldsOf(lines[1])[4], "<DUP>");
    // FUS, DEL and DUP account for the 3; the call that is too small leaves the counter alone.
    EXPECT_EQ(counter, 3u);

    // Interval records: span hi - lo + 1 within [minSize, maxSize]; the
    // oriented form picks DEL or DUP by the side.
    RealignCandidate a;
    a.contig = "chr1";
    a.pos1 = 400;
    a.pos2 = 300;
    a.base = 'G';
    // This one spans 400 - 390 + 1 = 11 bases, under the minimum of 50, so the INV call writes one
    // line for its two candidates.
    RealignCandidate b = a;
    b.pos2 = 390;
    RealignCandidate fwd = a;
    fwd.pos1 = 100;
    fwd.pos2 = 300;
    fwd.length1 = 1;
    fwd.side = 1;   // e = 100, f = 300: DEL from 100
    RealignCandidate rev = fwd;
    rev.side = 0;   // e = 300, f = 100: DUP
    counter = 0;
    text = written(normalColumn, [&](SvRecordOut f) {
        writeIntervalRecords(f, "INV", {a, b}, counter, 50, 1000, true);
        writeOrientedIntervalRecords(f, {fwd, rev}, counter, 50, 1000);
    });
    const std::vector<std::string> iv = splitLines(text);
    ASSERT_EQ(iv.size(), 3u);
    EXPECT_EQ(fieldsOf(iv[0])[1], "300");
    // The INV length counts both ends, 400 - 300 + 1 = 101, while the oriented records below give
    // the plain difference, 300 - 100 = 200, for either side.
    EXPECT_NE(iv[0].find("SVTYPE=INV;SVLEN=101;"), std::string::npos);
    EXPECT_NE(iv[1].find("SVTYPE=DEL;SVLEN=200;"), std::string::npos);
    EXPECT_NE(iv[2].find("SVTYPE=DUP;SVLEN=200;"), std::string::npos);
}

// DEL is bit 1, INV 2, DUP 4 and FUS 8, so ALL is 15. Case does not matter. "ALL,-INV" clears one
// bit, 15 - 2 = 13; "-INV" by itself has nothing to clear and stays 0.
TEST(SvLines, TypeList)
{
    struct Case {
        const char* text;
        int bits;
    };
    const Case cases[] = {{"DEL,DUP", 5}, {"ALL,-INV", 13}, {"-INV", 0}, {"del", 1},
                          {"ALL", 15},    {"INV,-ALL", 15}, {"ALL,DEL", 15}, {"DUP,FUS,inv", 14}};
    for (const Case& c : cases)
        EXPECT_EQ(parseSvTypeList(c.text), c.bits) << c.text;
    testing::internal::CaptureStderr();
    // An unknown name adds no bit and is reported in upper case, while the rest of the list still
    // counts, so DEL's 1 remains.
    EXPECT_EQ(parseSvTypeList("DEL,bogus"), 1);
    EXPECT_EQ(parseSvTypeName("xy", 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: unrecognized SV Type: BOGUS\nError: unrecognized SV Type: XY\n");
}

// Points packed by the test for the emission passes.
struct Points {
    WordArena arena{64};
    std::vector<PointMtStruct> list;
    std::vector<PMUGroup> groups;
    Points()
    {
        // The tests keep raw pointers to these elements in their junctions, so the list gets its
        // final size here and must not grow later.
        list.resize(2);
        // A clipped 'L' end and an 'R' end, 25-base clips.
        list[0].orient = 'L';
        list[0].pos = 1000;
        list[1].orient = 'R';
        list[1].pos = 1040;
        for (PointMtStruct& p : list) {
            // A mapqSum of 300 over a support of 5 is the average mapping quality of 60 that
            // enters the score.
            p.support = 5;
            p.mapqSum = 300;
            p.depth = 20;
            // The anchor starts with 'A' and ends with 'G', which tells the two REF bases apart:
            // an 'L' point has its anchor after the clip and shows 'A', an 'R' point has it before
            // the clip and shows 'G'. ASSERT macros return from the function and cannot be used in
            // a constructor, hence ADD_FAILURE.
            if (!encodePoint(p, "CCCCCGGGGGCCCCCGGGGGCCCCC", "ATTTTTTTTG", arena))
                ADD_FAILURE();
        }
    }
};

TEST(SvLines, BreakendPassUsesReadPairDistanceAndDeactivates)
{
    const bool normalColumn = false;
    Points pts;
    JunctionMap junctions;
    auto j = std::make_unique<BNDIndex>();
    j->point1 = &pts.list[0];
    j->point2 = &pts.list[1];
    j->pos1 = 1000;
    j->pos2 = 1039;
    j->rightLen = j->leftLen = 30;
    // The copy has to be taken before j is moved into the map, because j is null afterwards.
    auto sharing = std::make_unique<BNDIndex>(*j);   // shares both points: skipped once they are used
    junctions["chr1"][1000].push_back(std::move(j));
    junctions["chr1"][1000].push_back(std::move(sharing));
    IntervalMaps maps = makeIntervalMaps();
    registerInterval(maps, 'R', "chr1", 1100);   // 'L' side looks in entry 1 at keys >= 1000
    const std::vector<std::string> names = {"chr1"};
    unsigned counter = 0;

    // A junction turned down for its distance must leave its points active, or the second pass
    // would have nothing to write. The interval at 1100 lies 100 from pos1, so 101 is the smallest
    // limit that accepts it.
    std::string text = written(normalColumn, [&](SvRecordOut f) {
        emitSupportedBreakends(junctions, f, maps, 50, pts.groups, QualScore::driverModel(), 1, nullptr, names, 30,
                               counter);
    });
    EXPECT_EQ(text, "");   // distance 100 is not below 50
    text = written(normalColumn, [&](SvRecordOut f) {
        emitSupportedBreakends(junctions, f, maps, 101, pts.groups, QualScore::driverModel(), 1, nullptr, names, 30,
                               counter);
    });
    const std::vector<std::string> lines = splitLines(text);
    ASSERT_EQ(lines.size(), 2u);
    // No reference: REF from the packed bases at the clip point (the 'R'
    // point decodes complemented: its stored anchor is reverse-complemented).
    EXPECT_EQ(fieldsOf(lines[0])[3], "A");
    EXPECT_EQ(fieldsOf(lines[1])[3], "G");
    EXPECT_EQ(pts.list[0].active, 0);
    EXPECT_EQ(pts.list[1].active, 0);
    // One pair used two numbers; the junction sharing its points added none.
    EXPECT_EQ(counter, 2u);
    releaseJunctionMap(junctions);
    EXPECT_TRUE(junctions.empty());
}

TEST(SvLines, InsertionCandidatesAndPass)
{
    const bool normalColumn = false;
    Points pts;
    std::vector<BNDIndex> out;
    // The points are handed over with the 'R' one first in both calls; orientation, not argument
    // order, decides which becomes point1.
    EXPECT_FALSE(makeInsertionCandidate(&pts.list[1], &pts.list[0], 0, 5, out));   // support must exceed 5
    ASSERT_TRUE(makeInsertionCandidate(&pts.list[1], &pts.list[0], 0, 4, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].point1, &pts.list[0]);   // the 'R' point goes second
    EXPECT_EQ(out[0].pos1, 999u);   // min(1000 - 1, 1040)
    PointMtStruct shortClip = pts.list[0];
    shortClip.clipLen = 19;
    // The support limit is 1 here, so the 19-base clip is what refuses the candidate; the 25-base
    // clips above were accepted.
    EXPECT_FALSE(makeInsertionCandidate(&shortClip, &pts.list[1], 0, 1, out));

    InsertionMap cands;
    cands["chr1"][999].push_back(out[0]);
    IntervalMaps maps = makeIntervalMaps();
    const std::vector<std::string> names = {"chr1"};
    unsigned counter = 7;
    // Neither enough read pairs nor a read-pair breakpoint nearby: nothing.
    std::string text = written(normalColumn, [&](SvRecordOut f) {
        emitSupportedInsertions(cands, f, maps, 100, 1, pts.groups, QualScore::driverModel(), 30, counter, nullptr, names);
    });
    EXPECT_EQ(text, "");
    // The map holds its own copy of the candidate, so the counts are changed there and not in
    // out[0].
    cands["chr1"][999][0].rightLen = cands["chr1"][999][0].leftLen = 1;
    text = written(normalColumn, [&](SvRecordOut f) {
        emitSupportedInsertions(cands, f, maps, 100, 1, pts.groups, QualScore::driverModel(), 30, counter, nullptr, names);
    });
    // Score: mapq 60 -> 11; anchors 10 -> 0; clips 25 -> 5/3; pairs 1 / 10 = 0
    // and distance 2147483647 -> 0; support 5 -> 0; gap 40 -> -30 / 10.
    EXPECT_EQ(text, "chr1\t999\tins_7\tA\t<INS>\t10\tq30\tSVTYPE=INS;SOMATIC\tGT:AD\t./.:30,10\n");
    // An insertion is a single record and takes one number, where a breakend pair takes two.
    EXPECT_EQ(counter, 8u);
    EXPECT_EQ(pts.list[0].active, 0);
}

TEST(SvLines, ReferenceBasesWhenTheFetchWorks)
{
    const bool normalColumn = false;
    ScratchDir dir;
    const std::string fa = dir.file("ref.fa");
    {
        // The enclosing block closes the stream, so the FASTA is complete on disk before samtools
        // reads it.
        std::ofstream out(fa);
        // After 999 bases the 'T' is at 1-based position 1000, where the packed base is 'A'; a REF
        // of 'T' therefore shows that the reference was used.
        out << ">chr1\n" << std::string(999, 'A') << "T" << std::string(38, 'A') << "G\n";
    }
    ASSERT_EQ(runCommand({"/usr/bin/samtools", "faidx", fa}).status, 0);
    FAHandle ref(fa.c_str());
    Points pts;
    BNDIndex j;
    j.point1 = &pts.list[0];
    j.point2 = &pts.list[1];
    j.pos1 = 1000;
    j.pos2 = 5000;   // past the contig's end: falls back to the packed base
    unsigned counter = 0;
    const std::vector<std::string> lines = splitLines(written(normalColumn, [&](SvRecordOut f) {
        emitBreakendPair(j, f, 0, pts.groups, QualScore::driverModel(), 1, &ref, {"chr1"}, 30, counter);
    }));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(fieldsOf(lines[0])[3], "T");
    EXPECT_EQ(fieldsOf(lines[1])[3], "G");
}

TEST(SvLines, PeersReadTheFileWithoutWarnings)
{
    ScratchDir dir;
    const std::string path = dir.file("sv.vcf");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    const std::vector<Contig> contigs = {{"chr1", 0, 100000}, {"chr2", 0, 50000}, {"NO_COOR", 0, 0}};
    const SvRecordOut records = writeSvHeader(f, false, 30, contigs, "TUMOR", "NORMAL");
    unsigned counter = 0;
    const std::string longInsert(2000, 'G');
    writeBreakendPair(records, true, true, "", "", "chr1", "chr2", 100, 40, 30, 500, 'A', 'C', 3, 10, 2, 8, counter);
    writeBreakendPair(records, false, false, longInsert, longInsert, "chr1", "chr1", 2000, 12, 30, 9000, 'T', 'G', 4,
                      9, 4, 9, counter);
    Points pts;
    BNDIndex ins;
    ins.point1 = &pts.list[0];
    ins.point2 = &pts.list[1];
    ins.pos1 = 999;
    // Two breakend pairs, this insertion and the imprecise DEL make the six records counted below.
    // The pairs come first and so own the IDs bnd_0 to bnd_3.
    emitInsertion(ins, records, 5, 5, pts.groups, QualScore::driverModel(), 30, counter, nullptr, {"chr1"});
    writeImpreciseRecord(records, "DEL", "chr2", 3000, 1000, counter, 'N', true, "=");
    // Closing flushes the records; the tools below open the file by its path.
    fclose(f);

    const std::string text = readFile(path);
    // ALTs carrying a 2,000-base insert are written whole.
    EXPECT_NE(text.find("\tT" + longInsert + "[chr1:9000[\t"), std::string::npos);
    EXPECT_NE(text.find("\t]chr1:2000]" + longInsert + "G\t"), std::string::npos);

    const CommandResult view = runCommand({"/usr/bin/bcftools", "view", "-H", path});
    EXPECT_EQ(view.status, 0) << view.err;
    // htslib can warn about a malformed header or record and still exit with 0, so stderr has to
    // be empty as well.
    EXPECT_EQ(view.err, "");
    EXPECT_EQ(splitLines(view.out).size(), 6u);

    const CommandResult q = runCommand({"/usr/bin/bcftools", "query", "-i", "INFO/SVTYPE=\"BND\"", "-f",
                                        "%ID\t%INFO/MATEID\n", path});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "bnd_0\tbnd_1\nbnd_1\tbnd_0\nbnd_2\tbnd_3\nbnd_3\tbnd_2\n");

    // Asking for the genotype by sample name makes pysam find TUMOR through the header and decode
    // the field in every record.
    const char* script = "import pysam, sys\n"
                         "n = 0\n"
                         "with pysam.VariantFile(sys.argv[1]) as v:\n"
                         "    for r in v:\n"
                         "        n += 1\n"
                         "        r.samples['TUMOR']['GT']\n"
                         "print(n)\n";
    const CommandResult py = runCommand({"/usr/bin/python3", "-c", script, path});
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.err, "");
    EXPECT_EQ(py.out, "6\n");
}

} // namespace
