// The TN filter family: registry, option conversions, verdict rules, record
// access and the median-statistic filters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "algo/onco/filter/TNFilter.h"
#include "algo/onco/filter/tnfilter_record.h"
#include "base/Exception.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

// ctg1:100 with the given alleles and INFO.
struct Rec : MemRecord {
    // The position is held from 0, so 99 here appears as ctg1:100 in messages.
    Rec(const std::string& ref, const std::vector<std::string>& alts,
        const std::map<std::string, std::vector<std::string>>& info = {})
        : MemRecord("ctg1", 99, ref, alts, info)
    {
    }
};

// The context lives only during this call, so a filter has to copy what it needs from it later. An
// unknown id makes at() throw std::out_of_range, which is not the InvalidArgument of a bad option.
std::unique_ptr<TNFilter> make(const std::string& id, const std::map<std::string, std::string>& options = {})
{
    TNFilterContext ctx{"T", "N", nullptr};
    return std::unique_ptr<TNFilter>(tnFilterRegistry().at(id)->create(options, ctx, id));
}

// Builds the filter just for its error text and returns "" when the options are accepted.
// Exceptions of other types pass through and fail the test.
std::string failure(const std::string& id, const std::map<std::string, std::string>& options)
{
    try {
        make(id, options);
    } catch (const InvalidArgument& e) {
        return e.what();
    }
    return "";
}

// Stands in for the reference bases that predict takes; the verdicts tested here come from the
// alleles and INFO.
const std::vector<unsigned char> kNoBases;

TEST(TNFilterRegistry, MedianFiltersAreRegisteredInIdOrderWithTheirHelp)
{
    std::vector<std::string> ids;
    // Ids that start with an underscore are left out of the checks on presence and order.
    for (const auto& [id, b] : tnFilterRegistry())
        if (id[0] != '_')
            ids.push_back(id);
    // Presence is checked instead of the whole list, so registering a further filter does not
    // break the test.
    for (const char* id : {"base_qual", "fragment", "map_qual", "position"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_STREQ(tnFilterRegistry().at("fragment")->description, "Median Fragment Length Difference Filter");
    const OptionSpec* rows = tnFilterRegistry().at("map_qual")->options;
    EXPECT_STREQ(rows[1].name, "long_indel_length");
    EXPECT_STREQ(rows[1].help, "Indels longer than this value will use reference \nmapping quality (default: 5)");
    // The option table has no length; a row with a null name ends it, and a loop over the options
    // must stop there.
    EXPECT_EQ(rows[2].name, nullptr);
    auto f = make("map_qual");
    EXPECT_EQ(f->name(), "map_qual");
    EXPECT_EQ(f->errorType(), 0);
    VCFHeader h;
    f->addHeader(h);
    size_t cursor = 0;
    const VCFHeader::Field* line = h.findField("FILTER", "map_qual", cursor);
    // Asserted because the next line reads through the pointer.
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->attributes.back(), "Description=\"ref - alt median mapping quality\"");
}

TEST(TNFilterOptions, ConversionsAndRangeMessages)
{
    struct Case {
        const char* id;
        const char* option;
        const char* value;
        const char* message; // "" when accepted
    };
    // Both ends of a range are allowed, so 255 passes. -0.5 is refused, which shows that the range
    // is checked before any rounding to a whole number. Hex, nan and inf are refused although
    // strtod reads them, and so are leading blanks and trailing letters. A number too large for an
    // int is reported as not a number, while -1 is read and then fails the range.
    const Case cases[] = {
        {"base_qual", "min_median_base_qual", "300",
         "Error: TNfilter: min_median_base_qual 300 is out of range [0, 255]."},
        {"base_qual", "min_median_base_qual", "255", ""},
        {"base_qual", "min_median_base_qual", "-0.5",
         "Error: TNfilter: min_median_base_qual -0.5 is out of range [0, 255]."},
        {"position", "min_median_pos", "3x", "Error: TNfilter: min_median_pos 3x is not a number."},
        {"base_qual", "min_median_base_qual", "20abc", "Error: TNfilter: min_median_base_qual 20abc is not a number."},
        {"position", "min_median_pos", "x", "Error: TNfilter: min_median_pos x is not a number."},
        {"position", "min_median_pos", "", "Error: TNfilter: min_median_pos  is not a number."},
        {"position", "min_median_pos", "-1", "Error: TNfilter: min_median_pos -1 is not an int >= 0."},
        {"fragment", "max_mfrl_diff", "99999999999", "Error: TNfilter: max_mfrl_diff 99999999999 is not a number."},
        {"map_qual", "long_indel_length", "7", ""},
        {"map_qual", "long_indel_length", " 7", "Error: TNfilter: long_indel_length  7 is not a number."},
        {"map_qual", "long_indel_length", "0x10", "Error: TNfilter: long_indel_length 0x10 is not a number."},
        {"map_qual", "min_median_map_qual", "0x10", "Error: TNfilter: min_median_map_qual 0x10 is not a number."},
        {"map_qual", "min_median_map_qual", "nan", "Error: TNfilter: min_median_map_qual nan is not a number."},
        {"map_qual", "min_median_map_qual", "inf", "Error: TNfilter: min_median_map_qual inf is not a number."},
        {"map_qual", "min_median_map_qual", "abc", "Error: TNfilter: min_median_map_qual abc is not a number."},
    };
    // The message repeats the text as given, so an empty value or one with a leading blank leaves
    // two spaces in it.
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.id, {{c.option, c.value}}), c.message) << c.option << "=" << c.value;

    // A median position of 2 fails a minimum of 3, 3 does not.
    auto f = make("position", {{"min_median_pos", "3"}});
    // MPOS has one value per ALT and none for REF, so the first value already belongs to C.
    Rec r("A", {"C", "G"}, {{"MPOS", {"2", "3"}}});
    EXPECT_EQ(f->predict(r.g, kNoBases, 0), (std::vector<double>{1, 0}));
    // Another filter's option is none of this builder's business.
    EXPECT_EQ(failure("position", {{"min_median_base_qual", "x"}}), "");
}

