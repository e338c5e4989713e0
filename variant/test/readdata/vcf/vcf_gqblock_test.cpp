/*
 * Checks GQBlock through its text form, its merge, the parser for a sample column and the two ways
 * of producing a reference block line. The per-site values from makeBlock depend on the absolute
 * position, so a merged block can be compared site by site with one built afresh for the same
 * range. In memory start is 0-based and end exclusive, while the written text carries 1-based
 * positions.
 */
#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VariantContext.h"

#include "vcf_test_util.h"

#include <fstream>

namespace {

// Site i gets GQ band + i % 7, DP i % 13 and base "ACGT"[i % 4], so a value shows which position
// it belongs to. For s = 7, e = 9 and band = -1 this gives GQs -1 and 0, DPs 7 and 8 and bases T
// and A. The GQs stay below bandHigh because i % 7 is at most 6.
GQBlock makeBlock(uint32_t s, uint32_t e, int band, std::vector<int32_t> pl = {0, 30, 450})
{
    GQBlock b;
    b.bandLow = band;
    b.bandHigh = band + 10;
    b.start = s;
    b.end = e;
    for (uint32_t i = s; i < e; ++i) {
        b.GQs.push_back((int32_t)(band + (i % 7)));
        b.DPs.push_back((int32_t)(i % 13));
        b.bases.push_back("ACGT"[i % 4]);
    }
    b.minPL = pl;
    return b;
}

// The vectors are compared whole, so a leftover or missing site counts as a difference too.
bool same(const GQBlock& a, const GQBlock& b)
{
    return a.bandLow == b.bandLow && a.bandHigh == b.bandHigh && a.start == b.start && a.end == b.end &&
           a.minPL == b.minPL && a.GQs == b.GQs && a.DPs == b.DPs && a.bases == b.bases;
}

} // namespace

TEST(GQBlock, FgqbRoundTrip)
{
    ScratchDir dir;
    GQBlock b;
    b.bandLow = 20;
    b.bandHigh = 30;
    b.start = 99;
    b.end = 104;
    b.bases = {'A', 'A', 'A', 'A', 'C'};
    b.DPs = {12, 12, 12, 15, 15};
    b.GQs = {25, 25, 25, 25, 28};
    b.minPL = {0, 30, 450};
    GQBlock noPL = makeBlock(7, 9, -1, {});
    std::string path = dir.file("b.txt");
    writeVia(path, [&](IOHandle* out) {
        ASSERT_TRUE(b.write(out, "chr1"));
        ASSERT_TRUE(noPL.write(out, "chr2"));
        writeText(out, "#CHROM\tPOS\n");
    });
    // In the DP and GQ columns the number after x is the run length, and a run of one is written
    // bare. In the bases column the number counts the repeats after the first letter, so AAAAC
    // becomes A3C. Start 99 is written as 100, and an empty PL list leaves the last column empty.
    EXPECT_EQ(readFile(path), "#FGQB\t5\t20\t30\tchr1\t100\tA3C\t12x3+15x2\t25x4+28\t0,30,450\n"
                              "#FGQB\t2\t-1\t9\tchr2\t8\tTA\t7+8\t-1+0\t\n#CHROM\tPOS\n");
    auto in = openRead(path);
    GQBlock r;
    char name[16];
    ASSERT_TRUE(r.read(in.get(), name, sizeof name));
    EXPECT_STREQ(name, "chr1");
    EXPECT_TRUE(same(r, b));
    // The same r is read into again, so the second record must replace the three PLs of the first
    // with an empty list.
    ASSERT_TRUE(r.read(in.get(), name, sizeof name));
    EXPECT_STREQ(name, "chr2");
    EXPECT_TRUE(same(r, noPL));
    // Not a record: position kept, block cleared, name empty.
    ASSERT_TRUE(r.read(in.get(), name, sizeof name));
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(r.empty());
    char rest[16];
    EXPECT_EQ(in->read(rest, 11), 11);
    EXPECT_EQ(std::string(rest, 11), "#CHROM\tPOS\n");
    // At the end of the input read again returns true with an empty name, so a loop over records
    // has to stop on the name and not on the result.
    ASSERT_TRUE(r.read(in.get(), name, sizeof name));
    EXPECT_STREQ(name, "");
}

