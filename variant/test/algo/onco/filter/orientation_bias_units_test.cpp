// The pieces of the orientation statistics and model: context tables and
// folding, depth bins, the alt table, site posteriors and the EM, the prior
// table and its reader, the partial-file reader, the orientation TN filter
// and the filter registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/filter/OrientationBias.h"
#include "algo/onco/filter/OrientationModel.h"
#include "algo/onco/filter/TNFilter.h"
#include "algo/onco/filter/TNfilter.h"
#include "base/Exception.h"
#include "support/RunCommand.h"
#include "tnfilter_record.h"

namespace {

// The stream is a temporary, closed at the end of its statement, so the file is complete when the
// path is returned. Binary mode keeps the bytes as given, which the test with a carriage return
// needs.
std::string writeText(ScratchDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A last line without newline is kept, and a final newline adds no empty line: "a\n\nb" and
// "a\n\nb\n" both give "a", an empty line and "b".
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        // Without a further newline nl is npos, and nl - start is still at least the rest of the
        // text, so substr stops at its end.
        out.push_back(text.substr(start, nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// Unlike lines, this keeps an empty field after a trailing tab and returns at least one field, so
// the size is the number of tabs plus one.
std::vector<std::string> tabs(const std::string& line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t t = line.find('\t', start);
        out.push_back(line.substr(start, t == std::string::npos ? std::string::npos : t - start));
        if (t == std::string::npos)
            return out;
        start = t + 1;
    }
}

// A context is a reference base with its two neighbours. Three bases of four kinds give 64, and
// none is its own reverse complement, so they form 32 pairs with one canonical member each.
TEST(OrientationContexts, TablesAndCanonicalForms)
{
    EXPECT_EQ(allContexts().size(), 64u);
    EXPECT_EQ(allContexts().front(), "AAA");
    EXPECT_EQ(allContexts().back(), "TTT");
    // The canonical member is the one that sorts first in its pair: GTA stands for TAC, and CCG
    // for CGG.
    const std::string canonical = "AAA AAC AAG AAT ACA ACC ACG ACT AGA AGC AGG ATA ATC ATG CAA CAC CAG CCA CCC CCG CGA "
                                  "CGC CTA CTC GAA GAC GCA GCC GGA GTA TAA TCA";
    std::string joined;
    for (const std::string& c : canonicalContexts())
        joined += (joined.empty() ? "" : " ") + c;
    EXPECT_EQ(joined, canonical);
    // Three alternate bases and two orientations per context: 64 * 3 * 2 = 384 names, and 32 * 3 *
    // 2 = 192 for the canonical contexts.
    EXPECT_EQ(allAltNames().size(), 384u);
    EXPECT_EQ(canonicalAltNames().size(), 192u);
    EXPECT_EQ(allAltNames()[0], "AAA_C_F1R2");
    EXPECT_EQ(allAltNames()[1], "AAA_C_F2R1");
    EXPECT_EQ(canonicalOf("TAC"), "GTA");
    EXPECT_EQ(canonicalOf("GTA"), "GTA");
    // An N makes the context unusable and gives an empty string, whereas the plain reverse
    // complement below carries the N along.
    EXPECT_EQ(canonicalOf("TAN"), "");
    EXPECT_EQ(reverseComplementContext("ACN"), "NGT");
}

// The stage's default has 200 bins of width one for depths 1 to 200, so a depth d falls into bin d
// - 1. Depths outside are clamped to the first or last bin instead of being dropped.
TEST(OrientationContexts, BinsOfTheStage)
{
    DepthBins bins;
    bins.init(1, 201, 200);
    ASSERT_EQ(bins.boundaries.size(), 200u);
    EXPECT_EQ(bins.boundaries.front(), 1);
    EXPECT_EQ(bins.boundaries.back(), 200);
    EXPECT_EQ(bins.bin(1), 0);
    EXPECT_EQ(bins.bin(0), 0);
    EXPECT_EQ(bins.bin(199), 198);
    EXPECT_EQ(bins.bin(200), 199);
    EXPECT_EQ(bins.bin(5000), 199);
    HistogramSet set;
    set.init(allContexts(), &bins);
    set.add("ACG", 5000, 2);
    set.add("ACG", 200, 1);
    set.add("ANG", 3, 1);   // not a key: skipped
    // Depths 5000 and 200 share the last bin, so 2 + 1 = 3 sites are found there.
    EXPECT_EQ(set.histograms["ACG"].counts[199], 3);
    EXPECT_EQ(set.histograms["ACG"].total, 3);
    EXPECT_EQ(set.histograms.count("ANG"), 0u);
    const std::vector<std::string> text = lines(histogramText(set, "T"));
    // Five heading lines are followed by one line per bin.
    ASSERT_EQ(text.size(), 5u + 200u);
    EXPECT_EQ(text[0], "## htsjdk.samtools.metrics.StringHeader");
    EXPECT_EQ(text[1], "# T");
    EXPECT_EQ(text[3], "## HISTOGRAM    java.lang.Integer");
    // The depth column plus 64 contexts.
    EXPECT_EQ(tabs(text[4]).size(), 65u);
    EXPECT_EQ(tabs(text[5])[0], "1");
    EXPECT_EQ(tabs(text.back())[0], "200");
}

// Both strands of a context describe the same event, so the counts of a non-canonical key are
// added to its partner and the key disappears. For alternate names the base is complemented and
// the orientation swapped too: TAC_G_F1R2 becomes GTA_C_F2R1.
TEST(OrientationContexts, FoldingMovesPartnersOntoCanonicalKeys)
{
    DepthBins bins;
    bins.init(1, 11, 10);
    HistogramSet ref, alt;
    ref.init(allContexts(), &bins);
    alt.init(allAltNames(), &bins);
    ref.add("TAC", 4, 2);
    ref.add("GTA", 4, 1);
    alt.add("TAC_G_F1R2", 7, 5);
    alt.add("GTA_C_F2R1", 7, 1);
    foldReferenceSet(ref);
    foldAlternateSet(alt);
    EXPECT_EQ(ref.names, canonicalContexts());
    EXPECT_EQ(ref.histograms.count("TAC"), 0u);
    // Depth 4 is bin 3 and collects 2 from TAC and 1 from GTA.
    EXPECT_EQ(ref.histograms["GTA"].counts[3], 3);
    EXPECT_EQ(alt.names, canonicalAltNames());
    EXPECT_EQ(alt.histograms.count("TAC_G_F1R2"), 0u);
    // Depth 7 is bin 6, with 5 moved from the partner and 1 of its own.
    EXPECT_EQ(alt.histograms["GTA_C_F2R1"].counts[6], 6);
    EXPECT_EQ(alt.histograms["GTA_C_F2R1"].total, 6);
}

// Rows are written with the context as seen and turned to the canonical one on reading. The row
// GGT with alternate A comes back as ACC with T, and its F1R2 counts become the F2R1 ones: 5 - 2 =
// 3 for the reference and 3 - 3 = 0 for the alternate.
TEST(OrientationAltTable, RowsReadBackCanonical)
{
    ScratchDir dir;
    OrientationSite acc, ggt;
    acc.context = "ACC";
    acc.ref_count = 5, acc.alt_count = 3, acc.ref_f1r2 = 2, acc.alt_f1r2 = 3, acc.alt = 'T';
    ggt = acc;
    ggt.context = "GGT";
    ggt.alt = 'A';
    // The sixth column is the depth, printed as 5 + 3 = 8 although the test sets no depth on the
    // site.
    EXPECT_EQ(altRowText(acc), "ACC\t5\t3\t2\t3\t8\tT\n");
    const std::string path = writeText(dir, "a.tsv",
                                       altTableHead("T") + altRowText(acc) + altRowText(ggt) + "AC\t1\t2\n" +
                                           "ACC 1  2 0 1 3 G extra\n");
    std::string sample;
    const auto table = readAltTable(path, sample, "OrientationBias");
    EXPECT_EQ(sample, "T");
    // All 32 canonical contexts have an entry even though the rows fall into just one of them.
    EXPECT_EQ(table.size(), 32u);
    const std::vector<OrientationSite>& rows = table.at("ACC");
    // Five lines follow from the file's rows down to three here: the short line starting with AC
    // is skipped without an error, and a field after the alternate base is ignored.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].alt, 'T');
    EXPECT_EQ(rows[0].ref_f1r2, 2);
    EXPECT_EQ(rows[0].depth, 8);
    EXPECT_EQ(rows[1].context, "ACC");
    EXPECT_EQ(rows[1].alt, 'T');
    EXPECT_EQ(rows[1].ref_f1r2, 3);
    EXPECT_EQ(rows[1].alt_f1r2, 0);
    EXPECT_EQ(rows[2].alt, 'G');   // blanks separate fields too
    // The sample argument works in both directions: the call above filled it from the file, while
    // a name already present must equal the file's.
    std::string other = "N";
    try {
        readAltTable(path, other, "OrientationBias");
        FAIL();
    } catch (const InvalidArgument& e) {
        EXPECT_EQ(std::string(e.what()), "OrientationBias: " + path + " has inconsistent sample name.");
    }
}

// Lines of any length are read whole, and a path that is no text file is
// refused by name rather than read as an empty table.
TEST(OrientationAltTable, LongLinesWholeAndDirectoriesRefused)
{
    ScratchDir dir;
    const std::string sample(3000, 's');
    OrientationSite acc;
    acc.context = "ACC";
    acc.ref_count = 5, acc.alt_count = 3, acc.ref_f1r2 = 2, acc.alt_f1r2 = 3, acc.alt = 'T';
    std::string row = altRowText(acc);
    // The text goes in before the final newline, making one line of over 2500 characters. Its tail
    // is shaped like a row of its own, so a reader that took the line in pieces could return a
    // second site or the base A.
    row.insert(row.size() - 1, "\t" + std::string(2500, 'x') + "\t1\t1\t1\t1\t1\tA");
    const std::string path = writeText(dir, "a.tsv", altTableHead(sample) + row);
    std::string read;
    const std::vector<OrientationSite> rows = readAltRows(path, read, "OrientationBias");
    EXPECT_EQ(read, sample);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].alt, 'T');
    try {
        // On Linux a directory can be opened for reading and the error appears at the first read,
        // so the reader has to check for read errors as well as for a failed open.
        readAltRows(dir.path(), read, "OrientationBias");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(dir.path() + ": Is a directory"), std::string::npos) << e.what();
    }
}