TEST(TNFilterRules, PerAlleleAndSiteVerdicts)
{
    // One list of probabilities is put through the three rules at a threshold of 0.5, which shows
    // where they part.
    struct Case {
        std::vector<double> p;
        std::vector<std::string> alleles;        // rule A
        std::map<std::string, double> allAlleles; // rule B
        std::map<std::string, double> first;      // rule C
    };
    // For {0.9, 0.01} rule A marks the first allele, rule B stays silent because the second
    // passes, and rule C reports 0.9. For {0.3, 0.9} rule C reports nothing, since it looks at the
    // first allele alone. Rule B reports a flat 1.0, not a probability from the list. An empty
    // list fails under none of them, not even under the rule about all alleles.
    const Case cases[] = {
        {{0.9, 0.01}, {"f", "SITE"}, {}, {{"f", 0.9}}},
        {{0.9, 0.8}, {"f", "f"}, {{"f", 1.0}}, {{"f", 0.9}}},
        {{0.3, 0.9}, {"SITE", "f"}, {}, {}},
        {{0.5}, {"SITE"}, {}, {}}, // equal to t never fails
        {{}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alleleVerdicts("f", c.p, 0.5), c.alleles);
        EXPECT_EQ(allAllelesVerdict("f", c.p, 0.5), c.allAlleles);
        EXPECT_EQ(firstAlleleVerdict("f", c.p, 0.5), c.first);
    }
}