TEST(GQBlock, MalformedRecordsFail)
{
    ScratchDir dir;
    // The rows are variations of a consistent five-site record: A4 is 1 + 4 bases, 12x3+15x2 is 3
    // + 2 depths and 25x4+28 is 4 + 1 GQs. The long contig name is refused because it does not fit
    // the 16-byte name buffer.
    const char* cases[] = {
        "#FGQB\t5\t20\t30\tchr1\t100\tA3\t12x3+15x2\t25x4+28\t0\n",     // bases one short
        "#FGQB\t5\t20\t30\tchr1\t100\tA5\t12x3+15x2\t25x4+28\t0\n",     // bases one over
        "#FGQB\t5\t20\t30\tchr1\t100\tA4\t12x3+15\t25x4+28\t0\n",       // depths one short
        "#FGQB\t5\t20\t30\tchr1\t100\tA4\t12x3+15x9\t25x4+28\t0\n",     // depths over
        "#FGQB\t5\t20\t30\tchr1\t100\tA4\t12x5\t25x5\t0,3",             // no newline
        "#FGQB\t5\t20\t30\tchr1\t100\tA4\t12x5\t25x5\t0;3\n",           // bad separator
        "#FGQB\t5\t20 30\tchr1\t100\tA4\t12x5\t25x5\t0\n",              // missing tab
        "#FGQB\t5\t20\t30\taveryveryverylongcontigname\t100\tA4\t12x5\t25x5\t0\n",
        "#FGQB\t-5\t20\t30\tchr1\t100\tA4\t12x5\t25x5\t0\n",
        "#FGQB\t5\t20\t30\tchr1\t0\tA4\t12x5\t25x5\t0\n",
        "#FGQB\t5\t20\t30\tchr1\t100\tA4\t12x-1+12x6\t25x5\t0\n",
        "#FGQB\t5\t20\t30\tchr1",
        // A huge length whose runs do not add up fails before any per-site list is made.
        "#FGQB\t2000000000\t20\t30\tchr1\t100\tA4\t12x5\t25x5\t0\n",
        "#FGQB\t2000000000\t20\t30\tchr1\t100\tA1999999999\t12x5\t25x5\t0\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::string path = dir.file("bad.txt");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // openRead.
        std::ofstream(path, std::ios::trunc) << text;
        auto in = openRead(path);
        GQBlock r;
        char name[16];
        EXPECT_FALSE(r.read(in.get(), name, sizeof name));
        // Capacity is checked rather than size, because a vector that was filled and then cleared
        // would still show the memory it took.
        EXPECT_LT(r.DPs.capacity() + r.GQs.capacity() + r.bases.capacity(), 1000u);
    }
    // A well-formed record past the contig range is refused as well.
    std::string path = dir.file("long.txt");
    std::ofstream(path) << "#FGQB\t2000000000\t20\t30\tchr1\t1\tA1999999999\t12x2000000000\t25x2000000000\t0\n";
    auto in = openRead(path);
    GQBlock r;
    char name[16];
    // The three columns agree on 2,000,000,000 sites here, so it is the limit of 250,000,000 in
    // the last argument that makes the read fail.
    EXPECT_FALSE(r.read(in.get(), name, sizeof name, 250000000));
    EXPECT_EQ(r.DPs.capacity(), 0u);
}

