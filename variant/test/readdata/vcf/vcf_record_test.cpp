/*
 * Pins the exact text that number formatting and variant records produce, down to NaN spelling,
 * key order and missing values. The small cases write a record through a scratch file and compare
 * the whole line. Later cases cover symbolic alleles, the state left by a move and by a clear, and
 * a file of fifty records that bcftools must read back. That last test builds its expected table
 * while writing and reshapes the tool's output to match it.
 */
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "base/NumberFormat.h"

#include "vcf_test_util.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <limits>

namespace {

const uint8_t kRefBases[] = "acgtN";

// The length leaves out the terminator, and the pointer is passed on as it is, so the text has to
// outlive the allele. The callers here pass literals.
Allele allele(const char* text)
{
    return Allele{(const uint8_t*)text, (int32_t)std::strlen(text), 0};
}

std::string line(const VariantContext& vc, const std::vector<std::string>& samples)
{
    ScratchDir dir;
    std::string path = dir.file("r.vcf");
    writeVia(path, [&](IOHandle* out) { vc.write(out, samples); });
    return readFile(path);
}

} // namespace

TEST(VcfNumberFormat, NanAndInfinitiesAreSignedOnlyWhereMeaningful)
{
    // Negating a NaN sets its sign bit, which printf may show as "-nan". The expected text has no
    // sign, while infinity keeps its own.
    double negNan = -std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(formatText("%.2f|%4.2f|%g|%e", negNan, NAN, INFINITY, -INFINITY), "nan| nan|inf|-inf");
    // "%*d" takes two arguments, width 3 and value 9, giving "  9". 1L << 40 needs more than 32
    // bits, and 2.25 is an exact tie that rounds to the even digit, 2.2.
    EXPECT_EQ(formatText("%s=%d;%ld;%zu;%5.1f;%%;%*d", "k", -3, 1L << 40, (size_t)7, 2.25, 3, 9), "k=-3;1099511627776;7;  2.2;%;  9");
    std::string big(5000, 'x');
    EXPECT_EQ(formatText("%s", big.c_str()), big);
}

TEST(VariantContext, WritesEveryColumn)
{
    VariantContext vc;
    vc.REF = Allele{kRefBases, 5, 0};
    EXPECT_EQ(line(vc, {}), ".\t1\t.\tACGTN\t.\t.\t.\t.\n");
    vc.CHROM = "chr1";
    // POS counts from zero in memory and from one in the text, so 99 is written as 100.
    vc.POS = 99;
    // REF is normalised on writing, so R comes out as N and the lower-case bases above came out in
    // capitals. ALT "acG" keeps its case.
    vc.REF = allele("ACRT");
    vc.ALT = {allele("acG"), kNonRefAllele, Allele{encodeSymbolicAllele("<*:DEL>", 7), 1, 0}};
    vc.QUAL = 3.14159;
    vc.FILTER = {"q10", "LowQual"};
    vc.setInfoFlag("DB", true);
    vc.setInfo("AC", 1);
    // A second call under the same key appends, giving AC=1,2. Keys come out sorted, so AC
    // precedes DB although DB was set first.
    vc.setInfo("AC", 2);
    vc.setFormatF("A", "GQ", "%d", 30);
    vc.setFormatF("A", "GT", "0/1");
    vc.setFormatF("B", "AD", "%d", 4);
    vc.setFormatF("B", "AD", "%d", 5);
    vc.setFormatF("Z", "DP", "%d", 1); // a sample not written still adds its key
    // GT leads and the other keys follow sorted. A sample with some value gets "." for each key it
    // lacks, while C, which has none, is cut to "./.".
    EXPECT_EQ(line(vc, {"A", "B", "C"}), "chr1\t100\t.\tACNT\tacG,<NON_REF>,<*:DEL>\t3.14\tLowQual;q10\tAC=1,2;DB\t"
                                         "GT:AD:DP:GQ\t0/1:.:.:30\t./.:4,5:.:.\t./.\n");
    // Zero is a real quality and prints as 0.00; only NaN stands for a missing one.
    vc.QUAL = 0;
    vc.FORMAT.clear();
    vc.INFO.clear();
    EXPECT_EQ(line(vc, {"A"}), "chr1\t100\t.\tACNT\tacG,<NON_REF>,<*:DEL>\t0.00\tLowQual;q10\t.\tGT\t./.\n");
    vc.QUAL = -std::numeric_limits<double>::quiet_NaN();
    // NaN is written out as "nan" inside INFO, unlike in QUAL, where it becomes ".".
    vc.setInfoDouble("AF", -std::numeric_limits<double>::quiet_NaN());
    vc.setInfoDouble("AF", -INFINITY);
    EXPECT_EQ(line(vc, {}), "chr1\t100\t.\tACNT\tacG,<NON_REF>,<*:DEL>\t.\tLowQual;q10\tAF=nan,-inf\n");
    // An infinite QUAL is never padded to " inf".
    vc.QUAL = INFINITY;
    vc.INFO.clear();
    EXPECT_EQ(line(vc, {}), "chr1\t100\t.\tACNT\tacG,<NON_REF>,<*:DEL>\tinf\tLowQual;q10\t.\n");
    vc.QUAL = -INFINITY;
    EXPECT_EQ(line(vc, {}), "chr1\t100\t.\tACNT\tacG,<NON_REF>,<*:DEL>\t-inf\tLowQual;q10\t.\n");
}

