// TNhaplotyper2 on tiny tumor/normal BAMs written from SAM text: the option
// table (values, every refusal, the help), the VCF header and its sample
// columns read back by bcftools, the statistics side file with its merge, and
// the locus walk read through its debug lines and the regions that the test
// stage lists, and given alleles carried into the haplotype BAM.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "algo/onco/tnhaplotyper2/TNhaplotyper2.h"
#include "algo/onco/tnhaplotyper2/tnhaplotyper2_support.h"

namespace {

// ---- options

struct ParsedStage : ParsedStageOf<TNhaplotyper2> {
    // Taking the list by value lets the base add the stage name and merge arguments to it.
    explicit ParsedStage(std::vector<std::string> args) : ParsedStageOf("TNhaplotyper2", std::move(args)) {}
};

TEST(TNhaplotyper2Options, DefaultsAndAcceptedValues)
{
    {
        // With no options given, the fields below show the stage's defaults. They are compared
        // exactly, so a changed default has to be changed here as well.
        ParsedStage s({});
        const TNhaplotyper2::Param& p = s.stage->param;
        EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{10, 25}));
        EXPECT_EQ(p.resample_depth, 100000);
        EXPECT_TRUE(p.adaptive_pruning);
        EXPECT_EQ(p.min_init_tumor_lod, 2.0f);
        EXPECT_EQ(p.min_normal_lod, 2.2f);
        EXPECT_EQ(p.default_af_tumor_only, 5e-8);
        EXPECT_EQ(p.read_flag_mask, 0x00360704u);
        EXPECT_EQ(p.read_flag_keep, 0x00360204u);
        // 3 is the conservative model, which the help text names as the default; "hostile" gives 1
        // in the cases below.
        EXPECT_EQ(p.pcr_indel_model, 3);
        // The option --trim_soft_clip adds the lowest bit to this, giving the 3 checked further
        // down.
        EXPECT_EQ(p.trim_flags, 2u);
        EXPECT_EQ(p.callable_depth, 10);
        EXPECT_EQ(p.fg.extendSoftclipThresh, -10);
        EXPECT_EQ(s.stage->trim_itr_errors, 1);
        EXPECT_EQ(s.stage->trimmer.indelPadding, 150);
        EXPECT_EQ(s.stage->trimmer.regionPadding, 25);
        // Merge mode summed the partial file's count.
        EXPECT_EQ(s.stage->callableCount, 7u);
    }
    // Holds a real file for --pcr_indel_model: a value that is no model name is taken as a path
    // when such a file exists, while the word "friendly", with no file behind it, is refused in
    // RefusalsOfTheBinary.
    ScratchDir files;
    const std::string model = files.file("pcr.model");
    std::ofstream(model) << "model\n";
    struct Case {
        std::vector<std::string> args;
        // Receives the stage after its options have been applied; it runs while the ParsedStage
        // that owns the stage is still alive.
        std::function<void(const TNhaplotyper2&)> check;
    };
    // Model names ignore case. A k-mer list replaces the default 10 and 25, while a leading plus
    // appends to them, so "+31" gives 10, 25, 31. Numbers may be hexadecimal: 0x1f is 31.
    const Case cases[] = {
        {{"--min_base_qual", "255"},
         [](const auto& s) {
             // 255 is the largest value accepted, as 256 is refused below. One option sets two
             // fields, the stage's own limit and the one for reading, and they have to agree.
             EXPECT_EQ(s.param.min_base_qual, 255);
             EXPECT_EQ(s.param.read_min_base_qual, 255);
         }},
        {{"--pcr_indel_model", "hOsTiLe"}, [](const auto& s) { EXPECT_EQ(s.param.pcr_indel_model, 1); }},
        {{"--pcr_indel_model", model}, [&](const auto& s) { EXPECT_EQ(s.param.pcr_indel_model_file, model); }},
        {{"--kmer_sizes", "+31"}, [](const auto& s) { EXPECT_EQ(s.param.kmer_sizes, (std::vector<int32_t>{10, 25, 31})); }},
        {{"--kmer_sizes", "31,41"}, [](const auto& s) { EXPECT_EQ(s.param.kmer_sizes, (std::vector<int32_t>{31, 41})); }},
        {{"--kmer_sizes", "0x1f"}, [](const auto& s) { EXPECT_EQ(s.param.kmer_sizes, (std::vector<int32_t>{31})); }},
        {{"--prune_factor", "3"},
         [](const auto& s) {
             // A factor other than 0 also turns adaptive pruning off, since 0 is the value that
             // asks for it.
             EXPECT_EQ(s.param.prune_factor, 3);
             EXPECT_FALSE(s.param.adaptive_pruning);
         }},
        {{"--max_mnp_distance", "-3", "--fg_extend_softclip", "2"},
         [](const auto& s) {
             // A negative distance is not refused but raised to 0, unlike the negative
             // --prune_factor and --resample_read_len in the refusal table.
             EXPECT_EQ(s.param.max_mnp_distance, 0);
             EXPECT_FALSE(s.param.fg.extendSoftclip);
         }},
        {{"--default_af", "0.001"},
         [](const auto& s) {
             // The one option replaces both defaults, so the separate tumor-only value of 5e-8 no
             // longer applies once the user names a frequency.
             EXPECT_EQ(s.param.default_af, 0.001);
             EXPECT_EQ(s.param.default_af_tumor_only, 0.001);
         }},
        {{"--min_map_qual", "7", "--trim_soft_clip", "--dont_boost_quals"},
         [](const auto& s) {
             // The mapping quality limit has to reach both the read filter and the fg settings.
             // The trim flags go from 2 to 3, so the option adds its bit and keeps the default
             // one.
             EXPECT_EQ(s.param.read_min_map_qual, 7);
             EXPECT_EQ(s.param.fg.minMappingQuality, 7);
             EXPECT_EQ(s.param.trim_flags, 3u);
             EXPECT_TRUE(s.param.dont_boost_quals);
         }},
        // A repeated option keeps its last value, "pon" too.
        {{"--pon", "a.vcf", "--pon", "b.vcf", "--callable_depth", "3", "--callable_depth", "4"},
         [](const auto& s) {
             // The second list replaces the first instead of joining it, so exactly one panel path
             // is left.
             EXPECT_EQ(s.ponPaths, (std::vector<std::string>{"b.vcf"}));
             EXPECT_EQ(s.param.callable_depth, 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Each case builds a stage of its own, so no option carries over to the next one.
        ParsedStage s(c.args);
        c.check(*s.stage);
    }
}

TEST(TNhaplotyper2Options, AllelesFromText)
{
    // "<...>" of three characters or more is one symbolic code; other text is taken as it is.
    const Allele nonRef = TNhaplotyper2::makeAllele("<NON_REF>");
    // A symbolic allele counts as a single base whose pointer value is a code made from the name.
    // The 9 is the length of "<NON_REF>" with its brackets, and decodeAllele has to give the same
    // text back.
    EXPECT_EQ(nonRef.length, 1);
    EXPECT_EQ(nonRef.bases, encodeSymbolicAllele("<NON_REF>", 9));
    EXPECT_EQ(decodeAllele(nonRef), "<NON_REF>");
    const char* text = "<>ACGT";
    // Pairs of the length passed and the length expected. With 2 the text is "<>", too short for a
    // symbol; 0 means measure the text, which gives 6; with 3 it is "<>A", which does not end in a
    // bracket.
    for (const auto& [length, expected] : {std::pair<int32_t, int32_t>{2, 2}, {0, 6}, {3, 3}}) {
        const Allele a = TNhaplotyper2::makeAllele(text, length);
        EXPECT_EQ(a.length, expected);
        // The allele points at the caller's characters and holds no copy, so the text has to
        // outlive it.
        EXPECT_EQ(a.bases, reinterpret_cast<const uint8_t*>(text));
    }
}

TEST(TNhaplotyper2Options, RefusalsOfTheBinary)
{
    // The reads are all reference bases and the inputs are sound, so each refusal comes from the
    // one thing its case changes.
    ScratchDir dir;
    const std::string ref = writeReference(dir);
    Bam b;
    b.pile("t", 10, 0);
    b.pile("n", 10, 0);
    const std::string bam = b.write(dir.file("in.bam"));
    // The same reads under a header with one more read group. No read belongs to THIRD, so the
    // refusal rests on the header alone.
    const std::string bam3 = b.write(dir.file("three.bam"), {"TUMOR", "NORMAL", "THIRD"});
    // Two ways for a VCF to clash with the reference: a contig the reference does not have, and
    // chr1 declared with 6000 bases instead of 3000.
    const std::string otherContig = writeVcf(dir, "other.vcf", {"chrZ\t5\t.\tA\tC\t.\tPASS\t."}, "chrZ");
    const std::string longer = writeVcf(dir, "longer.vcf", {}, "chr1", 2 * kLength);
    const std::string out = dir.file("out.vcf.gz");
    const std::vector<std::string> io = {"-r", ref, "-i", bam};
    // Puts the sample options first, so that the option under test fails and not a missing sample
    // name.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = kPair;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    struct Case {
        // The driver options go before --algo and the stage options after it; the error is looked
        // for as a part of stderr, so a case may give just the start of a message.
        std::vector<std::string> pre, args;
        std::string error;
    };
    // Numbers must be whole words: "3oo", a leading blank and "31,4x" are refused instead of being
    // read up to the first bad character. For --phmm_param a malformed list and a well-formed list
    // with an unusable value have different messages. The merge case with --bam_output passes the
    // output path itself, and the loop appends it again, so there is a partial file and the check
    // for missing parts does not answer first.
    const Case cases[] = {
        {io, with({"--min_base_qual", "256"}), "TNhaplotyper2: invalid min_base_qual 256"},
        {io, with({"--min_base_qual", "-1"}), "TNhaplotyper2: invalid min_base_qual -1"},
        {io, with({"--fg_min_base_qual", "300"}), "TNhaplotyper2: invalid fg_min_base_qual 300"},
        {io, with({"--min_tumor_lod", "3oo"}), "TNhaplotyper2: invalid min_tumor_lod 3oo"},
        {io, with({"--callable_depth", "abc"}), "TNhaplotyper2: invalid callable_depth abc"},
        {io, with({"--resample_read_len", "-1"}), "TNhaplotyper2: invalid resample_read_len -1"},
        {io, with({"--prune_factor", "-2"}), "TNhaplotyper2: invalid prune_factor -2"},
        {io, with({"--pcr_indel_model", "friendly"}), "TNhaplotyper2: invalid PCR indel model friendly"},
        {io, with({"--kmer_sizes", "31,4x"}), "TNhaplotyper2: kmer size list 31,4x"},
        {io, with({"--kmer_sizes", "+0"}), "TNhaplotyper2: kmer size list 0"},
        // Sizes no read could hold used to give no records and exit 0.
        {io, with({"--kmer_sizes", "2000000000"}), "TNhaplotyper2: kmer size list 2000000000: each size must lie in 1..1000"},
        // A frequency outside [0, 1] used to make POPAF nan on every record.
        {io, with({"--default_af", "-5"}), "TNhaplotyper2: invalid default_af -5"},
        {io, with({"--callable_depth", " 10"}), "TNhaplotyper2: invalid callable_depth  10"},
        {io, with({"--phmm_param", "a=1,b"}), "TNhaplotyper2: invalid phmm_param format a=1,b"},
        {io, with({"--phmm_param", "a="}), "TNhaplotyper2: invalid phmm_param format a="},
        {io, with({"--phmm_param", "a=1x"}), "TNhaplotyper2: invalid phmm_param format a=1x"},
        {io, with({"--phmm_param", "insQualCap=1000"}), "TNhaplotyper2: invalid phmm_param settings insQualCap=1000"},
        {io, with({"--germline_vcf", otherContig}),
         "TNhaplotyper2: Contigs in vcf " + otherContig + " are not compatible with reference"},
        {io, with({"--given", longer}),
         "TNhaplotyper2: contigs in vcf " + longer + " are not compatible with the reference"},
        {io, with({"--no_such_option", "1"}), "TNhaplotyper2: unknown option; see driver --help algo TNhaplotyper2"},
        {{"-r", ref}, kPair, "Error: TNhaplotyper2: Missing bam input"},
        {{"-i", bam}, kPair, "Error: TNhaplotyper2: Missing reference"},
        {{}, kPair, "Error: TNhaplotyper2: Missing reference and bam input"},
        {io, with({"--merge"}), "TNhaplotyper2: --merge must not have input reference or bam files"},
        {{}, {"--merge"}, "TNhaplotyper2: no partial files for merge"},
        {{}, {"--merge", "--bam_output", dir.file("h.bam"), out}, "TNhaplotyper2: --bam_output cannot be used with --merge"},
        {io, with({out}), "TNhaplotyper2: extra argument after output"},
        // A third sample is refused although tumor and normal are found.
        {{"-r", ref, "-i", bam3}, kPair, "TNhaplotyper2: the input bam file has SM tags that are not being used"},
        {io, {"--normal_sample", "NORMAL"}, "TNhaplotyper2: tumor sample SM tag \"\" is not present in the bam file"},
        {io, {"--tumor_sample", "TUMOR", "--normal_sample", "other"},
         "TNhaplotyper2: normal sample SM tag \"other\" is not present in the bam file"},
        {io, {"--detect_pon"}, "TNhaplotyper2: multiple tumor sample id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Built in the order the driver reads it: its own options, the stage name, the stage
        // options and last the output path. In the case that already passes the path, this second
        // copy is the extra argument.
        std::vector<std::string> argv = {DRIVER_PATH};
        argv.insert(argv.end(), c.pre.begin(), c.pre.end());
        argv.insert(argv.end(), {"--algo", "TNhaplotyper2"});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(out);
        const CommandResult r = runCommand(argv);
        // A refusal has to end with status 1; a crash or another status fails even when the
        // message was printed.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    // The only run here without an output path, which is why it cannot go through the table.
    const CommandResult none = runCommand({DRIVER_PATH, "--algo", "TNhaplotyper2"});
    EXPECT_NE(none.err.find("TNhaplotyper2: missing output file"), std::string::npos) << none.err;
    // Accepted: a trailing comma, several read groups of one sample, a dropped panel of normals.
    const struct {
        // These must run to the end. The first ends its --phmm_param lists with a comma and
        // repeats the option. The second names a panel on chrZ first: it would clash with the
        // reference, but as the last --pon wins it is only reported as ignored.
        std::vector<std::string> args;
        std::string warning;
    } accepted[] = {
        {with({"--phmm_param", "insQualCap=40,", "--phmm_param", "useSymmetricalCap=1,"}), ""},
        {with({"--pon", otherContig, "--pon", writeVcf(dir, "pon.vcf", {})}),
         "Only the last --pon file is used; " + otherContig + " is ignored"},
    };
    for (const auto& a : accepted) {
        std::vector<std::string> argv = {DRIVER_PATH, "-r", ref, "-i", bam, "--algo", "TNhaplotyper2"};
        argv.insert(argv.end(), a.args.begin(), a.args.end());
        argv.push_back(out);
        const CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(a.warning), std::string::npos) << r.err;
    }
    // Several read groups of the tumor sample.
    Bam groups = b;
    // The tumor reads are numbers 0 to 9, so every second one, five in all, moves to read group x.
    // The test of rg leaves the normal reads in n. In the header written below, x is the third
    // entry and names TUMOR again.
    for (size_t i = 0; i < groups.reads.size(); i += 2)
        if (groups.reads[i].rg == "t")
            groups.reads[i].rg = "x";
    const CommandResult several =
        runCommand({DRIVER_PATH, "-r", ref, "-i", groups.write(dir.file("groups.bam"), {"TUMOR", "NORMAL", "TUMOR"}),
                    "--algo", "TNhaplotyper2", kPair[0], kPair[1], kPair[2], kPair[3], out});
    // Compare the THIRD sample above: a third read group is accepted when its sample name is one
    // that was asked for.
    EXPECT_EQ(several.status, 0) << several.err;
}

TEST(TNhaplotyper2Options, Help)
{
    const CommandResult help = runCommand({DRIVER_PATH, "--help", "algo", "TNhaplotyper2"});
    EXPECT_EQ(help.status, 0);
    // The whole text is compared, blanks at line ends included, so any change to an option's help
    // has to be made here too. Help goes to stderr, yet the status is 0.
    EXPECT_EQ(help.err,
              "Usage for TNhaplotyper2:\n"
              "  driver -i input.bam -r reference.fasta [driver_options] \\\n"
              "         --algo TNhaplotyper2 [algo_options] output.vcf[.gz]\n"
              "\n"
              "Options for TNhaplotyper2:\n"
              "      --min_base_qual   Minimum base quality to consider (default: 10)\n"
              "      --pcr_indel_model PCR indel error model: none, hostile, aggressive,\n"
              "                        or conservative (default: conservative)\n"
              "      --prune_factor    Pruning factor in the kmer graph. 0 means adaptive \n"
              "                        pruning (default: 0)\n"
              "      --normal_sample   Normal sample name\n"
              "      --tumor_sample    Tumor sample name\n"
              "      --germline_vcf    Germline VCF file contains allele frequency\n"
              "      --default_af      Default allele frequency if allele is not found in germline vcf\n"
              "                        (default: 1e-6 for tumor-normal, 5e-8 for tumor-only)\n"
              "      --max_germline_af Maximum germline allele frequency in \n"
              "                        tumor-only mode (default: 0.01)\n"
              "      --pon             Panel-of-normal file\n"
              "      --call_pon_sites  Call candidates even in the PoN\n"
              "      --min_init_tumor_lod\n"
              "                        Minimum tumorLOD for candidate selection (default: 2.0)\n"
              "      --min_normal_lod  Minimum normalLOD (default: 2.2)\n"
              "      --min_tumor_lod   Minimum tumorLOD to emit (default: 3.0)\n"
              "      --trim_soft_clip  Trim off soft-clipped bases\n"
              "      --callable_depth  Minimum depth to be considered callable for output \n"
              "                        statistics (default 10)\n"
              "      --given           Call the variants given in a vcf file, in addition to others\n"
              "      --call_germline_sites\n"
              "                        Call candidates even at germline sites\n");
    // Without a stage name the driver lists its stages; the two blanks and the line end make sure
    // that the name stands alone on its line.
    const CommandResult list = runCommand({DRIVER_PATH, "--help", "algo"});
    EXPECT_NE(list.err.find("  TNhaplotyper2\n"), std::string::npos) << list.err;
}

// ---- header and merge

TEST(TNhaplotyper2Header, LinesAndSampleColumns)
{
    ScratchDir dir;
    // Ten tumor reads come first and ten normal reads after them, an order the tumor-only case
    // below relies on. None carries an alt base, so no variant is expected in the output.
    Bam b;
    b.pile("t", 10, 0);
    b.pile("n", 10, 0);
    struct Case {
        std::string tumor, normal;   // SM names: read group t, read group n ("" none)
        std::string columns;
    };
    // Sample columns are sorted by name and not by role: S1 comes before S2 although it is the
    // normal, and swapping N and T between the roles leaves the columns as they were.
    const Case cases[] = {
        {"S2", "S1", "S1\tS2"},
        {"T", "N", "N\tT"},
        {"N", "T", "N\tT"},
        {"TUMOR", "", "TUMOR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tumor + "/" + c.normal);
        Bam reads = b;
        // Keeps the first ten reads, all tumor. The normal reads have to go because the header
        // written for this case has no read group n.
        if (c.normal.empty())
            reads.reads.resize(10);
        // The order matters: the first name is given to read group t and the second to n.
        std::vector<std::string> samples = {c.tumor};
        std::vector<std::string> args = {"--tumor_sample", c.tumor};
        if (!c.normal.empty()) {
            samples.push_back(c.normal);
            args.insert(args.end(), {"--normal_sample", c.normal});
        }
        const StageRun r = runStage(dir, reads.write(dir.file("in.bam"), samples), args);
        // Without a successful run there is no output to read, so the test stops here.
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        const std::string out = dir.file("out.vcf.gz");
        // The header is read back through bcftools, so it also has to be one that another program
        // can parse.
        const std::string h = mustRun({"/usr/bin/bcftools", "view", "-h", out});
        // Each definition is matched up to its line end, which pins its Number, Type and
        // Description as a whole.
        for (const char* line :
             {"##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"Allele fractions of alternate alleles in the tumor\">",
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
              "##FORMAT=<ID=PS,Number=1,Type=Integer,Description=\"Phasing set (typically the position of the first "
              "variant in the set)\">",
              "##INFO=<ID=ECNT,Number=1,Type=Integer,Description=\"Number of events in this haplotype\">",
              "##INFO=<ID=NALOD,Number=A,Type=Float,Description=\"Negative log 10 odds of artifact in normal with same "
              "allele fraction as tumor\">",
              "##INFO=<ID=NLOD,Number=A,Type=Float,Description=\"Normal log 10 likelihood ratio of diploid het or hom "
              "alt genotypes\">",
              "##INFO=<ID=PON,Number=0,Type=Flag,Description=\"site found in panel of normals\">",
              "##INFO=<ID=POPAF,Number=A,Type=Float,Description=\"negative log 10 population allele frequencies of alt "
              "alleles\">",
              "##INFO=<ID=TLOD,Number=A,Type=Float,Description=\"Log 10 likelihood ratio score of variant existing "
              "versus not existing\">"})
            EXPECT_NE(h.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << h;
        EXPECT_NE(h.find("##tumor_sample=" + c.tumor + "\n"), std::string::npos) << h;
        // Compares two truth values: the normal_sample line has to be there exactly when a normal
        // was named.
        EXPECT_EQ(h.find("##normal_sample=") != std::string::npos, !c.normal.empty()) << h;
        if (!c.normal.empty()) {
            EXPECT_NE(h.find("##normal_sample=" + c.normal + "\n"), std::string::npos) << h;
        }
        // The line end after the names rules out any further column.
        EXPECT_NE(h.find("\tINFO\tFORMAT\t" + c.columns + "\n"), std::string::npos) << h;
        EXPECT_EQ(mustRun({"/usr/bin/bcftools", "view", "-H", out}), "");
        // The header-only output still has a readable index.
        EXPECT_EQ(mustRun({"/usr/bin/tabix", "-l", out}), "");
        // The record count is taken from the index, not from the data, so this fails if no index
        // was written beside the output.
        EXPECT_EQ(mustRun({"/usr/bin/bcftools", "index", "-n", out}), "0\n");
    }
}

// ---- statistics side file

TEST(TNhaplotyper2Stats, CallableCount)
{
    ScratchDir dir;
    // Returns the callable count for n tumor reads and one normal read, all over the same 60 loci,
    // so the depth there is n + 1 and 0 elsewhere. The argument list is taken by value because the
    // sample options are put in front of it.
    auto depth = [&](int n, std::vector<std::string> args, const std::vector<std::string>& driver = {}) {
        Bam b;
        for (int i = 0; i < n; ++i)
            b.add("t", kSite, 60);
        b.add("n", kSite, 60);
        args.insert(args.begin(), kPair.begin(), kPair.end());
        return callable(runStage(dir, b.write(dir.file("in.bam")), args, driver));
    };
    // Tumor plus normal depth over the reads' 60 bases.
    EXPECT_EQ(depth(8, {}), 0u);
    // The default limit is 10 and is inclusive: 9 + 1 reads reach it on all 60 loci, while 8 + 1
    // reads above count nothing. With a limit of 11 the same ten reads fall short again.
    EXPECT_EQ(depth(9, {}), 60u);
    EXPECT_EQ(depth(9, {"--callable_depth", "11"}), 0u);
    // Depth 0 counts every locus of a batch that has reads: the step [900, 1900).
    EXPECT_EQ(depth(2, {"--callable_depth", "0"}), 1000u);
    // The margins of the engine window never count.
    EXPECT_EQ(depth(9, {}, {"--interval", "chr1:1011-1030"}), 20u);
    EXPECT_EQ(depth(9, {"--callable_depth", "0"}, {"--interval", "chr1:1011-1030"}), 20u);
    // No reads at all.
    Bam none;
    // The single read lies near the start of chr1, far from the interval, so the walk meets no
    // read; the side file still has to be written, with a count of 0.
    none.add("n", 10, 60);
    EXPECT_EQ(callable(runStage(dir, none.write(dir.file("none.bam")), kPair, {"--interval", "chr1:2001-2500"})), 0u);
}

TEST(TNhaplotyper2Stats, MergeSumsTheParts)
{
    ScratchDir dir;
    // The two parts hold 1000 and 2345, which makes the 3345 expected below.
    const std::vector<std::string> parts = writePartialRuns(dir);
    const std::string out = dir.file("merged.vcf.gz");
    const CommandResult r = runCommand({DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", out, parts[0], parts[1]});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(out + ".stats"), "statistic\tvalue\ncallable\t3345\n");
    // One record comes from each part, so the merge has to join the variants as well as the
    // counts.
    EXPECT_EQ(splitLines(mustRun({"/usr/bin/bcftools", "view", "-H", out})).size(), 2u);

    // A short file, and counts that are not whole numbers of 32 bits: the
    // part is named with what is wrong in it.
    const struct {
        // Text placed after the heading line of the second part's side file. 4294967296 is 2 to
        // the power 32, the first value that no longer fits.
        const char* second;
        const char* wrong;
    } damaged[] = {{"", "no count after a tab on line 2"},
                   {"callable\t\n", "the count on line 2 is not a whole number"},
                   {"callable\tabc\n", "the count on line 2 is not a whole number"},
                   {"callable\t12x\n", "the count on line 2 is not a whole number"},
                   {"callable\t-5\n", "the count on line 2 is not a whole number"},
                   {"callable\t4294967296\n", "the count on line 2 is not a whole number"}};
    for (const auto& c : damaged) {
        // Only the second part is overwritten, so the error has to name that file and not the
        // first one.
        std::ofstream(parts[1] + ".stats") << "statistic\tvalue\n" << c.second;
        const CommandResult bad =
            runCommand({DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", out, parts[0], parts[1]});
        EXPECT_EQ(bad.status, 1) << c.second;
        EXPECT_NE(bad.err.find("TNhaplotyper2: failed to read file " + parts[1] + ".stats, " + c.wrong),
                  std::string::npos)
            << c.second << bad.err;
        // The fault lies in the text and not in a system call, so no system error message may be
        // attached.
        EXPECT_EQ(bad.err.find("Invalid argument"), std::string::npos) << bad.err;
    }
    // Sound parts whose sum leaves 32 bits: the total is refused, no part
    // is said to be unreadable.
    std::ofstream(parts[1] + ".stats") << "statistic\tvalue\ncallable\t4294966296\n";
    // 1000 + 4294966296 = 4294967296, one more than 32 bits can hold, although each count fits by
    // itself.
    const CommandResult sum = runCommand({DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", out, parts[0], parts[1]});
    EXPECT_EQ(sum.status, 1);
    EXPECT_NE(sum.err.find("TNhaplotyper2: the callable counts of the partial files add up to 4294967296 with " +
                           parts[1] + ".stats, more than 4294967295"),
              std::string::npos)
        << sum.err;
    EXPECT_EQ(sum.err.find("failed to read"), std::string::npos) << sum.err;
    // One less brings the sum to 4294967295, the largest total accepted. This file also has no
    // line end after the count, which must not matter.
    std::ofstream(parts[1] + ".stats") << "statistic\tvalue\ncallable\t4294966295";
    const CommandResult largest =
        runCommand({DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", out, parts[0], parts[1]});
    ASSERT_EQ(largest.status, 0) << largest.err;
    EXPECT_EQ(readFile(out + ".stats"), "statistic\tvalue\ncallable\t4294967295\n");
    // A first line longer than any fixed buffer: the count is still line 2.
    std::ofstream(parts[1] + ".stats") << "statistic\tvalue" << std::string(300, ' ') << "\ncallable\t5\n";
    const CommandResult longHead =
        runCommand({DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", out, parts[0], parts[1]});
    ASSERT_EQ(longHead.status, 0) << longHead.err;
    // 1000 from the first part and 5 from the second.
    EXPECT_EQ(readFile(out + ".stats"), "statistic\tvalue\ncallable\t1005\n");
    // A missing side file fails differently from a damaged one: the message says that it cannot be
    // opened and gives the system's reason.
    unlink((parts[1] + ".stats").c_str());
    const CommandResult missing = runCommand({DRIVER_PATH, "--algo", "TNhaplotyper2", "--merge", out, parts[0], parts[1]});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("TNhaplotyper2: cannot open file " + parts[1] + ".stats, No such file or directory"),
              std::string::npos)
        << missing.err;
}

// ---- locus walk

// The debug lines of site 1001 of a run with every locus reported.
std::vector<std::string> siteLines(const StageRun& r, int site = kSite)
{
    std::vector<std::string> lines;
    // Leaving out the first letter matches both "At locus" and "Locus". The blank after the number
    // keeps 1001 from matching 10010.
    const std::string key = "ocus " + std::to_string(site + 1) + " ";
    for (const std::string& l : r.debug)
        if (l.find(key) != std::string::npos)
            lines.push_back(l);
    return lines;
}

struct SiteSummary {
    // The starting values stand for "no such line seen". A count of -1 equals no expected count,
    // and NAN fails any nearness check, so a silent run cannot pass as a good one.
    int altCount = -1, refCount = -1, qualSum = -1;
    double lod = NAN;   // log10
    bool active = false;
};

SiteSummary summary(const StageRun& r, int site = kSite)
{
    SiteSummary s;
    for (const std::string& l : siteLines(r, site)) {
        double lnLod = 0;
        // The locus number is read but not stored, and so not counted: a full match returns 4. The
        // stage prints the odds as a natural logarithm, and dividing by ln 10 gives the log10
        // scale of the options, so 4.605170 becomes 2.0.
        if (sscanf(l.c_str(), "At locus %*d tumorAltCount=%d tumorRefCount=%d tumorQualSum=%d tumorLOD=%lf",
                   &s.altCount, &s.refCount, &s.qualSum, &lnLod) == 4)
            s.lod = lnLod / std::log(10.0);
        // The whole line is compared, so that "Locus 1001 is not active due to ..." does not
        // count.
        if (l == "Locus " + std::to_string(site + 1) + " is active")
            s.active = true;
    }
    return s;
}

TEST(TNhaplotyper2Walk, TumorLogOdds)
{
    ScratchDir dir;
    const struct {
        int alt;
        double lod;
        // The default --min_init_tumor_lod of 2.0 separates the cases: one alt read among 20 gives
        // 0.872 and stays inactive, two give 3.393 and pass.
        bool active;
    } cases[] = {{1, 0.872, false}, {2, 3.393, true}, {4, 8.987, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alt);
        Bam b;
        b.pile("t", 20, c.alt);
        // The normal has reference bases only, so nothing but the tumor evidence decides.
        b.pile("n", 20, 0);
        const StageRun r = runStage(dir, b.write(dir.file("in.bam")), kPair, {}, "chr1:1001#1");
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        const SiteSummary s = summary(r);
        EXPECT_EQ(s.altCount, c.alt);
        EXPECT_EQ(s.refCount, 20 - c.alt);
        // The quality character '?' is 63 - 33 = 30, and each base gets 5 added, so four alt reads
        // sum to 140.
        EXPECT_EQ(s.qualSum, 35 * c.alt);
        EXPECT_NEAR(s.lod, c.lod, 0.0005);
        EXPECT_EQ(s.active, c.active);
        if (!c.active) {
            // The limit in the message is 2.0 times ln 10. The odds between the two ends differ
            // per case and are already checked above, so this matches only the text around them.
            EXPECT_TRUE(hasLineAround(r, "Locus 1001 is not active due to tumorLod(", ") < 4.605170")) << r.result.err;
        }
    }
}

TEST(TNhaplotyper2Walk, EvidenceOfReads)
{
    ScratchDir dir;
    // Runs the stage with messages for locus 1001 and reduces them to the summary. The same file
    // names are written again by each call.
    auto run = [&](const Bam& b, const std::vector<std::string>& args = kPair) {
        return summary(runStage(dir, b.write(dir.file("in.bam")), args, {}, "chr1:1001#1"));
    };
    {
        // Base quality 6 gives no observation.
        Bam b;
        // The quote character is 39 - 33 = 6, less than the default minimum of 10. The pile gives
        // it to the site base of all 20 reads; their other bases keep quality 30.
        b.pile("t", 20, 4, kSite, '\'');
        const SiteSummary s = run(b);
        EXPECT_EQ(s.altCount, 0);
        // With no observation at all the odds are exactly 0. Had the locus line been missing, this
        // would be NAN and fail.
        EXPECT_EQ(s.lod, 0.0);
        EXPECT_FALSE(s.active);
    }
    for (const int insert : {80, 101}) {
        // Forward reads whose fragment (from the reverse mate 20 bases before
        // them) ends before the site at insert 80; no clipping above 100.
        SCOPED_TRACE(insert);
        Bam b;
        b.pile("t", 16, 0);
        for (int i = 0; i < 4; ++i) {
            // The read covers 905 to 1004, 0-based, with the site at offset 95, so a clip at the
            // fragment's end takes the alt base away.
            Sam& r = b.add("t", kSite - 95, 100, {kSite});
            // Paired, first of its pair, with the mate on the reverse strand.
            r.flag = 1 | 0x20 | 0x40;
            r.matePos = kSite - 115;
            r.tlen = insert;
        }
        const SiteSummary s = run(b);
        // At insert 80 all four alt bases are lost and the count is 0; at 101 they are all kept.
        EXPECT_EQ(s.altCount, insert == 80 ? 0 : 4);
    }
    {
        // Both mates of a pair overlap at the site: each counts, capped at 20 before the + 5.
        Bam b;
        b.pile("t", 18, 0);
        Sam& r1 = b.add("t", kSite - 50, 100, {kSite});
        // Set completely before the second add, which may move the stored reads and leave r1
        // dangling.
        r1.flag = 1 | 2 | 0x20 | 0x40;
        r1.matePos = kSite - 30;
        r1.tlen = 120;
        // The first read covers 950 to 1049 and this one 970 to 1069, so the fragment has 120
        // bases, written with opposite signs in the two reads.
        Sam& r2 = b.add("t", kSite - 30, 100, {kSite});
        r2.flag = 1 | 2 | 0x10 | 0x80;
        r2.matePos = kSite - 50;
        r2.tlen = -120;
        const SiteSummary s = run(b);
        EXPECT_EQ(s.altCount, 2);
        // Two bases of quality 30, each cut to 20 and raised by 5: 2 * 25 = 50.
        EXPECT_EQ(s.qualSum, 50);
        const SiteSummary u = run(b, {"--tumor_sample", "TUMOR", "--normal_sample", "NORMAL", "--dont_boost_quals"});
        // With --dont_boost_quals the 5 is left out but the cap stays: 2 * 20 = 40.
        EXPECT_EQ(u.qualSum, 40);
    }
}

TEST(TNhaplotyper2Walk, NormalGermlineAndPanelRules)
{
    ScratchDir dir;
    Bam tumor;
    // Four alt reads of 20 are enough to make the site active, as TumorLogOdds shows, so an
    // inactive verdict below must come from the rule under test.
    tumor.pile("t", 20, 4);
    // The record's columns up to FILTER; each use appends its own INFO value.
    const std::string site = "chr1\t1001\t.\t" + reference().substr(kSite, 1) + "\t" + std::string(1, altBase(kSite)) +
                             "\t.\tPASS\t";
    // Above the default --max_germline_af of 0.01, while the first frequency in the next file,
    // 0.005, is below it.
    const std::string high = writeVcf(dir, "high.vcf", {site + "AF=0.02"});
    // Two ALTs: the walk reads the first AF only (the calling step wants one AF per ALT).
    const std::string low = writeVcf(dir, "low.vcf",
                                     {"chr1\t1001\t.\t" + reference().substr(kSite, 1) + "\t" +
                                      std::string(1, altBase(kSite)) + ",N\t.\tPASS\tAF=0.005,0.5"});
    struct Case {
        std::string normalAlt;   // normal reads with the alt base, of 20
        std::vector<std::string> args;
        // Compared with a whole debug line, so the blank at the end of the germline message is
        // needed.
        std::string verdict;
    };
    // The same low-frequency file serves as the panel, where the allele's presence is enough and
    // its frequency plays no part. In the normal, 10 alt reads exceed the limit of 6 and sum to 10
    // * 35 = 350, above 100. Five reads sum to 175, also above 100, but do not exceed 6; both
    // conditions must hold, so the site stays active. --call_germline_sites lifts the normal's
    // rule as well as the frequency rule.
    const Case cases[] = {
        {"none", {"--germline_vcf", high}, "Locus 1001 is not active due to germline af 0.020000 > 0.010000 "},
        {"none", {"--germline_vcf", low}, "Locus 1001 is active"},
        {"none", {"--germline_vcf", high, "--call_germline_sites"}, "Locus 1001 is active"},
        {"none", {"--pon", low}, "Locus 1001 is not active due to pon"},
        {"none", {"--pon", low, "--call_pon_sites"}, "Locus 1001 is active"},
        // With a normal the germline file is not consulted; the normal's own evidence is.
        {"0", {"--germline_vcf", high}, "Locus 1001 is active"},
        {"10", {}, "Locus 1001 is not active due to normalAltCount(10) > 6.000000 && normalQualSum 350 > 100"},
        {"10", {"--call_germline_sites"}, "Locus 1001 is active"},
        {"5", {}, "Locus 1001 is active"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.normalAlt + " " + testing::PrintToString(c.args));
        Bam b = tumor;
        std::vector<std::string> args = kTumorOnly;
        std::vector<std::string> samples = {"TUMOR"};
        // "none" leaves the normal sample out altogether; "0" adds one whose 20 reads all show the
        // reference base. This is the difference between tumor-only and tumor-normal mode.
        if (c.normalAlt != "none") {
            b.pile("n", 20, std::atoi(c.normalAlt.c_str()));
            args = kPair;
            samples.push_back("NORMAL");
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        const StageRun r = runStage(dir, b.write(dir.file("in.bam"), samples), args, {}, "chr1:1001#1");
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        // The output is cut to 4000 characters to keep a failure readable.
        EXPECT_TRUE(hasLine(r, c.verdict)) << r.result.err.substr(0, 4000);
    }

    // A missing AF value counts as 0; one that is not a whole number fails naming the file.
    const std::string bam = tumor.write(dir.file("tumor.bam"), {"TUMOR"});
    // The arguments start again from the tumor-only pair, as the germline file is consulted only
    // when there is no normal.
    std::vector<std::string> args = kTumorOnly;
    args.insert(args.end(), {"--germline_vcf", writeVcf(dir, "dot.vcf", {site + "AF=."})});
    const StageRun dot = runStage(dir, bam, args, {}, "chr1:1001#1");
    ASSERT_EQ(dot.result.status, 0) << dot.result.err;
    EXPECT_TRUE(hasLine(dot, "Locus 1001 is active"));
    // Covers text that is no number or has a tail, and values a number parser accepts but a
    // frequency cannot have: "nan", "inf", 5 and -1.
    for (const char* bad : {"0.02x", "abc", "nan", "5", "-1", "inf"}) {
        // A valid second value follows, so the failure has to come from the first.
        const std::string vcf = writeVcf(dir, "bad.vcf", {site + "AF=" + bad + ",0.5"});
        args = kTumorOnly;
        args.insert(args.end(), {"--germline_vcf", vcf});
        const StageRun r = runStage(dir, bam, args);
        EXPECT_EQ(r.result.status, 1) << bad;
        EXPECT_NE(r.result.err.find(std::string("TNhaplotyper2: invalid AF value ") + bad + " in the germline file " +
                                    vcf + " at chr1:1001, INFO field AF (a frequency in [0, 1])"),
                  std::string::npos)
            << r.result.err;
    }
}

TEST(TNhaplotyper2Walk, GivenRecordsForceActivity)
{
    ScratchDir dir;
    Bam b;
    // Five reads over 900 to 1099: enough to reach the given site, but below the default callable
    // depth of 10, so these loci do not count by depth alone.
    for (int i = 0; i < 5; ++i)
        b.add("t", kSite - 100, 200);
    // A LowQual record over 3 bases with reads (depth 5), a PASS one without reads.
    const std::string given = writeVcf(
        dir, "given.vcf",
        {"chr1\t1001\t.\t" + reference().substr(kSite, 3) + "\tA\t.\tLowQual\t.",
         "chr1\t2501\t.\t" + reference().substr(2500, 2) + "\tA\t.\tPASS\t."});
    const std::string bam = b.write(dir.file("in.bam"), {"TUMOR"});
    std::vector<std::string> args = kTumorOnly;
    args.insert(args.end(), {"--given", given});
    // Nothing counts yet: the LowQual record is not used by default, and the PASS record at 2501
    // has no reads.
    EXPECT_EQ(callable(runStage(dir, bam, args)), 0u);
    args.insert(args.end(), {"--given_include_all", "1"});
    // With all records included, the three reference bases of the first one, 1001 to 1003, count
    // as callable in spite of depth 5. The record at 2501 still adds nothing.
    EXPECT_EQ(callable(runStage(dir, bam, args)), 3u);
    // The forced regions, listed by the test stage: the PASS record's too.
    const StageRun r = runStage(dir, bam, args, {}, nullptr, "_TNhaplotyper2Walk");
    std::vector<std::string> regions;
    for (const std::string& l : r.debug)
        if (l.rfind("region\t", 0) == 0)
            regions.push_back(l);
    // One region per record. The second proves that a given record makes a region even where no
    // read lies, although it adds nothing to the callable count.
    ASSERT_EQ(regions.size(), 2u) << r.result.err;
}

TEST(TNhaplotyper2Walk, OnlyTheIntervalBecomesActive)
{
    ScratchDir dir;
    Bam b;
    b.pile("t", 20, 4);
    b.pile("n", 20, 0);
    const std::string bam = b.write(dir.file("in.bam"));
    // Returns how many listed regions contain the site, for a run with the given driver options.
    auto regions = [&](const std::vector<std::string>& driver) {
        const StageRun r = runStage(dir, bam, kPair, driver, "chr1:1001#1", "_TNhaplotyper2Walk");
        EXPECT_EQ(r.result.status, 0) << r.result.err;
        // The evidence says active either way.
        EXPECT_TRUE(hasLine(r, "Locus 1001 is active"));
        int covering = 0;
        for (const std::string& l : r.debug)
            if (l.rfind("region\t", 0) == 0) {
                const std::vector<std::string> f = splitTabs(l);
                // Fields 2 and 3 are the first and last position of the region, compared with the
                // 1-based site; the comparison adds 1 or 0.
                covering += std::atoi(f[2].c_str()) <= kSite + 1 && kSite + 1 <= std::atoi(f[3].c_str());
            }
        return covering;
    };
    // Exactly one, so the site is neither missed nor covered by two regions.
    EXPECT_EQ(regions({}), 1);
    // The interval ends 11 bases before the site. The walk still looks at the site and calls it
    // active, but must not list a region that covers it.
    EXPECT_EQ(regions({"--interval", "chr1:1-990"}), 0);
}

TEST(TNhaplotyper2Walk, PileupDumpAtDebugLoci)
{
    ScratchDir dir;
    Bam b;
    b.pile("t", 4, 1);
    b.pile("n", 3, 0);
    // Two reads at a second place, 2001, so that each of the two debug loci has a tumor pileup to
    // show.
    b.pile("t", 2, 0, 2000);
    const std::string bam = b.write(dir.file("in.bam"));
    // The second list has a malformed entry in the middle; it must be passed over without losing
    // the locus before or after it.
    for (const char* loci : {"chr1:1001,chr1:2001#128", "chr1:1001,chr1:x:y:z,chr1:2001#128"}) {
        SCOPED_TRACE(loci);
        const StageRun r = runStage(dir, bam, kPair, {}, loci);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        int dumps = 0;
        for (const std::string& l : r.debug)
            dumps += l == "S Tumor pileup :";
        // One heading per locus, for 1001 and 2001.
        EXPECT_EQ(dumps, 2) << r.result.err;
        // The first tumor read carries the alt base at the site, the normal reads the reference.
        const std::string alt(1, altBase(kSite)), ref(1, reference()[kSite]);
        // The first read of the pile is the one with the alt base. Its line ends in N, while the
        // reference base of the normal read below ends in R; 30 is the base quality.
        EXPECT_TRUE(hasLine(r, "t0 60 " + alt + " 30 N")) << r.result.err;
        // "n4" is the first normal read, since names count on from the four tumor reads added
        // before it.
        EXPECT_TRUE(hasLine(r, "n4 60 " + ref + " 30 R")) << r.result.err;
        // No locus messages at level 128.
        EXPECT_TRUE(siteLines(r).empty());
    }
}

} // namespace

TEST(TNhaplotyper2Regions, GivenAllelesReachTheHaplotypeBam)
{
    // Reference reads only: a region forced active by a given record gets
    // a second haplotype only from the record's allele; a region left with
    // the reference alone writes no trimmed-region header and no records.
    ScratchDir dir;
    Bam b;
    // Starts run from 900 to 995 and the reads are 150 bases long, so all 20 cover the site.
    for (int i = 0; i < 20; ++i)
        b.add("t", kSite - 100 + 5 * i, 150);
    const std::string bam = b.write(dir.file("in.bam"), {"TUMOR"});
    const std::string alt(1, altBase(kSite));
    // The alt base with 8 reference bases on either side, 17 in all. Finding it in a sequence
    // shows a haplotype that carries the given allele at its proper place.
    const std::string context = reference().substr(kSite - 8, 8) + alt + reference().substr(kSite + 1, 8);
    const std::string lower(1, (char)tolower(alt[0]));
    // The star and the symbolic deletion have no bases to build a haplotype from; the plain base
    // has, and its lower-case form has to work the same way.
    for (const std::string& given : {std::string("*"), std::string("<DEL>"), alt, lower}) {
        SCOPED_TRACE(given);
        const std::string vcf = writeVcf(
            dir, "given.vcf", {"chr1\t1001\t.\t" + reference().substr(kSite, 1) + "\t" + given + "\t.\tPASS\t."});
        const std::string hap = dir.file("hap.bam");
        std::vector<std::string> args = kTumorOnly;
        args.insert(args.end(), {"--given", vcf, "--bam_output", hap});
        const StageRun r = runStage(dir, bam, args, {}, "chr1:1001#1");
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        int regions = 0, trimmed = 0;
        for (const std::string& l : r.debug) {
            // Lines starting with "@chr1:" announce a region and those with "#chr1:" a trimmed
            // one. The first kind is expected for each given allele, as the record alone forces
            // the region.
            regions += l.rfind("@chr1:", 0) == 0;
            trimmed += l.rfind("#chr1:", 0) == 0;
        }
        EXPECT_EQ(regions, 1) << r.result.err;
        // Upper case is compared, so both spellings of the alt base count as real; "*" and "<" are
        // unchanged by toupper and equal no base.
        const bool real = given == alt || toupper(given[0]) == alt[0];
        EXPECT_EQ(trimmed, real ? 1 : 0) << r.result.err;
        int carrying = 0, records = 0;
        for (const std::string& l : splitLines(mustRun({"/usr/bin/samtools", "view", hap}))) {
            ++records;
            const std::vector<std::string> f = splitTabs(l);
            // Columns 0 and 9 of a SAM line are the read name and the sequence, so reads can never
            // be counted as haplotypes.
            carrying += f[0] == "HAPLOTYPE" && f[9].find(context) != std::string::npos;
        }
        // Just one haplotype may carry the allele; the other one of the region is the reference.
        EXPECT_EQ(carrying, real ? 1 : 0);
        // With the reference haplotype alone the file holds no records at all, not even the reads.
        EXPECT_EQ(records > 0, real);
    }
}