TEST(TNFilterRecordAccess, MissingItemsFallbacksAndBadText)
{
    // MBQ holds both spellings of a missing item, a dot and an empty text. Each keeps its place in
    // the list, so the later items still match their alleles.
    Rec r("A", {"C"}, {{"TLOD", {"6.5"}}, {"MBQ", {".", ""}}, {"ECNT", {"3"}}, {"BAD", {"1.5x"}}});
    r.vc.FORMAT["T"]["AD"] = {"10", "."};
    EXPECT_EQ(infoDoubles(r.g, "TLOD"), std::vector<double>{6.5});
    const NumberList<double> mbq = infoDoubles(r.g, "MBQ");
    ASSERT_EQ(mbq.size(), 2u);
    // A NaN is unequal even to itself, so comparing with an expected list would fail here.
    EXPECT_TRUE(std::isnan(mbq[0]) && std::isnan(mbq[1]));
    EXPECT_EQ(infoInts(r.g, "ECNT"), std::vector<int32_t>{3});
    // The fallback is used because the key is absent from the record.
    EXPECT_EQ(infoInts(r.g, "NONE", {7}), std::vector<int32_t>{7});
    // An int has no NaN, so a missing count is marked with the reserved value kMissingInt.
    EXPECT_EQ(formatInts(r.g, "T", "AD"), (std::vector<int32_t>{10, kMissingInt}));
    EXPECT_TRUE(formatInts(r.g, "N", "AD").empty());
    EXPECT_EQ(formatDoubles(r.g, "T", "AF", {0.25}), std::vector<double>{0.25});
    try {
        infoDoubles(r.g, "BAD");
        FAIL() << "no throw";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "TNfilter: value '1.5x' of BAD at ctg1:100 is not a number");
    }
    // 6.5 is a valid real but no whole number, and the integer reader throws instead of cutting it
    // to 6.
    EXPECT_THROW(infoInts(r.g, "TLOD"), InvalidArgument);
}

// Lists of any length read whole and in order, through the inline storage
// and past it, and keep their items when copied or refilled.
TEST(TNFilterRecordAccess, ListsOfAnyLengthReadWhole)
{
    // Lengths from 0 to three times the inline capacity cover the empty list, the exact fit and
    // lists that need further storage.
    for (size_t n = 0; n <= 3 * NumberList<double>::kInline; ++n) {
        std::vector<std::string> texts;
        std::vector<double> reals;
        std::vector<int32_t> counts;
        for (size_t i = 0; i < n; ++i) {
            // The values 1, 8, 15 and so on are distinct, so a swapped, lost or repeated item
            // shows.
            texts.push_back(std::to_string(7 * i + 1));
            reals.push_back((double)(7 * i + 1));
            counts.push_back((int32_t)(7 * i + 1));
        }
        Rec r("A", {"C"}, {{"X", texts}});
        r.vc.FORMAT["T"]["Y"] = texts;
        const NumberList<double> d = infoDoubles(r.g, "X", {-1});
        // At n = 0 the key is present with no items, and the fallback -1 is used just as for an
        // absent key.
        EXPECT_EQ(d, n ? reals : std::vector<double>{-1}) << n;
        EXPECT_EQ(formatInts(r.g, "T", "Y"), counts) << n;
        NumberList<int32_t> copy = formatInts(r.g, "T", "Y");
        const NumberList<int32_t> kept = copy;
        // Refilling one list in reverse must leave the other untouched. If the two shared storage
        // beyond the inline part, the lists kept from the longer runs would change too.
        copy.assign(counts.rbegin(), counts.rend());
        EXPECT_EQ(kept, counts) << n;
        EXPECT_EQ(copy, std::vector<int32_t>(counts.rbegin(), counts.rend())) << n;
        EXPECT_EQ(NumberList<double>(n, 0.5), std::vector<double>(n, 0.5)) << n;
    }
}