TEST(VariantContext, SymbolicAllelesClearAndMove)
{
    EXPECT_EQ(*encodeSymbolicAllele("<NON_REF>", 9), 14);
    EXPECT_EQ(*encodeSymbolicAllele("<NON_REF", 8), 0);
    EXPECT_EQ(*encodeSymbolicAllele("<DUP>", 5), 0);
    EXPECT_EQ(decodeAllele(kNonRefAllele), "<NON_REF>");
    EXPECT_EQ(decodeAllele(allele("ACG")), "ACG");
    VariantContext vc;
    vc.REF = allele("A");
    vc.CHROM = "c";
    vc.ALT = {allele("T")};
    vc.setInfo("X", (size_t)5);
    // Two million characters must survive the formatted setter uncut.
    std::string value(2000000, 'v');
    vc.setFormatF("S", "LONG", "%s", value.c_str());
    EXPECT_EQ(vc.FORMAT["S"]["LONG"][0].size(), value.size());
    VariantContext moved(std::move(vc));
    // The standard leaves a moved-from string or container in an unspecified state, so emptiness
    // here is a promise of the record's own move.
    EXPECT_TRUE(vc.ALT.empty() && vc.CHROM.empty() && vc.INFO.empty() && vc.FORMAT.empty());
    EXPECT_EQ(moved.CHROM, "c");
    moved.clear();
    EXPECT_EQ(moved.REF.length, 1);
    EXPECT_TRUE(std::isnan(moved.QUAL));
}

// Records we write parse with bcftools, and bcftools query returns the values set.
TEST(VariantContext, BcftoolsReadsOurRecords)
{
    ScratchDir dir;
    VCFHeader h;
    h.addContigs({{"chr1", 0, 100000}, {"chr2", 0, 5000}}, nullptr);
    h.addInfo("DP", "1", "Integer", "\"Depth\"");
    h.addInfo("AF", "A", "Float", "\"Freq\"");
    h.addInfo("DB", "0", "Flag", "\"dbSNP\"");
    h.addLine("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
    h.addLine("ALT", "NON_REF", "Description", "\"Any other allele\"", nullptr);
    for (const char* f : {"GT", "DP", "GQ", "AD", "PL"})
        h.addStandardFormat(f);
    h.addSample("S1");
    h.addSample("S2");
    std::string path = dir.file("ours.vcf");
    std::string expect;
    writeVia(path, [&](IOHandle* out) {
        // A failed ASSERT returns from this lambda only, not from the test.
        ASSERT_TRUE(h.write(out));
        VariantContext vc;
        for (int i = 0; i < 50; ++i) {
            // The record is reused, and since setters append, values of the previous round would
            // pile up without this.
            vc.clear();
            vc.CHROM = i < 40 ? "chr1" : "chr2";
            vc.POS = i * 100 + 7;
            vc.REF = allele(i % 3 ? "A" : "ACG");
            vc.ALT = {allele(i % 2 ? "T" : "C")};
            if (i % 5 == 0)
                vc.ALT.push_back(kNonRefAllele);
            vc.QUAL = i * 1.25;
            if (i % 4 == 0)
                vc.FILTER.insert("LowQual");
            vc.setInfo("DP", (int32_t)(i + 10));
            vc.setInfoDouble("AF", 0.5);
            // AF is declared with Number=A, one value per ALT allele, so the second value shares
            // its condition with the second allele.
            if (i % 5 == 0)
                vc.setInfoDouble("AF", 0.25);
            vc.setInfoFlag("DB", i % 2 == 0);
            vc.setFormatF("S1", "GT", "%s", i % 2 ? "0/1" : "1/1");
            vc.setFormat("S1", "DP", (int32_t)i);
            vc.setFormat("S1", "GQ", (int32_t)(99 - i));
            if (i % 3)
                vc.setFormatF("S2", "GT", "0/0");
            vc.write(out, h.samples);
            char buf[200];
            std::snprintf(buf, sizeof buf, "%s\t%d\t%s\t%.2f\t%s\t%d\t%s\t%d\t%d\t%s\n", vc.CHROM.c_str(), vc.POS + 1,
                          i % 3 ? "A" : "ACG", vc.QUAL, i % 4 == 0 ? "LowQual" : ".", i + 10,
                          i % 2 ? "0/1" : "1/1", i, 99 - i, i % 3 ? "0/0" : "./.");
            expect += buf;
        }
    });
    auto r = runCommand({"/usr/bin/bcftools", "query", "-f", "%CHROM\t%POS\t%REF\t%QUAL\t%FILTER\t%INFO/DP[\t%GT][\t%DP][\t%GQ]\n", path});
    ASSERT_EQ(r.status, 0) << r.err;
    // bcftools prints a sample's missing DP/GQ as ".", our columns list S2 without them.
    std::string got;
    std::istringstream s(r.out);
    for (std::string l; std::getline(s, l);) {
        std::vector<std::string> f;
        std::stringstream ls(l);
        for (std::string x; std::getline(ls, x, '\t');)
            f.push_back(x);
        ASSERT_EQ(f.size(), 12u) << l;
        // bcftools may drop trailing zeros, such as 2.5 for 2.50, so QUAL is brought back to two
        // decimals.
        char q[32];
        std::snprintf(q, sizeof q, "%.2f", std::stod(f[3]));
        // Six site columns are followed by GT, DP and GQ for two samples each. S2's GT, f[7],
        // moves to the end as in the expected rows, and its DP and GQ, f[9] and f[11], are left
        // out.
        got += f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + q + "\t" + f[4] + "\t" + f[5] + "\t" + f[6] + "\t" + f[8] +
               "\t" + f[10] + "\t" + f[7] + "\n";
    }
    EXPECT_EQ(got, expect);
    auto v = runCommand({"/usr/bin/bcftools", "view", "-H", path});
    EXPECT_EQ(v.status, 0) << v.err;
    // Warnings leave the exit status at 0, so stderr has to be empty too.
    EXPECT_EQ(v.err, "");
}