// Empty folded sets with the stage's default bins.
struct CanonicalSets {
    // Both sets are given the address of this member, so it is declared and filled before them.
    DepthBins bins;
    HistogramSet ref, alt;
    CanonicalSets()
    {
        bins.init(1, 201, 200);
        ref.init(canonicalContexts(), &bins);
        alt.init(canonicalAltNames(), &bins);
    }
};

// The tests that compute posteriors or learn start from this state. Reading a prior table needs no
// such start, as the table supplies the values.
OrientationModel initialModel()
{
    OrientationModel m;
    m.initialize();
    return m;
}

// The site has depth 20 and five alternate reads, all of them F1R2. The twelve states are F1R2
// artifacts for A, C, G and T, the same four for F2R1, and four states without orientation.
TEST(OrientationModelTest, SitePosteriorFavoursTheOrientationOfTheReads)
{
    const OrientationModel m = initialModel();
    const std::vector<double> p = sitePosterior(m, "ACG", 'T', 5, 5, 20, false);
    ASSERT_EQ(p.size(), 12u);
    EXPECT_GT(p[f1r2State('T')], 100 * p[f2r1State('T')]);
    EXPECT_EQ(p[1], 0.0);   // the reference base C
    EXPECT_EQ(p[5], 0.0);
    double sum = 0;
    for (double v : p)
        sum += v;
    // The posterior is normalized over the twelve states, within rounding.
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // The last argument takes the homozygous reference state out. Its share goes to the remaining
    // states, so the artifact state rises although the reads are the same.
    const std::vector<double> q = sitePosterior(m, "ACG", 'T', 5, 5, 20, true);
    EXPECT_EQ(q[kHomRefState], 0.0);
    EXPECT_GT(q[f1r2State('T')], p[f1r2State('T')]);
    // An unknown base maps past the last state, 11, so the result has to be checked before it is
    // used as an index. Lower case is accepted: g is base 2, and 4 + 2 = 6.
    EXPECT_EQ(f1r2State('N'), 13);
    EXPECT_EQ(f2r1State('g'), 6);
    EXPECT_THROW(sitePosterior(m, "AXG", 'T', 1, 1, 2, false), RuntimeError);
}

