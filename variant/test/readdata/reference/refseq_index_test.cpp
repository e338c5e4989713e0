// The RefSeq transcript table: which lines are kept, how genes are numbered,
// which genes and transcripts overlap a region, and the messages of lines the
// loader refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "readdata/reference/RefSeqIndex.h"
#include "support/RunCommand.h"

namespace {

// One refGene line; exon lists as written, extra columns appended.
std::string row(const std::string& name, const std::string& chrom, const std::string& strand, int txStart, int txEnd,
                int cdsStart, int cdsEnd, const std::string& exonCount, const std::string& starts,
                const std::string& ends, const std::string& gene, const std::string& startStat = "cmpl",
                const std::string& endStat = "cmpl", const std::string& frames = "")
{
    // Writes exactly 16 columns, the fewest the loader takes. Without a frames argument the starts
    // list fills the last column, so the frames have as many entries as the starts and the count
    // check passes.
    return "0\t" + name + "\t" + chrom + "\t" + strand + "\t" + std::to_string(txStart) + "\t" +
           std::to_string(txEnd) + "\t" + std::to_string(cdsStart) + "\t" + std::to_string(cdsEnd) + "\t" +
           exonCount + "\t" + starts + "\t" + ends + "\t0\t" + gene + "\t" + startStat + "\t" + endStat + "\t" +
           (frames.empty() ? starts : frames) + "\n";
}

std::string writeTable(const ScratchDir& dir, const std::string& text)
{
    std::string path = dir.file("refGene.txt");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned. A second call with the same directory replaces the table.
    std::ofstream(path) << text;
    return path;
}

// Keeps the order of the pointers, so comparisons check order as well as content. Each entry is
// dereferenced and must not be null.
std::vector<std::string> names(const std::vector<RefSeqGene*>& genes)
{
    std::vector<std::string> out;
    for (const RefSeqGene* g : genes)
        out.push_back(g->name);
    return out;
}

std::vector<std::string> names(const std::vector<RefSeqTranscript*>& transcripts)
{
    std::vector<std::string> out;
    for (const RefSeqTranscript* t : transcripts)
        out.push_back(t->name);
    return out;
}

// Genes: A (two transcripts on chr1), B (chr1 and chr2), C (only dropped
// lines), D (exonCount 0), E (minus strand).
const std::string kTable =
    "#bin\tname\tchrom\t...\n" +
    row("NM_C1", "chr1", "+", 0, 50, 10, 40, "1", "0,", "50,", "C", "unk", "cmpl") +
    row("NM_A1", "chr1", "+", 100, 500, 120, 480, "2", "100,300,", "200,500,", "A") +
    row("NM_B1", "chr1", "+", 150, 250, 160, 240, "1", "150,", "250,", "B", "incmpl", "incmpl") +
    row("NM_A2", "chr1", "+", 100, 600, 120, 580, "2", "100,400,", "150,600,", "A") +
    row("NM_C2", "chr1", "-", 0, 50, 10, 10, "1", "0,", "50,", "C") +
    row("NM_C3", "chr1", "-", 0, 50, 10, 40, "1", "0,", "50,", "C", "cmpl", "none") +
    row("NM_D1", "chr1", "+", 0, 1000, 10, 20, "0", "", "", "D") +
    row("NM_E1", "chr1", "-", 700, 800, 710, 790, "1", "700,", "800,", "E") +
    row("NM_B2", "chr2", "+", 10, 20, 12, 18, "1", "10,", "20,", "B");

// The three lines of C drop out of nine, which leaves six transcripts. C comes first in the file,
// yet numbering starts at A, so a dropped line must not reserve a number. NM_B1 stays, because
// "incmpl" is an accepted stat.
TEST(RefSeqIndex, KeepsCodingTranscriptsAndNumbersGenesByFirstKeptLine)
{
    ScratchDir dir;
    RefSeqIndex index;
    ASSERT_TRUE(index.load(writeTable(dir, kTable)));
    // C had only dropped lines (a stat of "unk" or "none", an empty CDS).
    EXPECT_EQ(names(index.genesByIndex()), (std::vector<std::string>{"A", "B", "D", "E"}));
    // A gene's index is its position in genesByIndex, without gaps for dropped genes.
    for (size_t i = 0; i < index.genesByIndex().size(); ++i)
        EXPECT_EQ(index.genesByIndex()[i]->index, (int32_t)i);
    EXPECT_EQ(index.transcriptCount(), 6);
    // In file order of the kept lines: NM_A1, NM_B1, NM_A2, NM_D1, NM_E1, NM_B2. NM_D1 counts as a
    // transcript but adds no exon.
    EXPECT_EQ(index.exonTotal(), 2 + 1 + 2 + 0 + 1 + 1);
    std::vector<RefSeqTranscript*> found;
    ASSERT_TRUE(index.findTranscripts("chr1", 700, 701, found));
    // A minus strand is stored as 1 and a plus strand as -1, the reverse of the usual signs.
    EXPECT_EQ(found[0]->strand, 1);
    // found still holds NM_E1 here. The plus strand seen at found[0] below shows that a query
    // replaces the list instead of appending to it.
    ASSERT_TRUE(index.findTranscripts("chr1", 100, 101, found));
    EXPECT_EQ(found[0]->strand, -1);
    EXPECT_EQ(*found[0]->contig, "chr1");
    EXPECT_EQ(found[0]->cdsStartStat, kCdsCmpl);
}

TEST(RefSeqIndex, AnswersOverlapQueriesOnExons)
{
    ScratchDir dir;
    RefSeqIndex index;
    ASSERT_TRUE(index.load(writeTable(dir, kTable)));
    // genes holds each gene once, at its first match, and genesWithDuplicates holds one entry for
    // each matching transcript: 0-1000 finds A, B, A, E, or A, B, E without repeats. NM_D1 spans
    // that whole region but has no exons, so it is not found. Ends are excluded: 250-260 misses
    // the exon of NM_B1 that ends at 250.
    struct Case {
        const char* contig;
        int32_t start, end;
        std::vector<std::string> transcripts, genes, genesWithDuplicates;
    } cases[] = {
        {"chr1", 120, 130, {"NM_A1", "NM_A2"}, {"A"}, {"A", "A"}},       // two transcripts of one gene
        {"chr1", 160, 170, {"NM_A1", "NM_B1"}, {"A", "B"}, {"A", "B"}},  // A1's exon, B1; not A2's intron
        {"chr1", 90, 100, {}, {}, {}},                                   // end equals txStart
        {"chr1", 255, 290, {}, {}, {}},                                  // inside both introns of A
        {"chr1", 210, 290, {"NM_B1"}, {"B"}, {"B"}},
        {"chr1", 250, 260, {}, {}, {}},
        {"chr1", 499, 501, {"NM_A1", "NM_A2"}, {"A"}, {"A", "A"}},
        {"chr1", 0, 1000, {"NM_A1", "NM_B1", "NM_A2", "NM_E1"}, {"A", "B", "E"}, {"A", "B", "A", "E"}},
        {"chr2", 0, 11, {"NM_B2"}, {"B"}, {"B"}},
        {"chr3", 0, 1000, {}, {}, {}},                                   // a contig the file never names
    };
    for (const Case& c : cases) {
        std::vector<RefSeqTranscript*> transcripts;
        // The null entry would be dereferenced by names() if a query left it in place, so a query
        // must clear the list even when nothing overlaps.
        std::vector<RefSeqGene*> genes{nullptr};
        // The return value tells whether anything was found; an unknown contig gives false, just
        // like a region without exons.
        EXPECT_EQ(index.findTranscripts(c.contig, c.start, c.end, transcripts), !c.transcripts.empty());
        EXPECT_EQ(names(transcripts), c.transcripts) << c.contig << ":" << c.start << "-" << c.end;
        EXPECT_EQ(index.findOverlapping(c.contig, c.start, c.end, genes, false), !c.genes.empty());
        EXPECT_EQ(names(genes), c.genes) << c.contig << ":" << c.start << "-" << c.end;
        index.findOverlapping(c.contig, c.start, c.end, genes, true);
        EXPECT_EQ(names(genes), c.genesWithDuplicates) << c.contig << ":" << c.start << "-" << c.end;
    }
}

TEST(RefSeqIndex, ExonListsAreCutAtExonCount)
{
    // "100,200," holds three pieces: 100, 200 and a last 0.
    struct Case {
        const char* exonCount;
        bool loads;
        // The ends and frames lists below have four entries, so "4" fails on the starts alone.
        // With "2" and "3" the surplus entries are ignored, and the empty piece after the last
        // comma becomes a third start of 0.
        std::vector<int32_t> starts;
    } cases[] = {{"2", true, {100, 200}}, {"3", true, {100, 200, 0}}, {"4", false, {}}, {"-1", false, {}}};
    for (const Case& c : cases) {
        ScratchDir dir;
        RefSeqIndex index;
        std::string line = row("NM_X", "chr1", "+", 0, 1000, 10, 20, c.exonCount, "100,200,", "150,250,300,400",
                               "X", "cmpl", "cmpl", "0,0,0,0");
        testing::internal::CaptureStderr();
        bool loaded = index.load(writeTable(dir, line));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, c.loads) << c.exonCount;
        if (!c.loads) {
            // row() ends the line with a newline, which the message does not repeat.
            line.pop_back();
            EXPECT_EQ(err, "Exon starts or ends or frames count does not match exonCount at line \"" + line +
                               "\" in RefSeq file " + dir.file("refGene.txt") + "\n");
            continue;
        }
        std::vector<RefSeqTranscript*> found;
        // 100-101 lies in the exon from 100 to 150, which both accepted counts include.
        ASSERT_TRUE(index.findTranscripts("chr1", 100, 101, found));
        EXPECT_EQ(found[0]->exonStarts, c.starts);
    }
}

