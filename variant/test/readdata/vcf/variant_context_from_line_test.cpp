/*
 * Feeds VCF text lines to two fillers of VariantContext, parseVariantContext and readModelRecord,
 * and pins where their results agree and where they differ. Each case wraps its text in a Line and
 * hands that line's event to the fillers together with a VCFHeader, whose samples name the
 * per-sample columns. The later tests refill one VariantContext through the same VariantGetter, so
 * anything left from an earlier line would show up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "readdata/vcf/VcfLine.h"
#include "readdata/vcf/vcf_test_line.h"

namespace {

using vcftest::Line;


// The order matters: the first sample column of a line lands under T, the second under N.
VCFHeader twoSamples()
{
    VCFHeader h;
    h.addSample("T");
    h.addSample("N");
    return h;
}

using Values = std::vector<std::string>;

// Reads exactly length bytes as text. Encoded symbolic alleles are instead compared below through
// their bases value.
std::string allele(const Allele& a)
{
    return std::string((const char*)a.bases, (size_t)a.length);
}

TEST(VariantContextFromLine, ReadersSideBySide)
{
    VCFHeader h = twoSamples();
    Line l("chr2\t1001\t.\t<NON_REF>\tC,<DEL>\t.\tPASS\tDB;AF=0.25,0.5;X=;.\tGT:AD:DP\t./.:.:7\t0/1:3,4");
    VariantContext p, r;
    VariantGetter g;
    parseVariantContext(g, l.event, h, p);
    readModelRecord(l.event, r, h);
    EXPECT_EQ(g.vc, &p);

    for (VariantContext* vc : {&p, &r}) {
        EXPECT_EQ(vc->CHROM, "chr2");
        // POS is held 0-based, so 1001 in the text becomes 1000.
        EXPECT_EQ(vc->POS, 1000);
        EXPECT_EQ(vc->REF.length, 1);
        EXPECT_EQ(vc->REF.bases, encodeSymbolicAllele("<NON_REF>", 9));
        ASSERT_EQ(vc->ALT.size(), 2u);
        EXPECT_EQ(allele(vc->ALT[0]), "C");
    }
    EXPECT_EQ(p.ID, "");
    EXPECT_EQ(r.ID, ".");
    // Both fillers encode the symbolic REF, but only parseVariantContext encodes the symbolic ALT;
    // readModelRecord keeps its five characters as text.
    EXPECT_EQ(p.ALT[1].length, 1);
    EXPECT_EQ(p.ALT[1].bases, encodeSymbolicAllele("<DEL>", 5));
    EXPECT_EQ(allele(r.ALT[1]), "<DEL>");
    // A missing QUAL is NaN in one and 0 in the other; NaN needs isnan because it never equals
    // itself.
    EXPECT_TRUE(std::isnan(p.QUAL));
    EXPECT_EQ(r.QUAL, 0);
    EXPECT_EQ(p.FILTER, (std::set<std::string>{"PASS"}));
    EXPECT_TRUE(r.FILTER.empty());

    // parseVariantContext splits at commas, turns "X=" into key X with one empty value and drops
    // "."; readModelRecord leaves "0.25,0.5" whole and makes "X=" and "." keys without values.
    EXPECT_EQ(p.INFO, (std::map<std::string, Values>{{"DB", {}}, {"AF", {"0.25", "0.5"}}, {"X", {""}}}));
    EXPECT_EQ(r.INFO, (std::map<std::string, Values>{{"DB", {}}, {"AF", {"0.25,0.5"}}, {"X=", {}}, {".", {}}}));

    // For T, "./.:.:7" has a missing AD: parseVariantContext leaves the key out, readModelRecord
    // stores ".".
    EXPECT_EQ(p.FORMAT["T"], (std::map<std::string, Values>{{"GT", {"./."}}, {"DP", {"7"}}}));
    EXPECT_EQ(r.FORMAT["T"], (std::map<std::string, Values>{{"GT", {"./."}}, {"AD", {"."}}, {"DP", {"7"}}}));
    // N gives two values for three keys: parseVariantContext fills DP with one empty string,
    // readModelRecord omits it.
    EXPECT_EQ(p.FORMAT["N"], (std::map<std::string, Values>{{"GT", {"0/1"}}, {"AD", {"3", "4"}}, {"DP", {""}}}));
    EXPECT_EQ(r.FORMAT["N"], (std::map<std::string, Values>{{"GT", {"0/1"}}, {"AD", {"3,4"}}}));
}

TEST(VariantContextFromLine, SmallLines)
{
    VCFHeader h = twoSamples();
    struct Case {
        const char* line;
        size_t alts;
        const char* ref;
        const char* filter; // the one FILTER of parseVariantContext, or ""
    } cases[] = {
        {"1\t5\tid1\tAC\t.\t3\tq10;s50", 0, "AC", "q10"},
        {"1\t5\t.\tA", 0, "A", ""},
        {"1\t5\t.\tA\tT", 1, "A", ""},
        {"1\t5\t.", 0, "", ""},
        {"1\t5\t.\tG\tT\t1\t.\t.\tGT", 1, "G", ""},
    };
    for (const Case& c : cases) {
        Line l(c.line);
        VariantContext p, r;
        VariantGetter g;
        parseVariantContext(g, l.event, h, p);
        readModelRecord(l.event, r, h);
        EXPECT_EQ(p.ALT.size(), c.alts) << c.line;
        EXPECT_EQ(r.ALT.size(), c.alts) << c.line;
        EXPECT_EQ(allele(p.REF), c.ref) << c.line;
        EXPECT_EQ(allele(r.REF), c.ref) << c.line;
        if (*c.filter) {
            EXPECT_EQ(p.FILTER.count(c.filter), 1u) << c.line;
            EXPECT_EQ(r.FILTER.size(), 2u) << c.line;
        }
        // Even the last case, which names GT, has no sample column and so must create no entry.
        EXPECT_TRUE(p.FORMAT.empty()) << c.line;
        EXPECT_TRUE(r.FORMAT.empty()) << c.line;
    }
}

TEST(VariantContextFromLine, ParseClearsAndExtraColumnsAreIgnored)
{
    // With one sample in the header, only "1/1:4" is taken; "0/0:5" and "extra" lie beyond it.
    VCFHeader h;
    h.addSample("ONLY");
    VariantContext p, r;
    VariantGetter g;
    Line first("1\t5\trs1\tA\tT\t9\tPASS\tK=1\tGT\t0/1");
    parseVariantContext(g, first.event, h, p);
    // A reader's index of the first record must not outlive it.
    g.index = reinterpret_cast<const VariantIndex*>(&first);
    Line second("1\t9\t.\tA\tT\t9\tPASS\tJ=2\tGT:DP:AD\t1/1:4\t0/0:5\textra");
    parseVariantContext(g, second.event, h, p);
    EXPECT_EQ(g.index, nullptr);
    readModelRecord(second.event, r, h);
    EXPECT_EQ(p.ID, "");
    EXPECT_EQ(p.INFO.count("K"), 0u);
    EXPECT_EQ(p.FORMAT.size(), 1u);
    EXPECT_EQ(r.FORMAT.size(), 1u);
    EXPECT_EQ(r.FORMAT["ONLY"], (std::map<std::string, Values>{{"GT", {"1/1"}}, {"DP", {"4"}}}));
}

// A record refilled line after line keeps its INFO and FORMAT storage: it
// must hold exactly what a fresh record would, whatever came before.
TEST(VariantContextFromLine, AReusedRecordEqualsAFreshOne)
{
    VCFHeader h = twoSamples();
    const char* lines[] = {
        "1\t5\trs1\tA\tT,G\t9\tq10;s50\tTLOD=3.5,2;MBQ=30,20,10;DB\tGT:AD:DP\t0/1:3,4,1:8\t0/0:9,0,0:9",
        "1\t6\t.\tA\tT\t.\tPASS\tDB;TLOD=1\tGT:AD\t./.:.\t0/1:3,4",
        "1\t7\t.\tC\tA\t1\t.\tMBQ=30,20;MBQ=1;DB=;.\tAD:GT\t.:.\t.:.",
        "1\t8\t.\tG\tC\t2\t.\tNEW=a,,b\tDP\t.\t5",
        "1\t9\t.\tG\tC\t2\t.\t.\tGT:DP\t1/1\t",
        "1\t10\t.\tT",
        "1\t11\t.\tT\tC\t3\t.\tTLOD=7;TLOD\tGT:AD:AD\t0/1:1,2:.\t0/1:.:5,6",
    };
    // Two NaN QUALs count as equal here, and ALT is compared by count.
    auto same = [](const VariantContext& a, const VariantContext& b) {
        return a.CHROM == b.CHROM && a.POS == b.POS && a.end == b.end && a.ID == b.ID &&
               a.ALT.size() == b.ALT.size() && a.FILTER == b.FILTER &&
               (a.QUAL == b.QUAL || (std::isnan(a.QUAL) && std::isnan(b.QUAL))) && a.INFO == b.INFO &&
               a.FORMAT == b.FORMAT;
    };
    VariantContext reused;
    VariantGetter g;
    // Every line after every other, so that each meets each leftover.
    for (const char* before : lines)
        for (const char* line : lines) {
            Line b(before), l(line);
            parseVariantContext(g, b.event, h, reused);
            // No line holds ADDED, so these caller-made entries must vanish at the next parse,
            // even when that line has no INFO or FORMAT.
            reused.setInfoF("ADDED", "%d", 1);
            reused.setFormatF("N", "ADDED", "%d", 1);
            parseVariantContext(g, l.event, h, reused);
            VariantContext fresh;
            parseVariantContext(g, l.event, h, fresh);
            EXPECT_TRUE(same(reused, fresh)) << before << " then " << line;
        }
}

} // namespace