// With neither sites nor reference counts the priors come from the pseudo-counts alone. Two of the
// twelve states would turn the reference base C of ACA into itself and stay zero, so the other ten
// get 0.1 each.
TEST(OrientationModelTest, ContextsWithoutEvidenceKeepTheirPseudoCounts)
{
    OrientationModel m = initialModel();
    CanonicalSets sets;
    HistogramSet &ref = sets.ref, &alt = sets.alt;
    EXPECT_TRUE(m.learn(ref, alt, {}).empty());
    EXPECT_TRUE(m.contexts.empty());
    const std::vector<double>& aca = m.priors.at("ACA");
    for (int s = 0; s < 12; ++s)
        EXPECT_DOUBLE_EQ(aca[(size_t)s], s == 1 || s == 5 ? 0.0 : 0.1) << s;
    // The logarithm of a zero prior is minus infinity and is stored as such, which keeps an
    // impossible state impossible when logarithms are added.
    EXPECT_EQ(std::isinf(m.log_priors.at("ACA")[1]), true);
    EXPECT_EQ(m.site_counts.at("ACA"), 0);
}

// All three alternate reads of each site are F2R1, so the F2R1 state of A has to gain and its F1R2
// twin must not. The sites make up 200 of 5200, about 0.038, which leaves room above the limit of
// 0.02.
TEST(OrientationModelTest, ArtifactEvidenceRaisesItsState)
{
    OrientationModel m = initialModel();
    CanonicalSets sets;
    HistogramSet &ref = sets.ref, &alt = sets.alt;
    ref.add("CCG", 30, 5000);
    std::map<std::string, std::vector<OrientationSite>> sites;
    for (int i = 0; i < 200; ++i) {
        OrientationSite s;
        s.context = "CCG";
        s.ref_count = 28, s.alt_count = 3, s.alt_f1r2 = 0, s.ref_f1r2 = 14, s.depth = 31, s.alt = 'A';
        sites["CCG"].push_back(s);
    }
    m.learn(ref, alt, sites);
    const std::vector<double>& p = m.priors.at("CCG");
    EXPECT_GT(p[f2r1State('A')], 0.02);
    EXPECT_GT(p[f2r1State('A')], 50 * p[f1r2State('A')]);
    // The 5000 reference sites from the histogram and the 200 alternate sites are added up.
    EXPECT_EQ(m.site_counts.at("CCG"), 5200);
    EXPECT_EQ(m.alt_site_counts.at("CCG"), 200);
    // At most max_iterations rounds: a limit of 1 leaves changing contexts unsettled.
    OrientationModel once = initialModel();
    once.max_iterations = 1;
    const std::vector<std::string> messages = once.learn(ref, alt, sites);
    // A single message shows that contexts without evidence are not reported as unsettled; CCG is
    // the one context with data.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "ERROR: Reference context CCG failed to converge in 1 iterations.");
}