TEST(RefSeqIndex, RefusedLinesStopTheLoadWithTheirMessage)
{
    // One directory serves all cases, because the expected messages are built from its path before
    // the loop.
    ScratchDir dir;
    const std::string good = row("NM_A1", "chr1", "+", 100, 500, 120, 480, "1", "100,", "500,", "A");
    // Stats are matched with their case: "Cmpl" is unknown and stops the load, while "unk" and
    // "none" only drop their own line.
    const std::string badStat = row("NM_B", "chr1", "+", 0, 10, 1, 5, "1", "0,", "10,", "B", "Cmpl", "cmpl");
    std::string path = dir.file("refGene.txt");
    const std::string columns =
        "Failed to parse transcripts in RefSeq file " + path + ", expecting at least 16 columns\n";
    // good already ends with a newline, so the one added in the first case makes an empty second
    // line. Such a line is refused, whereas one that starts with # is skipped.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {good + "\n", columns}, // an empty line
        {good + "1\t2\t3\n", columns},
        {good + badStat, "Unknown cds stat descr at line \"" + badStat.substr(0, badStat.size() - 1) +
                             "\" in RefSeq file " + path + "\n"},
    };
    for (const Case& c : cases) {
        // A refused load keeps what it has read, so a reused index could pass the last check with
        // NM_A1 from an earlier case.
        RefSeqIndex index;
        writeTable(dir, c.text);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(index.load(path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // Transcripts of earlier lines stay.
        std::vector<RefSeqTranscript*> found;
        EXPECT_TRUE(index.findTranscripts("chr1", 100, 101, found));
    }
    RefSeqIndex index;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(index.load(dir.file("missing.txt")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open RefSeq file " + dir.file("missing.txt") + ", No such file or directory\n");
    // A file of comments only gives an empty index.
    writeTable(dir, "#only a comment\n");
    // path names the table just overwritten. The index is the one that failed to open its file
    // above, so a failed open must not prevent a later load.
    EXPECT_TRUE(index.load(path));
    EXPECT_TRUE(index.genesByIndex().empty());
}

} // namespace