// Values are the C library's conversion of the text, to the bit, whatever
// the shape of the decimal (the fast reading of plain decimals included).
TEST(TNFilterRecordAccess, NumbersAreTheLibraryConversionToTheBit)
{
    std::vector<std::string> texts = {"0", "-0", "-0.0", "+0.5", "12.50", ".5", "5.", "-.25", "0.1", "0.3",
                                      "123456789012345", "12345678.9012345", "1234567890123456", "0.000000000000001",
                                      "0.30000000000000004", "1e5", "1E-3", "-2.5e-3", " 7", "00000000000000012.5"};
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
        const int digits = 1 + (int)(rng() % 17);
        std::string t = rng() % 2 ? "-" : "";
        // The point can fall before any digit or after the last. In the latter case the loop never
        // reaches it and the text is a plain whole number.
        const int point = (int)(rng() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point)
                t += '.';
            t += (char)('0' + rng() % 10);
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        Rec r("A", {"C"}, {{"X", {t}}});
        const NumberList<double> v = infoDoubles(r.g, "X");
        ASSERT_EQ(v.size(), 1u) << t;
        const double expected = std::strtod(t.c_str(), nullptr);
        // Comparing bytes tells -0 from 0, which == takes as equal, so a lost sign would be
        // noticed.
        EXPECT_EQ(std::memcmp(&v[0], &expected, sizeof expected), 0) << t << " read as " << v[0];
    }
}

// Counts are the C library's base-10 conversion of the text whatever their
// shape (the fast reading of plain counts included); text beyond an int, or
// the lowest int (it marks a missing item), is refused.
TEST(TNFilterRecordAccess, CountsAreTheLibraryConversion)
{
    std::vector<std::string> texts = {"0",        "-0",        "007",        "+5",          " 7",
                                      "999999999", "-999999999", "1000000000", "2147483647", "-2147483647",
                                      "0000000000012"};
    std::mt19937_64 rng(12);
    for (int i = 0; i < 20000; ++i) {
        std::string t = rng() % 2 ? "-" : "";
        for (int d = 0, digits = 1 + (int)(rng() % 10); d < digits; ++d)
            t += (char)('0' + rng() % 10);
        // Ten digits reach 9999999999, beyond an int, so the text is first read in 64 bits. Texts
        // out of range are left out here because the reader is expected to refuse them.
        if (std::strtoll(t.c_str(), nullptr, 10) > INT32_MIN && std::strtoll(t.c_str(), nullptr, 10) <= INT32_MAX)
            texts.push_back(t);
    }
    for (const std::string& t : texts) {
        Rec r("A", {"C"}, {{"X", {t}}});
        const NumberList<int32_t> v = infoInts(r.g, "X");
        ASSERT_EQ(v.size(), 1u) << t;
        EXPECT_EQ(v[0], (int32_t)std::strtol(t.c_str(), nullptr, 10)) << t;
    }
    // The first two lie just outside the accepted range: one above the highest int, and the lowest
    // int itself. The others are too long, have a misplaced sign, have no digit at all or end in a
    // letter.
    for (const char* t : {"2147483648", "-2147483648", "99999999999", "1-2", "--1", "-", "12a"}) {
        Rec r("A", {"C"}, {{"X", {t}}});
        EXPECT_THROW(infoInts(r.g, "X"), InvalidArgument) << t;
    }
}

