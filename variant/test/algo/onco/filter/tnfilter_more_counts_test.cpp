// The count and fraction filters: registry rows, option checks and one table
// of records per filter.
#include <gtest/gtest.h>

#include "algo/onco/filter/tnfilter_more_support.h"

namespace {

using namespace tnmore;

// The id is the key throughout: registry key, name() and header ID must stay the same string. Each
// filter is built without options and then has to keep its name through clone().
TEST(TNFilterMoreRegistry, RowsOfTheFilters)
{
    // type is the number errorType() returns. site tells which call has to answer, siteFilters()
    // when true and alleleFilters() when false, while the other returns nothing.
    struct Row {
        const char* id;
        const char* description;
        int type;
        bool site;
        const char* header;
        std::vector<std::string> options;
    };
    const Row rows[] = {
        {"clustered_events", "Clustered Events Filter", 0, true, "Clustered events observed in the tumor",
         {"max_event_count"}},
        {"contamination", "Contamination Filter", 1, false, "contamination", {"contamination"}},
        {"duplicate", "Duplicate Read Filter", 0, false,
         "evidence for alt allele is overrepresented by apparent duplicates", {"unique_alt_reads"}},
        {"germline", "Germline Risk Artifact Filter", 1, true,
         "Evidence indicates this site is germline, not somatic", {"tumor_segments"}},
        {"low_allele_frac", "Low Allele Fraction Filter", 0, false, "Allele fraction is below specified threshold",
         {"min_tumor_af"}},
        {"multiallelic", "Multi-Allelic Filter", 0, true,
         "Site filtered because too many alt alleles pass tumor LOD", {"max_alt_count"}},
        {"n_ratio", "N-base Ratio Filter", 0, true, "Ratio of N to alt exceeds specified ratio", {"max_n_ratio"}},
        {"normal_artifact", "Normal Artifact Filter", 0, true, "artifact_in_normal", {"normal_p_value"}},
        {"panel_of_normals", "Panel of Normal Filter", 0, true, "Blacklisted site in panel of normals", {}},
        {"strict_strand", "Hard Strand Bias Filter", 0, false,
         "Evidence for alt allele is not represented in both directions", {"min_alt_reads_per_strand"}},
        {"weak_evidence", "Tumor Evidence Filter", 2, false, "Mutation does not meet likelihood threshold", {}},
    };
    for (const Row& r : rows) {
        const TNFilterBuilder* b = tnFilterRegistry().at(r.id);
        EXPECT_STREQ(b->description, r.description) << r.id;
        std::vector<std::string> names;
        // The option array carries no length; an entry with a null name ends it. A filter without
        // options, such as weak_evidence, still needs that closing entry.
        for (const OptionSpec* o = b->options; o->name; ++o)
            names.push_back(o->name);
        EXPECT_EQ(names, r.options) << r.id;
        Made m = make(r.id);
        EXPECT_EQ(m.filter->name(), r.id);
        EXPECT_EQ(m.filter->errorType(), r.type) << r.id;
        // Site filters judge by the first value only; per-allele ones need every allele.
        EXPECT_EQ(m.filter->siteFilters({0.9, 0.1}, 0.5).size(), r.site ? 1u : 0u) << r.id;
        // A per-allele filter returns one entry per probability, so {0.9, 0.1} gives 2 although
        // only 0.9 is above the 0.5 threshold.
        EXPECT_EQ(m.filter->alleleFilters({0.9, 0.1}, 0.5).size(), r.site ? 0u : 2u) << r.id;
        EXPECT_EQ(headerDescription(*m.filter, "FILTER", r.id), "Description=\"" + std::string(r.header) + "\"");
        std::unique_ptr<TNFilter> copy(m.filter->clone());
        ASSERT_TRUE(copy) << r.id;
        EXPECT_EQ(copy->name(), r.id);
    }
    const OptionSpec* ratio = tnFilterRegistry().at("n_ratio")->options;
    EXPECT_STREQ(ratio[0].help, "Maximum ratio of N-bases to Alt (default: 1)");
}

// Bad values must be refused while the filter is created, with a message that repeats the value as
// typed. Lower bounds differ: 0 is refused for max_alt_count and max_event_count, while
// unique_alt_reads accepts integers from 0 up.
TEST(TNFilterMoreRegistry, OptionChecks)
{
    struct Case {
        const char* id;
        const char* option;
        const char* value;
        const char* message;
    };
    // An empty message means that creation succeeds. The last row shows that x was refused for its
    // value and not for the option's name.
    const Case cases[] = {
        {"multiallelic", "max_alt_count", "0", "Error: TNfilter: max_alt_count 0 is not an int >= 1."},
        {"clustered_events", "max_event_count", "0", "Error: TNfilter: max_event_count 0 is not an int >= 1."},
        {"low_allele_frac", "min_tumor_af", "1.5", "Error: TNfilter: min_tumor_af 1.5 is out of range [0, 1]."},
        {"n_ratio", "max_n_ratio", "-0.1", "Error: TNfilter: max_n_ratio -0.1 is out of range [0, 1]."},
        {"normal_artifact", "normal_p_value", "2", "Error: TNfilter: normal_p_value 2 is out of range [0, 1]."},
        {"duplicate", "unique_alt_reads", "-1", "Error: TNfilter: unique_alt_reads -1 is not an int >= 0."},
        {"strict_strand", "min_alt_reads_per_strand", "x",
         "Error: TNfilter: min_alt_reads_per_strand x is not a number."},
        {"strict_strand", "min_alt_reads_per_strand", "3", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(creationFailure(c.id, {{c.option, c.value}}), c.message) << c.id;
}

// One record and the prediction it must give. {} and {0} are different results: {} means that the
// filter returns nothing for the record, {0} that the allele was looked at and did not fail.
struct Case {
    const char* what;
    std::map<std::string, std::string> options;
    std::string ref;
    std::vector<std::string> alts;
    std::string info, tumor, normal;
    std::vector<double> expected;
};

// Builds a new filter per row, so no options or state carry over. The filters tested here answer
// with exactly 0 or 1, which is why vectors are compared without a tolerance; a fractional
// probability would need another comparison.
void runTable(const char* id, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        Made m = make(id, c.options);
        Rec r(c.ref, c.alts, c.info, c.tumor, c.normal);
        EXPECT_EQ(m.filter->predict(r.g, kNoBases, 0), c.expected) << id << ": " << c.what;
    }
}

// The result without options differs by filter: low_allele_frac and duplicate answer 0, while
// strict_strand and n_ratio return an empty vector.
const std::map<std::string, std::string> kNone;

// The comparison is strict: with a minimum of 0.05, 0.04 gives 1 and 0.05 gives 0. One unusable
// item drops the whole record, so "0.01,." returns nothing even though its first ALT is below the
// minimum.
TEST(TNFilterMoreCounts, LowAlleleFraction)
{
    const std::map<std::string, std::string> min5 = {{"min_tumor_af", "0.05"}};
    runTable("low_allele_frac", {
        {"below and equal to the minimum", min5, "A", {"C", "G"}, "", "AF=0.04,0.05", "", {1, 0}},
        {"the default fails nothing", kNone, "A", {"C", "G"}, "", "AF=0,0.5", "", {0, 0}},
        {"a '.' item", min5, "A", {"C", "G"}, "", "AF=0.01,.", "", {}},
        {"a short list", min5, "A", {"C", "G"}, "", "AF=0.01", "", {}},
        {"the normal's AF is not read", min5, "A", {"C"}, "", "", "AF=0.01", {}},
    });
}

// With a minimum of 3, 2 unique reads give 1 and 3 give 0. A missing or negative count gives an
// empty result, not a failure.
TEST(TNFilterMoreCounts, Duplicate)
{
    const std::map<std::string, std::string> min3 = {{"unique_alt_reads", "3"}};
    runTable("duplicate", {
        {"below and at the minimum", min3, "A", {"C", "G"}, "AS_UNIQ_ALT_READ_COUNT=2,3", "", "", {1, 0}},
        {"the default fails nothing", kNone, "A", {"C"}, "AS_UNIQ_ALT_READ_COUNT=0", "", "", {0}},
        {"no counts", min3, "A", {"C"}, "TLOD=5", "", "", {}},
        {"a negative count", min3, "A", {"C"}, "AS_UNIQ_ALT_READ_COUNT=-2", "", "", {}},
    });
}

// The first group of AS_SB_TABLE is the reference, each later one an ALT. An ALT fails when either
// strand has fewer reads than the minimum: with 1, the pair 5,0 gives 1 and 3,4 gives 0. A
// symbolic allele keeps its place with 0, but a record with no other ALT gives {}.
TEST(TNFilterMoreCounts, StrictStrand)
{
    const std::map<std::string, std::string> one = {{"min_alt_reads_per_strand", "1"}};
    const std::map<std::string, std::string> three = {{"min_alt_reads_per_strand", "3"}};
    runTable("strict_strand", {
        {"a strand without reads", one, "A", {"C", "G"}, "AS_SB_TABLE=20,18|5,0|3,4", "", "", {1, 0}},
        {"brackets are dropped", one, "A", {"C"}, "AS_SB_TABLE=[10,12|0,3]", "", "", {1}},
        {"a symbolic allele gives 0", one, "A", {"C", "<NON_REF>"}, "AS_SB_TABLE=20,18|5,0|0,0", "", "", {1, 0}},
        {"only symbolic alleles", one, "A", {"<NON_REF>"}, "AS_SB_TABLE=20,18|0,0", "", "", {}},
        {"the value counts: 2 reads fail 3", three, "A", {"C"}, "AS_SB_TABLE=20,18|2,2", "", "", {1}},
        {"the value counts: 3 reads pass 3", three, "A", {"C"}, "AS_SB_TABLE=20,18|3,3", "", "", {0}},
        {"off by default", kNone, "A", {"C"}, "AS_SB_TABLE=20,18|5,0", "", "", {}},
        {"fewer groups than alleles", one, "A", {"C", "G"}, "AS_SB_TABLE=20,18|5,0", "", "", {}},
        {"more groups than alleles", one, "A", {"C"}, "AS_SB_TABLE=20,18|5,0|1,1", "", "", {}},
        {"a group of one number", one, "A", {"C"}, "AS_SB_TABLE=20,18|5", "", "", {}},
        {"a negative count", one, "A", {"C"}, "AS_SB_TABLE=20,18|5,-1", "", "", {}},
        {"a trailing separator adds nothing", one, "A", {"C"}, "AS_SB_TABLE=20,18|0,4|", "", "", {1}},
        {"'.'", one, "A", {"C"}, "AS_SB_TABLE=.", "", "", {}},
    });
    // Text that is not a number throws, unlike the malformed shapes above. runTable can only
    // compare returned vectors, so this case calls predict() itself.
    Made m = make("strict_strand", one);
    Rec bad("A", {"C"}, "AS_SB_TABLE=20,18|5,x");
    EXPECT_THROW(m.filter->predict(bad.g, kNoBases, 0), InvalidArgument);
}

// Brackets and a final separator are tolerated, but an empty item between two commas or letters
// after the digits throw.
TEST(TNFilterMoreCounts, SbTableParsing)
{
    using Table = std::vector<std::vector<int32_t>>;
    EXPECT_EQ(parse_sb_table("[10,12|3,0]"), (Table{{10, 12}, {3, 0}}));
    EXPECT_EQ(parse_sb_table("10,12|3,0"), (Table{{10, 12}, {3, 0}}));
    EXPECT_EQ(parse_sb_table("10,12|3,0|"), (Table{{10, 12}, {3, 0}}));
    // A group cut short by a separator with nothing after it is not added.
    EXPECT_EQ(parse_sb_table("10,12|3,"), (Table{{10, 12}}));
    EXPECT_EQ(parse_sb_table(""), Table{});
    EXPECT_THROW(parse_sb_table("10,,12"), InvalidArgument);
    EXPECT_THROW(parse_sb_table("10,1x"), InvalidArgument);
}

// Both filters judge the record as a whole and repeat the one result for each ALT, hence {1, 1}.
TEST(TNFilterMoreCounts, MultiAllelicAndClusteredEvents)
{
    // The rows place the TLOD bound: 2.2 counts as passing, 2.1 does not. The filter fails when
    // more ALTs pass than max_alt_count allows, so two passing ALTs fail by default and are
    // accepted with 2.
    runTable("multiallelic", {
        {"both above the bound", kNone, "A", {"C", "G"}, "TLOD=6.3,2.2", "", "", {1, 1}},
        {"one above the bound", kNone, "A", {"C", "G"}, "TLOD=6.3,2.1", "", "", {0, 0}},
        {"two allowed", {{"max_alt_count", "2"}}, "A", {"C", "G"}, "TLOD=6.3,2.2", "", "", {0, 0}},
        {"a '.' item", kNone, "A", {"C", "G"}, "TLOD=6.3,.", "", "", {}},
        {"a short list", kNone, "A", {"C", "G"}, "TLOD=6.3", "", "", {}},
    });
    // Only a count above the maximum fails: by default 3 gives 1 and 2 gives 0, and with a maximum
    // of 5 a count of 5 gives 0.
    runTable("clustered_events", {
        {"above the maximum", kNone, "A", {"C", "G"}, "ECNT=3", "", "", {1, 1}},
        {"at the maximum", kNone, "A", {"C"}, "ECNT=2", "", "", {0}},
        {"a larger maximum", {{"max_event_count", "5"}}, "A", {"C"}, "ECNT=5", "", "", {0}},
        {"'.'", kNone, "A", {"C"}, "ECNT=.", "", "", {}},
        {"no ECNT", kNone, "A", {"C"}, "TLOD=3", "", "", {}},
    });
}

// n_ratio divides NCount by the tumor's summed ALT depth and fails at the ratio itself: 5 / 10 =
// 0.5 gives 1, 4 / 10 = 0.4 gives 0. With AD=30,4,6 the denominator is 4 + 6 = 10. An ALT depth of
// zero returns an empty vector instead of a ratio.
TEST(TNFilterMoreCounts, NRatioAndPanelOfNormals)
{
    const std::map<std::string, std::string> half = {{"max_n_ratio", "0.5"}};
    runTable("n_ratio", {
        {"5 N of 10 alt reads", half, "A", {"C"}, "NCount=5", "AD=30,10", "", {1}},
        {"4 N of 10 alt reads", half, "A", {"C"}, "NCount=4", "AD=30,10", "", {0}},
        {"the normal leaves the denominator alone", half, "A", {"C"}, "NCount=5", "AD=30,10", "AD=40,0", {1}},
        {"alt depth of every ALT", half, "A", {"C", "G"}, "NCount=5", "AD=30,4,6", "", {1, 1}},
        {"without the option", kNone, "A", {"C"}, "NCount=5", "AD=30,10", "", {}},
        {"no N", half, "A", {"C"}, "NCount=0", "AD=30,10", "", {}},
        {"no alt reads", half, "A", {"C"}, "NCount=5", "AD=30,0", "", {}},
        {"a tumor without AD", half, "A", {"C"}, "NCount=5", "AF=0.2", "", {}},
        {"a negative AD", half, "A", {"C"}, "NCount=5", "AD=30,-10", "", {}},
    });
    // PON is a flag without a value, so its presence alone decides. A record without it gets an
    // empty vector, not zeros.
    runTable("panel_of_normals", {
        {"flagged", kNone, "A", {"C", "G"}, "PON;TLOD=3,3", "", "", {1, 1}},
        {"not flagged", kNone, "A", {"C"}, "TLOD=3", "", "", {}},
    });
}

} // namespace
