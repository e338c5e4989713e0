// TNsv on tiny tumor/normal BAMs written from SAM text: the option and sample
// checks, the mate records of each pair class, and the data records of
// clipped tumor reads (breakpoint shifts, clip limits, keys, clusters, the
// support scan's tumor and normal evidence, reference gaps).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/TNsv.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "support/OpenedBams.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// Length of chr1 in ref.fa, in the SAM header and in the in-process shard; these have to agree, so
// change them through this constant.
const int kLength = 3000;
const int kGapStart = 2000, kGapLength = 15;   // a reference 'N' run of chr1

std::string makeContig(unsigned seed, int length)
{
    std::mt19937 rng(seed);
    std::string s;
    for (int i = 0; i < length; ++i)
        s += "ACGT"[rng() % 4];
    return s;
}

const std::string& chr1()
{
    static const std::string s = [] {
        std::string r = makeContig(95, kLength);
        for (int i = 0; i < kGapLength; ++i)
            r[kGapStart + i] = 'N';
        return r;
    }();
    return s;
}

// Goes round A, C, G, T, A, so the result differs from the input; an N falls through to A.
char otherBase(char b) { return b == 'A' ? 'C' : b == 'C' ? 'G' : b == 'G' ? 'T' : 'A'; }

// n bases that differ from the reference at [pos, pos + n) position by position.
std::string unlikeReference(int pos, int n)
{
    std::string s;
    // A position before the contig counts as A and gives C. The upper end is not checked, so
    // callers keep pos + n within kLength.
    for (int i = 0; i < n; ++i)
        s += otherBase(pos + i >= 0 ? chr1()[pos + i] : 'A');
    return s;
}

// One alignment line before it becomes text. pos and mpos are 0-based and samText adds 1, so the
// default mpos of -1 is written as 0, which means no position in SAM. rg holds a read group ID, t
// being the tumor's in kGroups.
struct SamRead {
    std::string name;
    int flag = 0;
    std::string contig = "chr1";
    int pos = 0;   // 0-based
    int mapq = 60;
    std::string cigar;
    std::string mateContig = "*";
    int mpos = -1;
    int tlen = 0;
    std::string seq;
    std::string rg = "t";
};

// A read with a leading clip of the given bases, then len reference bases from pos.
SamRead leadingClip(const std::string& name, int pos, const std::string& clip, int len, const std::string& rg = "t")
{
    SamRead r;
    r.name = name;
    r.pos = pos;
    // pos is the first aligned base: clipped bases take up no reference, so 20 clipped and 80
    // aligned bases at 1000 give 20S80M starting there, and the breakpoint is 1000 too.
    r.cigar = std::to_string(clip.size()) + "S" + std::to_string(len) + "M";
    r.seq = clip + chr1().substr(pos, len);
    r.rg = rg;
    return r;
}

// len reference bases ending at end, then a trailing clip of the given bases.
SamRead trailingClip(const std::string& name, int end, int len, const std::string& clip)
{
    SamRead r;
    r.name = name;
    // end is exclusive, the first base after the alignment, and that is the position a trailing
    // clip's record gets. With end 1500 and len 90 the read covers 1410 to 1499.
    r.pos = end - len;
    r.cigar = std::to_string(len) + "M" + std::to_string(clip.size()) + "S";
    r.seq = chr1().substr(end - len, len) + clip;
    return r;
}

SamRead plain(const std::string& name, int pos, int len, const std::string& rg)
{
    SamRead r;
    r.name = name;
    r.pos = pos;
    r.cigar = std::to_string(len) + "M";
    r.seq = chr1().substr(pos, len);
    r.rg = rg;
    return r;
}

std::string samText(const std::vector<SamRead>& reads, const std::vector<std::string>& groups)
{
    std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:" + std::to_string(kLength) +
                      "\n@SQ\tSN:chr2\tLN:1000\n";
    for (const std::string& g : groups)
        sam += g + "\n";
    for (const SamRead& r : reads)
        sam += r.name + "\t" + std::to_string(r.flag) + "\t" + r.contig + "\t" + std::to_string(r.pos + 1) + "\t" +
               std::to_string(r.mapq) + "\t" + r.cigar + "\t" + r.mateContig + "\t" + std::to_string(r.mpos + 1) +
               "\t" + std::to_string(r.tlen) + "\t" + r.seq + "\t" + std::string(r.seq.size(), 'I') + "\tRG:Z:" +
               r.rg + "\n";
    return sam;
}

const std::vector<std::string> kGroups = {"@RG\tID:t\tSM:TUMOR", "@RG\tID:n\tSM:NORMAL"};

struct StageRun {
    CommandResult r;
    std::vector<std::string> data, mate;   // record lines, header dropped
    std::string dataText, mateText;        // whole files
};

class TNsvTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir();
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before samtools reads it.
        std::ofstream(dir_->file("ref.fa")) << ">chr1\n" << chr1() << "\n>chr2\n" << makeContig(7, 1000) << "\n";
        mustRun({"/usr/bin/samtools", "faidx", dir_->file("ref.fa")});
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // Runs the stage over the reads; extra options go before the output name.
    StageRun run(const std::vector<SamRead>& reads, const std::vector<std::string>& options = {},
            const std::vector<std::string>& groups = kGroups, const std::vector<std::string>& driver = {})
    {
        ScratchDir out;
        samToIndexedBam(samText(reads, groups), out.file("in.bam"));
        std::vector<std::string> argv = {DRIVER_PATH, "-r", dir_->file("ref.fa"), "-i", out.file("in.bam")};
        argv.insert(argv.end(), driver.begin(), driver.end());
        for (const char* a : {"--algo", "TNsv", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                                     "--data_tmp_output", "", "--mate_tmp_output", ""})
            argv.push_back(a);
        // The loop ends with the two empty placeholders in the last and third-last place, so they
        // are filled in by counting from the end. This has to come before the options are
        // appended, which would shift those places.
        argv[argv.size() - 3] = out.file("d.vcf.gz");
        argv[argv.size() - 1] = out.file("m.vcf.gz");
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("name");
        StageRun result;
        result.r = runCommand(argv);
        result.dataText = readGzipFile(out.file("d.vcf.gz"));
        result.mateText = readGzipFile(out.file("m.vcf.gz"));
        for (const std::string& l : splitLines(result.dataText))
            if (!l.empty() && l[0] != '#')
                result.data.push_back(l);
        for (const std::string& l : splitLines(result.mateText))
            if (!l.empty() && l[0] != '#')
                result.mate.push_back(l);
        return result;
    }

    static ScratchDir* dir_;
};

ScratchDir* TNsvTest::dir_ = nullptr;

// The data line a cluster should give. pos0 is 0-based, so 1000 gives POS 1001 and end=1002. L is
// for a leading clip and R for a trailing one, ref is the aligned side, alt the clipped bases,
// tmapq the sum of the counted reads' mapping qualities, and rd the tumor depth at pos0.
std::string dataLine(int pos0, char type, const std::string& ref, const std::string& alt, int rct, int tmapq, int rd)
{
    return "chr1\t" + std::to_string(pos0 + 1) + "\t*\t*\t*\t*\t*\tend=" + std::to_string(pos0 + 2) +
           ";rct=" + std::to_string(rct) + ";type=" + type + ";ref=" + ref + ";alt=" + alt +
           ";tmapq=" + std::to_string(tmapq) + ";rd=" + std::to_string(rd);
}

// ---- options and samples

TEST_F(TNsvTest, RefusesBadOptionsAndSamples)
{
    const std::vector<SamRead> reads = {plain("a", 100, 50, "t")};
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> groups;
        std::string message;
    } cases[] = {
        {{}, {"@RG\tID:t\tSM:TUMOR", "@RG\tID:n\tSM:NORMAL", "@RG\tID:x\tSM:OTHER"}, "TNsv: unmatched sample name"},
        {{}, {"@RG\tID:n\tSM:NORMAL"}, "TNsv: tumor sample id not initialized"},
        {{}, {"@RG\tID:t\tSM:TUMOR"}, "TNsv: normal sample id not initialized"},
        {{"--max_locus_gap", "-1"}, kGroups, "TNsv: invalid max_locus_gap -1"},
        {{"--min_mut_len", "ten"}, kGroups, "TNsv: invalid min_mut_len ten"},
        {{"--min_maq_sv", "256"}, kGroups, "TNsv: invalid min_maq_sv 256"},
        // Numbers are read after the whole line, in name order.
        {{"--min_maq_sv", "x", "--max_locus_gap", "y"}, kGroups, "TNsv: invalid max_locus_gap y"},
        {{"--no_such_option", "1"}, kGroups, "TNsv: unknown option; see driver --help algo TNsv"},
        {{"extra"}, kGroups, "TNsv: extra argument after output"},
    };
    // run puts the options before the output name, so in the last case extra becomes the output
    // and name is the argument too many.
    for (const Case& c : cases) {
        StageRun r = run(reads, c.options, c.groups);
        EXPECT_NE(r.r.status, 0) << c.message;
        EXPECT_NE(r.r.err.find(c.message), std::string::npos) << r.r.err;
    }
    // The perror line of an unknown option comes before the error.
    StageRun r = run(reads, {"--no_such_option", "1"});
    // If the first text were missing, find would give npos, the largest value, and the comparison
    // would fail; the loop above has already looked for the second text.
    EXPECT_LT(r.r.err.find("option ?"), r.r.err.find("unknown option"));
}