// The model stores canonical contexts while the table lists all 64, so the writer has to derive
// the mirrored rows. The values for AAA are mostly distinct, which makes a swapped column visible.
TEST(OrientationPriorTable, WrittenAndReadBack)
{
    OrientationModel m = initialModel();
    m.priors["AAA"] = {0.01, 0.02, 0.03, 0, 0.04, 0.05, 0.06, 0, 0.5, 0.1, 0.1, 0.09};
    m.site_counts["AAA"] = 7;
    m.alt_site_counts["AAA"] = 2;
    const std::string text = priorTableText(m, "T");
    const std::vector<std::string> rows = lines(text);
    // The sample line and the column names take rows 0 and 1, so the contexts start at row 2 with
    // AAA and end at row 65 with TTT.
    ASSERT_EQ(rows.size(), 66u);
    EXPECT_EQ(rows[0], "#<METADATA>SAMPLE=T");
    EXPECT_EQ(rows[2], "AAA\tTTT\t0.01\t0.02\t0.03\t0\t0.04\t0.05\t0.06\t0\t0.5\t0.1\t0.1\t0.09\t7\t2");
    // TTT's F1R2 column of a base is AAA's F2R1 column of its complement.
    EXPECT_EQ(rows[65], "TTT\tAAA\t0\t0.06\t0.05\t0.04\t0\t0.03\t0.02\t0.01\t0.5\t0.1\t0.1\t0.09\t7\t2");
    EXPECT_EQ(rows[3], "AAC\tGTT\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\t0\t0");
    ScratchDir dir;
    OrientationModel back;
    readPriorTable(back, writeText(dir, "p.tsv", text), "T");
    // The mirrored rows were written out, so the model read back holds 64 contexts and can be
    // asked for TTT directly.
    EXPECT_EQ(back.priors.size(), 64u);
    EXPECT_EQ(back.priors.at("TTT")[1], 0.06);
    EXPECT_TRUE(std::isinf(back.log_priors.at("TTT")[0]));
    EXPECT_NEAR(back.log_priors.at("TTT")[1], std::log(0.06), 1e-15);
}