// The merge either moves the joined result into b and leaves a empty, or keeps a and makes b start
// no earlier than the end of a. In the "cut" row a same-band b that ends inside a shortens the
// result to 100-150.
TEST(GQBlock, MergeCaseTable)
{
    struct Case {
        uint32_t sA, eA;
        int bandA;
        uint32_t sB, eB;
        int bandB;
        // outAs and outAe are compared only when a is not empty afterwards, so their zeros in the
        // other rows have no meaning.
        uint32_t outAs, outAe, outBs, outBe;
        bool aEmpty;
    } cases[] = {
        {100, 200, 20, 200, 300, 20, 0, 0, 100, 300, true},     // join touching
        {100, 200, 20, 200, 300, 10, 100, 200, 200, 300, false}, // different band
        {100, 200, 20, 150, 260, 20, 0, 0, 100, 260, true},      // overlap, same band
        {100, 200, 20, 150, 260, 10, 100, 200, 200, 260, false}, // overlap, trimmed
        {100, 200, 20, 120, 150, 20, 0, 0, 100, 150, true},      // cut
        {100, 200, 20, 210, 300, 20, 100, 200, 210, 300, false}, // gap
        {100, 200, 20, 50, 90, 20, 0, 0, 100, 200, true},        // b before a
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sA << "-" << c.eA << " / " << c.sB << "-" << c.eB << " bands " << c.bandA
                                        << "," << c.bandB);
        GQBlock a = makeBlock(c.sA, c.eA, c.bandA, {0, 30, 450});
        GQBlock b = makeBlock(c.sB, c.eB, c.bandB, {5, 20, 500});
        GQBlock origA = a;
        ASSERT_TRUE(mergeGQBlock(a, b));
        EXPECT_EQ(a.empty(), c.aEmpty);
        if (!c.aEmpty) {
            EXPECT_EQ(a.start, c.outAs);
            EXPECT_EQ(a.end, c.outAe);
        }
        EXPECT_EQ(b.start, c.outBs);
        EXPECT_EQ(b.end, c.outBe);
        size_t n = b.end - b.start;
        ASSERT_EQ(b.GQs.size(), n);
        ASSERT_EQ(b.DPs.size(), n);
        ASSERT_EQ(b.bases.size(), n);
        // Every site keeps the values of the block that covered it first.
        GQBlock later = makeBlock(c.sB, c.eB, c.bandB);
        for (uint32_t s = b.start; s < b.end; ++s) {
            // For 100-200 and 150-260 in one band, sites 100 to 199 are looked up in origA and 200
            // to 259 in later. With different bands b keeps its own values, starting at site 200.
            // The index is taken from the start of the chosen source, since the two lists begin at
            // different positions.
            const GQBlock& src = (s >= origA.start && s < origA.end && (c.aEmpty || s < origA.end)) &&
                                         (c.aEmpty || c.bandA == c.bandB)
                                     ? origA
                                     : later;
            EXPECT_EQ(b.GQs[s - b.start], src.GQs[s - src.start]) << s;
            EXPECT_EQ(b.bases[s - b.start], src.bases[s - src.start]) << s;
        }
        // Picks the rows where b touches or overlaps a and reaches past its end. Joined PLs are
        // the minimum per genotype: {0, 30, 450} with {5, 20, 500} gives {0, 20, 450}.
        if (c.aEmpty && c.eB > c.eA && c.sB <= c.eA) {
            EXPECT_EQ(b.minPL, (std::vector<int32_t>{0, 20, 450}));
        }
    }
    // A join of blocks with PL lists of different lengths is refused, nothing changed.
    GQBlock a = makeBlock(100, 200, 20), b = makeBlock(200, 300, 20, {0, 1});
    EXPECT_FALSE(mergeGQBlock(a, b));
    EXPECT_EQ(a.end, 200u);
    EXPECT_EQ(b.start, 200u);
}

TEST(GQBlock, ParseAndRefBlockRecord)
{
    GQBlock b;
    // The range must be set before parsing, because the single DP and GQ of the sample are
    // repeated over its sites, 14 - 10 = 4 here.
    b.start = 10;
    b.end = 14;
    ASSERT_TRUE(parseGQBlock(b, "GT:DP:GQ:MIN_DP:PL", "0/0:8:30:5:0,30,300"));
    EXPECT_EQ(b.DPs, std::vector<int32_t>(4, 8));
    EXPECT_EQ(b.GQs, std::vector<int32_t>(4, 30));
    EXPECT_EQ(b.minPL, (std::vector<int32_t>{0, 30, 300}));
    EXPECT_EQ(b.bandLow, 30);
    EXPECT_EQ(b.bases, std::vector<uint8_t>(4, '.'));
    // "0/0" ends before its DP, and the next line has a DP but a FORMAT without GQ and PL; either
    // way the parse is refused.
    EXPECT_FALSE(parseGQBlock(b, "GT:DP", "0/0"));
    EXPECT_FALSE(parseGQBlock(b, "GT:DP", "0/0:3"));
    // Leading integers; "." is missing, as bcftools takes it (read as 0).
    ASSERT_TRUE(parseGQBlock(b, "GT:DP:GQ:PL", "0/0:.:30x:0,.,300"));
    EXPECT_EQ(b.DPs, std::vector<int32_t>(4, 0));
    EXPECT_EQ(b.GQs, std::vector<int32_t>(4, 30));
    EXPECT_EQ(b.minPL, (std::vector<int32_t>{0, 0, 300}));
    // These fail on a value that does not begin with a digit, an empty item inside or at the end
    // of the PL list, and a GQ above the 32-bit maximum of 2147483647.
    for (const char* sample : {"0/0:x8:30:0,30,300", "0/0:8:abc:0,30,300", "0/0:8:30:0,,300", "0/0:8:30:0,30,",
                               "0/0:8:3000000000:0,30,300"})
        EXPECT_FALSE(parseGQBlock(b, "GT:DP:GQ:PL", sample)) << sample;

    // The genotype follows the number of PLs, three for diploid and two for haploid. GQ is the gap
    // between the two lowest PLs, capped at 99, so {0, 300, 900} gives 99.
    struct Case {
        std::vector<int32_t> pl;
        const char* gt;
        const char* gq;
    } cases[] = {{{0, 12, 60}, "0/0", "12"}, {{0, 0, 60}, "0/0", "0"}, {{0, 300, 900}, "0/0", "99"}, {{0, 7}, "0", "7"}};
    for (const Case& c : cases) {
        GQBlock g;
        g.start = 0;
        g.end = 4;
        // Sorted, the depths are 3, 5, 7, 9: the record shows the upper middle value 7 as DP, not
        // the mean of 6, and the lowest, 3, as MIN_DP.
        g.DPs = {3, 9, 5, 7};
        // The expected GQ comes from the PLs, so these ones must not show up in the record.
        g.GQs = {1, 1, 1, 1};
        g.bases = {'a', 'C', 'G', 'T'};
        g.minPL = c.pl;
        VariantContext vc;
        vc.setRefBlock(g, "chr1", "S");
        ScratchDir dir;
        std::string path = dir.file("r.vcf");
        writeVia(path, [&](IOHandle* out) { vc.write(out, {"S"}); });
        std::string pl;
        for (size_t i = 0; i < c.pl.size(); ++i)
            pl += (i ? "," : "") + std::to_string(c.pl[i]);
        EXPECT_EQ(readFile(path), std::string("chr1\t1\t.\tA\t<NON_REF>\t.\t.\tEND=4\tGT:DP:GQ:MIN_DP:PL\t") + c.gt +
                                      ":7:" + c.gq + ":3:" + pl + "\n");
        EXPECT_EQ(vc.end, 4);
    }
}