// A record's index finds each key's entry where its name does, whatever
// other keys lie around it, and only for the samples it was made for.
TEST(TNFilterRecordAccess, IndexFindsTheEntriesOfTheNames)
{
    // Pairs each key with its name, so a lookup by key can be checked against a plain search of
    // the map by name.
    const std::pair<InfoKey, const char*> infoKeys[] = {
        {InfoKey::AS_SB_TABLE, "AS_SB_TABLE"}, {InfoKey::AS_UNIQ_ALT_READ_COUNT, "AS_UNIQ_ALT_READ_COUNT"},
        {InfoKey::ECNT, "ECNT"}, {InfoKey::MBQ, "MBQ"}, {InfoKey::MFRL, "MFRL"}, {InfoKey::MMQ, "MMQ"},
        {InfoKey::MPOS, "MPOS"}, {InfoKey::NALOD, "NALOD"}, {InfoKey::NCount, "NCount"}, {InfoKey::NLOD, "NLOD"},
        {InfoKey::PON, "PON"}, {InfoKey::POPAF, "POPAF"}, {InfoKey::RPA, "RPA"}, {InfoKey::RU, "RU"},
        {InfoKey::TLOD, "TLOD"}};
    const std::pair<FormatKey, const char*> formatKeys[] = {{FormatKey::AD, "AD"},     {FormatKey::AF, "AF"},
                                                            {FormatKey::F1R2, "F1R2"}, {FormatKey::F2R1, "F2R1"},
                                                            {FormatKey::PGT, "PGT"},   {FormatKey::PID, "PID"}};
    // Each layout keeps every n-th key, with neighbours of near names.
    const std::vector<std::string> others = {"", "A", "AS", "AS_SB_TABLEX", "DP", "ECNt", "M", "NCOUNT", "NCounts",
                                             "PO", "POPA", "RPA0", "TLO", "TLODX", "Z", "af", "F1R", "PGTX"};
    // n = 1 keeps all the keys; n = 4 keeps INFO entries 0, 4, 8 and 12 of the list, so most
    // lookups there must come back empty.
    for (size_t n = 1; n <= 4; ++n) {
        for (const std::string& normal : {std::string("N"), std::string()}) {
            Rec r("A", {"C"});
            size_t i = 0;
            // At n = 2 the entries are present but hold no items. The lookup must then return a
            // pointer to the empty list and not null.
            for (const auto& [key, name] : infoKeys)
                if (i++ % n == 0)
                    r.vc.INFO[name] = n == 2 ? std::vector<std::string>{} : std::vector<std::string>{"1"};
            for (const std::string& o : others)
                if (o.size() % n == 0)
                    r.vc.INFO[o] = {"2"};
            for (const char* sample : {"T", "N", "O"}) {
                i = 0;
                // The normal gets other keys than the tumor once n is above 1. At n = 2 T holds
                // AD, F1R2 and PGT while N holds AF, F2R1 and PID, so an index that mixed up the
                // samples would be caught.
                for (const auto& [key, name] : formatKeys)
                    if (i++ % n == (sample[0] == 'N' ? n - 1 : 0))
                        r.vc.FORMAT[sample][name] = {"3"};
                for (const std::string& o : others)
                    r.vc.FORMAT[sample][o] = {"4"};
            }
            // The index is attached to a copy of the getter, so r.g keeps searching by name and
            // both ways can be compared on one record.
            VariantGetter indexed = r.g;
            // The getter keeps a pointer to this index, so the index must stay alive as long as
            // the getter is used.
            VariantIndex index;
            const std::string tumor = "T";
            indexRecord(indexed, index, tumor, normal);
            ASSERT_EQ(indexed.index, &index);
            for (const auto& [key, name] : infoKeys) {
                auto it = r.vc.INFO.find(name);
                const std::vector<std::string>* expected = it == r.vc.INFO.end() ? nullptr : &it->second;
                // Pointers are compared, so the result must be the record's own list and not an
                // equal one from a neighbouring key.
                EXPECT_EQ(infoEntry(indexed, key), expected) << name << " " << n;
                EXPECT_EQ(infoEntry(r.g, key), expected) << name << " " << n;
            }
            // O is in the record but was not named to the index, and X is not in the record at
            // all. For both, the indexed getter must answer as the plain one does.
            for (const char* sample : {"T", "N", "O", "X"}) {
                for (const auto& [key, name] : formatKeys) {
                    const std::vector<std::string>* expected = nullptr;
                    auto s = r.vc.FORMAT.find(sample);
                    if (s != r.vc.FORMAT.end() && s->second.count(name))
                        expected = &s->second.at(name);
                    EXPECT_EQ(formatEntry(indexed, sample, key), expected) << sample << " " << name << " " << n;
                    EXPECT_EQ(formatEntry(r.g, sample, key), expected) << sample << " " << name << " " << n;
                }
            }
        }
    }
}