// Each case is a whole table in the same file. The reader accepts extra columns, long rows and a
// carriage return at the end, but a first line without #, a short row or a value that is not
// entirely a probability is refused.
TEST(OrientationPriorTable, ReaderCases)
{
    ScratchDir dir;
    const std::string header = "#<METADATA>SAMPLE=T\ncontext\trev_comp\tf1r2_a\n";
    const std::string row = "ACG\tCGT\t0.1\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1";
    struct Case {
        const char* name;
        std::string text;
        // An @ stands for the path, which is known at run time only and is put in by the loop.
        std::string error;   // empty: read
    } cases[] = {
        {"extra columns", header + row + "\t5\t2\textra\n", ""},
        {"a # line without SAMPLE=", "# any\n" + row + "\n", ""},
        {"another sample", "#<METADATA>SAMPLE=N\n" + row + "\n", "Sample name in orientation bias prior table file @ does not match tumor sample name."},
        {"eleven values", header + "ACG\tCGT\t0.1\t0\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\n", "Incomplete line in orientation bias prior table file @"},
        {"no # line", row + "\n", "Empty orientation bias prior table file @"},
        {"no number", header + "ACG\tCGT\t0.1\tx\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\n", "Invalid value in orientation bias prior table file @ line 3"},
        {"trailing text", header + "ACG\tCGT\t0.1\t0.2x\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\n", "Invalid value in orientation bias prior table file @ line 3"},
        {"empty value", header + "ACG\tCGT\t0.1\t\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\n", "Invalid value in orientation bias prior table file @ line 3"},
        {"not a probability", header + "ACG\tCGT\t0.1\t1.5\t0.1\t0.1\t0.1\t0\t0.1\t0.1\t0.1\t0.1\t0.1\t0.1\n", "Invalid value in orientation bias prior table file @ line 3"},
        {"line end CR", header + row + "\r\n", ""},
        {"a row longer than 1 KB",
         header + row + "\t5\t2\t" + std::string(1500, 'x') + "\t" + std::string(1500, 'y') + "\n", ""},
    };
    for (const Case& c : cases) {
        const std::string path = writeText(dir, "p.tsv", c.text);
        std::string expected = c.error;
        if (!expected.empty())
            expected.replace(expected.find('@'), 1, path);
        OrientationModel m;
        try {
            readPriorTable(m, path, "T");
            // Reached when the reader did not throw, so a case that expected an error fails here.
            EXPECT_EQ(expected, "") << c.name;
            EXPECT_EQ(m.priors.at("ACG")[0], 0.1) << c.name;
            EXPECT_TRUE(std::isinf(m.log_priors.at("ACG")[1])) << c.name;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), expected) << c.name;
        }
    }
    OrientationModel m;
    EXPECT_THROW(readPriorTable(m, dir.file("none.tsv"), "T"), InvalidArgument);
    try {
        readPriorTable(m, dir.path(), "T");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(dir.path() + ": Is a directory"), std::string::npos) << e.what();
    }
}

// ---- partial files ----

struct PartialRead {
    // These members outlive a single read, as the reader takes them by reference. The first file
    // sets depth, sample and bins; later ones are checked against them and add their counts and
    // rows.
    int32_t maxDepth = 0;
    std::string sample, rows;
    DepthBins bins;
    HistogramSet ref, alt;

    void read(const std::string& bytes, bool first, const std::string& path = "p.bin")
    {
        // The bytes are read as a stream straight from memory, so damaged variants need no file.
        // The cast drops const for the signature of fmemopen; mode "rb" does not write.
        FILE* in = fmemopen((void*)bytes.data(), bytes.size(), "rb");
        ASSERT_NE(in, nullptr);
        try {
            OrientationBias::readPartialFile(in, bytes.size(), path, "OrientationBias", first, maxDepth, sample, bins,
                                             ref, alt, [&](const OrientationSite& s) { rows += altRowText(s); });
        } catch (...) {
            // The stream is closed on the way out and the exception passed on, so the tests can
            // look at its text.
            fclose(in);
            throw;
        }
        fclose(in);
    }
};

// Each depth from 1 to maxDepth has its own bin, so the counters take 448 * maxDepth * 4 bytes. A
// small depth such as 5 keeps the damaged-file tests easy to calculate.
std::string partialBytes(int32_t maxDepth, const std::string& sample, const std::vector<OrientationSite>& rows,
                         int refCount = 0)
{
    DepthBins bins;
    bins.init(1, maxDepth + 1, maxDepth);
    HistogramSet ref, alt;
    ref.init(allContexts(), &bins);
    alt.init(allAltNames(), &bins);
    // The optional count goes to ACG at depth 3, which is bin 2.
    if (refCount)
        ref.add("ACG", 3, refCount);
    return OrientationBias::partialFileBytes(maxDepth, sample, ref, alt, rows);
}

