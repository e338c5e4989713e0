// Site genotyping and emission on hand-made sites: QUAL and the ALTs that
// stay (computeQual), the allele-count priors and their check at init, the
// FORMAT fields of pileup- and likelihood-based sites, dbSNP identity,
// LowQual, and PL/GT/GQ recomputed by a small script from what bcftools
// reads back. A test annotator shows what the annotators are given.
#include "algo/vcalgo/VariantCallAlgo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/AnnotationContext.h"
#include "algo/annotator/SplitFields.h"
#include "algo/vcalgo/AlleleCountPriors.h"
#include "base/Exception.h"
#include "base/TextUtils.h"
#include "base/Timer.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/read_test_util.h"
#include "readdata/reference/Interval.h"
#include "support/RunCommand.h"

namespace {

// A stage whose engine does nothing in exec. The tests call computeQual and emitVariant on the
// engine themselves, so a site holds just what the test gave it.
class Emitter : public VariantCallAlgo {
public:
    class EmitterEngine : public Engine {
    public:
        using Engine::Engine;
        void exec(Locus, Locus) override {}
    };
    explicit Emitter(const AlgoContext& ctx) : VariantCallAlgo(ctx, "Emitter") {}
    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new EmitterEngine(ctx, *this); }
};

// Writes what the context holds when the annotators run: the variant type,
// the GQ statistics, every sample's call, the MLE counts, the ALTs given
// (dropped ones by 1-based index) and each sample's likelihoods.
class ContextProbe : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& vc, AnnotationContext& c) const override
    {
        setInfo(vc, "XTYPE", c.variantType);
        setInfo(vc, "XGQ", "%.3f", c.gqMean);
        // A second setInfo with the same key appends to the value, so XGQ reads as mean,deviation.
        // The deviation divides by n - 1: GQs of 120 and 90 give 105.000,21.213.
        setInfo(vc, "XGQ", "%.3f", c.gqStddev);
        for (const std::vector<int32_t>& n : c.alleleCounts) {
            // A sample without a call has no counts and is written as a dash, which keeps it apart
            // from a call with zero copies of an ALT.
            std::string call = n.empty() ? "-" : "";
            for (size_t a = 0; a < n.size(); ++a)
                call += (a ? "." : "") + std::to_string(n[a]);
            setInfo(vc, "XCALL", "%s", call.c_str());
        }
        for (int32_t m : c.acResult->mleCounts)
            setInfo(vc, "XMLEAC", m);
        setInfo(vc, "XALTS", (int)c.alts->size());
        // A dropped ALT stays in the list with length 0, so the indexes of the others, and with
        // them the genotype order, do not move.
        for (size_t i = 0; i < c.alts->size(); ++i)
            if ((*c.alts)[i].length == 0)
                setInfo(vc, "XDROP", (int)i + 1);
        if (!formatEnabled("XGL"))
            return;
        // 17 significant digits bring a double back unchanged, so the script further down computes
        // from the very likelihoods the engine had. A sample without likelihoods writes nothing.
        for (size_t s = 0; s < c.samples->size(); ++s)
            for (double l : (*c.likelihoods)[s].gl)
                vc.setFormatF((*c.samples)[s], "XGL", "%.17g", l);
    }
};