// The engines write block lines directly; a reader of the gVCF must not see
// a byte that the record path would have written otherwise.
TEST(GQBlock, DirectLineEqualsTheRecordPath)
{
    struct Case {
        const char* name;
        std::string contig;
        std::vector<int32_t> dps, pls;
        std::vector<uint8_t> bases;
        std::vector<std::string> samples;
    } cases[] = {
        {"diploid", "chr1", {9, 3, 5, 7, 3}, {0, 12, 60}, {'a', 'C', 'G', 'T', 'N'}, {"S"}},
        {"tied lowest PLs", "chr1", {4}, {5, 0, 0}, {'g'}, {"S"}},
        {"haploid", "chrX", {2, 8}, {0, 140}, {'T', 'T'}, {"S"}},
        {"triploid, GQ capped", "c", {30, 10, 20, 40}, {0, 300, 900, 1200}, {'C', 'C', 'C', 'C'}, {"S"}},
        {"no PL", "chr1", {1, 2}, {}, {'A', 'A'}, {"S"}},
        {"one PL", "chr1", {6}, {0}, {'A'}, {"S"}},
        {"no depths", "chr1", {}, {0, 20, 40}, {'.', '.'}, {"S"}},
        {"no bases", "chr1", {3}, {0, 20, 40}, {}, {"S"}},
        {"unnamed contig", "", {3}, {0, 20, 40}, {'A'}, {"S"}},
        {"other samples missing", "chr1", {3, 4}, {0, 20, 40}, {'A', 'C'}, {"S", "T", "S"}},
        {"no sample columns", "chr1", {3, 4}, {0, 20, 40}, {'A', 'C'}, {}},
    };
    for (const Case& c : cases) {
        GQBlock g;
        g.start = 41;
        // Keeps the block at least one site long in the row that has no bases.
        g.end = 41 + (uint32_t)std::max<size_t>(c.bases.size(), 1);
        g.DPs = c.dps;
        g.minPL = c.pls;
        g.bases = c.bases;
        // setRefBlock works on this copy, so nothing it does to its block can reach g, from which
        // the direct line is built.
        GQBlock copy = g;
        const std::string sample = c.samples.empty() ? std::string() : c.samples.front();
        VariantContext vc;
        vc.setRefBlock(copy, c.contig, sample);
        ScratchDir dir;
        const std::string path = dir.file("r.vcf");
        writeVia(path, [&](IOHandle* out) { vc.write(out, c.samples); });
        std::string line;
        appendRefBlockLine(line, g, c.contig, c.samples, sample);
        EXPECT_EQ(line, readFile(path)) << c.name;
    }
}