// All alternate reads are F1R2 and half of the reference reads, rounded down: 5 gives 2.
OrientationSite row(const std::string& context, int ref, int alt, char base)
{
    OrientationSite s;
    s.context = context;
    s.ref_count = ref, s.alt_count = alt, s.ref_f1r2 = ref / 2, s.alt_f1r2 = alt, s.alt = base;
    return s;
}

// Reading the same bytes twice stands for two partial files. The histograms add up, 4 + 4 = 8, and
// the rows follow each other in file order. GGT comes back as GGT, so this reader does not fold
// contexts.
TEST(OrientationPartialFile, RoundTripAndSums)
{
    const std::string empty = partialBytes(200, "tumor", {});
    EXPECT_EQ(empty.size(), 8u + 5u + 448u * 200u * 4u);
    const std::string bytes = partialBytes(5, "T", {row("ACG", 5, 3, 'T'), row("GGT", 2, 2, 'A')}, 4);
    PartialRead r;
    r.read(bytes, true);
    r.read(bytes, false);
    EXPECT_EQ(r.maxDepth, 5);
    EXPECT_EQ(r.sample, "T");
    EXPECT_EQ(r.ref.histograms["ACG"].counts[2], 8);
    EXPECT_EQ(r.ref.histograms["ACG"].total, 8);
    EXPECT_EQ(r.rows, "ACG\t5\t3\t2\t3\t8\tT\nGGT\t2\t2\t1\t2\t4\tA\n"
                      "ACG\t5\t3\t2\t3\t8\tT\nGGT\t2\t2\t1\t2\t4\tA\n");
}

