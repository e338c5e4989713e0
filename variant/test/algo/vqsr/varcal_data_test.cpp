// VarCal's site rules: allele classes, what a record gives a site, and the
// helpers that shuffle and permute.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/vqsr/VarCal.h"
#include "algo/vqsr/VariantDatum.h"
#include "base/java_random.h"
#include "readdata/vcf/VcfLine.h"

namespace {

// Pins the rules that turn one VCF line into a VarCal site, and the helpers that reorder sites. A
// line passes through Record, which parses it, and then extract, which fills in the allele class
// and ALT count before extractDatum reads the filter, the position and the annotations. The table
// tests vary one field of a line at a time and compare the resulting VariantDatum. The last test
// needs no record: it works on bare Datum objects and plain vectors.
TEST(VarCalData, VariantTypeOf)
{
    struct Case {
        const char* ref;
        const char* alt;
        int mask;
        int count;
    };
    // The mask is the union of the alleles' classes: A to "G,AT" gives 1 | 2 = 3, AT to "A,GC"
    // gives 2 | 4 = 6. An allele that is empty or equal to REF adds no bit but is still counted,
    // so "G,,T" has mask 1 and count 3.
    const Case cases[] = {
        {"A", "G", 1, 1},       {"A", "G,T", 1, 2},     {"AC", "GT", 4, 1},  {"A", "AT", 2, 1},
        {"A", "G,AT", 3, 2},    {"AT", "A,GC", 6, 2},   {"A", ".", 1, 1},    {"A", "*", 1, 1},
        {"A", "<DEL>", 2, 1},   {"A", "A", 0, 1},       {"A", "", 0, 1},     {"A", "G,,T", 1, 3},
        {"AC", "AC,A", 2, 2},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a call that leaves count unwritten fails.
        int count = -1;
        EXPECT_EQ(vqsr::variantTypeOf(c.ref, c.alt, &count), c.mask) << c.ref << " " << c.alt;
        EXPECT_EQ(count, c.count) << c.ref << " " << c.alt;
    }
}

// Keeps the event together with the characters it was parsed from, so the buffer lives as long as
// the event.
class Record {
public:
    explicit Record(const std::string& line) : text_(line.begin(), line.end())
    {
        // parse gets a bare pointer without a length, so the text has to carry its own end mark.
        text_.push_back('\0');
        if (VcfLine::parse(event, text_.data()) != 0)
            throw std::runtime_error("bad line " + line);
    }
    VcfEvent event;

private:
    std::vector<char> text_;
};

// The site of a record for annotations DP, MQ and FS; absent when skipped.
bool extract(const std::string& line, VariantDatum& site, const std::set<std::string>& ignored = {})
{
    const std::map<std::string, uint32_t> contigs = {{"c1", 0}, {"c2", 1}};
    Record r(line);
    int count = 0;
    // extractDatum is handed a site whose class and ALT count are already set; keep this order.
    site.varType = (uint16_t)vqsr::variantTypeOf(r.event.column(1), r.event.column(2), &count);
    site.numAlts = (uint16_t)count;
    return VarCal::extractDatum(r.event, site, {"DP", "MQ", "FS"}, contigs, ignored, 0);
}

TEST(VarCalData, FilterGate)
{
    struct Case {
        const char* filter;
        std::set<std::string> ignored;
        bool kept;
    };
    // PASS in either case or a lone dot passes; another name must be in the ignored set, and a
    // single unlisted one drops the record.
    const Case cases[] = {
        {"PASS", {}, true},   {"pass", {}, true},           {".", {}, true},
        {"LowQual", {}, false}, {"LowQual", {"LowQual"}, true}, {"PASS;LowQual", {"LowQual"}, true},
        {"PASS;Other", {"LowQual"}, false},
    };
    for (const Case& c : cases) {
        VariantDatum site;
        EXPECT_EQ(extract(std::string("c1\t10\t.\tA\tG\t50\t") + c.filter + "\tDP=3", site, c.ignored), c.kept)
            << c.filter;
    }
}

TEST(VarCalData, SiteFields)
{
    VariantDatum site;
    ASSERT_TRUE(extract("c2\t1000\t.\tA\tG\t50\tPASS\tDP=12;MQ=59.5;FS=0", site));
    // POS 1000 counts from 1, the site's position from 0.
    EXPECT_EQ(site.pos, 999u);
    EXPECT_EQ(site.refLength, 1);
    EXPECT_EQ(site.contig, 1);
    EXPECT_TRUE(site.snp);
    EXPECT_TRUE(site.ti);
    EXPECT_EQ(site.annotations, (std::vector<double>{12, 59.5, 0}));
    // At this stage a missing value is a NaN in annotations; isNull is not filled yet.
    EXPECT_TRUE(site.isNull.empty());

    struct Case {
        const char* line;
        bool snp, ti;
    };
    const Case classes[] = {
        {"c1\t5\t.\tC\tT\t1\t.\tDP=1", true, true},   {"c1\t5\t.\ta\tg\t1\t.\tDP=1", true, true},
        {"c1\t5\t.\tA\tC\t1\t.\tDP=1", true, false},  {"c1\t5\t.\tA\tG,T\t1\t.\tDP=1", false, false},
        {"c1\t5\t.\tAC\tGT\t1\t.\tDP=1", false, false},
    };
    for (const Case& c : classes) {
        VariantDatum s;
        ASSERT_TRUE(extract(c.line, s));
        EXPECT_EQ(s.snp, c.snp) << c.line;
        EXPECT_EQ(s.ti, c.ti) << c.line;
    }

    // A contig absent from the map does not drop the record: the site is kept with contig -1.
    VariantDatum other;
    ASSERT_TRUE(extract("c9\t7\t.\tACG\tA\t50\tPASS\t.", other));
    EXPECT_EQ(other.contig, -1);
    EXPECT_EQ(other.refLength, 3);
}

TEST(VarCalData, AnnotationValues)
{
    struct Case {
        const char* info;
        std::vector<double> values; // NaN: missing
    };
    const double nan = NAN;
    const Case cases[] = {
        {"DP=5;MQ=60;FS=1.5", {5, 60, 1.5}},
        {"FS=;DP=5", {5, nan, nan}},          // empty value, absent key
        {"DP;MQ=abc;FS=inf", {nan, nan, nan}}, // flag, text, infinite
        {"DP=1e999;MQ=60x", {nan, nan, nan}},  // out of range, trailing text
        {"DP=1;DP=2;dp=7", {2, nan, nan}},     // the last entry wins; keys match exactly
        {".", {nan, nan, nan}},
    };
    for (const Case& c : cases) {
        VariantDatum site;
        ASSERT_TRUE(extract(std::string("c1\t10\t.\tA\tG\t50\tPASS\t") + c.info, site));
        ASSERT_EQ(site.annotations.size(), 3u);
        for (size_t a = 0; a < 3; ++a) {
            // NaN compares unequal to itself, so a missing value needs its own check.
            if (std::isnan(c.values[a]))
                EXPECT_TRUE(std::isnan(site.annotations[a])) << c.info << " " << a;
            else
                EXPECT_EQ(site.annotations[a], c.values[a]) << c.info << " " << a;
        }
    }
}

TEST(VarCalData, ShuffleAndPermute)
{
    std::vector<Datum> items(50);
    std::vector<Datum*> list;
    for (Datum& d : items)
        list.push_back(&d);
    JavaUtil::Random random(4), steps(4);
    vqsr::shuffleData(list.data(), list.data() + list.size(), random);
    // One nextDouble (two steps) per element after the first.
    for (int i = 0; i < 2 * 49; ++i)
        (void)steps.next(32);
    // Equal seeds after 98 steps show that the shuffle draws exactly that often, which later draws
    // from the same generator depend on.
    EXPECT_EQ(random.seed, steps.seed);
    std::vector<Datum*> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    // The items lie in one array, so the sorted pointers must be its addresses in order: none
    // lost, none doubled.
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(sorted[i], &items[i]);
    // A shuffle that moved nothing would pass the checks above.
    EXPECT_NE(list, sorted);

    std::vector<double> values = {10, 20, 30};
    std::vector<std::string> names = {"a", "b", "c"};
    std::vector<bool> bits = {true, false, false};
    // order[i] names the source of element i: {2, 0, 1} takes 30, 10, 20. The inverse reading
    // would give 20, 30, 10, so this cycle tells the two apart, which a plain swap could not.
    const std::vector<int> order = {2, 0, 1};
    vqsr::permuteValues(values, order);
    vqsr::permuteStrings(names, order);
    vqsr::permuteBits(bits, order);
    EXPECT_EQ(values, (std::vector<double>{30, 10, 20}));
    EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(bits, (std::vector<bool>{false, true, false}));

    Datum d;
    d.annotations = {1.5};
    d.isNull = {false};
    d.resize(3);
    // Growing keeps the old value and its flag; the new entries are 0 and marked null.
    EXPECT_EQ(d.annotations, (std::vector<double>{1.5, 0, 0}));
    EXPECT_EQ(d.isNull, (std::vector<bool>{false, true, true}));
}

} // namespace
