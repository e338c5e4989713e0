// The Kaltrin stage's construction: the caller parameters as the record is
// built and as the stage leaves them, the options that change them, every
// refusal with its text, the numeric option readers, the option table and
// its help rows, and the small record helpers of the final merge.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/kaltrin/Kaltrin.h"
#include "algo/vcalgo/AlleleCountPriors.h"
#include "base/Exception.h"
#include "support/RunCommand.h"

namespace {

// A stage built as a solver run without reference or reads: construction
// then reads every option and builds neither component.
struct Parsed {
    // The test's options come before the solver options and the output path comes last, as the
    // stage expects one positional argument. With solver false the test has to supply all options
    // its run mode needs.
    explicit Parsed(std::vector<std::string> args, int32_t runMode = RUN_TRAVERSAL, bool solver = true)
    {
        args.insert(args.begin(), "Kaltrin");
        if (solver)
            args.insert(args.end(), {"--sv_solver", "--pre_output", dir.file("p.vcf.gz"), "--sv_data_tmp_output",
                                     dir.file("d.vcf.gz"), "--sv_mate_tmp_output", dir.file("m.vcf.gz")});
        args.push_back(dir.file("out.vcf.gz"));
        text = args;
        // The pointers are taken only once text has its final content, since a later change to the
        // vector or its strings could invalidate them.
        for (std::string& a : text)
            argv.push_back(a.data());
        // The run mode has to be in the context before the stage is built, because the constructor
        // already checks the options against it.
        ctx.runMode = runMode;
        stage = std::make_unique<Kaltrin>(ctx, (int)argv.size(), argv.data());
    }
    ScratchDir dir;
    std::vector<std::string> text;
    std::vector<char*> argv;
    AlgoContext ctx;
    std::unique_ptr<Kaltrin> stage;
};

// The message of the construction's failure ("" when it succeeds).
std::string failure(const std::vector<std::string>& args, int32_t runMode = RUN_TRAVERSAL, bool solver = true)
{
    // Catching the common base type covers both RuntimeError and InvalidArgument, so one table can
    // hold refusals of either kind. An empty result means the construction went through.
    try {
        Parsed p(args, runMode, solver);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

MultiKmerAssembler::PruneParam pruneFor(int k, int depth, double af)
{
    // Gives the pruning values that the stage is expected to derive from its k-mer sizes, prune
    // factor and allele fraction. The fraction has a floor: for --min_tumor_allele_frac 0.00001
    // the tests expect the result for 0.0001.
    MultiKmerAssembler::PruneParam p;
    MultiKmerAssembler::PruneParam::setup(k, depth, p, 30, af, 1e-6, 100);
    return p;
}

void expectSamePrune(const MultiKmerAssembler::PruneParam& a, const MultiKmerAssembler::PruneParam& b)
{
    // Exact equality is intended, as both sides come from the same setup function and differ only
    // if it was given other inputs.
    EXPECT_EQ(a.minDepth, b.minDepth);
    EXPECT_EQ(a.zThreshold, b.zThreshold);
    EXPECT_EQ(a.af, b.af);
    EXPECT_EQ(a.missingRate, b.missingRate);
}

TEST(KaltrinParam, ConstructedValuesDifferFromTheStageDefaults)
{
    // A default-constructed record is compared with the one the stage leaves when no option is
    // given. The stage overrides several defaults, so code that builds the record directly does
    // not run with the stage's values.
    const TNhaplotyperNovoBase::Param built;
    Parsed p({});
    const TNhaplotyperNovoBase::Param& s = p.stage->callerParam;
    struct Row {
        const char* field;
        double constructed, stage;
        double builtValue, stageValue;
    };
    // Each row holds the expected pair first and the actual pair second, all widened to double so
    // that integer and float fields fit one table. The fractions are written as 0.03f because the
    // widened float differs from the double 0.03.
    const Row rows[] = {
        {"min_base_qual", 5, 15, (double)built.min_base_qual, (double)s.min_base_qual},
        {"min_clip_len", 30, 10, (double)built.min_clip_len, (double)s.min_clip_len},
        {"resample_depth", 100000, 10000, (double)built.resample_depth, (double)s.resample_depth},
        {"max_normal_alt_cnt", 2, 1, (double)built.max_normal_alt_cnt, (double)s.max_normal_alt_cnt},
        {"min_tumor_allele_frac", 0.005f, 0.03f, built.min_tumor_allele_frac, s.min_tumor_allele_frac},
        {"min_base_qual_asm", 10, 20, (double)built.min_base_qual_asm, (double)s.min_base_qual_asm},
        {"fg_extend_softclip_thresh", 0, -10, (double)built.fg.extendSoftclipThresh,
         (double)s.fg.extendSoftclipThresh},
        {"rank_sum_per_sample", 0, 1, (double)built.rank_sum_per_sample, (double)s.rank_sum_per_sample},
        {"filter_str_contraction bit", 4, 0, (double)(built.flag_bits & 4), (double)(s.flag_bits & 4)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.field);
        EXPECT_EQ(r.builtValue, r.constructed);
        EXPECT_EQ(r.stageValue, r.stage);
    }
    // The field is a double but its default is a float constant, so it holds about 2.20000005. The
    // next line pins this down: writing the default as 2.2 would shift the threshold slightly.
    EXPECT_EQ(s.min_normal_lod, (double)2.2f);
    EXPECT_NE(s.min_normal_lod, 2.2);
    EXPECT_EQ(s.kmer_sizes, (std::vector<int32_t>{10, 25}));
    EXPECT_EQ(s.read_flag_mask_words[0], 0x00360704u);
    EXPECT_EQ(s.read_flag_mask_words[1], 0x00360204u);
    EXPECT_EQ(s.trim_flags, (uint32_t)TNhaplotyperNovoBase::TRIM_ADAPTOR);
    // This threshold and the ratio below it have no default of their own here but follow
    // min_tumor_allele_frac, hence the widened float.
    EXPECT_EQ(s.filter_t_alt_frac, (double)0.03f);
    EXPECT_EQ(s.fg.minSnpRatio, (double)0.03f);
    EXPECT_EQ(p.stage->sv_mask_ext, 0);
    EXPECT_EQ(p.stage->callerExt.alt_margin_factor, 0.5);
    EXPECT_EQ(p.stage->callerExt.normal_lodf_min_af, 0.2);
    EXPECT_EQ(p.stage->svParam.MinGap, -500);
    EXPECT_EQ(p.stage->svParam.MaxGap, 1000);
    EXPECT_EQ(p.stage->svParam.min_mapQ, 6);
    // Without an option of its own, this path is made from the output path by adding a suffix.
    EXPECT_EQ(p.stage->svInputs[2], p.dir.file("out.vcf.gz") + "_sv.data");
    // The 10 is the lowest of the default k-mer sizes 10 and 25, and the fraction is the stage's
    // own 0.03f rather than the 0.005f of the constructed record.
    expectSamePrune(s.prune, pruneFor(10, 2, (double)0.03f));
    // The first index picks the threshold group (0 for snv, 1 for snv:chrx, 2 for indel) and the
    // second picks the threshold within it.
    EXPECT_EQ(p.stage->callerExt.syn.value[2][0], 20.55);   // indel syn_min_tlod_lowmq
    EXPECT_EQ(p.stage->callerExt.syn.value[1][10], 7.5);    // snv:chrx syn_cluster_min_ed
}

TEST(KaltrinParam, OptionsAndWhatTheySet)
{
    using P = Parsed;
    struct Case {
        std::vector<std::string> args;
        std::function<void(const P&)> check;
    };
    // Some results are not obvious from the options. The k-mer list takes "0x10," as 16, trailing
    // comma included, though the numeric options refuse hexadecimal. --MinMutLen, --svtype and
    // --isize_margin are accepted without reading their values, so "nonsense" passes. With
    // --trim_primer, clip_by_minbq ends as 1 even when 0 is given. Adaptor trimming is on by
    // default, so only "=0" changes it.
    const Case cases[] = {
        {{"--trim_adaptor"}, [](const P& p) { EXPECT_EQ(p.stage->callerParam.trim_flags & 2, 2u); }},
        {{"--trim_adaptor=0", "--trim_soft_clip"},
         [](const P& p) { EXPECT_EQ(p.stage->callerParam.trim_flags, 1u); }},
        {{"--kmer_sizes", "+15"},
         [](const P& p) {
             // A leading "+" adds to the default sizes instead of replacing them. The new size
             // goes to the end, so the list is not sorted.
             EXPECT_EQ(p.stage->callerParam.kmer_sizes, (std::vector<int32_t>{10, 25, 15}));
             expectSamePrune(p.stage->callerParam.prune, pruneFor(10, 2, (double)0.03f));
         }},
        {{"--kmer_sizes", "20,30"},
         [](const P& p) {
             EXPECT_EQ(p.stage->callerParam.kmer_sizes, (std::vector<int32_t>{20, 30}));
             // A list without "+" replaces the defaults, and the pruning values follow it: they
             // are now set up for 20 instead of 10.
             expectSamePrune(p.stage->callerParam.prune, pruneFor(20, 2, (double)0.03f));
         }},
        {{"--kmer_sizes", "0x10,"}, [](const P& p) { EXPECT_EQ(p.stage->callerParam.kmer_sizes, (std::vector<int32_t>{16})); }},
        {{"--prune_factor", "0"},
         [](const P& p) {
             // The 0 is stored as given, but the pruning values are still set up with a depth of
             // 2, so the two fields disagree on purpose.
             EXPECT_EQ(p.stage->callerParam.prune_factor, 0);
             expectSamePrune(p.stage->callerParam.prune, pruneFor(10, 2, (double)0.03f));
         }},
        {{"--prune_factor", "5", "--min_tumor_allele_frac", "0.00001"},
         [](const P& p) { expectSamePrune(p.stage->callerParam.prune, pruneFor(10, 5, 0.0001)); }},
        {{"--min_tumor_allele_frac", "0.05"},
         [](const P& p) {
             const auto& c = p.stage->callerParam;
             EXPECT_EQ(c.min_tumor_allele_frac, 0.05f);
             // One option feeds all three dependent thresholds when none of them is given. They
             // are doubles and receive the widened float, so comparing with a plain 0.05 would
             // fail.
             EXPECT_EQ(c.filter_t_alt_frac, (double)0.05f);
             EXPECT_EQ(c.fg.minIndelRatio, (double)0.05f);
             EXPECT_EQ(c.fg.minSnpRatio, (double)0.05f);
         }},
        {{"--min_tumor_allele_frac", "0.05", "--fg_min_snp_ratio", "0.2", "--filter_t_alt_frac", "0.1"},
         [](const P& p) {
             const auto& c = p.stage->callerParam;
             EXPECT_EQ(c.filter_t_alt_frac, 0.1);
             // The indel ratio follows filter_t_alt_frac (0.1) and not min_tumor_allele_frac
             // (0.05), so the defaults form a chain. The SNP ratio was given and keeps its 0.2.
             EXPECT_EQ(c.fg.minIndelRatio, 0.1);
             EXPECT_EQ(c.fg.minSnpRatio, 0.2);
         }},
        {{"--syn_mode"},
         [](const P& p) {
             const auto& c = p.stage->callerParam;
             // The bare option selects mode 4, which moves a whole group of defaults at once: the
             // three mapping quality limits, assembly, the PCR model, the error limit, two flag
             // bits and the masking extension.
             EXPECT_EQ(p.stage->callerExt.syn_mode, 4);
             EXPECT_EQ(c.min_map_qual, 6);
             EXPECT_EQ(c.min_map_qual_evidence, 6);
             EXPECT_EQ(c.fg.minMappingQuality, 6);
             EXPECT_EQ(c.assemble_mode, 4);
             EXPECT_EQ(c.pcr_indel_model, 0);
             EXPECT_EQ(c.max_error_per_read, 3.0);
             EXPECT_EQ(c.flag_bits & 3, 3);
             EXPECT_EQ(p.stage->sv_mask_ext, 1000);
             EXPECT_EQ(p.stage->svParam.syn_mode, 1);
         }},
        {{"--syn_mode", "--min_map_qual", "30", "--assemble_mode", "2", "--pcr_indel_model", "HOSTILE",
          "--snv:chrx:syn_max_pv", "0.5", "--sv_mask_ext", "7"},
         [](const P& p) {
             const auto& c = p.stage->callerParam;
             // Values given explicitly win over those that synthetic mode brings. For example,
             // --sv_mask_ext 7 replaces the 1000, and HOSTILE gives 1 instead of 0.
             EXPECT_EQ(c.min_map_qual, 30);
             EXPECT_EQ(c.assemble_mode, 2);
             EXPECT_EQ(c.pcr_indel_model, 1);
             EXPECT_EQ(p.stage->callerExt.syn.value[1][4], 0.5);
             EXPECT_EQ(p.stage->sv_mask_ext, 7);
         }},
        // Outside synthetic mode the thresholds are accepted and ignored.
        {{"--snv:syn_max_pv", "0.5"}, [](const P& p) { EXPECT_EQ(p.stage->callerExt.syn.value[0][4], 0.0075); }},
        {{"--cosmic", "a.vcf.gz", "--cosmic", "b.vcf.gz", "--pon", "p1", "--pon", "p2"},
         [](const P& p) {
             // When these two options are repeated, the last value replaces the earlier ones,
             // although the fields are lists.
             EXPECT_EQ(p.stage->callerInputs.cosmic, (std::vector<std::string>{"b.vcf.gz"}));
             EXPECT_EQ(p.stage->callerInputs.pon, (std::vector<std::string>{"p2"}));
         }},
        {{"--MinMutLen", "99", "--svtype", "x", "--isize_margin", "nonsense"},
         [](const P& p) { EXPECT_EQ(p.stage->svParam.MinMutLen, TNsv::OncoSVAlgoParam().MinMutLen); }},
        {{"--disable_detector", "SV", "--enable_detector", "sv"}, [](const P& p) { EXPECT_FALSE(p.stage->svDisabled); }},
        {{"--min_map_qual", "016"},
         [](const P& p) {
             // The value is read as decimal, so "016" is 16 and not the octal 14. It also becomes
             // the mapping quality limit of the structural variant caller and counts there as
             // given by the user.
             EXPECT_EQ(p.stage->callerParam.min_map_qual, 16);
             EXPECT_EQ(p.stage->svParam.min_mapQ, 16);
             EXPECT_TRUE(p.stage->svParam.min_mapQ_given);
         }},
        {{"--min_map_qual", "30", "--min_maq_sv", "9", "--MinSVSize", "300"},
         [](const P& p) {
             // The dedicated option --min_maq_sv takes precedence over the 30 that --min_map_qual
             // would pass on. The "given" marks are kept per option: setting MinSVSize leaves
             // MaxSVSize unmarked.
             EXPECT_EQ(p.stage->svParam.min_mapQ, 9);
             EXPECT_EQ(p.stage->svParam.MinSVSize, 300u);
             EXPECT_TRUE(p.stage->svParam.MinSVSize_given);
             EXPECT_FALSE(p.stage->svParam.MaxSVSize_given);
         }},
        {{"--min_normal_lod", "3.5", "--min_tumor_lod", "7.1", "-d", "db.vcf.gz"},
         [](const P& p) {
             EXPECT_EQ(p.stage->callerParam.min_normal_lod, 3.5);
             // This field is a float while min_normal_lod is a double, hence the f on the expected
             // value. For 3.5 the difference does not show, as both types hold it exactly.
             EXPECT_EQ(p.stage->callerParam.min_tumor_lod, 7.1f);
             EXPECT_EQ(p.stage->callerInputs.dbsnp, "db.vcf.gz");
         }},
        {{"--phmm_param", "a=1", "--phmm_param", "b=2", "--annotation", "x,y", "--annotation", "z"},
         [](const P& p) {
             EXPECT_EQ(p.stage->callerParam.phmm_param, "b=2");
             // Annotations are split at commas and collected over repeated options, in contrast to
             // phmm_param, where the last value wins.
             EXPECT_EQ(p.stage->callerInputs.annotations, (std::vector<std::string>{"x", "y", "z"}));
         }},
        {{"--trim_primer", "primers.txt", "--clip_by_minbq", "0"},
         [](const P& p) { EXPECT_EQ(p.stage->callerParam.clip_by_minbq, 1); }},
        // Read after the detector checks: only "disable_detector" conflicts with the solver run.
        {{"--given", "g.vcf.gz"},
         [](const P& p) {
             EXPECT_TRUE(p.stage->svDisabled);
             EXPECT_EQ(p.stage->callerInputs.given, "g.vcf.gz");
         }},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        // Each case builds a fresh stage and context, so an option set in one case cannot leak
        // into the next.
        Parsed p(c.args);
        c.check(p);
    }
}

TEST(KaltrinParam, SyntheticModeFromTheEnvironment)
{
    // The variable belongs to the whole process and is read when the stage is built, so it must be
    // set before Parsed and removed at the end, or later tests would run in synthetic mode.
    setenv("syndbgmode", "2", 1);
    {
        Parsed p({"--indel:syn_cluster_ecnt", "3.5"});
        EXPECT_EQ(p.stage->callerExt.syn_mode, 2);
        EXPECT_EQ(p.stage->callerExt.syn.value[2][9], 3.5);
        // Mode 2 lowers the mapping quality limit to 6 just as --syn_mode does, but leaves masking
        // off. The extension of 1000 comes with mode 4.
        EXPECT_EQ(p.stage->sv_mask_ext, 0);
        EXPECT_EQ(p.stage->callerParam.min_map_qual, 6);
    }
    setenv("syndbgmode", "7", 1);
    // The stage refuses a mode outside 0 to 4, whereas synModeOverride(), tested below, quietly
    // falls back to the mode it was passed.
    EXPECT_EQ(failure({}), "Error: Kaltrin: syndbgmode val 7 is out of range [0, 4]\n");
    unsetenv("syndbgmode");
}

TEST(KaltrinParam, CallerReadsSyndbgmodeAsAWholeNumberZeroToFour)
{
    struct Case {
        const char* text;
        int32_t mode;
    };
    // The fallback passed in is 1, so a 1 in this table means the text was rejected. The whole
    // text must be a decimal number from 0 to 4: "3x", "2.0", "0x3" and the empty string are not,
    // and 99999999999 must not wrap into the range.
    const Case cases[] = {{nullptr, 1}, {"0", 0}, {"3", 3}, {"4", 4}, {"7", 1}, {"-1", 1}, {"3x", 1},
                          {"", 1},      {"2.0", 1}, {"0x3", 1}, {"99999999999", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(TNhaplotyperNovo::synModeOverride(c.text, 1), c.mode);
    }
}

TEST(KaltrinParam, RefusalsAndTheirTexts)
{
    // The last two fields before the message set the run mode and whether failure() adds the
    // solver options. With solver false and no reference in the context, the mode alone decides
    // which checks apply.
    struct Case {
        std::vector<std::string> args;
        int32_t mode;
        bool solver;
        std::string message;
    };
    const int32_t T = RUN_TRAVERSAL, S = RUN_SHARDED_TRAVERSAL, N = RUN_NON_TRAVERSAL;
    // Texts are compared whole, so it matters that some end in a newline and others do not.
    // Detector names ignore case, as "SV" counts as sv. "--trim_soft_clip=1" is an unknown option
    // because that flag takes no value, unlike --trim_adaptor. For "+5,x" the message shows the
    // list without its plus sign.
    const Case cases[] = {
        {{"--no_such"}, T, true, "Kaltrin: unknown option "},
        {{"--trim_soft_clip=1"}, T, true, "Kaltrin: unknown option "},
        {{"--disable_detector", "snv_indel,SV"}, T, false, "Kaltrin: sv and snv_indel detectors cannot be both disabled\n"},
        {{"--disable_detector", "sv,indel"}, T, false, "Error: Kaltrin: Unknown detector indel\n"},
        {{"--disable_detector", "sv"}, T, true, "Kaltrin: Cannot run --sv_solver when --disable_sv is on\n"},
        {{"--min_map_qual", "300"}, T, true, "Error: Kaltrin: min_map_qual val 300 is out of range [0, 255]\n"},
        {{"--min_map_qual", "3oo"}, T, true, "Error: Kaltrin: Invalid min_map_qual value 3oo\n"},
        {{"--max_normal_alt_cnt", "-1"}, T, true, "Error: Kaltrin: max_normal_alt_cnt val -1 is not an integer >= 0\n"},
        {{"--min_tumor_lod", "1e999"}, T, true, "Error: Kaltrin: min_tumor_lod val 1e999 is not a double >= 0.000000\n"},
        {{"--max_normal_alt_frac", "1.5"}, T, true,
         "Error: Kaltrin: max_normal_alt_frac val 1.5 is out of range [0.000000, 1.000000]\n"},
        {{"--sv_mask_ext", "x"}, T, true, "Error: Kaltrin: Invalid sv_mask_ext value x\n"},
        {{"--kmer_sizes", "10x"}, T, true, "Kaltrin: kmer size list 10x"},
        {{"--kmer_sizes", "+5,x"}, T, true, "Kaltrin: kmer size list 5,x"},
        {{"--kmer_sizes", ""}, T, true, "Kaltrin: kmer size list "},
        {{"--kmer_sizes", "10,0"}, T, true, "Kaltrin: kmer size list 10,0"},
        {{"--pcr_indel_model", "bogus"}, T, true, "Kaltrin: invalid PCR indel model bogus"},
        // Values are read in the stage's own order, whatever the command line's.
        {{"--prune_min_lod", "500", "--min_base_qual", "300"}, T, true,
         "Error: Kaltrin: min_base_qual val 300 is out of range [0, 255]\n"},
        {{"--filter_t_alt_frac", "2", "--min_tumor_allele_frac", "x"}, T, true,
         "Error: Kaltrin: Invalid min_tumor_allele_frac value x\n"},
        {{"--min_maq_sv", "x", "--max_isize", "y", "--keep_overlap", "z"}, T, true,
         "Error: Kaltrin: Invalid keep_overlap value z\n"},
        {{"--kmer_sizes", "0", "--contamination_downsample_mode", "x"}, T, true,
         "Error: Kaltrin: Invalid contamination_downsample_mode value x\n"},
        {{"--syn_mode", "--snv:syn_max_pv", "x", "--tumor_sample", "T", "--min_map_qual", "x"}, T, true,
         "Error: Kaltrin: Invalid snv:syn_max_pv value x\n"},
        {{"--merge"}, T, false, "Kaltrin: --merge must not have input reference or bam files"},
        {{"--merge_sv_mate"}, N, false, "Kaltrin: no partial files for merge"},
        {{"--sv_solver"}, S, false, "Kaltrin: --sv_solver and sharded mode are exclusive"},
        {{"--pre_output", "p.vcf.gz"}, S, false, "Kaltrin: sharded mode doesn't need --pre_output\n"},
        {{"--sv_data_tmp_output", "d.vcf.gz"}, S, false,
         "Kaltrin: sharded mode requires options --data_tmp_output --mate_tmp_output\n"},
        {{"--sv_solver", "--pre_output", "p.vcf.gz"}, T, false,
         "Kaltrin: --sv_solver requires options --pre_output -data_tmp_output --mate_tmp_output"},
        {{"extra"}, T, true, "Kaltrin: extra argument after output"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        // An accepted command line yields an empty string here, which never equals an expected
        // message, so a missing refusal fails the case as well.
        EXPECT_EQ(failure(c.args, c.mode, c.solver), c.message);
    }
    // No positional argument at all.
    AlgoContext ctx;
    // Parsed cannot be used for this case because it appends an output path to every command line.
    std::vector<std::string> text = {"Kaltrin", "--tumor_sample", "T"};
    std::vector<char*> argv;
    for (std::string& a : text)
        argv.push_back(a.data());
    try {
        Kaltrin k(ctx, (int)argv.size(), argv.data());
        ADD_FAILURE() << "built without an output";
    } catch (const InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Kaltrin: missing output file");
    }
}

TEST(KaltrinParam, NumericReaders)
{
    // Decimal only: a leading zero is not octal.
    EXPECT_EQ(Kaltrin::checkIntOption("010", "q", "S", 0, 255), 10);
    // The lowest double is -DBL_MAX, not DBL_MIN, which is the smallest positive normal value.
    // Passing it as the lower bound is what lets negative numbers through.
    EXPECT_EQ(Kaltrin::checkDoubleOption("-1.5", "d", "S", -DBL_MAX, DBL_MAX), -1.5);
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // The wording depends on the bounds. If only one side is a real limit, the text says ">= 0" or
    // "<= 5"; if both or neither are, it prints the full range. Text that is no number at all
    // gives "Invalid" instead. "inf" falls in that last group, while 1e999 is a well-formed number
    // that is too large.
    const Case cases[] = {
        {[] { Kaltrin::checkIntOption("300", "q", "S", 0, 255); }, "Error: S: q val 300 is out of range [0, 255]\n"},
        {[] { Kaltrin::checkIntOption("-1", "q", "S", 0, INT_MAX); }, "Error: S: q val -1 is not an integer >= 0\n"},
        {[] { Kaltrin::checkIntOption("9", "q", "S", INT_MIN, 5); }, "Error: S: q val 9 is not an integer <= 5\n"},
        {[] { Kaltrin::checkIntOption("99999999999999999999", "q", "S", INT_MIN, INT_MAX); },
         "Error: S: q val 99999999999999999999 is out of range [-2147483648, 2147483647]\n"},
        // Digits past a long are out of range whatever follows them.
        {[] { Kaltrin::checkIntOption("99999999999999999999x", "q", "S", 0, 255); },
         "Error: S: q val 99999999999999999999x is out of range [0, 255]\n"},
        {[] { Kaltrin::checkIntOption("", "q", "S", 0, 1); }, "Error: S: Invalid q value \n"},
        {[] { Kaltrin::checkIntOption("1 ", "q", "S", 0, 1); }, "Error: S: Invalid q value 1 \n"},
        // Hexadecimal and leading blanks, which strtol would take.
        {[] { Kaltrin::checkIntOption("0x10", "q", "S", 0, 255); }, "Error: S: Invalid q value 0x10\n"},
        {[] { Kaltrin::checkIntOption(" 1", "q", "S", 0, 1); }, "Error: S: Invalid q value  1\n"},
        {[] { Kaltrin::checkDoubleOption("0x1p0", "d", "S", 0, 1); }, "Error: S: Invalid d value 0x1p0\n"},
        {[] { Kaltrin::checkDoubleOption("inf", "d", "S", 0, DBL_MAX); }, "Error: S: Invalid d value inf\n"},
        {[] { Kaltrin::checkDoubleOption("1e999", "d", "S", -DBL_MAX, DBL_MAX); },
         "Error: S: d val 1e999 is out of range [-" + std::string(310, '?') + "]\n"},
        {[] { Kaltrin::checkDoubleOption("abc", "d", "S", 0, 1); }, "Error: S: Invalid d value abc\n"},
        {[] { Kaltrin::checkDoubleOption("2", "d", "S", -DBL_MAX, 1); }, "Error: S: d val 2 is not a double <= 1.000000\n"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only if the reader returned a value. The expected message is printed to
            // identify the case, as this loop has no trace label.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const RuntimeError& e) {
            const std::string what = e.what();
            // A "?" in the expected text marks the one message that is compared by its beginning
            // only. No other expected text contains that character, and a new case that did would
            // lose its exact comparison.
            if (c.message.find('?') != std::string::npos) {
                // The widest bounds print as hundreds of digits; the start and the kind are what matter.
                EXPECT_EQ(what.rfind("Error: S: d val 1e999 is out of range [-1797693134862315", 0), 0u) << what;
            } else {
                EXPECT_EQ(what, c.message);
            }
        }
    }
}

TEST(KaltrinTable, RowsNamesAndHelp)
{
    std::vector<std::string> names, help;
    int shortCodes = 0;
    // The table has no stored length; a row with a null name ends it. A row without help text is a
    // valid option that the help output leaves out.
    for (const OptionSpec* row = Kaltrin::optionTable(); row->name; ++row) {
        names.push_back(row->name);
        if (row->help)
            help.push_back(row->name);
        // The only option with a short form is dbsnp, which is why "-d db.vcf.gz" works. A second
        // letter in the table fails here until this test is extended.
        if (row->letter) {
            EXPECT_EQ(row->letter, 'd');
            EXPECT_STREQ(row->name, "dbsnp");
            ++shortCodes;
        }
    }
    // The count covers all rows, hidden and repeated ones included, so adding or removing an
    // option means changing this number.
    EXPECT_EQ(names.size(), 156u);
    EXPECT_EQ(shortCodes, 1);
    // This name and tumor_sample each have two rows but appear once in the help list below, so
    // only one row of each pair may carry help text.
    EXPECT_EQ(std::count(names.begin(), names.end(), "normal_sample"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "tumor_sample"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "indel:chrx:syn_multievents_alt_in_normal_nhc_lowmq"), 1);
    const std::vector<std::string> expected = {
        "normal_sample", "tumor_sample", "min_base_qual", "pcr_indel_model", "phasing", "prune_factor",
        "trim_adaptor", "trim_soft_clip", "dbsnp", "cosmic", "pon", "min_init_tumor_lod", "min_init_normal_lod",
        "min_tumor_lod", "min_normal_lod", "min_dbsnp_normal_lod", "tumor_contamination_frac",
        "normal_contamination_frac", "trim_primer", "given", "disable_detector"};
    // The comparison covers order too, as help rows are listed in table order.
    EXPECT_EQ(help, expected);
}

TEST(KaltrinTable, HelpModePrintsUsageAndTheListedRows)
{
    CommandResult r = runCommand({DRIVER_PATH, "--help", "algo", "Kaltrin"});
    // The two streams are joined so that the checks hold whichever one the driver prints its help
    // to.
    r.err = r.out + r.err;
    EXPECT_NE(r.err.find("Usage for Kaltrin:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                         "         --algo Kaltrin [algo_options] output.vcf[.gz]\n\nOptions for Kaltrin:\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Minimal base quality to consider in calling"), std::string::npos);
    // This option exists but has no help text in its row, so it must not be listed.
    EXPECT_EQ(r.err.find("sv_mask_ext"), std::string::npos);
}

TEST(KaltrinRecords, ResultLineAndStructuralVariantExtent)
{
    const std::map<std::string, int32_t> ranks = {{"a", 0}, {"b", 1}};
    ResultRecord r;
    // POS 101 becomes the 0-based start 100, and the end is the start plus the length of REF, 100
    // + 2 = 102. The text keeps the line unchanged, including its newline.
    EXPECT_TRUE(parseResultLine(r, "b\t101\t.\tAC\tA\t.\tPASS\t.\n", ranks));
    EXPECT_EQ(r.contig, 1);
    EXPECT_EQ(r.start, 100u);
    EXPECT_EQ(r.end, 102u);
    EXPECT_EQ(r.text, "b\t101\t.\tAC\tA\t.\tPASS\t.\n");
    EXPECT_TRUE(parseResultLine(r, "a\t5\t.\tA\tC\t.\t.\t.\n", ranks));
    // False here means that the record does not pass, not that parsing failed: the contig is still
    // filled in, as the next check shows. PASS and "." both count as passing.
    EXPECT_FALSE(parseResultLine(r, "a\t5\t.\tA\tC\t.\tLowQual\t.\n", ranks));
    EXPECT_EQ(r.contig, 0);
    // A contig that is not in the rank table also gives false, and its rank becomes -1. The record
    // is reused, so this shows that the 0 of the previous line is overwritten.
    EXPECT_FALSE(parseResultLine(r, "z\t5\t.\tA\tC\t.\tPASS\t.\n", ranks));
    EXPECT_EQ(r.contig, -1);

    struct Case {
        const char* line;
        uint32_t padding;
        uint32_t start, end;
    };
    // Only the first value of CIPOS and the second of CIEND widen the span. For the first case the
    // start is 999 - 100 - 50 = 849 and the end is 2000 + 100 + 40 = 2140. A value that is missing
    // or not a whole number adds nothing: "CIPOS=-5o,50" leaves the start at 999, and in
    // "-30,40,7" the second value is "40,7", which leaves the end at 2000.
    const Case cases[] = {
        // 150 to the left, 140 to the right of the 0-based [999, 2000).
        {"a\t1000\t.\tN\t<DEL>\t.\tPASS\tIMPRECISE;SVTYPE=DEL;END=2000;CIPOS=-50,50;CIEND=-30,40\n", 100, 849, 2140},
        // Not below 0.
        {"a\t20\t.\tN\t<DEL>\t.\tPASS\tIMPRECISE;END=2000;CIPOS=-50,50;CIEND=-30,40\n", 100, 0, 2140},
        {"a\t10000\t.\tN\t<DEL>\t.\tPASS\tSVTYPE=DEL;END=10500\n", 1000, 8999, 11500},
        // Precise: the intervals are not read.
        {"a\t10000\t.\tN\t<DEL>\t.\tPASS\tEND=10500;CIPOS=-50,50\n", 0, 9999, 10500},
        // "SVEND=" is no END entry.
        {"a\t10000\t.\tN\t<INS>\t.\tPASS\tSVEND=30000\n", 0, 9999, 10000},
        // Each value ends at its ';' (and CIPOS's first at its comma).
        {"a\t10000\t.\tN\t<DEL>\t.\tPASS\tEND=10500;CIPOS=-50,50\n", 0, 9999, 10500},
        {"a\t1000\t.\tN\t<DEL>\t.\tPASS\tIMPRECISE;END=2000;CIPOS=-5o,50;CIEND=-30,40x\n", 0, 999, 2000},
        {"a\t1000\t.\tN\t<DEL>\t.\tPASS\tIMPRECISE;END=2000;CIPOS=-50;CIEND=40\n", 0, 949, 2000},
        {"a\t1000\t.\tN\t<DEL>\t.\tPASS\tIMPRECISE;END=2000;CIPOS=,50;CIEND=-30,\n", 0, 999, 2000},
        {"a\t1000\t.\tN\t<DEL>\t.\tPASS\tIMPRECISE;END=2000;CIPOS=-50,50;CIEND=-30,40,7\n", 0, 949, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The parse has to succeed first, since svRecordExtent() works on the record it fills.
        // ASSERT stops the test here rather than checking the extent of a stale record.
        ASSERT_TRUE(parseResultLine(r, c.line, ranks));
        uint32_t s = 0, e = 0;
        svRecordExtent(r, c.padding, s, e);
        EXPECT_EQ(s, c.start);
        EXPECT_EQ(e, c.end);
    }
    // Records the VCF reader refuses can still come from a record file: an
    // END that is not a whole number is unused, as if absent.
    for (const char* info : {"END=10500x", "END=;SVTYPE=DEL", "END=99999999999", "END=1.05e4", "END= "}) {
        SCOPED_TRACE(info);
        ResultRecord bad;
        // The record is filled by hand instead of parsed, so that the test depends only on how
        // svRecordExtent() reads END from the text.
        bad.text = std::string("a\t10000\t.\tN\t<DEL>\t.\tPASS\t") + info + "\n";
        bad.contig = 0;
        bad.start = 9999;
        bad.end = 10000;
        uint32_t s = 0, e = 0;
        svRecordExtent(bad, 10, s, e);
        // With END unused, the record's own span [9999, 10000) remains, and the padding of 10 on
        // both sides gives [9989, 10010).
        EXPECT_EQ(s, 9989u);
        EXPECT_EQ(e, 10010u);
    }
}

TEST(KaltrinRecords, DebugLoci)
{
    // The list of loci is followed by "#" and the value that a hit returns. Positions in the text
    // are 1-based while the queries are 0-based and half-open, so "chr2:5" is found by the query 4
    // to 5 below. A miss returns 0.
    TNhaplotyperNovoBase::setDebugLoci("chr1:1000-1010,chr2:5#192");
    EXPECT_EQ(TNhaplotyperNovoBase::isDebugLocus("chr1", 1005, 1006), 192);
    EXPECT_EQ(TNhaplotyperNovoBase::isDebugLocus("chr2", 4, 5), 192);
    EXPECT_EQ(TNhaplotyperNovoBase::isDebugLocus("chr1", 2000, 2001), 0);
    EXPECT_EQ(TNhaplotyperNovoBase::isDebugLocus("chr3", 1005, 1006), 0);
    // Each call replaces the loci set before, and "*" matches every contig and position.
    TNhaplotyperNovoBase::setDebugLoci("*#64");
    EXPECT_EQ(TNhaplotyperNovoBase::isDebugLocus("anything", 0, 1), 64);
    // The loci are static and shared by the whole process, so the empty text that clears them also
    // keeps this test from affecting others.
    TNhaplotyperNovoBase::setDebugLoci("");
    EXPECT_EQ(TNhaplotyperNovoBase::isDebugLocus("chr1", 1005, 1006), 0);
}

TEST(KaltrinRecords, PriorsOfTheCaller)
{
    std::vector<double> p3(3), p5(5);
    computeLog10Priors(p3, {}, 0.001);
    computeLog10Priors(p5, {}, 0.001);
    // Entry i above 0 is the log of 0.001 / i, and entry 0 takes what is left of 1. With three
    // entries that is 1 - 0.001 - 0.0005 = 0.9985.
    EXPECT_NEAR(p3[0], std::log10(0.9985), 1e-12);
    EXPECT_NEAR(p3[1], std::log10(0.001), 1e-12);
    EXPECT_NEAR(p3[2], std::log10(0.0005), 1e-12);
    EXPECT_NEAR(p5[3], std::log10(0.001 / 3), 1e-12);
    EXPECT_NEAR(p5[4], std::log10(0.00025), 1e-12);
    EXPECT_NEAR(p5[0], std::log10(1 - 0.001 * (1 + 0.5 + 1.0 / 3 + 0.25)), 1e-12);
    std::vector<double> bad(3);
    // A given list must fit the size of the output: one value is refused for three entries.
    EXPECT_THROW(computeLog10Priors(bad, {0.1}, 0.001), RuntimeError);
    // Here the entries above 0 would sum to 0.9 + 0.45 = 1.35, leaving a negative probability for
    // entry 0, which has no logarithm.
    EXPECT_THROW(computeLog10Priors(bad, {}, 0.9), RuntimeError);
}

} // namespace