// A cut before the rows makes the file unusable and is refused, while a cut inside the rows costs
// just the rows from there on.
TEST(OrientationPartialFile, DamagedFiles)
{
    const std::string bytes = partialBytes(5, "T", {row("ACG", 5, 3, 'T'), row("GGT", 2, 2, 'A')});
    // Two 4-byte numbers, the one letter of the sample and 448 histograms of five 4-byte counters:
    // 8 + 1 + 8960 = 8969.
    const size_t rowsStart = 8 + 1 + 448 * 5 * 4;
    // Returns the text of the error, or an empty string if the read went through. With into, the
    // caller can inspect what was read, or go on from an earlier read; otherwise a fresh state is
    // used.
    auto loadError = [](const std::string& data, bool first = true, PartialRead* into = nullptr) {
        PartialRead own;
        PartialRead& r = into ? *into : own;
        try {
            r.read(data, first);
        } catch (const Exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const std::string failed = "Error: Failed to load file p.bin\n";
    // One byte is missing from the last counter.
    EXPECT_EQ(loadError(bytes.substr(0, rowsStart - 1)), failed);
    EXPECT_EQ(loadError(bytes.substr(0, 6)), failed);
    std::string longName = bytes;
    const int32_t big = 1024;
    // The second number of the header is the length of the sample name. The value is refused as
    // too long before a name is taken from the file.
    longName.replace(4, 4, (const char*)&big, 4);
    EXPECT_EQ(loadError(longName), failed);
    // The depth must lie in the range of the max_depth option, 1 to 32767, so both sides of it are
    // tried.
    for (int32_t depth : {0, -1, 32768}) {
        std::string d = bytes;
        d.replace(0, 4, (const char*)&depth, 4);
        EXPECT_EQ(loadError(d), failed) << depth;
    }
    // A cut inside the rows keeps the rows before it; so does a bad length.
    PartialRead cut;
    // Three bytes are missing from the second row, so the first one is delivered and the damaged
    // one dropped without an error.
    EXPECT_EQ(loadError(bytes.substr(0, bytes.size() - 3), true, &cut), "");
    EXPECT_EQ(cut.rows, "ACG\t5\t3\t2\t3\t8\tT\n");
    std::string badLength = bytes;
    const int64_t five = 5;
    // A row starts with an 8-byte context length, then come the 3 letters and 21 more bytes. The
    // offset therefore skips the first row and hits the length of the second, which becomes 5
    // instead of 3.
    badLength.replace(rowsStart + 8 + 3 + 21, 8, (const char*)&five, 8);
    PartialRead bad;
    EXPECT_EQ(loadError(badLength, true, &bad), "");
    EXPECT_EQ(bad.rows, "ACG\t5\t3\t2\t3\t8\tT\n");
    // Later files must match the first.
    PartialRead first;
    first.read(bytes, true);
    EXPECT_EQ(loadError(partialBytes(6, "T", {}), false, &first), "OrientationBias: p.bin has inconsistent max depth.");
    EXPECT_EQ(loadError(partialBytes(5, "N", {}), false, &first),
              "OrientationBias: p.bin has inconsistent sample name.");
}

// ---- the filter ----

std::unique_ptr<TNFilter> orientationFilter(const std::string& priors)
{
    // Without a path the option is left out altogether, which gives a filter that has no table.
    // The returned pointer owns what the registry's builder created.
    std::map<std::string, std::string> options;
    if (!priors.empty())
        options["orientation_priors"] = priors;
    TNFilterContext ctx{"T", "N", nullptr};
    return std::unique_ptr<TNFilter>(tnFilterRegistry().at("orientation")->create(options, ctx, "orientation"));
}

// A table whose CGG row gives the F1R2 T artifact a high prior.
std::string artifactTable(ScratchDir& dir)
{
    OrientationModel m;
    m.initialize();
    // Index 4 is the F2R1 state of A. Writing the table mirrors it to index 3 of CGG, the F1R2
    // state of T, with the same 0.2. The twelve values add up to 1.
    m.priors["CCG"] = {0, 0, 0, 0, 0.2, 0, 0, 0, 0.79, 0.005, 0.004, 0.001};   // TTT mirrors: CGG F1R2 T
    return writeText(dir, "p.tsv", priorTableText(m, "T"));
}

// The filter's values for a record at pos over reference bases window from 100.
std::vector<double> score(const TNFilter& f, int pos, const std::string& refAllele, const std::vector<std::string>& alts,
                          const std::vector<std::string>& tlod, const std::vector<std::string>& f1r2,
                          const std::vector<std::string>& f2r1, const std::string& window = "ACGGTACGGTACG")
{
    // An empty list leaves the field out of the record, which is how the cases without F1R2 are
    // made. In the count lists the reference comes first, then the alternates in order.
    MemRecord r("c", pos, refAllele, alts, {{"TLOD", tlod}});
    if (!f1r2.empty())
        r.vc.FORMAT["T"]["F1R2"] = f1r2;
    if (!f2r1.empty())
        r.vc.FORMAT["T"]["F2R1"] = f2r1;
    const std::vector<unsigned char> bases(window.begin(), window.end());
    // The window's first base is position 100, so window[i] is position 100 + i.
    return f.predict(r.g, bases, 100);
}

TEST(ReadOrientationFilter, ScoresSubstitutionsOnTheirContexts)
{
    ScratchDir dir;
    const std::unique_ptr<TNFilter> f = orientationFilter(artifactTable(dir));
    // Window ACGGTACGGTACG from 100: position 102 is the G of CGG.
    const std::vector<double> artefact = score(*f, 102, "G", {"T"}, {"8"}, {"20", "4"}, {"20", "0"});
    ASSERT_EQ(artefact.size(), 1u);
    EXPECT_GT(artefact[0], 0.5);
    const std::vector<double> balanced = score(*f, 102, "G", {"T"}, {"8"}, {"10", "2"}, {"10", "2"});
    // Reads of both orientations: only the artifact prior's share is left.
    EXPECT_LT(balanced[0], artefact[0] / 5);
    // Multi-allelic: the ALT with the largest TLOD is scored, every ALT gets its value.
    const std::vector<double> two = score(*f, 102, "G", {"A", "T"}, {"3", "8"}, {"20", "0", "4"}, {"20", "3", "0"});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], two[1]);
    EXPECT_EQ(two[1], artefact[0]);
    // A two-base substitution keeps the larger value of its positions.
    const std::vector<double> mnp = score(*f, 101, "CG", {"AT"}, {"8"}, {"20", "4"}, {"20", "0"});
    const std::vector<double> first = score(*f, 101, "C", {"A"}, {"8"}, {"20", "4"}, {"20", "0"});
    EXPECT_EQ(mnp[0], std::max(first[0], artefact[0]));
    // No usable position: probability 0.
    EXPECT_EQ(score(*f, 100, "A", {"T"}, {"8"}, {"20", "4"}, {"20", "0"}), std::vector<double>{0.0});
    EXPECT_EQ(score(*f, 112, "G", {"T"}, {"8"}, {"20", "4"}, {"20", "0"}), std::vector<double>{0.0});
    EXPECT_EQ(score(*f, 102, "G", {"T"}, {"8"}, {"20", "4"}, {"20", "0"}, "ANGGTA"), std::vector<double>{0.0});
}

