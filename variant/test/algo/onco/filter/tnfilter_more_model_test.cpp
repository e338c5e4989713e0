// The filters that ask the somatic allele-fraction model: weak evidence,
// contamination, germline and normal artifact. Values not checked by hand
// come from tnfilter_more_oracle.py.
#include <gtest/gtest.h>

#include <fstream>

#include "algo/onco/filter/tnfilter_more_support.h"

namespace {

using namespace tnmore;

constexpr double kLn10 = 2.302585092994046;

// Runs one filter by itself, outside the stage, with an empty base vector. A filter with an
// opinion answers with one value per ALT, in ALT order; an empty vector means it has none. The
// filter was built with a plain pointer to m.model, so the Made has to stay alive during the call.
std::vector<double> predict(const Made& m, const Rec& r)
{
    return m.filter->predict(r.g, kNoBases, 0);
}

TEST(TNFilterMoreModel, WeakEvidenceAsksTheModelPerAllele)
{
    Made m = make("weak_evidence");
    // Against the four bases of AAAC, the ALT A is three shorter and ATTT is equally long, which
    // gives the length differences -3 and 0 expected below.
    Rec two("AAAC", {"A", "ATTT"}, "TLOD=6.5,3.1", "AD=30,8,2");
    const std::vector<double> p = predict(m, two);
    ASSERT_EQ(p.size(), 2u);
    // The deletion of three bases and the insertion, each with its own count.
    SomaticClustering::Datum d;
    d.tlod = 6.5 * kLn10;
    d.alt_count = 8;
    // The depth is the sum of the whole AD, 30 + 8 + 2 = 40, and not just REF plus the allele in
    // question (38 and 32). It therefore stays unchanged when the Datum is reused for the second
    // allele.
    d.depth = 40;
    d.length_diff = -3;
    EXPECT_TRUE(near(p[0], m.model->error_probability(d))) << p[0];
    d.tlod = 3.1 * kLn10;
    d.alt_count = 2;
    d.length_diff = 0;
    EXPECT_TRUE(near(p[1], m.model->error_probability(d))) << p[1];
    // The second allele has both the lower TLOD and fewer reads, so its error probability must be
    // the higher one. This catches swapped alleles even if the model's own numbers change.
    EXPECT_GT(p[1], p[0]);

    struct Case {
        const char* what;
        std::string info, tumor;
    };
    // Each record breaks one input the filter needs. The answer must then be empty, since a zero
    // would count as an opinion.
    const Case none[] = {
        {"no TLOD", "ECNT=1", "AD=30,8"},
        {"no tumor AD", "TLOD=6.5", "AF=0.2"},
        {"a '.' TLOD", "TLOD=.", "AD=30,8"},
        {"AD too short", "TLOD=6.5", "AD=30"},
        {"a negative AD", "TLOD=6.5", "AD=30,-8"},
    };
    for (const Case& c : none)
        EXPECT_TRUE(predict(m, Rec("A", {"C"}, c.info, c.tumor)).empty()) << c.what;
}

TEST(TNFilterMoreModel, ClonesOwnTheirModelAndFoldPriorsBack)
{
    for (const char* id : {"weak_evidence", "contamination"}) {
        std::map<std::string, std::string> options;
        ScratchDir tmp;
        if (std::string(id) == "contamination") {
            // The temporary stream is closed at the end of this statement, so the table is
            // complete on disk before make reads it. The contamination filter needs a table here
            // because it gives no value without one.
            std::ofstream(tmp.file("c.tsv")) << "sample\tcontamination\terror\nT\t0.02\t0.001\n";
            options["contamination"] = tmp.file("c.tsv");
        }
        Made m = make(id, options);
        std::unique_ptr<TNFilter> clone(m.filter->clone());
        // An insertion of 15 bases is longer than any stored prior: the
        // clone's copy stores one, the stage's model does not yet.
        Rec longIns("A", {"A" + std::string(15, 'T')}, "TLOD=6.5;POPAF=6", "AD=30,8");
        // Predicting is not read-only: asking for a length difference of 15 makes the model store
        // a prior for it. The next check shows that this happened in the clone's copy only.
        EXPECT_EQ(clone->predict(longIns.g, kNoBases, 0).size(), 1u) << id;
        EXPECT_EQ(m.model->log_priors.count(15), 0u) << id;
        // Merging carries the new prior from the clone's copy into the stage's model, where the
        // count for length 15 goes from 0 to 1.
        m.filter->merge(*clone);
        EXPECT_EQ(m.model->log_priors.count(15), 1u) << id;
        clone.reset(); // the clone's copy goes with it; the stage's model stays
        // The original filter must still answer from its own model once the clone and its copy are
        // destroyed.
        EXPECT_EQ(predict(m, longIns).size(), 1u) << id;
    }
}

TEST(TNFilterMoreModel, Contamination)
{
    ScratchDir tmp;
    // The row of N comes first and has a very different contamination, so a filter that took the
    // first row instead of the one named T would miss the expected values.
    std::ofstream(tmp.file("c.tsv")) << "sample\tcontamination\terror\nN\t0.5\t0.1\nT\t0.02\t0.001\n";
    const std::map<std::string, std::string> table = {{"contamination", tmp.file("c.tsv")}};
    Made m = make("contamination", table);

    // c = 0.02, AD 100,2 and POPAF 1: het at 0.01, hom at 0.02, R at 0.002.
    const std::vector<double> ru = oracle({"contamination", "102", "2", "0.02", "1.0"});
    // The oracle helper returns an empty vector when the script prints no numbers, so the size has
    // to be checked before ru is indexed.
    ASSERT_EQ(ru.size(), 2u);
    // The log odds set the somatic likelihood of 2 alternate reads in 102 against the better of
    // the two contamination explanations. POPAF is a negative log10 frequency: 1.0 means 0.1,
    // hence 0.02 * 0.1 = 0.002 above.
    const double expected = posterior_error_probability(m.model->log_likelihood(2, 102) - std::max(ru[0], ru[1]),
                                                        m.model->log_prior(0));
    const std::vector<double> p = predict(m, Rec("A", {"C"}, "POPAF=1.0", "AD=100,2"));
    ASSERT_EQ(p.size(), 1u);
    EXPECT_TRUE(near(p[0], expected)) << p[0] << " " << expected;

    // Two ALT alleles, each with its own POPAF and count (depth 107).
    const std::vector<double> two = predict(m, Rec("A", {"C", "G"}, "POPAF=1.0,4.0", "AD=100,2,5"));
    ASSERT_EQ(two.size(), 2u);
    // The 5 reads of the other ALT belong to this allele's depth as well: 100 + 2 + 5 = 107.
    const std::vector<double> ru1 = oracle({"contamination", "107", "2", "0.02", "1.0"});
    const std::vector<double> ru2 = oracle({"contamination", "107", "5", "0.02", "4.0"});
    ASSERT_EQ(ru1.size() + ru2.size(), 4u);
    EXPECT_TRUE(near(two[0], posterior_error_probability(m.model->log_likelihood(2, 107) - std::max(ru1[0], ru1[1]),
                                                         m.model->log_prior(0))));
    EXPECT_TRUE(near(two[1], posterior_error_probability(m.model->log_likelihood(5, 107) - std::max(ru2[0], ru2[1]),
                                                         m.model->log_prior(0))));

    // Only the number of values is compared in this table; the values themselves are checked
    // above.
    struct Case {
        const char* what;
        std::vector<std::string> alts;
        std::string info, tumor;
        size_t size;
    };
    // A missing POPAF key and an unusable one are different cases: without the key the filter
    // still gives a value, while "." or a list shorter than the ALTs silences it for the whole
    // record, including the alleles that do have a value.
    const Case cases[] = {
        {"no POPAF: the population explanation", {"C"}, "TLOD=4", "AD=100,2", 1},
        {"POPAF too short", {"C", "G"}, "POPAF=1", "AD=100,2,2", 0},
        {"a '.' POPAF", {"C"}, "POPAF=.", "AD=100,2", 0},
        {"AD too short", {"C"}, "POPAF=1", "AD=100", 0},
        {"a negative AD", {"C"}, "POPAF=1", "AD=100,-2", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(predict(m, Rec("A", c.alts, c.info, c.tumor)).size(), c.size) << c.what;
    // No tumor AD: zeros.
    EXPECT_EQ(predict(m, Rec("A", {"C", "G"}, "POPAF=1,1", "AF=0.1,0.1")), (std::vector<double>{0, 0}));
    // Zero alternate reads are valid input and still give a value, unlike the negative count in
    // the table.
    EXPECT_EQ(predict(m, Rec("A", {"C"}, "TLOD=4", "AD=100,0")).size(), 1u);

    // Without the option, or for a tumor the table does not name: no opinion.
    Rec any("A", {"C"}, "POPAF=1.0", "AD=100,2");
    // The temporary Made lives until the end of the full expression, so filter and model outlast
    // the predict call.
    EXPECT_TRUE(predict(make("contamination"), any).empty());
    std::ofstream(tmp.file("other.tsv")) << "sample\tcontamination\terror\nX\t0.02\t0.001\n";
    EXPECT_TRUE(predict(make("contamination", {{"contamination", tmp.file("other.tsv")}}), any).empty());
    // A value that is no number stops the stage while it is built.
    std::ofstream(tmp.file("bad.tsv")) << "sample\tcontamination\terror\nT\tabc\t0.001\n";
    EXPECT_EQ(creationFailure("contamination", {{"contamination", tmp.file("bad.tsv")}}),
              "ContaminationTNFilter: invalid contamination in file " + tmp.file("bad.tsv") + " line 2");
}

TEST(TNFilterMoreModel, Germline)
{
    Made m = make("germline");
    const std::string tumor = "AD=30,10;AF=0.25";
    // Asks the oracle for the germline probability at depth 40 with 10 alternate reads and a
    // normal log odds of 3.5. The model's own likelihood and prior are passed along, so only the
    // germline arithmetic is compared. If the oracle prints nothing the result is NAN, which near
    // never accepts, so the check fails instead of passing by accident.
    auto expected = [&](const std::string& m5, const std::string& popaf, const std::string& af) {
        const std::vector<double> v = oracle({"germline", "40", "10", m5, popaf, "3.5", af,
                                              num(m.model->log_likelihood(10, 40)), num(m.model->log_prior(0))});
        return v.empty() ? NAN : v[0];
    };
    const std::vector<double> p9 = predict(m, Rec("A", {"C"}, "TLOD=8;POPAF=9;NLOD=3.5", tumor));
    ASSERT_EQ(p9.size(), 1u);
    EXPECT_TRUE(near(p9[0], expected("0.5", "9", "0.25"))) << p9[0];
    // A tumor fraction of 0.95 allows the homozygous explanation, 0.85 does not.
    const double hom = predict(m, Rec("A", {"C"}, "TLOD=8;POPAF=1;NLOD=3.5", "AD=30,10;AF=0.95"))[0];
    const double noHom = predict(m, Rec("A", {"C"}, "TLOD=8;POPAF=1;NLOD=3.5", "AD=30,10;AF=0.85"))[0];
    EXPECT_TRUE(near(hom, expected("0.5", "1", "0.95"))) << hom;
    EXPECT_TRUE(near(noHom, expected("0.5", "1", "0.85"))) << noHom;
    EXPECT_GT(hom, noHom);

    struct Case {
        const char* what;
        std::vector<std::string> alts;
        std::string info, tumor;
        std::vector<double> expected; // {-1} for "one value, not checked here"
    };
    // One allele, the one with the largest TLOD, decides for the record. With TLOD=5,6 and
    // POPAF=11,0 the second allele decides, its frequency is 10^0 = 1, and both alleles get 1.
    // With TLOD=5,5 the first decides, and its POPAF of 11 leaves no opinion.
    const Case cases[] = {
        {"POPAF 10.5 is too rare", {"C"}, "TLOD=8;POPAF=10.5;NLOD=3.5", tumor, {}},
        {"POPAF 0 is common", {"C", "G"}, "TLOD=8,8;POPAF=0,9;NLOD=3.5,3.5", "AD=30,10,5;AF=0.25,0.1", {1, 1}},
        {"equal TLOD: the first decides", {"C", "G"}, "TLOD=5,5;POPAF=11,0;NLOD=1,1", "AD=30,10,5;AF=0.25,0.1", {}},
        {"the larger TLOD decides", {"C", "G"}, "TLOD=5,6;POPAF=11,0;NLOD=1,1", "AD=30,10,5;AF=0.25,0.1", {1, 1}},
        {"no TLOD", {"C"}, "POPAF=9;NLOD=3.5", tumor, {}},
        {"no POPAF", {"C"}, "TLOD=8;NLOD=3.5", tumor, {}},
        {"no AD", {"C"}, "TLOD=8;POPAF=9;NLOD=3.5", "AF=0.25", {}},
        {"no AF", {"C"}, "TLOD=8;POPAF=9;NLOD=3.5", "AD=30,10", {}},
        {"zero depth", {"C"}, "TLOD=8;POPAF=9;NLOD=3.5", "AD=0,0;AF=0", {}},
        {"POPAF too short", {"C", "G"}, "TLOD=8,8;POPAF=9;NLOD=3.5,3.5", "AD=30,10,5;AF=0.25,0.1", {}},
        {"AF '.'", {"C"}, "TLOD=8;POPAF=9;NLOD=3.5", "AD=30,10;AF=.", {}},
        {"a negative AD", {"C"}, "TLOD=8;POPAF=9;NLOD=3.5", "AD=30,-10;AF=0.25", {}},
    };
    // Exact comparison works here because the expected results are either empty or exactly 1.
    for (const Case& c : cases)
        EXPECT_EQ(predict(m, Rec("A", c.alts, c.info, c.tumor)), c.expected) << c.what;
    // Without NLOD the normal adds no evidence.
    const double noNlod = predict(m, Rec("A", {"C"}, "TLOD=8;POPAF=9", tumor))[0];
    const std::vector<double> v = oracle({"germline", "40", "10", "0.5", "9", "0", "0.25",
                                          num(m.model->log_likelihood(10, 40)), num(m.model->log_prior(0))});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(near(noNlod, v[0]));

    // A segment holding the site gives its minor allele fraction; others 0.5.
    ScratchDir tmp;
    // Position 101 lies in two ctg1 rows, 101-200 and 1-1000, and must get the 0.3 of the row
    // listed first. Position 100 lies only in the second and gets 0.2. The ctg2 row covers the
    // same numbers, so ignoring the contig would show up as 0.1.
    std::ofstream(tmp.file("seg.tsv")) << "#<METADATA>SAMPLE=T\ncontig\tstart\tend\tminor_allele_fraction\n"
                                       << "ctg2\t1\t1000\t0.1\nctg1\t101\t200\t0.3\nctg1\t1\t1000\t0.2\n";
    Made seg = make("germline", {{"tumor_segments", tmp.file("seg.tsv")}});
    const std::string info = "TLOD=8;POPAF=1;NLOD=3.5";
    // Position 100 (1-based) ends just before the first ctg1 segment.
    const double outside = predict(seg, Rec("A", {"C"}, info, tumor, "", 99))[0];
    const double inside = predict(seg, Rec("A", {"C"}, info, tumor, "", 100))[0];
    EXPECT_TRUE(near(inside, expected("0.3", "1", "0.25"))) << inside;
    EXPECT_TRUE(near(outside, expected("0.2", "1", "0.25"))) << outside;
    EXPECT_TRUE(near(predict(seg, Rec("A", {"C"}, info, tumor, "", 5000))[0], expected("0.5", "1", "0.25")));
    EXPECT_EQ(creationFailure("germline", {{"tumor_segments", tmp.file("none.tsv")}}),
              "GermlineTNFilter: cannot open segmentation table file " + tmp.file("none.tsv") +
                  ", No such file or directory");
}

TEST(TNFilterMoreModel, GermlineQuality)
{
    Made m = make("germline");
    struct Case {
        std::string info;
        std::vector<double> p;
        const char* germq; // "" when not written
    };
    // GERMQ is -10 * log10(p), rounded and kept within 1 to 93: 1e-5 gives 50, 0.5 gives 3.01 and
    // so 3, 1 gives 0 and is raised to 1, 1e-12 gives 120 and is cut to 93. An empty prediction
    // counts like p = 0. Without TLOD or POPAF nothing is written.
    const Case cases[] = {
        {"TLOD=8;POPAF=3", {1e-5}, "50"},
        {"TLOD=8;POPAF=3", {0.5}, "3"},
        {"TLOD=8;POPAF=3", {1}, "1"},
        {"TLOD=8;POPAF=3", {0}, "93"},
        {"TLOD=8;POPAF=3", {}, "93"},
        {"TLOD=8;POPAF=3", {1e-12}, "93"},
        {"TLOD=8", {0.5}, ""},
        {"POPAF=3", {0.5}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(annotation(*m.filter, c.info, c.p, "GERMQ"), c.germq) << c.info;
    EXPECT_EQ(headerDescription(*m.filter, "INFO", "GERMQ"),
              "Description=\"Phred-scaled quality that alt alleles are not germline variants\"");
}

TEST(TNFilterMoreModel, NormalArtifact)
{
    // The chance of at least 1 error in 41 reads at an error rate of 0.001, which is base quality
    // 30: 1 - 0.999^41 is about 0.040. For 5 of 45 it is close to 1221759 * 1e-15, or 1.2e-9.
    const std::vector<double> v41 = oracle({"tail", "41", "1", num(0.001)});
    const std::vector<double> v45 = oracle({"tail", "45", "5", num(0.001)});
    ASSERT_EQ(v41.size(), 1u);
    ASSERT_EQ(v45.size(), 1u);
    EXPECT_NEAR(v41[0], 0.040, 0.0005);
    EXPECT_NEAR(v45[0], 1.2e-9, 0.05e-9);

    Made m = make("normal_artifact");
    // The value expected whenever the normal's alternate reads can pass as sequencing errors:
    // NALOD is then weighed against the model's prior. If they are too many for errors, the filter
    // gives 1 outright.
    const double a = posterior_error_probability(1.2 * kLn10, m.model->log_non_artifact_prior);
    const std::string info = "TLOD=8;NALOD=1.2;MBQ=30,30";
    struct Case {
        const char* what;
        std::map<std::string, std::string> options;
        std::string info, tumor, normal;
        std::vector<double> expected;
    };
    // The p-value threshold just above or below the oracle's v shows v.
    const std::string above41 = num(v41[0] * (1 + 1e-11)), below41 = num(v41[0] * (1 - 1e-11));
    const std::string above45 = num(v45[0] * (1 + 1e-11)), below45 = num(v45[0] * (1 - 1e-11));
    // The first MBQ value sets the error rate. Read as 0, it makes every read an error, so the
    // tail is 1 and 5 of 45 reads prove nothing. Without a threshold option, 0.040 is not
    // significant and 1.2e-9 is.
    const Case cases[] = {
        {"the normal carries no alt reads", {}, info, "AD=50,10", "AD=40,0", {0}},
        {"no normal depth", {}, info, "AD=50,10", "AD=0,0", {a}},
        {"1 of 41 normal reads", {}, info, "AD=50,10", "AD=40,1", {a}},
        {"1 of 41, threshold above v", {{"normal_p_value", above41}}, info, "AD=50,10", "AD=40,1", {1}},
        {"1 of 41, threshold below v", {{"normal_p_value", below41}}, info, "AD=50,10", "AD=40,1", {a}},
        {"5 of 45 normal reads", {}, info, "AD=50,10", "AD=40,5", {1}},
        {"5 of 45, threshold above v", {{"normal_p_value", above45}}, info, "AD=50,10", "AD=40,5", {1}},
        {"5 of 45, threshold below v", {{"normal_p_value", below45}}, info, "AD=50,10", "AD=40,5", {a}},
        {"no MBQ: quality 30", {}, "TLOD=8;NALOD=1.2", "AD=50,10", "AD=40,5", {1}},
        {"MBQ 200 is read as 127", {}, "TLOD=8;NALOD=1.2;MBQ=200,30", "AD=50,10", "AD=40,5", {1}},
        {"MBQ -5 is read as 0: every read an error", {}, "TLOD=8;NALOD=1.2;MBQ=-5,30", "AD=50,10", "AD=40,5", {a}},
        {"no NALOD", {}, "TLOD=8;MBQ=30,30", "AD=50,10", "AD=40,5", {}},
        {"no TLOD", {}, "NALOD=1.2;MBQ=30,30", "AD=50,10", "AD=40,5", {}},
        {"a normal without AD", {}, info, "AD=50,10", "AF=0.1", {}},
        {"a negative normal AD", {}, info, "AD=50,10", "AD=40,-5", {}},
    };
    for (const Case& c : cases) {
        // The threshold is fixed when the filter is created, so each case builds its own.
        Made f = make("normal_artifact", c.options);
        EXPECT_EQ(predict(f, Rec("A", {"C"}, c.info, c.tumor, c.normal)), c.expected) << c.what;
    }
    // Two ALTs: the larger TLOD (the second) decides for both.
    EXPECT_EQ(predict(m, Rec("A", {"C", "G"}, "TLOD=3,8;NALOD=5,1.2", "AD=50,1,10", "AD=40,0,5")),
              (std::vector<double>{1, 1}));
    // Tumor-only: no opinion.
    EXPECT_TRUE(predict(make("normal_artifact", {}, ""), Rec("A", {"C"}, info, "AD=50,10", "AD=40,5")).empty());
}

} // namespace