TEST_F(TNsvTest, RefusesMissingInputsAndOutput)
{
    ScratchDir out;
    samToIndexedBam(samText({plain("a", 100, 50, "t")}, kGroups), out.file("in.bam"));
    struct Case {
        std::vector<std::string> driver;
        std::vector<std::string> stage;
        std::string message;
    } cases[] = {
        {{"-r", dir_->file("ref.fa")}, {"name"}, "TNsv: Missing bam input"},
        {{"-i", out.file("in.bam")}, {"name"}, "TNsv: Missing reference"},
        {{"-r", dir_->file("ref.fa"), "-i", out.file("in.bam")}, {}, "TNsv: missing output file"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {DRIVER_PATH};
        argv.insert(argv.end(), c.driver.begin(), c.driver.end());
        for (const char* a : {"--algo", "TNsv", "--tumor_sample", "TUMOR"})
            argv.push_back(a);
        argv.insert(argv.end(), c.stage.begin(), c.stage.end());
        CommandResult r = runCommand(argv);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(TNsvTest, TumorOnlyRunWithIgnoredOptionAndWarning)
{
    ScratchDir out;
    // Both read groups carry the sample TUMOR and so count as one sample. With no --normal_sample
    // the run must still end with status 0, although a normal sample that is named but absent from
    // the BAM is refused above.
    samToIndexedBam(samText({plain("a", 100, 50, "t")}, {"@RG\tID:t\tSM:TUMOR", "@RG\tID:t2\tSM:TUMOR"}),
                    out.file("in.bam"));
    CommandResult r = runCommand({DRIVER_PATH, "-r", dir_->file("ref.fa"), "-i", out.file("in.bam"), "--algo", "TNsv",
                                  "--tumor_sample", "TUMOR", "--bam_tmp_output", "x.bam", "name"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("WARN: TNsv:"), std::string::npos) << r.err;
    for (const std::string& name : listDir(out.path()))
        EXPECT_EQ(name.find(".vcf"), std::string::npos) << name;
}

// ---- files

TEST_F(TNsvTest, FilesHaveContigHeaderAndNoSamples)
{
    StageRun r = run({plain("a", 100, 50, "t")});
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // One unclipped, unpaired read gives no record, yet both files must still be written with
    // their header. The column line ends at INFO, as there are no sample columns.
    EXPECT_EQ(r.dataText, "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n##contig=<ID=chr2,length=1000>\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n");
    EXPECT_EQ(r.mateText, r.dataText);
}

// ---- mate records

TEST_F(TNsvTest, MateRecordsByPairClass)
{
    // tlen stays 0, so the classes below come from the positions: the insert is mpos - pos for a
    // forward read, 1300 - 100 = 1200 for far, and pos - mpos for a reverse one, 900 - 100 = 800
    // for back.
    auto pair = [](const std::string& name, int flag, int pos, const std::string& mateContig, int mpos, int mapq = 60,
                   const std::string& rg = "t") {
        SamRead r = plain(name, pos, 50, rg);
        r.flag = flag;
        r.mateContig = mateContig;
        r.mpos = mpos;
        r.mapq = mapq;
        return r;
    };
    const std::vector<SamRead> reads = {
        pair("far", 1 | 32, 100, "=", 1300),          // forward, insert 1200: class 0
        pair("near", 1 | 32, 200, "=", 600),          // concordant: none
        pair("low", 1 | 32, 300, "=", 1300, 5),        // below the mapping-quality floor
        pair("q255", 1 | 32, 310, "=", 1300, 255),     // unknown mapping quality
        pair("same", 1 | 16 | 32, 400, "=", 450, 60, "n"),   // same strand, normal: class 1
        pair("back", 1 | 16, 900, "=", 100),          // reverse, insert 800... concordant
        pair("neg", 1 | 16, 100, "=", 700),           // reverse, insert -600: class 0
        pair("lost", 1 | 8, 500, "chr2", 40),          // mate unmapped with a place: class 2
        pair("gone", 1 | 8, 520, "*", -1),             // mate unmapped, nowhere: dropped by the sorter
        pair("other", 1 | 32, 700, "chr2", 10),        // mate on the other contig: insert -690, class 0
        pair("single", 0, 800, "*", -1),               // not paired
    };
    StageRun r = run(reads);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // A record stands at the mate's position and names the read's own: far lies at 100 with its
    // mate at 1300, so POS is 1301, aprpos 100 and aprend 150. The sixth column is the read's
    // flag, AR the class, TN is 1 for tumor and 0 for normal, and OR is 1 for a forward read. The
    // order is by mate position, so same at 451 comes before far although its read starts later.
    const std::vector<std::string> expected = {
        "chr1\t451\tsame\t*\t*\t49\t*\tAR=1;TN=0;OR=0;aprrname=chr1;aprpos=400;aprmapq=60;aprend=450",
        "chr1\t701\tneg\t*\t*\t17\t*\tAR=0;TN=1;OR=0;aprrname=chr1;aprpos=100;aprmapq=60;aprend=150",
        "chr1\t1301\tfar\t*\t*\t33\t*\tAR=0;TN=1;OR=1;aprrname=chr1;aprpos=100;aprmapq=60;aprend=150",
        "chr2\t11\tother\t*\t*\t33\t*\tAR=0;TN=1;OR=1;aprrname=chr1;aprpos=700;aprmapq=60;aprend=750",
        "chr2\t41\tlost\t*\t*\t9\t*\tAR=2;TN=1;OR=1;aprrname=chr1;aprpos=500;aprmapq=60;aprend=550",
    };
    EXPECT_EQ(r.mate, expected);
}

// ---- data records

// n tumor reads with the same leading clip at pos (anchors of 80 bases).
void leadingGroup(std::vector<SamRead>& reads, const std::string& prefix, int pos, const std::string& clip, int n)
{
    for (int i = 0; i < n; ++i)
        reads.push_back(leadingClip(prefix + std::to_string(i), pos, clip, 80));
}

TEST_F(TNsvTest, LeadingClipCluster)
{
    const int pos = 1000;
    const std::string clip = unlikeReference(pos - 20, 20);
    std::vector<SamRead> reads;
    leadingGroup(reads, "c", pos, clip, 3);
    reads.push_back(plain("cover", 950, 100, "t"));   // counts in the depth only
    reads.push_back(plain("ncover", 950, 100, "n"));  // normal reads never count in the depth
    StageRun r = run(reads);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // The aligned part of a leading-clip read starts at the breakpoint, so the three reads cover
    // it and together with cover make rd 4. tmapq is 3 * 60 = 180.
    EXPECT_EQ(r.data, std::vector<std::string>{dataLine(pos, 'L', chr1().substr(pos, 80), clip, 3, 180, 4)});
}

TEST_F(TNsvTest, TrailingClipClusterWithHardClip)
{
    const int end = 1500;
    const std::string clip = unlikeReference(end, 10);
    std::vector<SamRead> reads;
    for (int i = 0; i < 2; ++i) {
        SamRead s = trailingClip("h" + std::to_string(i), end, 90, clip);
        s.cigar += "5H";
        reads.push_back(s);
    }
    StageRun r = run(reads);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // rd is 0 because the alignments end at 1499, just before the breakpoint. The 5 hard-clipped
    // bases are not in the sequence and so add nothing to the 10 bases of alt.
    EXPECT_EQ(r.data, std::vector<std::string>{dataLine(end, 'R', chr1().substr(end - 90, 90), clip, 2, 120, 0)});
}

TEST_F(TNsvTest, ClipsOfUnequalLengthsJoinTheLongest)
{
    // Reads cut at one junction at different offsets, as a split read pile
    // looks: the record keeps the longest clip and the longest anchor, and
    // counts every read whose clip agrees with it over the clip's length.
    const int end = 1500;
    const std::string clip = unlikeReference(end, 72);
    std::vector<SamRead> reads;
    // Each read has 150 bases, n clipped and 150 - n aligned. The longest clip of 72 and the
    // longest anchor of 150 - 17 = 133 come from different reads, and the expected line joins
    // them.
    for (int n : {17, 37, 40, 47, 51, 66, 69, 72})
        reads.push_back(trailingClip("j" + std::to_string(n), end, 150 - n, clip.substr(0, (size_t)n)));
    // One miscalled base keeps a read out of the cluster.
    SamRead miscalled = trailingClip("miscalled", end, 110, clip.substr(0, 40));
    // Index 110 + 20 is base 20 of the 40 clipped ones. Without the change this read would agree
    // with the longest clip and make rct 9; with it, it stands alone, and a single read gives no
    // record.
    miscalled.seq[110 + 20] = otherBase(miscalled.seq[110 + 20]);
    reads.push_back(miscalled);
    // Supplementary alignments are fetched (the depth counts one) but their
    // hard clips are no clips.
    SamRead spanning = plain("supp", 1450, 100, "t");
    spanning.flag = 0x800;
    reads.push_back(spanning);
    for (int i = 0; i < 3; ++i) {
        SamRead s = plain("hard" + std::to_string(i), 1000, 37, "t");
        s.flag = 0x800;
        s.cigar = "113H37M";
        reads.push_back(s);
    }
    StageRun r = run(reads);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    EXPECT_EQ(r.data, std::vector<std::string>{dataLine(end, 'R', chr1().substr(end - 133, 133), clip, 8, 480, 1)});
}

TEST_F(TNsvTest, BreakpointMovesOntoTheReferenceEdge)
{
    // A disagreeing first aligned base joins the clip: the breakpoint moves one right.
    {
        const int pos = 1000;
        std::string clip = unlikeReference(pos - 10, 10);
        std::vector<SamRead> reads;
        for (int i = 0; i < 2; ++i) {
            SamRead s = leadingClip("d" + std::to_string(i), pos, clip, 80);
            // Base 10 of the read is the first aligned one, after 10 clipped bases. Once it
            // differs from the reference it belongs to alt, which grows to 11 bases while the
            // anchor shrinks to 79. The next base agrees again, so the move ends after one.
            s.seq[10] = otherBase(chr1()[pos]);
            reads.push_back(s);
        }
        StageRun r = run(reads);
        ASSERT_EQ(r.r.status, 0) << r.r.err;
        const std::string moved = clip + otherBase(chr1()[pos]);
        EXPECT_EQ(r.data, std::vector<std::string>{dataLine(pos + 1, 'L', chr1().substr(pos + 1, 79), moved, 2, 120, 2)});
    }
    // A clip whose last three bases repeat the reference: the breakpoint moves three left.
    {
        const int pos = 1200;
        // The first 17 bases differ from 1180 to 1196 and the last 3 equal 1197 to 1199, so the
        // move stops after exactly three. The anchor grows from 80 to 83 bases, but rd is 0: depth
        // follows the alignments as written, and they start at 1200.
        const std::string clip = unlikeReference(pos - 20, 17) + chr1().substr(pos - 3, 3);
        std::vector<SamRead> reads;
        leadingGroup(reads, "l", pos, clip, 2);
        StageRun r = run(reads);
        ASSERT_EQ(r.r.status, 0) << r.r.err;
        EXPECT_EQ(r.data, std::vector<std::string>{
                              dataLine(pos - 3, 'L', chr1().substr(pos - 3, 83), clip.substr(0, 17), 2, 120, 0)});
    }
}

TEST_F(TNsvTest, ClipsThatMakeNoRecord)
{
    struct Case {
        const char* what;
        std::vector<SamRead> reads;
    };
    std::vector<Case> cases;
    {
        // 30 clipped bases on a 20-base anchor: not below 1.5 times the anchor.
        std::vector<SamRead> reads;
        // 30 is exactly 1.5 * 20, so this tests the limit itself: equality is already too long.
        for (int i = 0; i < 3; ++i)
            reads.push_back(leadingClip("long" + std::to_string(i), 1000, unlikeReference(970, 30), 20));
        cases.push_back({"clip too long for its anchor", reads});
    }
    {
        std::vector<SamRead> reads;
        leadingGroup(reads, "short", 1000, unlikeReference(992, 8), 3);
        cases.push_back({"clip shorter than min_mut_len", reads});
    }
    {
        std::vector<SamRead> reads;
        leadingGroup(reads, "one", 1000, unlikeReference(980, 20), 1);
        cases.push_back({"a single read", reads});
    }
    {
        std::vector<SamRead> reads;
        for (int i = 0; i < 3; ++i) {
            SamRead s = plain("mid" + std::to_string(i), 1000, 90, "t");
            s.seq = chr1().substr(1000, 40) + unlikeReference(1040, 10) + chr1().substr(1040, 50);
            s.cigar = "40M10S50M";
            reads.push_back(s);
        }
        // The read is marked badCigar, a mark the stage never fetches.
        cases.push_back({"clip in the middle", reads});
    }
    for (const Case& c : cases) {
        StageRun r = run(c.reads);
        ASSERT_EQ(r.r.status, 0) << c.what << r.r.err;
        EXPECT_TRUE(r.data.empty()) << c.what;
    }
}

TEST_F(TNsvTest, ReadClippedAtBothEndsGivesTwoCandidates)
{
    std::vector<SamRead> reads;
    const std::string left = unlikeReference(980, 20), right = unlikeReference(1080, 20);
    for (int i = 0; i < 2; ++i) {
        SamRead s = plain("both" + std::to_string(i), 1000, 80, "t");
        s.cigar = "20S80M20S";
        s.seq = left + chr1().substr(1000, 80) + right;
        reads.push_back(s);
    }
    StageRun r = run(reads);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    // The anchor is the whole rest of the read, so each line's ref includes the clip at the other
    // end. The depth is 2 at 1000, where the reads start, and 0 at 1080, the first base after
    // them.
    EXPECT_EQ(r.data, (std::vector<std::string>{dataLine(1000, 'L', chr1().substr(1000, 80) + right, left, 2, 120, 2),
                                                dataLine(1080, 'R', left + chr1().substr(1000, 80), right, 2, 120, 0)}));
}

TEST_F(TNsvTest, BreakpointKeysWithinTheLocusGap)
{
    // Ends at 100, 102 and 106: a gap of 3 files the first two under one key,
    // whose one cluster is written at the larger position.
    std::vector<SamRead> reads;
    const std::string a = unlikeReference(80, 20), b = unlikeReference(82, 20), c = unlikeReference(86, 20);
    leadingGroup(reads, "a", 100, a, 2);
    leadingGroup(reads, "b", 102, b, 2);
    leadingGroup(reads, "c", 106, c, 2);
    StageRun apart = run(reads);
    ASSERT_EQ(apart.r.status, 0) << apart.r.err;
    EXPECT_EQ(apart.data.size(), 3u);
    StageRun joined = run(reads, {"--max_locus_gap", "3"});
    ASSERT_EQ(joined.r.status, 0) << joined.r.err;
    // The first line comes from the a reads: its breakpoint goes from 100 to 102, so reference
    // bases 100 and 101 join alt and ref drops from 80 to 78 bases. The b reads hold other bases
    // there and are not counted, which leaves rct 2, but they do cover 102, so rd is 4. At 106 the
    // six reads together make rd 6.
    EXPECT_EQ(joined.data, (std::vector<std::string>{
                               dataLine(102, 'L', chr1().substr(102, 78), a + chr1().substr(100, 2), 2, 120, 4),
                               dataLine(106, 'L', chr1().substr(106, 80), c, 2, 120, 6)}));
}

TEST_F(TNsvTest, SupportScanEvidence)
{
    const int pos = 1000;
    const std::string clip = unlikeReference(pos - 12, 12);
    std::vector<SamRead> base;
    leadingGroup(base, "c", pos, clip, 2);
    StageRun plainRun = run(base);
    ASSERT_EQ(plainRun.r.status, 0) << plainRun.r.err;
    ASSERT_EQ(plainRun.data, std::vector<std::string>{dataLine(pos, 'L', chr1().substr(pos, 80), clip, 2, 120, 2)});

    // An unclipped tumor read carrying the junction adds its support and mapping quality.
    std::vector<SamRead> carried = base;
    SamRead t = plain("carrier", pos - 12, 100, "t");
    // The read is placed as 100M, so it has no clip to file; its bases are what show the junction.
    // It brings rct from 2 to 3, tmapq from 120 to 120 + 33 = 153 and rd from 2 to 3, as it covers
    // the breakpoint.
    t.seq = clip + chr1().substr(pos, 88);
    t.mapq = 33;
    carried.push_back(t);
    StageRun withCarrier = run(carried);
    ASSERT_EQ(withCarrier.r.status, 0) << withCarrier.r.err;
    EXPECT_EQ(withCarrier.data, std::vector<std::string>{dataLine(pos, 'L', chr1().substr(pos, 80), clip, 3, 153, 3)});

    // One normal read holding 10 clip bases and the anchor's start anywhere removes the record.
    std::vector<SamRead> opposed = base;
    SamRead n = plain("normal", pos - 40, 100, "n");
    // 20 bases replace 20, so 100M still fits. They sit at offset 5 of a read starting at 960,
    // which puts the junction at 975 and not at 1000: the match goes by the bases, not by their
    // place.
    n.seq.replace(5, 20, clip.substr(2) + chr1().substr(pos, 10));
    opposed.push_back(n);
    StageRun withNormal = run(opposed);
    ASSERT_EQ(withNormal.r.status, 0) << withNormal.r.err;
    EXPECT_TRUE(withNormal.data.empty());
}

TEST_F(TNsvTest, BreakpointMovesPastReferenceGap)
{
    // Reads start inside the 'N' run: the scan moves the breakpoint at most 10
    // bases, the record moves past the rest of the run.
    const int pos = kGapStart;
    const std::string clip = unlikeReference(pos - 20, 20);
    const std::string over = makeContig(3, kGapLength);   // read bases over the gap
    std::vector<SamRead> reads;
    for (int i = 0; i < 2; ++i) {
        SamRead s = leadingClip("g" + std::to_string(i), pos, clip, 80);
        s.seq.replace(20, kGapLength, over);
        reads.push_back(s);
    }
    StageRun r = run(reads);
    ASSERT_EQ(r.r.status, 0) << r.r.err;
    const int moved = pos + kGapLength;
    // The breakpoint ends at 2015, the first base after the run. The 15 bases read over the gap
    // join alt, making it 35 bases, and 65 of the 80 aligned bases remain as ref.
    EXPECT_EQ(r.data, std::vector<std::string>{dataLine(moved, 'L', chr1().substr(moved, 80 - kGapLength),
                                                        clip + over, 2, 120, 2)});
}

TEST_F(TNsvTest, SameLinesForAnyThreadsAndShards)
{
    std::vector<SamRead> reads;
    // This gives 16 clusters from 200 to 2795. 173 is odd, so the parity of p changes each round
    // and the pairs come from normal and tumor in turn.
    for (int p = 200; p < 2800; p += 173) {
        leadingGroup(reads, "L" + std::to_string(p), p, unlikeReference(p - 20, 20), 3);
        SamRead m = plain("m" + std::to_string(p), p, 50, p % 2 ? "t" : "n");
        m.flag = 1 | 32;
        m.mateContig = "=";
        m.mpos = (p + 1500) % kLength;
        reads.push_back(m);
    }
    StageRun one = run(reads, {}, kGroups, {"-t", "1", "--traverse_param", "1000/100"});
    ASSERT_EQ(one.r.status, 0) << one.r.err;
    EXPECT_FALSE(one.data.empty());
    EXPECT_FALSE(one.mate.empty());
    for (const std::vector<std::string>& driver :
         {std::vector<std::string>{"-t", "8", "--traverse_param", "1000/100"},
          std::vector<std::string>{"-t", "8", "--traverse_param", "300/50"},
          std::vector<std::string>{"-t", "3", "--traverse_param", "10000/1000"}}) {
        StageRun other = run(reads, {}, kGroups, driver);
        ASSERT_EQ(other.r.status, 0) << other.r.err;
        EXPECT_EQ(other.data, one.data) << driver[3];
        EXPECT_EQ(other.mate, one.mate) << driver[3];
    }
}

// ---- the caller's constructor, and the engine driven in-process

// One whole-contig shard of chr1 run through a stage built from a ready record.
class TNsvCaller : public TNsvTest {
protected:
    // What a stage and its engine read from, kept together. ctx holds bare pointers to reference
    // and cache, so the object must stay where it was built and outlive the stage. Members are
    // destroyed in reverse order, so the cache goes before the handles it was made from.
    struct Inputs {
        explicit Inputs(const std::vector<SamRead>& reads, const std::vector<std::string>& groups = kGroups)
        {
            samToIndexedBam(samText(reads, groups), dir.file("in.bam"));
            bams = std::make_unique<OpenedBams>(std::vector<std::string>{dir.file("in.bam")});
            cache = std::make_unique<ReadCache>(bams->handles, std::vector<ReadHeaderModifier*>{});
            ctx.reference = &reference;
            ctx.reads = cache.get();
            ctx.tempDir = dir.path();
        }
        ScratchDir dir;
        FAHandle reference{dir_->file("ref.fa").c_str()};
        std::unique_ptr<OpenedBams> bams;
        std::unique_ptr<ReadCache> cache;
        AlgoContext ctx;
    };

    static std::array<std::string, TNsv::TEXT_COUNT> texts(const Inputs& in)
    {
        // The stage takes these by place and not by name: the normal sample comes before the tumor
        // sample, then the output name, the data file and the mate file.
        return {"NORMAL", "TUMOR", "name", in.dir.file("d.vcf.gz"), in.dir.file("m.vcf.gz")};
    }

    // The data lines of one run with steps of the given size, support scans
    // on the pool when one is given.
    // part, when given, receives the shard's data file as the engine wrote it.
    static std::vector<std::string> collect(Inputs& in, const TNsv::OncoSVAlgoParam& record, Locus step = 1000,
                                            thread_coop* pool = nullptr, std::string* part = nullptr)
    {
        in.ctx.pool = pool;
        TNsv stage(in.ctx, "Kaltrin", record, texts(in));
        stage.init();
        // A context for the one shard, copied so that contig, shard and reads can be set without
        // changing in.ctx. It points at the locals contig and reads, which therefore must outlive
        // the engine; releaseEngine runs before they go.
        AlgoContext walker = in.ctx;
        const Contig contig{"chr1", 0, (Locus)kLength};
        walker.contig = &contig;
        walker.shard.contig = "chr1";
        walker.shard.begin = 0;
        walker.shard.end = kLength;
        std::unique_ptr<ReadCache> reads(in.cache->clone(&in.reference));
        walker.reads = reads.get();
        reads->setContig("chr1");
        reads->advance(0, kLength);
        Algo::Engine* engine = stage.createEngine(walker);
        engine->init();
        // The steps go up without gap or overlap, and min cuts the last one at the contig's end. A
        // step of 1000 gives three exec calls, a step of kLength a single one.
        for (Locus b = 0; b < (Locus)kLength; b += step)
            engine->exec(b, std::min<Locus>(b + step, kLength));
        Algo::Result* result = engine->done();
        // Taken before merge gets the result, so it shows the order in which the engine wrote its
        // lines.
        if (part)
            *part = readFile(static_cast<TNsv::Result*>(result)->dataTmpPath);
        stage.merge(walker.shard, result);
        stage.releaseEngine(engine);
        stage.done();
        std::vector<std::string> lines;
        for (const std::string& l : splitLines(readGzipFile(in.dir.file("d.vcf.gz"))))
            if (!l.empty() && l[0] != '#')
                lines.push_back(l);
        return lines;
    }
};

TEST_F(TNsvCaller, ResetsTheMaskAndChecksSamples)
{
    Inputs in({plain("a", 100, 50, "t")});
    TNsv::OncoSVAlgoParam record;
    record.flag_mask = 0;
    record.fixed_flag_bits = 0;
    record.syn_mode = 1;
    record.MinGap = -7;
    TNsv stage(in.ctx, "Kaltrin", record, texts(in));
    // The constructor sets both masks whatever the record holds, but takes syn_mode and even a
    // negative MinGap as given.
    EXPECT_EQ(stage.param.flag_mask, 0x360604u);
    EXPECT_EQ(stage.param.fixed_flag_bits, 0x360204u);
    EXPECT_EQ(stage.param.syn_mode, 1);
    EXPECT_EQ(stage.param.MinGap, -7);
    EXPECT_EQ(stage.name(), "Kaltrin");
    EXPECT_EQ(stage.tumor_sample, "TUMOR");
    EXPECT_EQ(stage.normal_sample, "NORMAL");
    EXPECT_EQ(stage.data_tmp_output, in.dir.file("d.vcf.gz"));
    EXPECT_GE(stage.tumorSampleId, 0);
    EXPECT_GE(stage.normalSampleId, 0);
    EXPECT_NE(stage.tumorSampleId, stage.normalSampleId);
    EXPECT_TRUE(stage.supportedModes() & (1u << RUN_SHARDED_TRAVERSAL));

    Inputs third({plain("a", 100, 50, "t")}, {"@RG\tID:t\tSM:TUMOR", "@RG\tID:n\tSM:NORMAL", "@RG\tID:x\tSM:X"});
    try {
        TNsv bad(third.ctx, "Kaltrin", record, texts(third));
        // Without this line a constructor that doesn't throw would let the test pass. The message
        // must begin with the name given to the constructor, not with TNsv.
        ADD_FAILURE() << "a third sample was accepted";
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "Kaltrin: unmatched sample name");
    }
}

TEST_F(TNsvCaller, AlternativeModeDropsReadsClippedAtBothEnds)
{
    // Four reads clipped at both ends, four with one leading clip elsewhere.
    std::vector<SamRead> reads;
    const std::string left = unlikeReference(980, 20), right = unlikeReference(1080, 20);
    for (int i = 0; i < 4; ++i) {
        SamRead s = plain("both" + std::to_string(i), 1000, 80, "t");
        s.cigar = "20S80M20S";
        s.seq = left + chr1().substr(1000, 80) + right;
        reads.push_back(s);
    }
    leadingGroup(reads, "one", 1200, unlikeReference(1180, 20), 4);
    Inputs in(reads);
    TNsv::OncoSVAlgoParam record;
    const std::vector<std::string> usual = collect(in, record);
    EXPECT_EQ(usual, (std::vector<std::string>{
                         dataLine(1000, 'L', chr1().substr(1000, 80) + right, left, 4, 240, 4),
                         dataLine(1080, 'R', left + chr1().substr(1000, 80), right, 4, 240, 0),
                         dataLine(1200, 'L', chr1().substr(1200, 80), unlikeReference(1180, 20), 4, 240, 4)}));
    record.syn_mode = 1;
    // The same reads again in a directory of their own. With syn_mode 1 both lines of the doubly
    // clipped reads are gone, and the line at 1200 is unchanged from the usual run.
    Inputs again(reads);
    EXPECT_EQ(collect(again, record), (std::vector<std::string>{dataLine(1200, 'L', chr1().substr(1200, 80),
                                                                          unlikeReference(1180, 20), 4, 240, 4)}));
}

TEST_F(TNsvCaller, SupportScansOnThePoolMatchTheInlineScans)
{
    // One step with 120 clusters: every third also carried by an unclipped
    // tumor read, every fifth held by a normal read.
    std::vector<SamRead> reads;
    for (int i = 0; i < 120; ++i) {
        // Clusters lie 22 bases apart, so neighbouring 40-base anchors overlap. From i = 84, which
        // would be 1948, positions move up by 100 to 2048; the reads before end by 1926 + 40 =
        // 1966 and the first one after starts at 2048 - 12 = 2036, so none touches the N run.
        const int pos = 100 + 22 * i + (100 + 22 * i >= 1940 ? 100 : 0);
        const std::string clip = unlikeReference(pos - 12, 12);
        for (int k = 0; k < 2; ++k)
            reads.push_back(leadingClip("c" + std::to_string(i) + "_" + std::to_string(k), pos, clip, 40));
        if (i % 3 == 0) {
            SamRead t = plain("t" + std::to_string(i), pos - 12, 52, "t");
            t.seq = clip + chr1().substr(pos, 40);
            reads.push_back(t);
        }
        if (i % 5 == 0) {
            SamRead n = plain("n" + std::to_string(i), pos - 30, 60, "n");
            n.seq.replace(2, 20, clip.substr(2) + chr1().substr(pos, 10));
            reads.push_back(n);
        }
    }
    Inputs inline_(reads);
    TNsv::OncoSVAlgoParam record;
    const std::vector<std::string> expected = collect(inline_, record, kLength);
    // 96 clusters without a normal read; a third of them with three reads.
    ASSERT_EQ(expected.size(), 96u);
    // Carriers go with 40 of the 120 clusters and normal reads with 24. Those 24 give no line,
    // which leaves 96, and 8 of them, where i is a multiple of 15, also had a carrier: 40 - 8 =
    // 32.
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(),
                            [](const std::string& l) { return l.find(";rct=3;") != std::string::npos; }),
              32);
    // Declared before pooled, whose context points at it, so the pool outlives that pointer.
    thread_coop pool;
    for (int i = 0; i < 4; ++i)
        pool.addThread([] {});
    Inputs pooled(reads);
    // Lines are compared in order, so scans that end at different times on the pool must not
    // change the order of the output.
    EXPECT_EQ(collect(pooled, record, kLength, &pool), expected);
    pool.shutdown();
}

TEST_F(TNsvCaller, LinesOfAStepComeInIncreasingPosition)
{
    // Under one key (gap 3), the side-0 cluster at 101 comes before the
    // side-1 cluster at 100; the step writes them by position.
    std::vector<SamRead> reads;
    leadingGroup(reads, "l", 101, unlikeReference(81, 20), 2);
    for (int i = 0; i < 2; ++i)
        reads.push_back(trailingClip("r" + std::to_string(i), 100, 80, unlikeReference(100, 20)));
    Inputs in(reads);
    TNsv::OncoSVAlgoParam record;
    record.max_locus_gap = 3;
    std::string part;
    const std::vector<std::string> lines = collect(in, record, 1000, nullptr, &part);
    ASSERT_EQ(lines.size(), 2u);
    // The shard's own file is checked, so the order must come from the engine's step and not from
    // merge. POS 101 and 102 are the 0-based 100 and 101.
    EXPECT_EQ(part, lines[0] + "\n" + lines[1] + "\n");
    EXPECT_EQ(lines[0].substr(0, 9), "chr1\t101\t");
    EXPECT_EQ(lines[1].substr(0, 9), "chr1\t102\t");
}

} // namespace