// An empty result means that the filter has no opinion on the record, which differs from a
// probability of 0. Each case breaks one condition of a record that would otherwise score.
TEST(ReadOrientationFilter, RecordsLeftUnscored)
{
    ScratchDir dir;
    const std::unique_ptr<TNFilter> f = orientationFilter(artifactTable(dir));
    const std::vector<std::string> f1{"20", "4"}, f2{"20", "0"};
    struct Case {
        const char* name;
        std::string ref;
        std::vector<std::string> alts, tlod, f1r2, f2r1;
        std::string window;
    } cases[] = {
        {"insertion", "G", {"GT"}, {"8"}, f1, f2, "ACGGTACGGTACG"},
        {"deletion", "GG", {"G"}, {"8"}, f1, f2, "ACGGTACGGTACG"},
        {"symbolic ALT", "G", {"T", "<NON_REF>"}, {"8", "1"}, {"20", "4", "0"}, {"20", "0", "0"}, "ACGGTACGGTACG"},
        {"single ALT equal to REF", "G", {"G"}, {"8"}, f1, f2, "ACGGTACGGTACG"},
        {"no TLOD", "G", {"T"}, {}, f1, f2, "ACGGTACGGTACG"},
        {"no F1R2", "G", {"T"}, {"8"}, {}, f2, "ACGGTACGGTACG"},
        {"short counts", "G", {"A", "T"}, {"1", "8"}, f1, {"20", "0", "0"}, "ACGGTACGGTACG"},
        {"missing count", "G", {"T"}, {"8"}, {"20", "."}, f2, "ACGGTACGGTACG"},
        {"context not in the table", "G", {"T"}, {"8"}, f1, f2, "ACRGTACGGTACG"},
    };
    // In the last case the base at 102 is R, so the context CRG has no row in the table. In
    // contrast to an N, this leaves the record unscored.
    for (const Case& c : cases)
        EXPECT_TRUE(score(*f, 102, c.ref, c.alts, c.tlod, c.f1r2, c.f2r1, c.window).empty()) << c.name;
    // Without a table the filter never scores.
    EXPECT_TRUE(score(*orientationFilter(""), 102, "G", {"T"}, {"8"}, f1, f2).empty());
}

TEST(ReadOrientationFilter, RoqAndClones)
{
    ScratchDir dir;
    const std::unique_ptr<TNFilter> f = orientationFilter(artifactTable(dir));
    // ROQ is the probability on the Phred scale, held between 1 and 93: 0.01 gives -10 *
    // log10(0.01) = 20, a probability of 1 would give 0 and is raised to 1, and 0 would be
    // infinite and is capped.
    for (auto [p, roq] : std::vector<std::pair<double, const char*>>{{0, "93"}, {1, "1"}, {0.01, "20"}}) {
        VariantContext vc;
        f->annotate(vc, {p}, 0.5);
        EXPECT_EQ(vc.INFO["ROQ"], std::vector<std::string>{roq}) << p;
    }
    VariantContext none;
    orientationFilter("")->annotate(none, {0.5}, 0.5);
    f->annotate(none, {}, 0.5);   // an unscored record
    // Looked up with count, because operator[] would insert the key being tested for.
    EXPECT_EQ(none.INFO.count("ROQ"), 0u);
    // The clone is a separate object owned by the caller and must score like the original, so the
    // priors have to come along with it.
    const std::unique_ptr<TNFilter> copy(f->clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(score(*copy, 102, "G", {"T"}, {"8"}, {"20", "4"}, {"20", "0"}),
              score(*f, 102, "G", {"T"}, {"8"}, {"20", "4"}, {"20", "0"}));
    EXPECT_EQ(f->siteFilters({0.7}, 0.5), (std::map<std::string, double>{{"orientation", 0.7}}));
    EXPECT_EQ(f->errorType(), TNFilter::kArtifact);
}

// Both sets are compared for equality, so a filter that is added, removed or renamed, or is no
// longer on by default, has to be changed here too.
TEST(TNFilterRegistry, HoldsTheNineteenFiltersAllEnabledByDefault)
{
    const std::set<std::string> ids = {"base_qual",       "fragment",      "map_qual",         "low_allele_frac",
                                       "position",        "multiallelic",  "clustered_events", "contamination",
                                       "weak_evidence",   "haplotype",     "duplicate",        "strict_strand",
                                       "slippage",        "n_ratio",       "normal_artifact",  "germline",
                                       "orientation",     "panel_of_normals", "strand_bias"};
    std::set<std::string> registered;
    for (const auto& [id, builder] : tnFilterRegistry())
        if (id[0] != '_')   // the test binaries' own filters
            registered.insert(id);
    EXPECT_EQ(registered, ids);
    EXPECT_EQ(TNFilterAlgo::defaultFilterIds(), ids);
}

} // namespace
