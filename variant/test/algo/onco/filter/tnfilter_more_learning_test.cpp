// The filters that learn across the TNfilter passes (model-based strand bias,
// haplotype) and the polymerase slippage filter. Values not checked by hand
// come from tnfilter_more_oracle.py.
#include <gtest/gtest.h>

#include "algo/onco/filter/TNFilterStrandBias.h"
#include "algo/onco/filter/tnfilter_more_support.h"

namespace {

using namespace tnmore;

// Gives the tests the concrete type, whose parameters and learned records they read. The cast
// throws std::bad_cast for another filter type, and the reference is valid only while the filter
// in m lives.
StrandBiasTNFilter& strandBias(Made& m)
{
    return dynamic_cast<StrandBiasTNFilter&>(*m.filter);
}

// Beta-binomials with a beta of 50000 lose about ten digits to cancelling
// log-gammas in double precision.
constexpr double kStrandTolerance = 1e-9;

// The oracle's p_fwd + p_rev with the filter's present parameters.
double strandOracle(const StrandBiasTNFilter& f, int K, int L, int R, int S, int o)
{
    const std::vector<double> v = oracle({"strand", std::to_string(K), std::to_string(L), std::to_string(R),
                                          std::to_string(S), num(f.artifact_prior), num(f.artifact_alpha),
                                          num(f.artifact_beta), std::to_string(o)});
    // A missing answer becomes NAN, so that it cannot be taken for a probability of 0.
    return v.empty() ? NAN : v[0];
}

// Two kinds of no-score are kept apart: an ALT that is not scored gets 0 in its place, while a
// missing or malformed table, or a record with only symbolic ALTs, empties the whole vector.
TEST(TNFilterMoreStrandBias, PosteriorsPerAllele)
{
    Made m = make("strand_bias");
    const StrandBiasTNFilter& f = strandBias(m);
    struct Case {
        const char* what;
        std::string ref;
        std::vector<std::string> alts;
        std::string table;
        std::vector<double> expected; // -1: the oracle's value
    };
    const Case cases[] = {
        {"brackets: 3 forward, 0 reverse", "A", {"C"}, "[10,12|3,0]", {-1}},
        {"an ALT without reads", "A", {"C"}, "10,12|0,0", {0}},
        {"a deletion of 5 bases is not scored", "AACGTA", {"A"}, "10,12|9,0", {0}},
        {"a symbolic ALT", "A", {"C", "<NON_REF>"}, "10,12|3,0|7,7", {-1, 0}},
        {"only symbolic ALTs", "A", {"<NON_REF>"}, "10,12|3,0", {}},
        {"no table", "A", {"C"}, "", {}},
        {"fewer groups than alleles", "A", {"C", "G"}, "10,12|3,0", {}},
        {"a group of one number", "A", {"C"}, "10,12|3", {}},
        {"a negative count", "A", {"C"}, "10,12|3,-1", {}},
    };
    // K and L are the strand depths over reference and ALT: 10 + 3 = 13 forward and 12 + 0 = 12
    // reverse. The row with C and <NON_REF> expects this same value, so the symbolic allele's 7,7
    // must stay out of both sums.
    const double snv = strandOracle(f, 13, 12, 3, 0, 0);
    for (const Case& c : cases) {
        // An empty table in a row stands for a record without AS_SB_TABLE, not for an empty tag.
        Rec r(c.ref, c.alts, c.table.empty() ? "TLOD=3" : "AS_SB_TABLE=" + c.table);
        const std::vector<double> p = m.filter->predict(r.g, kNoBases, 0);
        ASSERT_EQ(p.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < p.size(); ++i)
            if (c.expected[i] < 0)
                EXPECT_TRUE(near(p[i], snv, kStrandTolerance)) << c.what << " " << p[i] << " " << snv;
            else
                EXPECT_EQ(p[i], c.expected[i]) << c.what;
    }
    // Each ALT its own probability; K and L hold every non-symbolic ALT.
    Rec multi("AAC", {"A", "AACTTT", "G"}, "AS_SB_TABLE=20,18|6,1|0,5|2,2");
    // K is 20 + 6 + 0 + 2 = 28 and L is 18 + 1 + 5 + 2 = 26 for all three ALTs. Between them only
    // the ALT's own counts and the last oracle argument change: 1 for a length change of 2, 2 for
    // one of 3, and 0 for the SNV above.
    const std::vector<double> p = m.filter->predict(multi.g, kNoBases, 0);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_TRUE(near(p[0], strandOracle(f, 28, 26, 6, 1, 1), kStrandTolerance)) << p[0]; // deletion of 2: short indel
    EXPECT_TRUE(near(p[1], strandOracle(f, 28, 26, 0, 5, 2), kStrandTolerance)) << p[1]; // insertion of 3
    // G against the three-base REF differs in length by 2 as well.
    EXPECT_TRUE(near(p[2], strandOracle(f, 28, 26, 2, 2, 1), kStrandTolerance)) << p[2];
    // The allele is flagged alone; the site only when every allele exceeds the threshold.
    EXPECT_EQ(m.filter->alleleFilters({0.9, 0.1}, 0.5), (std::vector<std::string>{"strand_bias", "SITE"}));
    EXPECT_TRUE(m.filter->siteFilters({0.9, 0.1}, 0.5).empty());
}

// A clone of the stage's filter learns the records of AS_SB_TABLE texts (one
// SNV each, ctg1 at firstPos, firstPos + 100, ...), as one engine of a pass.
std::unique_ptr<TNFilter> engineClone(Made& m, const std::vector<std::string>& tables, int firstPos = 100)
{
    // Learning happens on the clone, so its records reach the filter of m only when the caller
    // merges it.
    std::unique_ptr<TNFilter> clone(m.filter->clone());
    for (size_t i = 0; i < tables.size(); ++i) {
        Rec r("A", {"C"}, "AS_SB_TABLE=" + tables[i], "", "", firstPos + 100 * (int)i);
        clone->learn(r.g, {}, {}, {});
    }
    return clone;
}

// Gathers the records of all contigs into one list. It has to be called after merge() and before
// finishLearning(), which empties learned_records.
std::vector<StrandBiasTNFilter::VarRecord> learnedRecords(Made& m)
{
    std::vector<StrandBiasTNFilter::VarRecord> all;
    for (const auto& [contig, records] : strandBias(m).learned_records)
        all.insert(all.end(), records.begin(), records.end());
    return all;
}

// The oracle and finishLearning() fit the same merged records, and prior, mean and alpha are
// compared. Alpha comes from a search and gets a wider margin: a fitted alpha of 1 would allow 2 *
// (0.01 * 1 + 0.01) = 0.04.
TEST(TNFilterMoreStrandBias, FinishLearningRefitsPriorAndArtifactDistribution)
{
    Made m = make("strand_bias");
    const std::vector<std::string> tables = {"30,30|25,0", "40,42|12,0", "20,20|0,10", "20,20|3,3",
                                             "25,25|0,0", "30,30|14,1"};
    // The clone is a temporary destroyed at the end of this statement, so the merged records must
    // not depend on it.
    m.filter->merge(*engineClone(m, tables));
    const std::vector<StrandBiasTNFilter::VarRecord> records = learnedRecords(m);
    ASSERT_EQ(records.size(), tables.size());
    std::vector<std::string> args = {"fit"};
    for (const auto& v : records)
        args.push_back(std::to_string(v.fwd_depth) + "," + std::to_string(v.rev_depth) + "," +
                       std::to_string(v.alt_fwd) + "," + std::to_string(v.alt_rev) + "," + num(v.p_fwd) + "," +
                       num(v.p_rev));
    const std::vector<double> fit = oracle(args);
    ASSERT_EQ(fit.size(), 3u);
    StrandBiasTNFilter& f = strandBias(m);
    f.finishLearning();
    EXPECT_TRUE(near(f.artifact_prior, fit[0])) << f.artifact_prior << " " << fit[0];
    // The mean can be compared closely even though alpha itself is only known to within the search
    // tolerance.
    const double mean = f.artifact_alpha / (f.artifact_alpha + f.artifact_beta);
    EXPECT_TRUE(near(mean, fit[1], 1e-11)) << mean << " " << fit[1];
    // Brent's stopping rule: within twice its tolerance of the maximiser.
    EXPECT_NEAR(f.artifact_alpha, fit[2], 2 * (0.01 * fit[2] + 0.01)) << fit[2];
    // The fit uses the records up, so the next pass does not count them again.
    EXPECT_TRUE(f.learned_records.empty());
    // Entry 4 of distributions repeats the artifact parameters, and both copies must hold the
    // refitted values.
    EXPECT_EQ(f.distributions[4].alpha, f.artifact_alpha);
    EXPECT_EQ(f.distributions[4].beta, f.artifact_beta);
    // The next pass scores with the new parameters.
    Rec probe("A", {"C"}, "AS_SB_TABLE=10,12|3,0");
    EXPECT_TRUE(near(m.filter->predict(probe.g, kNoBases, 0)[0], strandOracle(f, 13, 12, 3, 0, 0), kStrandTolerance));
}

// With no artifact candidate the prior falls to 1 / (1 + n + 1000) and the mean to 1 / 21. The
// second half merges the same two engines in both orders.
TEST(TNFilterMoreStrandBias, NoCandidatesAndMergeOrder)
{
    Made m = make("strand_bias");
    // Balanced and unsupported alleles: no candidate; the deletion counts too.
    std::unique_ptr<TNFilter> first = engineClone(m, {"20,20|5,5", "20,20|0,0"});
    std::unique_ptr<TNFilter> second(m.filter->clone());
    Rec del("AACGTA", {"A"}, "AS_SB_TABLE=10,12|9,0");
    second->learn(del.g, {}, {}, {});
    m.filter->merge(*first);
    m.filter->merge(*second);
    StrandBiasTNFilter& f = strandBias(m);
    // n sums the probability of not being an artifact, and has to be taken before finishLearning()
    // clears the records. Three records with an artifact probability of 0 would give n = 3 and a
    // prior of 1 / 1004.
    double n = 0;
    for (const auto& v : f.learned_records.at("ctg1"))
        n += 1 - (v.p_fwd + v.p_rev);
    f.finishLearning();
    EXPECT_TRUE(near(f.artifact_prior, 1.0 / (1 + n + 1000)));
    EXPECT_TRUE(near(f.artifact_alpha / (f.artifact_alpha + f.artifact_beta), 1.0 / 21, 1e-11));

    // The stage merges its engines in scheduling order: the fit is the same either way.
    const std::vector<std::string> firstTables = {"30,30|25,0", "40,42|12,0", "20,20|3,3"};
    const std::vector<std::string> secondTables = {"20,20|0,10", "30,30|14,1", "25,25|7,0"};
    Made ab = make("strand_bias"), ba = make("strand_bias");
    // Starting at 150 puts the second engine's records at 150, 250 and 350, between the first
    // one's 100, 200 and 300. Appending in either merge order therefore leaves the positions
    // unsorted, and in two different sequences.
    std::unique_ptr<TNFilter> ab1 = engineClone(ab, firstTables, 100), ab2 = engineClone(ab, secondTables, 150);
    ab.filter->merge(*ab1);
    ab.filter->merge(*ab2);
    std::unique_ptr<TNFilter> ba1 = engineClone(ba, firstTables, 100), ba2 = engineClone(ba, secondTables, 150);
    ba.filter->merge(*ba2);
    ba.filter->merge(*ba1);
    strandBias(ab).finishLearning();
    strandBias(ba).finishLearning();
    // These are exact comparisons: floating-point sums depend on the order of their terms, so a
    // fit that followed the merge order could differ in the last digits.
    EXPECT_EQ(strandBias(ab).artifact_prior, strandBias(ba).artifact_prior);
    EXPECT_EQ(strandBias(ab).artifact_alpha, strandBias(ba).artifact_alpha);
    EXPECT_EQ(strandBias(ab).artifact_beta, strandBias(ba).artifact_beta);
}

// Takes the filter through a pass: a clone learns, merge() collects, and finishLearning() makes
// the result available to predict(). Records on the same haplotype and close enough then receive
// the remembered probability.
TEST(TNFilterMoreHaplotype, PartnersInheritTheArtifactProbability)
{
    Made hap = make("haplotype");
    // These two filters score nothing here; their pointers are the keys under which learn()
    // receives their probabilities.
    Made baseQual = make("base_qual"), weak = make("weak_evidence");
    // A phased record at 0-based position pos on haplotype pid.
    auto phased = [](int pos, const std::string& pid, const std::string& pgt = "0|1") {
        // The caller owns the record. A temporary lives until the end of the full expression, so
        // phased(...)->g may be passed straight to a call but not kept.
        return std::make_unique<Rec>("A", std::vector<std::string>{"C"}, "TLOD=5",
                                     "AD=20,5;PGT=" + pgt + ";PID=" + pid, "", pos);
    };
    // Pass 1: what other filters said about each record.
    struct Learned {
        int pos;
        std::string pid;
        double artifact, weakEvidence, self;
    };
    const Learned learned[] = {
        {1000, "1000_A_C", 0.95, 0, 0},     // an artifact
        {2000, "2000_A_C", 0, 0.99, 0.99},  // weak evidence and its own score only
        {3000, "3000_A_C", 0, 0, 0},        // nothing at all
    };
    std::unique_ptr<TNFilter> clone(hap.filter->clone());
    for (const Learned& l : learned) {
        auto r = phased(l.pos, l.pid);
        // The self score is filed under the clone's pointer, not hap.filter's, because the clone
        // is the filter that learns.
        std::map<TNFilter*, std::vector<double>> probabilities = {{baseQual.filter.get(), {l.artifact}},
                                                                  {weak.filter.get(), {l.weakEvidence}},
                                                                  {clone.get(), {l.self}}};
        clone->learn(r->g, {}, {}, probabilities);
    }
    // Before the pass is finished nothing is scored.
    EXPECT_TRUE(hap.filter->predict(phased(1000, "1000_A_C")->g, kNoBases, 0).empty());
    hap.filter->merge(*clone);
    EXPECT_TRUE(hap.filter->predict(phased(1000, "1000_A_C")->g, kNoBases, 0).empty());
    hap.filter->finishLearning();

    struct Case {
        const char* what;
        int pos;
        std::string pid, pgt;
        std::vector<double> expected;
    };
    // The default distance is 100, inclusive on both sides: 1100 and 900 inherit 0.95 from 1000,
    // 1101 does not. PGT matters as well as PID, so 1|0 at 1050 finds nothing. A remembered 0
    // gives {}, not {0}.
    const Case cases[] = {
        {"the artifact itself", 1000, "1000_A_C", "0|1", {0.95}},
        {"a partner 100 bases on", 1100, "1000_A_C", "0|1", {0.95}},
        {"a partner 100 bases before", 900, "1000_A_C", "0|1", {0.95}},
        {"101 bases on", 1101, "1000_A_C", "0|1", {}},
        {"the other phase", 1050, "1000_A_C", "1|0", {}},
        {"weak evidence and self scores are not remembered", 2000, "2000_A_C", "0|1", {}},
        {"a haplotype remembered with 0", 3000, "3000_A_C", "0|1", {}},
        {"no phasing", 1000, ".", "0|1", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hap.filter->predict(phased(c.pos, c.pid, c.pgt)->g, kNoBases, 0), c.expected) << c.what;

    // Distance 0 links only the same position; the next pass replaces the memory.
    Made near0 = make("haplotype", {{"max_haplotype_distance", "0"}});
    std::map<TNFilter*, std::vector<double>> artifact = {{baseQual.filter.get(), {0.7}}};
    near0.filter->learn(phased(500, "k")->g, {}, {}, artifact);
    near0.filter->finishLearning();
    EXPECT_EQ(near0.filter->predict(phased(500, "k")->g, kNoBases, 0), std::vector<double>{0.7});
    EXPECT_TRUE(near0.filter->predict(phased(501, "k")->g, kNoBases, 0).empty());
    // Nothing was learned since the last call, so an empty memory takes over and position 500
    // loses its 0.7.
    near0.filter->finishLearning();
    EXPECT_TRUE(near0.filter->predict(phased(500, "k")->g, kNoBases, 0).empty());
    EXPECT_EQ(creationFailure("haplotype", {{"max_haplotype_distance", "-1"}}),
              "Error: TNfilter: max_haplotype_distance -1 is not an int >= 0.");
}

// RU is the repeat unit and RPA the number of units per allele, reference first. A score above 0
// needs a reference repeat that is long enough and, in these rows, one added unit.
TEST(TNFilterMoreSlippage, RepeatUnitsAndQuality)
{
    Made m = make("slippage");
    const std::string tumor = "AD=30,4";
    // RU CA with RPA 4,5: eight reference bases, one unit added.
    const std::vector<double> V = oracle({"betainc", "5", "31", num(0.1)});
    ASSERT_EQ(V.size(), 1u);
    // AD=30,4 means 4 ALT reads of 34, and the beta arguments above are 4 + 1 = 5 and 30 + 1 = 31.
    // log_prior() gets 2 because A to ACA adds two bases.
    const double expected = posterior_error_probability(m.model->log_likelihood(4, 34) - std::log(V[0]),
                                                        m.model->log_prior(2));
    struct Case {
        const char* what;
        std::map<std::string, std::string> options;
        std::vector<std::string> alts;
        std::string info, ad;
        std::vector<double> expected; // -1: the value above
    };
    // The reference repeat is units times unit size: 4 * 2 = 8 bases are scored by default, 3 * 2
    // = 6 only with min_slippage_length at 6. The negative expected values are markers, since no
    // probability is negative: -2 asks for a result above 0, -3 for the first ALT's result.
    const Case cases[] = {
        {"one unit more in 8 bases", {}, {"ACA"}, "RU=CA;RPA=4,5", tumor, {-1}},
        {"6 bases are too short", {}, {"ACA"}, "RU=CA;RPA=3,4", tumor, {0}},
        {"6 bases with a minimum of 6", {{"min_slippage_length", "6"}}, {"ACA"}, "RU=CA;RPA=3,4", tumor, {-2}},
        {"two units", {}, {"ACACA"}, "RU=CA;RPA=4,6", tumor, {0}},
        {"a single RPA value", {}, {"ACA"}, "RU=CA;RPA=4", tumor, {0}},
        {"no RPA", {}, {"ACA"}, "RU=CA", tumor, {}},
        {"no RU", {}, {"ACA"}, "RPA=4,5", tumor, {}},
        {"a '.' RPA", {}, {"ACA"}, "RU=CA;RPA=4,.", tumor, {}},
        {"a tumor AD of one value", {}, {"ACA"}, "RU=CA;RPA=4,5", "AD=30", {}},
        {"a negative AD", {}, {"ACA"}, "RU=CA;RPA=4,5", "AD=30,-4", {}},
        {"slippage rate 0", {{"slippage_rate", "0"}}, {"ACA"}, "RU=CA;RPA=4,5", tumor, {0}},
        {"every ALT the first ALT's value", {}, {"ACA", "A"}, "RU=CA;RPA=4,5,3", "AD=30,4,1", {-3, -3}},
    };
    for (const Case& c : cases) {
        // Options are fixed at creation, so each row needs its own filter. The expected value came
        // from the model of m, which must therefore start out equal to this one's.
        Made f = make("slippage", c.options);
        Rec r("A", c.alts, c.info, c.ad);
        const std::vector<double> p = f.filter->predict(r.g, kNoBases, 0);
        ASSERT_EQ(p.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < p.size(); ++i) {
            if (c.expected[i] == -1)
                EXPECT_TRUE(near(p[i], expected)) << c.what << " " << p[i] << " " << expected;
            else if (c.expected[i] == -2)
                EXPECT_GT(p[i], 0) << c.what;
            else if (c.expected[i] == -3)
                EXPECT_EQ(p[i], p[0]) << c.what;
            else
                EXPECT_EQ(p[i], c.expected[i]) << c.what;
        }
    }

    struct Quality {
        std::string info;
        std::vector<double> p;
        const char* strq;
    };
    // STRQ is -10 * log10(p) kept within 1 and 93: 0.01 gives 20, 0 would be infinite and gives
    // 93, 1 would be 0 and gives 1. No prediction counts like p = 0, and a record without RPA gets
    // no STRQ even with p = 0.5.
    const Quality qualities[] = {
        {"RPA=4,5", {0}, "93"}, {"RPA=4,5", {1}, "1"}, {"RPA=4,5", {}, "93"}, {"RPA=4,5", {0.01}, "20"},
        {"RU=CA", {0.5}, ""},
    };
    for (const Quality& q : qualities)
        EXPECT_EQ(annotation(*m.filter, q.info, q.p, "STRQ"), q.strq) << q.info;
    // For the FILTER line only the presence of a description is checked, whereas the INFO text is
    // compared in full.
    EXPECT_NE(headerDescription(*m.filter, "FILTER", "slippage"), "");
    EXPECT_EQ(headerDescription(*m.filter, "INFO", "STRQ"),
              "Description=\"Phred-scaled quality that alt alleles in STRs are not polymerase slippage errors\"");
}

} // namespace