TEST(TNFilterMedian, PredictTable)
{
    struct Case {
        const char* id;
        std::string ref;
        std::vector<std::string> alts;
        const char* key;
        std::vector<std::string> values;
        std::vector<double> expected;
    };
    // Against a REF of one base these insert 7 - 1 = 6 and 5 - 1 = 4 bases, one on each side of
    // the default long_indel_length of 5.
    const std::string ins6 = "AAAAAAA", ins4 = "AAAAA";
    // MBQ, MMQ and MFRL start with the REF value, MPOS does not. A list whose length does not
    // match the alleles gives no verdict at all, and a missing item passes. A base quality of 15
    // fails while 20 passes. For the 6-base insertion the REF value 20 decides although its own is
    // 60. For fragments a difference of 11700 fails and 10000 does not, and {300, 12000, 300}
    // fails both ALTs although the second equals REF.
    const Case cases[] = {
        {"base_qual", "A", {"C"}, "MBQ", {"30", "15"}, {1}},
        {"base_qual", "A", {"C"}, "MBQ", {"30", "20"}, {0}},
        {"base_qual", "A", {"C"}, "MBQ", {"30"}, {}},
        {"base_qual", "A", {"C"}, "MBQ", {"30", "10", "10"}, {}}, // longer than R
        {"base_qual", "A", {"C", "G"}, "MBQ", {"30", ".", "10"}, {0, 1}},
        {"base_qual", "A", {"C"}, "OTHER", {"1"}, {}},
        {"position", "A", {"C"}, "MPOS", {"-1"}, {0}},
        {"position", "A", {"C"}, "MPOS", {"0"}, {1}},
        {"position", "A", {"C", "G"}, "MPOS", {"0"}, {}},
        {"map_qual", "A", {ins6}, "MMQ", {"20", "60"}, {1}}, // long insertion: REF's value
        {"map_qual", "A", {ins4}, "MMQ", {"60", "20"}, {1}},
        {"map_qual", "A", {ins4}, "MMQ", {"20", "60"}, {0}},
        {"map_qual", ins6, {"A"}, "MMQ", {"60", "20"}, {1}}, // deletion: own value
        {"map_qual", "A", {"C", "<NON_REF>"}, "MMQ", {"60", "60", "0"}, {0, 0}},
        {"fragment", "A", {"C", "G"}, "MFRL", {"300", "12000", "300"}, {1, 1}},
        {"fragment", "A", {"C"}, "MFRL", {"300", "10300"}, {0}},
        {"fragment", "A", {"C"}, "MFRL", {"300"}, {}},
    };
    for (const Case& c : cases) {
        // Each row runs with default options, so a changed default can turn up as a changed
        // verdict here.
        Rec r(c.ref, c.alts, {{c.key, c.values}});
        EXPECT_EQ(make(c.id)->predict(r.g, kNoBases, 0), c.expected) << c.id << " " << c.values.size();
    }
}

TEST(TNFilterMedian, ClonesJudgeLikeTheirOriginal)
{
    // With the minimum at 25 a median of 22 fails, but under the defaults, where 20 passes, it
    // would pass. The verdict 1 therefore shows that the clone took over the option.
    auto f = make("base_qual", {{"min_median_base_qual", "25"}});
    // clone returns a bare pointer that the caller owns, so it is wrapped at once.
    std::unique_ptr<TNFilter> copy(f->clone());
    ASSERT_TRUE(copy);
    Rec r("A", {"C"}, {{"MBQ", {"30", "22"}}});
    EXPECT_EQ(copy->predict(r.g, kNoBases, 0), std::vector<double>{1});
    EXPECT_EQ(copy->name(), "base_qual");
    // The fragment filter judges the whole site: it reports 1.0 when both alleles fail and gives
    // no verdicts per allele.
    EXPECT_EQ(make("fragment")->siteFilters({1, 1}, 0.5), (std::map<std::string, double>{{"fragment", 1.0}}));
    EXPECT_TRUE(make("fragment")->alleleFilters({1}, 0.5).empty());
}

} // namespace