// Keys with 1 are written through setInfo and the key with 2 through setFormatF, so the number
// must fit the call that annotate makes.
const AnnotationKey kProbeKeys[] = {
    {1, "XTYPE", "1", "Integer", "\"Variant type\""},
    {1, "XGQ", "2", "Float", "\"GQ mean and deviation\""},
    {1, "XCALL", ".", "String", "\"Allele counts of the calls\""},
    {1, "XMLEAC", ".", "Integer", "\"MLE counts\""},
    {1, "XALTS", "1", "Integer", "\"ALTs given\""},
    {1, "XDROP", ".", "Integer", "\"Dropped ALTs\""},
    {2, "XGL", ".", "Float", "\"Genotype likelihoods\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
AlgoSpecificAnnotatorBuilder<ContextProbe, Emitter> probeBuilder(kProbeKeys);

// The leading none switches the default annotations off, so that a record carries only the probe's
// keys beside the fields of the FORMAT step. A list without it adds to the defaults.
const std::vector<std::string> kProbe = {"none", "XTYPE", "XGQ", "XCALL", "XMLEAC", "XALTS", "XDROP", "XGL"};

// A stage with an open output, samples S1, S2, ... and one engine on chr1.
struct Emission {
    // Members are destroyed in reverse order: the engine goes before the stage and the contexts it
    // was built from, and the directory object goes last.
    ScratchDir dir;
    AlgoContext ctx;
    AlgoContext ectx;
    std::unique_ptr<Emitter> stage;
    std::unique_ptr<VariantCallAlgo::Engine> engine;
    Interval interval{"chr1", 0, 100000};

    explicit Emission(size_t samples, int32_t emitMode = VariantCallAlgo::EMIT_VARIANT,
                      const std::vector<std::string>& annotations = kProbe)
    {
        stage = std::make_unique<Emitter>(ctx);
        for (size_t i = 0; i < samples; ++i) {
            stage->samples.push_back("S" + std::to_string(i + 1));
            // Both index tables are the identity here, so a read group with sampleIndex i counts
            // for output column i.
            stage->sampleReadIndex.push_back((int32_t)i);
            stage->readSampleColumn.push_back((int32_t)i);
        }
        stage->emitMode = emitMode;
        stage->outputPath = dir.file("out.vcf");
        stage->setAnnotations(annotations);
        // Samples, output path, mode and annotations have to be set before this call. init checks
        // the priors against the number of samples and opens the output.
        stage->init();
        ectx = ctx;
        // The shard points to the member interval, which must stay in place while the engine is
        // used.
        ectx.shard = Shard{"chr1", 0, 100000, 0, 0, &interval};
        engine.reset(static_cast<VariantCallAlgo::Engine*>(stage->createEngine(ectx)));
        engine->init();
    }
    // Finishes the shard and the output; the data lines.
    std::vector<std::string> records()
    {
        // The order matters: the engine's records reach the stage through merge, and the file is
        // complete only after the stage's own done. Call this once, after the last site.
        stage->merge(ectx.shard, engine->done());
        stage->done();
        std::vector<std::string> out;
        for (const std::string& line : splitLines(readFile(stage->outputPath)))
            if (!line.empty() && line[0] != '#')
                out.push_back(line);
        return out;
    }
};

// The allele points into the given text and copies nothing, so the text must outlive it. String
// literals do.
Allele allele(const char* bases) { return Allele{(const uint8_t*)bases, (int32_t)strlen(bases), 0}; }

// FORMAT key to value of one sample column (0-based) of a data line.
std::map<std::string, std::string> formatOf(const std::string& line, size_t sample)
{
    std::vector<std::string> f = splitTabs(line);
    std::map<std::string, std::string> out;
    // Column 9 of a VCF line names the FORMAT keys and the samples start at column 10, hence the
    // indexes 8 and 9 + sample.
    std::vector<std::string> keys = splitByChar(f.at(8), ':');
    std::vector<std::string> values = splitByChar(f.at(9 + sample), ':');
    // VCF lets a sample leave out trailing values, so the shorter list ends the loop. A key that
    // was left out then reads as an empty string through operator[].
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
        out[keys[i]] = values[i];
    return out;
}

std::string infoOf(const std::string& line, const std::string& key)
{
    // The key is compared from the start of each entry and together with its equals sign, so FS
    // does not match AS_FS. A missing key and a flag without value both give an empty string.
    for (const std::string& kv : splitByChar(splitTabs(line).at(7), ';'))
        if (kv.compare(0, key.size() + 1, key + "=") == 0)
            return kv.substr(key.size() + 1);
    return "";
}

// ---- computeQual ----

TEST(ComputeQual, DecidesQualAndTheAltsThatStay)
{
    // Log10 likelihoods of 0/0, 0/1 and 1/1. As PLs they are 100,0,100 for het, 0,50,90 for ref
    // and 10,0,10 for unsure, the last too weak for a confident answer either way.
    const GenotypeLikelihoods het{2, {-10, 0, -10}}, ref{2, {0, -5, -9}}, unsure{2, {-1, 0, -1}};
    struct Case {
        const char* name;
        int32_t mode;
        std::vector<GenotypeLikelihoods> gls;
        int32_t result;
        bool altKept;
    };
    // In these cases the result counts the ALTs that pass. It is -1 when none passes but the mode
    // still wants the site, and 0 when there is nothing to emit as a called site. In gVCF mode the
    // ALT stays even at 0.
    const Case cases[] = {
        {"variant", VariantCallAlgo::EMIT_VARIANT, {het}, 1, true},
        {"reference, variant mode", VariantCallAlgo::EMIT_VARIANT, {ref}, 0, false},
        {"reference, confident mode", VariantCallAlgo::EMIT_CONFIDENT, {ref}, -1, false},
        {"unsure, confident mode", VariantCallAlgo::EMIT_CONFIDENT, {unsure}, 0, false},
        {"unsure, all mode", VariantCallAlgo::EMIT_ALL, {unsure}, -1, false},
        {"reference, gvcf mode", VariantCallAlgo::EMIT_GVCF, {ref}, 0, true},
        {"variant, gvcf mode", VariantCallAlgo::EMIT_GVCF, {het}, 1, true},
        {"no sample with data", VariantCallAlgo::EMIT_ALL, {GenotypeLikelihoods{2, {}}}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emission e(c.gls.size());
        std::vector<Allele> alts = {allele("C")};
        // A value no case would compute, so that the case without data can show that QUAL is left
        // untouched.
        double qual = 1234;
        int32_t r = e.engine->computeQual(allele("A"), alts, c.gls, qual, c.mode, false, true, 30, 30);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(alts[0].length != 0, c.altKept);
        if (c.gls[0].gl.empty()) {
            EXPECT_EQ(qual, 1234);
        }
    }

    // QUAL from the posterior of AC = 0 when an ALT passes, else from that
    // of AC > 0; never a negative zero.
    Emission e(1);
    // computeQual edits the ALT list in place by setting lengths to 0, so each call needs a fresh
    // list.
    std::vector<Allele> alts = {allele("C")};
    double qual = 0;
    ASSERT_EQ(e.engine->computeQual(allele("A"), alts, {het}, qual, 0, false, true, 30, 30), 1);
    EXPECT_NEAR(qual, -10 * e.engine->acResult.log10PosteriorRef, 1e-9);
    alts = {allele("C")};
    ASSERT_EQ(e.engine->computeQual(allele("A"), alts, {ref}, qual, 1, false, true, 30, 30), -1);
    // With no ALT passing, QUAL tells how sure the reference call is: it is -10 times the log10
    // posterior that some ALT copy exists.
    EXPECT_NEAR(qual, -10 * e.engine->acResult.log10PosteriorNonRef, 1e-9);
    EXPECT_FALSE(std::signbit(qual));
}

TEST(ComputeQual, ModelFollowsPloidyAndGenotypeModel)
{
    Emission e(2);
    // A haploid and a diploid sample: the any-ploidy model.
    std::vector<GenotypeLikelihoods> mixed = {{1, {-6, 0}}, {2, {-6, 0, -6}}};
    std::vector<Allele> alts = {allele("C")};
    double qual;
    EXPECT_EQ(e.engine->computeQual(allele("A"), alts, mixed, qual, 0, false, true, 30, 30), 1);
    // One ALT copy in the haploid sample and one in the heterozygous diploid make 2.
    EXPECT_EQ(e.engine->acResult.mleCounts, std::vector<int32_t>{2});
    // The multinomial model: the EM with the stage's pseudocounts.
    e.engine->priors.refPseudocount = 10;
    e.engine->priors.snpPseudocount = 0.01;
    e.engine->priors.indelPseudocount = 0.00125;
    // The first sample is heterozygous and the second homozygous for the ALT, which makes 3
    // copies.
    std::vector<GenotypeLikelihoods> both = {{2, {-6, 0, -6}}, {2, {-12, -6, 0}}};
    alts = {allele("C")};
    EXPECT_EQ(e.engine->computeQual(allele("A"), alts, both, qual, 0, true, true, 30, 30), 1);
    EXPECT_EQ(e.engine->acResult.mleCounts, std::vector<int32_t>{3});
    // An exact comparison, since this prior is a fixed number under the multinomial model and does
    // not come from the heterozygosity.
    EXPECT_EQ(e.engine->acResult.log10PriorRef, -1e-10);
}

TEST(ComputeQual, GivenAllelesStayUncounted)
{
    Emission e(1);
    std::string vcf = e.dir.file("given.vcf");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before bgzip reads it.
    std::ofstream(vcf) << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100000>\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchr1\t101\t.\tA\tC\t.\t.\t.\n";
    ASSERT_EQ(runCommand({"/usr/bin/bgzip", vcf}).status, 0);
    ASSERT_EQ(runCommand({"/usr/bin/tabix", "-p", "vcf", vcf + ".gz"}).status, 0);
    // computeQual takes no position, so it is the presence of given alleles that changes its rules
    // here, not whether the file holds this ALT.
    e.engine->given = new VCFCache(vcf + ".gz", GenomeIndex::Param{"vcf"});
    std::vector<Allele> alts = {allele("C"), allele("G")};
    double qual;
    // ALT C passes, G stays without counting.
    std::vector<GenotypeLikelihoods> gls = {{2, {-10, 0, -10, -15, -15, -20}}};
    // The genotypes run 0/0, 0/1, 1/1, 0/2, 1/2, 2/2, so the sample is heterozygous for C by 10. G
    // has no support, yet it keeps its length and is not in the result of 1.
    EXPECT_EQ(e.engine->computeQual(allele("A"), alts, gls, qual, 0, false, true, 30, 30), 1);
    EXPECT_EQ(alts[1].length, 1);
    // Nothing passes: QUAL still from the posterior of AC = 0.
    gls = {{2, {0, -9, -12, -9, -12, -12}}};
    // Every genotype with an ALT is at least 9 below 0/0, so no ALT passes and the mode alone
    // makes the result -1. Both ALTs were given, so C is not dropped as it would be otherwise.
    EXPECT_EQ(e.engine->computeQual(allele("A"), alts, gls, qual, VariantCallAlgo::EMIT_ALL, false, true, 30, 30), -1);
    EXPECT_NEAR(qual, -10 * e.engine->acResult.log10PosteriorRef, 1e-9);
    EXPECT_EQ(alts[0].length, 1);
}

// ---- priors ----

// The shared routine with given priors, and the tumor/normal callers' tables.
TEST(CallPriors, Log10PriorsFromHeterozygosityOrGivenValues)
{
    // Entry k is the prior of k ALT copies, so three entries mean two chromosomes. Count k gets h
    // / k and count 0 what remains of 1: with h = 0.001 that is 0.001, 0.0005 and 1 - 0.0015.
    std::vector<double> three(3);
    computeLog10Priors(three, {}, 0.001);
    EXPECT_DOUBLE_EQ(three[1], std::log10(0.001));
    EXPECT_DOUBLE_EQ(three[2], std::log10(0.0005));
    EXPECT_DOUBLE_EQ(three[0], std::log10(1 - 0.0015));
    std::vector<double> five(5);
    computeLog10Priors(five, {}, 0.000125);
    EXPECT_DOUBLE_EQ(five[4], std::log10(0.000125 / 4));

    std::vector<double> given(3);
    // Given priors belong to counts 1 and up, so there is one fewer than there are entries. Count
    // 0 again takes the rest: 1 - 0.25 - 0.5 = 0.25.
    computeLog10Priors(given, {0.25, 0.5}, 0.001);
    EXPECT_DOUBLE_EQ(given[1], std::log10(0.25));
    EXPECT_DOUBLE_EQ(given[2], std::log10(0.5));
    EXPECT_DOUBLE_EQ(given[0], std::log10(0.25));
    // With no chromosome the only count is 0, with probability 1 and log10 0. The high
    // heterozygosity does no harm because no term uses it, and the 7.0 shows that the entry is
    // written.
    std::vector<double> one(1, 7.0);
    computeLog10Priors(one, {}, 0.9);
    EXPECT_EQ(one[0], 0.0);

    struct Case {
        std::vector<double> given;
        double h;
        const char* error;
        const char* stderrText;
    };
    // The limit in the message is h divided by the sum of the priors. For h = 0.7 the sum is 0.7 +
    // 0.35 = 1.05 and the limit 0.666667. For the given pair the sum is 1.2 and the limit 0.5 /
    // 1.2 = 0.416667, although h was not used for the priors.
    const Case cases[] = {
        {{}, 0.7, "Invalid sum of priors",
         "The heterozygosity value is set too high, please reduce it to below 0.666667\n"},
        {{0.6, 0.6}, 0.5, "Invalid sum of priors",
         "The heterozygosity value is set too high, please reduce it to below 0.416667\n"},
        {{0.1}, 0.001, "Invalid input priors", "Input priors length != #chromosomes\n"},
    };
    for (const Case& c : cases) {
        std::vector<double> priors(3);
        testing::internal::CaptureStderr();
        try {
            computeLog10Priors(priors, c.given, c.h);
            ADD_FAILURE() << c.error;
        } catch (const RuntimeError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // The capture has to end on both paths before the next case begins one, as googletest
        // allows a single stderr capture at a time. ADD_FAILURE above does not return, so this
        // line is reached after a failure too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
    }
}

TEST(CallPriors, HeterozygositySumsAreChecked)
{
    CallPriors p;
    p.snpHeterozygosity = 0.5;
    // Two chromosomes at 0.5 give 0.5 and 0.25 for one and two copies, which leaves 0.25 for none.
    // The flag true takes the SNP heterozygosity and false the indel one.
    const std::vector<double>& two = p.alleleCountPriors(2, true);
    EXPECT_NEAR(two[0], std::log10(0.25), 1e-12);
    EXPECT_NEAR(two[1], std::log10(0.5), 1e-12);
    EXPECT_NEAR(two[2], std::log10(0.25), 1e-12);
    // The same address shows that the table is kept and handed out by reference, not built again.
    EXPECT_EQ(&p.alleleCountPriors(2, true), &two);
    EXPECT_EQ(p.alleleCountPriors(0, true), std::vector<double>{0.0});
    EXPECT_NEAR(p.alleleCountPriors(2, false)[1], std::log10(0.000125), 1e-12);
    p.snpHeterozygosity = 0.7;
    testing::internal::CaptureStderr();
    try {
        // Three chromosomes were not asked for before, so this table is built with the new 0.7.
        // The sum is 0.7 * (1 + 1/2 + 1/3) = 1.28, and the limit 1 / 1.8333 = 0.545455.
        p.alleleCountPriors(3, true);
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Invalid sum of priors");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The heterozygosity value is set too high, please reduce it to below 0.545455\n");

    // init refuses what some site would fail on: 3 diploid samples, 6 chromosomes.
    struct Case {
        double snp, indel;
        int32_t model;
        const char* error;
    };
    // For 6 chromosomes the terms 1 + 1/2 + ... + 1/6 add up to 2.45, so the heterozygosity must
    // stay below 1 / 2.45 = 0.40816: 0.4 gives 0.98 and passes, 0.5 gives 1.225 and fails. SNPs
    // and indels are checked alike, and the multinomial model does not use these sums.
    const Case cases[] = {
        {0.4, 0.000125, VariantCallAlgo::COALESCENT, nullptr},
        {0.5, 0.000125, VariantCallAlgo::COALESCENT, "Emitter: Invalid sum of priors"},
        {0.001, 0.5, VariantCallAlgo::COALESCENT, "Emitter: Invalid sum of priors"},
        {0.5, 0.000125, VariantCallAlgo::MULTINOMIAL, nullptr},
        {-0.1, 0.000125, VariantCallAlgo::COALESCENT, "Emitter: invalid heterozygosity -0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snp);
        ScratchDir dir;
        AlgoContext ctx;
        Emitter stage(ctx);
        stage.samples = {"S1", "S2", "S3"};
        stage.outputPath = dir.file("out.vcf");
        stage.priors.snpHeterozygosity = c.snp;
        stage.priors.indelHeterozygosity = c.indel;
        stage.genotypeModel = c.model;
        testing::internal::CaptureStderr();
        try {
            stage.init();
            // Ends the capture when init succeeds; the handler ends it on the other path. One of
            // the two must run in each round.
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(c.error, nullptr);
        } catch (const InvalidArgument& e) {
            std::string err = testing::internal::GetCapturedStderr();
            // Stops here on a null error text, since the string built from it below needs a real
            // one.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
            // No output is left behind.
            EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});
            if (std::string(c.error).find("sum") != std::string::npos) {
                EXPECT_NE(err.find("please reduce it to below 0.40816"), std::string::npos) << err;
            }
        }
    }
}

// ---- FORMAT fields ----

std::unique_ptr<BAMRead> read(int32_t pos, const char* cigar, const std::string& bases, ReadGroup* rg,
                              uint16_t flag = 0, int32_t mpos = -1, int32_t isize = 0)
{
    ReadSpec spec;
    spec.pos = pos;
    spec.cigar = cigar;
    spec.bases = bases;
    spec.flag = flag;
    spec.mpos = mpos;
    spec.isize = isize;
    std::unique_ptr<BAMRead> r = buildRead(spec);
    // The group is attached directly and only pointed to, so it must outlive the read. A null
    // group makes a read that belongs to no sample.
    r->readGroup = rg;
    return r;
}

TEST(SiteEmission, LikelihoodSiteWithADroppedAlt)
{
    Emission e(2);
    const Allele ref = allele("A");
    std::vector<Allele> alts = {allele("C"), allele("G"), allele("T")};
    // Genotypes 0/0 0/1 1/1 0/2 1/2 2/2 0/3 1/3 2/3 3/3; G is never seen.
    std::vector<GenotypeLikelihoods> gls = {{2, {-15, 0, -18, -24, -27, -36, -12, -21, -30, -33}},
                                            {2, {-9, -15, -27, -24, -27, -36, 0, -18, -30, -27}}};
    double qual;
    // C is carried by the first sample and T by the second, so two ALTs pass. The assertions
    // matter because all the expected fields below rest on G being the dropped one.
    ASSERT_EQ(e.engine->computeQual(ref, alts, gls, qual, 0, false, true, 30, 30), 2);
    ASSERT_EQ(alts[1].length, 0);

    ReadGroup rg0, rg1;
    rg0.sampleIndex = 0;
    rg1.sampleIndex = 1;
    std::vector<std::unique_ptr<BAMRead>> owned;
    // The clips hold plain pointers to reads kept in owned. Growth of that vector moves the
    // unique_ptrs but not the reads, so the pointers stay valid.
    std::vector<ReadClip> clips;
    std::vector<double> rows;
    auto add = [&](ReadGroup* rg, std::vector<double> row) {
        owned.push_back(read(90, "20M", "", rg));
        ReadClip c;
        c.read = owned.back().get();
        clips.push_back(c);
        // Rows lie one after another, four numbers for each clip: REF, C, G, T. The dropped G
        // keeps its column, so the row width follows the full ALT list.
        rows.insert(rows.end(), row.begin(), row.end());
    };
    add(&rg0, {-5, 0, -9, -9});         // C by 5
    add(&rg0, {0, -0.2, -9, -9});       // REF by exactly 0.2: no support
    add(&rg0, {0, -0.25, -9, -9});      // REF by 0.25
    add(&rg0, {NAN, 0, -9, -9});        // no allele likelihoods
    add(&rg0, {-9, -3, 0, -9});         // best is the dropped G; C beats REF among the kept
    add(&rg1, {-4, -9, -9, 0});         // T
    add(nullptr, {-9, 0, -9, -9});      // no sample
    // exec would not fill the reference window here, so it is set by hand. It must cover the site
    // at 100.
    e.engine->refStart = 0;
    e.engine->refEnd = 200;
    e.engine->refBases.assign(200, 'G');
    // A null pileup together with clips and rows selects the counting by likelihoods. The position
    // is 0-based, so the record shows 101.
    e.engine->emitVariant(100, ref, alts, gls, nullptr, &clips, rows.data(), qual);
    std::vector<std::string> lines = e.records();
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> f = splitTabs(lines[0]);
    EXPECT_EQ(f[1], "101");
    EXPECT_EQ(f[3], "A");
    EXPECT_EQ(f[4], "C,T");
    std::map<std::string, std::string> s1 = formatOf(lines[0], 0), s2 = formatOf(lines[0], 1);
    // PLs of 0/0 0/1 1/1 0/3 1/3 3/3; T is written as allele 2.
    EXPECT_EQ(s1["GT"], "0/1");
    // The six kept genotypes lie at indexes 0, 1, 2, 6, 7 and 9 of the ten given. Index 6 holds
    // -12, which becomes 120.
    EXPECT_EQ(s1["PL"], "150,0,180,120,210,330");
    // The second lowest PL is 120, and GQ is capped at 99 in the record.
    EXPECT_EQ(s1["GQ"], "99");
    // Two reads count for C: the one ahead by 5, and the one whose best allele was dropped, since
    // C beats REF by 6 there. One counts for REF. The tie at 0.2 and the row with NAN are in
    // neither AD nor DP.
    EXPECT_EQ(s1["AD"], "1,2,0");
    EXPECT_EQ(s1["DP"], "3");
    EXPECT_EQ(s2["GT"], "0/2");
    EXPECT_EQ(s2["PL"], "90,150,270,0,180,270");
    EXPECT_EQ(s2["GQ"], "90");
    EXPECT_EQ(s2["AD"], "0,0,1");
    EXPECT_EQ(s2["DP"], "1");
    EXPECT_EQ(infoOf(lines[0], "XTYPE"), "1");
    // The statistics take the uncapped GQs 120 and 90.
    EXPECT_EQ(infoOf(lines[0], "XGQ"), "105.000,21.213");
    // The counts given to annotators keep the numbering of the full ALT list, so T is the fourth
    // number here although the record writes it as allele 2.
    EXPECT_EQ(infoOf(lines[0], "XCALL"), "1.1.0.0,1.0.0.1");
    EXPECT_EQ(infoOf(lines[0], "XALTS"), "3");
    EXPECT_EQ(infoOf(lines[0], "XDROP"), "2");
    EXPECT_EQ(infoOf(lines[0], "XMLEAC"), "1,0,1");
}

TEST(SiteEmission, PileupSiteCountsBasesAtThePosition)
{
    Emission e(2);
    ReadGroup rg0, rg1;
    rg0.sampleIndex = 0;
    rg1.sampleIndex = 1;
    // Builds a read of T with one chosen base. For a match-only read the offset is the site minus
    // the start: position 100 in a read from 90 is offset 10.
    auto bases = [](size_t n, size_t at, char b) {
        std::string s(n, 'T');
        s[at] = b;
        return s;
    };
    std::vector<std::unique_ptr<BAMRead>> owned;
    owned.push_back(read(80, "20M", "", &rg0));                          // ends at the site
    owned.push_back(read(90, "20M", bases(20, 10, 'A'), &rg0));          // REF
    owned.push_back(read(95, "10M", bases(10, 5, 'C'), &rg0));           // ALT
    // The 4M covers 96 to 99 and the 2D covers 100 and 101, so the read spans the site without a
    // base there.
    owned.push_back(read(96, "4M2D10M", "", &rg0));                      // deleted at the site
    owned.push_back(read(97, "8M", bases(8, 3, 'N'), &rg0));             // neither
    owned.push_back(read(99, "8M", bases(8, 1, 'G'), &rg0));             // depth only
    // The fragment starts at 99 and is 1 long, so it ends before position 100. The C at the site
    // lies beyond it and is not counted.
    owned.push_back(read(99, "8M", bases(8, 1, 'C'), &rg0, 0x21, 99, 1)); // past its fragment
    owned.push_back(read(100, "8M", bases(8, 0, 'C'), &rg1));            // the other sample
    owned.push_back(read(101, "8M", "", &rg0));                          // the walk stops here
    // Starts at the site but stands behind a read that starts later, so the walk never reaches it.
    // A pileup has to be sorted by start for its counts to be complete.
    owned.push_back(read(100, "8M", bases(8, 0, 'C'), &rg0));
    // A read whose stored bases are lower case (BAM records cannot hold any).
    Read lower;
    // BAM packs a CIGAR operation with the length above the low four bits and M as 0, so this is
    // 8M. The read only points to the number.
    const uint32_t cigar8M = 8 << 4;
    lower.pos = 98;
    lower.end = 106;
    lower.len = 8;
    lower.bases = (const uint8_t*)"TTcTTTTT";
    lower.cigar = (const uint8_t*)&cigar8M;
    lower.n_cigar_op = 1;
    lower.readGroup = &rg0;
    std::vector<Read*> pileup;
    for (auto& r : owned) {
        // The hand-made read starts at 98 and goes in after the one at 97, which keeps the pileup
        // in order up to the stop.
        pileup.push_back(r.get());
        if (r->pos == 97)
            pileup.push_back(&lower);
    }
    std::vector<GenotypeLikelihoods> gls = {{2, {-5, 0, -5}}, {2, {-8, -1, 0}}};
    std::vector<Allele> alts = {allele("C")};
    e.engine->emitVariant(100, allele("A"), alts, gls, &pileup, nullptr, nullptr, 77);
    std::vector<std::string> lines = e.records();
    ASSERT_EQ(lines.size(), 1u);
    std::map<std::string, std::string> s1 = formatOf(lines[0], 0), s2 = formatOf(lines[0], 1);
    EXPECT_EQ(s1["AD"], "1,1");
    // Three bases make the depth: the A from 90, the C from 95 and the G from 99. The N, the
    // deletion, the lower-case c and the base past its fragment add nothing, and G is in no AD
    // field.
    EXPECT_EQ(s1["DP"], "3");
    EXPECT_EQ(s1["PL"], "50,0,50");
    EXPECT_EQ(s2["GT"], "1/1");
    EXPECT_EQ(s2["AD"], "0,1");
    EXPECT_EQ(s2["DP"], "1");
    EXPECT_EQ(splitTabs(lines[0])[5], "77.00");
}

TEST(SiteEmission, PloidyNoCallsAndLargeGenotypeLists)
{
    Emission e(5);
    std::vector<Allele> alts = {allele("C")};
    std::vector<GenotypeLikelihoods> gls = {
        {1, {-3, 0}},
        {3, {-2, 0, -1, -6}},
        {1, {0, 0}},             // every PL 0: no call
        {3, {}},                 // no data
        {3, {-1, -1, -1, -1}},   // all equal below 0: a call with GQ 0
    };
    e.engine->emitVariant(10, allele("A"), alts, gls, nullptr, nullptr, nullptr, NAN);

    // 8 alleles at ploidy 3: 120 genotypes, no PL.
    std::vector<Allele> seven = {allele("C"), allele("G"), allele("T"), allele("AC"),
                                 allele("AG"), allele("AT"), allele("ACC")};
    // Eight alleles at ploidy 3 make C(10, 3) = 120 genotypes. The order begins 0/0/0, 0/0/1,
    // 0/1/1, 1/1/1, so index 3 is the genotype with three copies of the first ALT.
    std::vector<GenotypeLikelihoods> many(5, GenotypeLikelihoods{3, std::vector<double>(120, -3)});
    many[0].gl[3] = 0; // 1/1/1... the genotype (0, 3): three copies of C
    e.engine->emitVariant(20, allele("A"), seven, many, nullptr, nullptr, nullptr, NAN);

    // 14 alleles at ploidy 2: 105 genotypes, PL only for a read-based call.
    std::vector<Allele> thirteen;
    static const char* const kAlts[] = {"C", "G", "T", "AC", "AG", "AT", "AAC", "AAG", "AAT", "AAAC", "AAAG",
                                        "AAAT", "AAAAC"};
    for (const char* a : kAlts)
        thirteen.push_back(allele(a));
    // Fourteen alleles at ploidy 2 make 14 * 15 / 2 = 105 genotypes, just over the 100 up to which
    // PL is written without reads. Index 1 is 0/1.
    std::vector<GenotypeLikelihoods> diploid(5, GenotypeLikelihoods{2, std::vector<double>(105, -3)});
    for (auto& d : diploid)
        d.gl[1] = 0;
    e.engine->emitVariant(30, allele("A"), thirteen, diploid, nullptr, nullptr, nullptr, NAN);
    // An empty pileup still makes the call read-based, as only a null pointer means no reads. AD,
    // DP and PL then appear, with zero counts.
    std::vector<Read*> none;
    e.engine->emitVariant(40, allele("A"), thirteen, diploid, &none, nullptr, nullptr, NAN);

    std::vector<std::string> lines = e.records();
    ASSERT_EQ(lines.size(), 4u);
    const char* gts[] = {"1", "0/0/1", ".", "././.", "0/0/0"};
    // PLs are taken relative to the best genotype: -2, 0, -1, -6 give 20,0,10,60. The third and
    // the fifth sample are both flat, but only likelihoods of exactly 0 mean no call; at -1 the
    // PLs before the shift are 10 each, and the first genotype is called.
    const char* pls[] = {"30,0", "20,0,10,60", nullptr, nullptr, "0,0,0,0"};
    const char* gqs[] = {"30", "10", nullptr, nullptr, "0"};
    for (size_t s = 0; s < 5; ++s) {
        SCOPED_TRACE(s);
        std::map<std::string, std::string> f = formatOf(lines[0], s);
        EXPECT_EQ(f["GT"], gts[s]);
        EXPECT_EQ(f["PL"], pls[s] ? pls[s] : ".");
        EXPECT_EQ(f["GQ"], gqs[s] ? gqs[s] : ".");
    }
    // GQ statistics over the samples with a GQ: 30, 10, 0.
    EXPECT_EQ(infoOf(lines[0], "XGQ"), "13.333,15.275");
    EXPECT_EQ(infoOf(lines[0], "XCALL"), "0.1,2.1,-,-,3.0");
    // The key itself is gone from FORMAT, not just its values, while GT and GQ are still computed
    // from all 120 genotypes.
    EXPECT_EQ(splitTabs(lines[1])[8].find("PL"), std::string::npos);
    EXPECT_EQ(formatOf(lines[1], 0)["GT"], "1/1/1");
    EXPECT_EQ(formatOf(lines[1], 0)["GQ"], "30");
    EXPECT_EQ(splitTabs(lines[2])[8], "GT:GQ:XGL");
    EXPECT_EQ(formatOf(lines[2], 0)["GT"], "0/1");
    // The same likelihoods as the record before. The pileup argument alone adds AD, DP and PL.
    EXPECT_EQ(splitTabs(lines[3])[8], "GT:AD:DP:GQ:PL:XGL");
    EXPECT_EQ(formatOf(lines[3], 0)["AD"], "0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(formatOf(lines[3], 0)["DP"], "0");
}

TEST(SiteEmission, ASiteWithoutKeptAltHasNoVariantType)
{
    Emission e(2);
    std::vector<Allele> alts = {Allele{(const uint8_t*)"C", 0, 0}};
    std::vector<GenotypeLikelihoods> gls = {{2, {0, 0, 0}}, {2, {-0.5, 0, -3}}};
    std::vector<Read*> none;
    e.engine->emitVariant(10, allele("A"), alts, gls, &none, nullptr, nullptr, 12.5);
    std::vector<std::string> lines = e.records();
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> f = splitTabs(lines[0]);
    EXPECT_EQ(f[4], ".");
    // Only 0/0 is left once genotypes with the dropped ALT are set aside, so there is no second
    // genotype for a GQ, and PL and AD are left out too. DP remains because a pileup was passed.
    EXPECT_EQ(f[8], "GT:DP:XGL");
    // All likelihoods equal: the first genotype, as there is no variant type.
    EXPECT_EQ(formatOf(lines[0], 0)["GT"], "0/0");
    // Only REF genotypes are considered: the REF call.
    EXPECT_EQ(formatOf(lines[0], 1)["GT"], "0/0");
    EXPECT_EQ(infoOf(lines[0], "XTYPE"), "0");
    // No sample has a GQ, and the mean and deviation over nothing come out as nan.
    EXPECT_EQ(infoOf(lines[0], "XGQ"), "nan,nan");
}

TEST(SiteEmission, PhasedHomozygousAltIsRestatedWithoutReads)
{
    // An annotator of the caller set PGT before the FORMAT step.
    Emission e(2);
    // The field is placed in the engine's record before the call, and emitVariant adds to that
    // record without clearing it first.
    e.engine->vc.setFormatF("S1", "PGT", "%s", "0|1");
    e.engine->vc.setFormatF("S2", "PGT", "%s", "0|1");
    std::vector<Allele> alts = {allele("C")};
    std::vector<GenotypeLikelihoods> gls = {{2, {-9, -5, 0}}, {2, {-9, 0, -5}}};
    e.engine->emitVariant(10, allele("A"), alts, gls, nullptr, nullptr, nullptr, 50);
    std::vector<std::string> lines = e.records();
    ASSERT_EQ(lines.size(), 1u);
    // The first sample is homozygous for the ALT, so both haplotypes carry it and 0|1 is restated.
    // The second is heterozygous and keeps its value.
    EXPECT_EQ(formatOf(lines[0], 0)["PGT"], "1|1");
    EXPECT_EQ(formatOf(lines[0], 1)["PGT"], "0|1");
}

TEST(SiteEmission, LowQualAfterTheAnnotators)
{
    Emission e(1);
    std::vector<Allele> alts = {allele("C")};
    std::vector<GenotypeLikelihoods> gls = {{2, {-5, 0, -5}}};
    Timer* annotate = getTimer("annotate");
    // The timer is shared by the whole process and other tests advance it as well, so only the
    // difference is checked.
    uint32_t before = annotate->timedCalls;
    const double quals[] = {NAN, 30.0, 29.99, 0.0};
    for (uint32_t i = 0; i < 4; ++i)
        e.engine->emitVariant(10 * (i + 1), allele("A"), alts, gls, nullptr, nullptr, nullptr, quals[i]);
    EXPECT_EQ(annotate->timedCalls, before + 4);
    std::vector<std::string> lines = e.records();
    ASSERT_EQ(lines.size(), 4u);
    // The limit is 30 and QUAL must be below it: 30.0 passes and 29.99 does not. A missing QUAL,
    // given as NAN, is not filtered.
    const char* filters[] = {".", ".", "LowQual", "LowQual"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(splitTabs(lines[i])[6], filters[i]) << lines[i];
        EXPECT_EQ(infoOf(lines[i], "XTYPE"), "1");
    }
    EXPECT_EQ(splitTabs(lines[3])[5], "0.00");
}

TEST(SiteEmission, TheRecordEndSetsTheBlockAfterIt)
{
    Emission e(1, VariantCallAlgo::EMIT_GVCF);
    std::vector<Allele> alts = {allele("A"), kNonRefAllele};
    std::vector<GenotypeLikelihoods> gls = {{2, {-5, 0, -5, -9, -9, -12}}};
    std::vector<char> window = {'A', 'C', 'G', 'T'};
    std::vector<const VCFCache::Event*> none;
    // The window holds the bases from position 50 up to 54. REF is two bases long, so the record
    // covers 50 and 51 and what follows begins at 52.
    e.engine->annotateAndEmit("chr1", 50, allele("AC"), alts, gls, nullptr, nullptr, nullptr, 40, 50, 54, window,
                              none);
    EXPECT_EQ(e.engine->block.start, 52u);
    EXPECT_EQ(e.engine->block.end, 50u);
    // Position 52 is the third base of the window, G.
    EXPECT_EQ(e.engine->block.bases, std::vector<uint8_t>{'G'});
    e.engine->annotateAndEmit("chr1", 60, allele("AC"), alts, gls, nullptr, nullptr, nullptr, 40, 50, 54, window,
                              none);
    // After the second record the next position is 62, past the window's end at 54, so the base is
    // unknown and written as a dot.
    EXPECT_EQ(e.engine->block.bases, std::vector<uint8_t>{'.'});
    // One record object serves all sites of an engine, so it has to be empty again after each
    // emission.
    EXPECT_TRUE(e.engine->vc.ALT.empty());
    std::vector<std::string> lines = e.records();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(splitTabs(lines[0])[4], "A,<NON_REF>");
    EXPECT_EQ(formatOf(lines[0], 0)["PL"], "50,0,50,90,90,120");
}

// ---- dbSNP identity ----

TEST(DbsnpIdentity, TheRecordMatchingMostAltsGivesTheId)
{
    struct Case {
        const char* name;
        const char* ref;
        std::vector<const char*> alts;
        std::vector<std::string> records; // POS ID REF ALT
        const char* id;                   // expected ID, null for none
    };
    // The record matching the most ALTs wins. On a tie the one with fewer unmatched ALTs does, and
    // after that the first: in the second case rs1 has two unmatched ALTs, rs2 and rs3 one each,
    // so rs2 is taken. Where the REFs differ in length, the shorter is extended by the rest of the
    // longer, and its ALTs with it: AC to A against ACT becomes ACT to AT.
    const Case cases[] = {
        {"more matches win", "A", {"C", "T"}, {"101 rs1 A G", "101 rs2 A C,T", "101 rs3 A C"}, "rs2"},
        {"fewer unmatched ALTs on a tie", "A", {"C"}, {"101 rs1 A C,G,T", "101 rs2 A C,G", "101 rs3 A C,T"}, "rs2"},
        {"no match, no ID", "A", {"C"}, {"101 rs1 A G"}, nullptr},
        {"other positions are passed", "A", {"C"}, {"100 rs1 A C", "101 rs2 A G", "102 rs3 A C"}, nullptr},
        {"a deletion written longer", "AC", {"A"}, {"101 rs1 ACC AC"}, "rs1"},
        {"the site written longer", "ACC", {"AC"}, {"101 rs1 AC A"}, "rs1"},
        {"an insertion written longer", "A", {"AT"}, {"101 rs1 AG ATG"}, "rs1"},
        {"the same deletion written longer", "AC", {"A"}, {"101 rs1 ACT AT"}, "rs1"},
        {"another deletion", "AC", {"A"}, {"101 rs1 ACT AC"}, nullptr},
        {"different lengths", "AC", {"A"}, {"101 rs1 A C"}, nullptr},
        {"symbolic alleles by their code", "A", {"<NON_REF>"}, {"101 rs1 A <NON_REF>"}, "rs1"},
        {"a missing ALT", "A", {"C"}, {"101 rs1 A ."}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<char>> texts;
        // Sized once before any pointer to an event is taken, so the addresses stay valid.
        std::vector<VcfEvent> events(c.records.size());
        std::vector<const VcfEvent*> pointers;
        for (size_t i = 0; i < c.records.size(); ++i) {
            std::string line = "chr1";
            for (const std::string& field : splitByChar(c.records[i], ' '))
                line += "\t" + field;
            line += "\t.\t.\t.";
            texts.emplace_back(line.begin(), line.end());
            // The parser gets no length, so the text has to end with a zero byte.
            texts.back().push_back(0);
            ASSERT_EQ(VcfLine::parse(events[i], texts.back().data()), 0);
            pointers.push_back(&events[i]);
        }
        std::vector<Allele> alts;
        for (const char* a : c.alts)
            alts.push_back(a[0] == '<' ? kNonRefAllele : allele(a));
        alts.push_back(Allele{(const uint8_t*)"C", 0, 0}); // dropped: never matched
        Allele ref = allele(c.ref);
        AnnotationContext ctx;
        // Positions are 0-based here and 1-based in the VCF lines, so 100 matches the records at
        // 101.
        ctx.pos = 100;
        ctx.ref = &ref;
        ctx.alts = &alts;
        VariantContext vc;
        ctx.setDbsnp(vc, pointers);
        EXPECT_EQ(vc.ID, c.id ? c.id : "");
        // The DB flag and the ID are set together or not at all.
        EXPECT_EQ(vc.INFO.count("DB"), c.id ? 1u : 0u);
    }
}

// ---- helpers ----

TEST(SiteHelpers, VariantTypesBestAllelesAndFields)
{
    struct TypeCase {
        const char* ref;
        std::vector<const char*> alts;
        int32_t type;
    };
    // The type joins one bit for each kind of ALT. Length decides between SNP or MNP and INDEL,
    // and a dot at either end means BND. A bracketed ALT without such a dot counts by its length,
    // and an ALT equal to REF or empty adds no bit.
    const TypeCase types[] = {
        {"A", {"C"}, VARIANT_SNP},
        {"A", {"AT"}, VARIANT_INDEL},
        {"AT", {"GC"}, VARIANT_MNP},
        {"A", {"A"}, 0},
        {"A", {"C", "ACG", "."}, VARIANT_SNP | VARIANT_INDEL | VARIANT_BND},
        {"A", {"A[chr2:5["}, VARIANT_INDEL},
        {"A", {".A"}, VARIANT_BND},
        {"A", {"T."}, VARIANT_BND},
        {"A", {""}, 0},
    };
    for (const TypeCase& c : types) {
        std::vector<Allele> alts;
        for (const char* a : c.alts)
            alts.push_back(allele(a));
        EXPECT_EQ(getVariantType(allele(c.ref), alts), c.type) << c.ref << " " << c.alts[0];
    }

    std::vector<Allele> alts = {allele("C"), Allele{(const uint8_t*)"G", 0, 0}};
    struct BestCase {
        std::vector<double> row;
        int32_t best, kept;
        double margin, keptMargin;
    };
    const double inf = INFINITY;
    // A row holds REF, C and the dropped G. In the third case G wins by 1, so bestAllele answers
    // -1, while among the kept alleles C leads REF by 2. NAN entries are passed over; when that
    // leaves a single allele, the margin is infinite.
    const BestCase best[] = {
        {{-1, 0, -5}, 1, 1, 1, 1},
        {{0, 0, -5}, 0, 0, 0, 0},           // the first wins a tie
        {{-3, -1, 0}, -1, 1, 1, 2},         // the dropped ALT wins
        {{-inf, -inf, -inf}, -1, -1, NAN, NAN},
        {{NAN, -2, -4}, 1, 1, 2, inf},
    };
    for (const BestCase& c : best) {
        double margin = 0;
        EXPECT_EQ(bestAllele(alts, c.row.data(), margin), c.best);
        // A NAN in the table means that the margin is not checked for this row, as no allele was
        // chosen.
        if (!std::isnan(c.margin)) {
            EXPECT_EQ(margin, c.margin);
        }
        EXPECT_EQ(bestKeptAllele(alts, c.row.data(), margin), c.kept);
        if (!std::isnan(c.keptMargin)) {
            EXPECT_EQ(margin, c.keptMargin);
        }
    }

    struct SplitCase {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Text of length 0 has no piece at all, yet a separator always has a piece on each side, so a
    // lone comma gives two empty ones.
    const SplitCase splits[] = {
        {"", {}}, {"a", {"a"}}, {"a,b", {"a", "b"}}, {"a,", {"a", ""}}, {",", {"", ""}}, {"a,,b", {"a", "", "b"}},
    };
    for (const SplitCase& c : splits) {
        std::vector<std::string> got;
        EXPECT_TRUE(splitFields(c.text, strlen(c.text), ',', [&](const char* p, size_t n) {
            got.emplace_back(p, n);
            return true;
        }));
        EXPECT_EQ(got, c.pieces) << c.text;
    }
    // A false callback stops the walk; a final empty piece's answer is returned.
    int calls = 0;
    // The callback answers true to the first piece and false to the second, so the third is never
    // visited.
    EXPECT_FALSE(splitFields("a,b,c", 5, ',', [&](const char*, size_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(splitFields("a,", 2, ',', [](const char*, size_t n) { return n > 0; }));
}

// ---- PL, GT and GQ as bcftools reads them, recomputed by a script ----

const char kRecompute[] = R"(import sys, itertools
# Lines: POS, ALT count given, dropped ALTs, then per sample GT|PL|GQ|likelihoods.
def genotypes(ploidy, alleles):
    # VCF order: the index of an ascending tuple a1..aP is sum C(a_k + k - 1, k).
    from math import comb
    out = {}
    for t in itertools.combinations_with_replacement(range(alleles), ploidy):
        out[sum(comb(a + k, k + 1) for k, a in enumerate(t))] = t
    return [out[i] for i in range(len(out))]
def rnd(x):
    return int(x + 0.5) if x >= 0 else -int(-x + 0.5)
bad = 0
for line in open(sys.argv[1]):
    f = line.rstrip('\n').split('\t')
    alts = int(f[1])
    dropped = set() if f[2] == '.' else {int(x) for x in f[2].split(',')}
    number = {0: 0}
    for a in range(1, alts + 1):
        if a not in dropped:
            number[a] = len(number)
    for sample in f[3:]:
        gt, pl, gq, gl = sample.split('|')
        if gl == '.':
            continue
        gl = [float(x) for x in gl.split(',')]
        ploidy = len(gt.split('/'))
        kept = [(t, rnd(-10 * l)) for t, l in zip(genotypes(ploidy, alts + 1), gl) if not set(t) & dropped]
        pls = [p for _, p in kept]
        best = min(pls)
        # Nothing to call: every PL 0, or every kept PL at the best when some
        # genotypes were left out.
        if sum(pls) - (best * len(pls) if len(kept) < len(gl) else 0) == 0:
            want = ('/'.join(['.'] * ploidy), '.', '.')
        else:
            call = next(t for t, p in kept if p == best)
            second = sorted(pls)[1]
            want_pl = ','.join(str(p - best) for p in pls) if len(pls) <= 100 else '.'
            want = ('/'.join(str(number[a]) for a in call), want_pl, str(min(second - best, 99)))
        if (gt, pl, gq) != want:
            print('POS', f[0], 'got', (gt, pl, gq), 'want', want)
            bad += 1
print('mismatches', bad)
)";

TEST(SiteEmission, PlGtAndGqAgreeWithAScriptReadingBcftoolsOutput)
{
    Emission e(4);
    // The fixed seed gives the same generator sequence in every run, so a reported position can be
    // looked at again.
    std::mt19937 rng(2022);
    std::uniform_real_distribution<double> u(-8, 0);
    static const char* const kAltBases[] = {"C", "G", "T", "AC"};
    int sites = 0;
    for (uint32_t pos = 100; pos < 5100; pos += 10, ++sites) {
        std::vector<Allele> alts;
        size_t n = 1 + rng() % 4;
        for (size_t i = 0; i < n; ++i)
            alts.push_back(allele(kAltBases[i]));
        // Drop some ALTs, never all.
        for (size_t i = 0; i + 1 < n; ++i)
            if (rng() % 4 == 0)
                alts[i].length = 0;
        std::vector<GenotypeLikelihoods> gls(4);
        for (GenotypeLikelihoods& g : gls) {
            g.ploidy = 1 + (int32_t)(rng() % 3);
            // The count includes the dropped ALTs. With at most 5 alleles at ploidy 3 it is 35,
            // well under the limit for PL, so the script can compare PL at every called sample.
            g.gl.resize((size_t)genotypeCount(g.ploidy, (int32_t)n + 1));
            for (double& x : g.gl)
                // Whole phred steps sometimes, so that PLs tie.
                x = rng() % 3 == 0 ? -0.1 * (double)(rng() % 40) : u(rng);
            // Flat likelihoods reach both rules of the script: with an ALT dropped the sample
            // becomes a no-call, and without one it is called 0/0, or its like at another ploidy,
            // with GQ 0.
            if (rng() % 10 == 0)
                std::fill(g.gl.begin(), g.gl.end(), -1.0);
        }
        e.engine->emitVariant(pos, allele("A"), alts, gls, nullptr, nullptr, nullptr, NAN);
    }
    // Called for its effect alone: bcftools can read the file only after the stage has finished
    // it.
    e.records();
    // The part in brackets is repeated for each sample, and bcftools prints a dot for a missing
    // value. The order of the fields must match what the script splits.
    CommandResult q = runCommand({"/usr/bin/bcftools", "query", "-f",
                                  "%POS\t%INFO/XALTS\t%INFO/XDROP[\t%GT|%PL|%GQ|%XGL]\n", e.stage->outputPath});
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(splitLines(q.out).size(), (size_t)sites);
    std::string script = e.dir.file("recompute.py");
    std::ofstream(script) << kRecompute;
    std::string input = e.dir.file("query.txt");
    // Both temporary streams are closed at the end of their statements, before python3 opens the
    // files.
    std::ofstream(input) << q.out;
    CommandResult r = runCommand({"/usr/bin/python3", script, input});
    ASSERT_EQ(r.status, 0) << r.err;
    // The script prints each differing sample before the total, so a failure shows the position
    // and both versions.
    EXPECT_EQ(r.out, "mismatches 0\n");
}

TEST(SiteEmission, GvcfRecordsCarryTheRawAnnotations)
{
    // The default annotations and a few allele-specific ones, in gVCF output.
    Emission e(1, VariantCallAlgo::EMIT_GVCF, {"AS_FS", "AS_MQ", "AS_MQRankSum"});
    const Allele ref = allele("A");
    std::vector<Allele> alts = {allele("C"), kNonRefAllele};
    std::vector<GenotypeLikelihoods> gls = {{2, {-20, 0, -20, -30, -30, -40}}};
    double qual;
    ASSERT_EQ(e.engine->computeQual(ref, alts, gls, qual, VariantCallAlgo::EMIT_GVCF, false, true, 30, 30), 1);
    ReadGroup rg;
    rg.sampleIndex = 0;
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<ReadClip> clips;
    std::vector<double> rows;
    for (int i = 0; i < 6; ++i) {
        // Flag 16 marks the reverse strand, so reads alternate between forward and reverse.
        owned.push_back(read(90, "20M", "", &rg, i % 2 ? 16 : 0));
        ReadClip c;
        c.read = owned.back().get();
        c.readEnd = 20;
        c.refStart = 90;
        c.refEnd = 110;
        clips.push_back(c);
        // The row order is REF, C, <NON_REF>. The first four reads support REF and the last two C,
        // each by 5.
        const std::vector<double> row = i < 4 ? std::vector<double>{0, -5, -9} : std::vector<double>{-5, 0, -9};
        rows.insert(rows.end(), row.begin(), row.end());
    }
    e.engine->refStart = 0;
    e.engine->refEnd = 200;
    e.engine->refBases.assign(200, 'G');
    e.engine->emitVariant(100, ref, alts, gls, nullptr, &clips, rows.data(), qual);
    std::vector<std::string> lines = e.records();
    ASSERT_EQ(lines.size(), 1u);
    // Raw forms instead of the statistics, with their header lines.
    const std::string header = readFile(e.stage->outputPath);
    for (const char* line : {"##FORMAT=<ID=SB,", "##FORMAT=<ID=MIN_DP,", "##INFO=<ID=RAW_MQandDP,",
                             "##INFO=<ID=AS_SB_TABLE,", "##INFO=<ID=AS_RAW_MQ,", "##INFO=<ID=AS_RAW_MQRankSum,"})
        EXPECT_NE(header.find(line), std::string::npos) << line;
    for (const char* line : {"##INFO=<ID=FS,", "##INFO=<ID=SOR,", "##INFO=<ID=MQ,", "##INFO=<ID=AS_FS,"})
        EXPECT_EQ(header.find(line), std::string::npos) << line;
    // Forward and reverse reads for REF, then for the ALTs: reads 0 to 3 split 2,2 and reads 4 and
    // 5 split 1,1. The allele-specific table has one pair for each allele, with 0,0 for <NON_REF>.
    EXPECT_EQ(formatOf(lines[0], 0)["SB"], "2,2,1,1");
    EXPECT_EQ(infoOf(lines[0], "AS_SB_TABLE"), "2,2|1,1|0,0");
    // The sum of the squared mapping qualities and the number of reads: 6 * 60 * 60 = 21600. By
    // allele below it is 4 * 3600 = 14400 for REF and 2 * 3600 = 7200 for C.
    EXPECT_EQ(infoOf(lines[0], "RAW_MQandDP"), "21600,6");
    EXPECT_EQ(infoOf(lines[0], "AS_RAW_MQ"), "14400.000|7200.000|0.000");
    // Each allele lists a mapping quality and how many reads had it, four for REF and two for C.
    // An allele without reads leaves its part empty.
    EXPECT_EQ(infoOf(lines[0], "AS_RAW_MQRankSum"), "60,4|60,2|");
    EXPECT_EQ(infoOf(lines[0], "FS"), "");
}

} // namespace
