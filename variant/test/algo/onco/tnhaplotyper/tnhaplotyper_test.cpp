// TNhaplotyper on tiny tumor/normal BAMs written from SAM text: the option
// table (defaults, accepted values, every refusal, the help), the VCF header
// read back by bcftools, the merge mode against bcftools concat, the
// active-site statistics of one locus read through its debug lines, and the
// pieces of active regions listed by the test stage, and somatic calls of
// hand-made regions: event counts and distances, the dbSNP and COSMIC
// rules of the normal threshold, tumor-only records and detect_pon.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const int kLength = 3000;
const int kSite = 1000;   // 0-based
const int kNSite = 1500;  // an N in the reference

const std::string& reference()
{
    static const std::string ref = [] {
        std::mt19937 rng(87);
        std::string s;
        for (int i = 0; i < kLength; ++i)
            s += "ACGT"[rng() % 4];
        s[kNSite] = 'N';
        return s;
    }();
    return ref;
}

struct Sam {
    std::string name;
    int flag = 0;
    int pos = 0;   // 0-based
    std::string cigar, seq, qual;
    std::string rg = "t";
    int mapq = 60;
};

// A read of len bases of the reference from pos, with substitutions.
Sam refRead(const std::string& name, int pos, int len, const std::map<int, char>& subs = {})
{
    Sam r{name, 0, pos, std::to_string(len) + "M", reference().substr(pos, len), std::string(len, 'I')};
    for (const auto& [p, b] : subs)
        if (p >= pos && p < pos + len)
            r.seq[p - pos] = b;
    return r;
}

char otherBase(char b) { return b == 'A' ? 'C' : 'A'; }

class Bam {
public:
    // n reads of 60 bases around site (starts site - 10 - i), the first alt
    // of them carrying base at the site.
    void pile(const std::string& rg, int n, int alt, int site = kSite, int qual = 'I')
    {
        for (int i = 0; i < n; ++i) {
            std::map<int, char> subs;
            if (i < alt)
                subs[site] = otherBase(reference()[site]);
            const int before = 10 + i % 40;
            Sam r = refRead(rg + std::to_string(site) + "_" + std::to_string(reads.size()), site - before, 60, subs);
            r.rg = rg;
            r.flag = i % 2 ? 16 : 0;
            r.qual[before] = (char)qual;
            reads.push_back(r);
        }
    }
    std::string write(const ScratchDir& dir, const std::vector<std::string>& samples = {"tumor", "normal"}) const
    {
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:" + std::to_string(kLength) + "\n";
        const char* ids[] = {"t", "n", "x"};
        for (size_t i = 0; i < samples.size(); ++i)
            sam += std::string("@RG\tID:") + ids[i] + "\tSM:" + samples[i] + "\n";
        for (const Sam& r : reads)
            sam += r.name + "\t" + std::to_string(r.flag) + "\tchr1\t" + std::to_string(r.pos + 1) + "\t" +
                   std::to_string(r.mapq) + "\t" + r.cigar + "\t*\t0\t0\t" + r.seq + "\t" + r.qual + "\tRG:Z:" + r.rg +
                   "\n";
        const std::string bam = dir.file("in.bam");
        samToIndexedBam(sam, bam);
        return bam;
    }
    std::vector<Sam> reads;
};

std::string writeReference(const ScratchDir& dir)
{
    const std::string path = dir.file("ref.fa");
    std::ofstream(path) << ">chr1\n" << reference() << "\n";
    mustRun({"/usr/bin/samtools", "faidx", path});
    return path;
}

CommandResult runStage(const std::vector<std::string>& pre, const std::vector<std::string>& args,
                       const std::string& out, const char* algo = "TNhaplotyper", const char* dbgloc = nullptr)
{
    std::vector<std::string> argv = {algo[0] == '_' ? DRIVER_TEST_PATH : DRIVER_PATH};
    argv.insert(argv.end(), pre.begin(), pre.end());
    argv.insert(argv.end(), {"--algo", algo});
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out);
    if (dbgloc)
        setenv("dbgloc", dbgloc, 1);
    CommandResult r = runCommand(argv);
    unsetenv("dbgloc");
    return r;
}

// ---- options

// The stage built in merge mode, so that only the options are applied.
struct ParsedStage {
    explicit ParsedStage(std::vector<std::string> args)
    {
        std::ofstream(dir.file("part.vcf")) << "";
        args.insert(args.begin(), "TNhaplotyper");
        args.insert(args.end(), {"--merge", dir.file("out.vcf"), dir.file("part.vcf")});
        for (std::string& a : args)
            argv.push_back(a.data());
        text = args;
        ctx.runMode = RUN_NON_TRAVERSAL;
        stage = std::make_unique<TNhaplotyper>(ctx, (int)argv.size(), argv.data());
    }
    ScratchDir dir;
    std::vector<std::string> text;
    std::vector<char*> argv;
    AlgoContext ctx;
    std::unique_ptr<TNhaplotyper> stage;
};

TEST(TNhaplotyperOptions, DefaultsAndAcceptedValues)
{
    {
        ParsedStage s({});
        const TNhaplotyper::Param& p = s.stage->param;
        EXPECT_EQ(p.min_normal_lod, 2.2000000476837158);
        EXPECT_EQ(p.power_error_rate, (double)0.001f);
        EXPECT_EQ(p.min_tumor_allele_frac, 0.00001f);
        EXPECT_EQ(p.fg.minReadLength, 10);
        EXPECT_EQ(p.fg.extendSoftclipThresh, -10);
        EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{10, 25}));
        EXPECT_EQ(p.read_flag_bits, 0x360704u);
        EXPECT_EQ(p.read_flag_keep_bits, 0x360204u);
        EXPECT_EQ(p.filter_switches, TNhaplotyper::FILTER_STR_CONTRACTION);
        EXPECT_EQ(p.pcr_indel_model, 1);
        EXPECT_EQ(p.clip_flags, 2);
        EXPECT_TRUE(p.phasing);
    }
    ScratchDir files;
    const std::string model = files.file("pcr.model");
    std::ofstream(model) << "model\n";
    struct Case {
        std::vector<std::string> args;
        std::function<void(const TNhaplotyper::Param&)> check;
    };
    const Case cases[] = {
        {{"--pcr_indel_model", "HOSTILE"}, [](const auto& p) { EXPECT_EQ(p.pcr_indel_model, 1); }},
        {{"--pcr_indel_model", "conservative"}, [](const auto& p) { EXPECT_EQ(p.pcr_indel_model, 3); }},
        {{"--pcr_indel_model", model},
         [&](const auto& p) {
             EXPECT_EQ(p.pcr_indel_model, 1);
             EXPECT_EQ(p.pcr_indel_model_file, model);
         }},
        {{"--kmer_sizes", "15,35"}, [](const auto& p) { EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{15, 35})); }},
        {{"--kmer_sizes", "+35"}, [](const auto& p) { EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{10, 25, 35})); }},
        {{"--kmer_sizes", "0x10"}, [](const auto& p) { EXPECT_EQ(p.kmer_sizes, (std::vector<int32_t>{16})); }},
        {{"--phmm_param", "a=1,", "--phmm_param", "b=2"}, [](const auto& p) { EXPECT_EQ(p.phmm_param, "b=2"); }},
        // Below 1: the PairHMM runs in one call.
        {{"--phmm_chunk_size", "0"}, [](const auto& p) { EXPECT_EQ(p.phmm_chunk_size, 0); }},
        {{"--phmm_chunk_size", "-3"}, [](const auto& p) { EXPECT_EQ(p.phmm_chunk_size, -3); }},
        {{"--min_base_qual", "255"},
         [](const auto& p) {
             EXPECT_EQ(p.min_base_qual, 255);
             EXPECT_EQ(p.clip_min_base_qual, 255);
         }},
        {{"--min_map_qual", "7"},
         [](const auto& p) {
             EXPECT_EQ(p.fg.minMappingQuality, 7);
             EXPECT_EQ(p.activity_min_map_qual, 7);
             EXPECT_EQ(p.clip_min_map_qual, 7);
         }},
        {{"--min_normal_lod", "2.2", "--min_tumor_lod", "7.1"},
         [](const auto& p) {
             EXPECT_EQ(p.min_normal_lod, 2.2);
             EXPECT_EQ(p.min_tumor_lod, 7.1f);
         }},
        {{"--filter_str_contraction", "2", "--filter_strand_bias", "1", "--no_mapq_cap", "3"},
         [](const auto& p) {
             EXPECT_EQ(p.filter_switches, TNhaplotyper::FILTER_STRAND_BIAS | TNhaplotyper::NO_MAPQ_CAP);
         }},
        {{"--phasing", "0", "--trim_soft_clip", "--fg_extend_softclip", "2"},
         [](const auto& p) {
             EXPECT_FALSE(p.phasing);
             EXPECT_EQ(p.clip_flags, 3);
             EXPECT_FALSE(p.fg.extendSoftclip);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ParsedStage s(c.args);
        c.check(s.stage->param);
    }
    // A repeated list option keeps its last value.
    ParsedStage twice({"--cosmic", "a.vcf", "--cosmic", "b.vcf", "--pon", "p.vcf"});
    EXPECT_EQ(twice.stage->cosmicPaths, (std::vector<std::string>{"b.vcf"}));
    EXPECT_EQ(twice.stage->ponPaths, (std::vector<std::string>{"p.vcf"}));
}

TEST(TNhaplotyperOptions, RefusalsOfTheBinary)
{
    ScratchDir dir;
    const std::string ref = writeReference(dir);
    Bam b;
    b.pile("t", 10, 0);
    b.pile("n", 10, 0);
    const std::string bam = b.write(dir);
    Bam three = b;
    const std::string bam3 = dir.file("three.bam");
    {
        ScratchDir d3;
        mustRun({"/bin/cp", three.write(d3, {"tumor", "normal", "third"}), bam3});
        mustRun({"/usr/bin/samtools", "index", bam3});
    }
    const std::string out = dir.file("out.vcf.gz");
    const std::vector<std::string> io = {"-r", ref, "-i", bam};
    const std::vector<std::string> samples = {"--tumor_sample", "tumor", "--normal_sample", "normal"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = samples;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    struct Case {
        std::vector<std::string> pre, args;
        std::string error;
    };
    const Case cases[] = {
        {io, with({"--min_base_qual", "256"}), "TNhaplotyper: invalid min_base_qual 256"},
        {io, with({"--min_base_qual", "-1"}), "TNhaplotyper: invalid min_base_qual -1"},
        {io, with({"--fg_min_base_qual", "300"}), "TNhaplotyper: invalid fg_min_base_qual 300"},
        {io, with({"--min_tumor_lod", "6.3x"}), "TNhaplotyper: invalid min_tumor_lod 6.3x"},
        {io, with({"--max_normal_alt_frac", "1.5"}), "TNhaplotyper: invalid max_normal_alt_frac 1.5"},
        {io, with({"--resample_read_len", "0"}), "TNhaplotyper: invalid resample_read_len 0"},
        {io, with({"--kmer_sizes", "10,x"}), "TNhaplotyper: kmer size list 10,x"},
        {io, with({"--kmer_sizes", "+0"}), "TNhaplotyper: kmer size list +0"},
        {io, with({"--kmer_sizes", "10,2000000000"}), "TNhaplotyper: kmer size list 10,2000000000: each size must lie in 1..1000"},
        {io, with({"--max_normal_alt_cnt", "-1"}), "TNhaplotyper: invalid max_normal_alt_cnt -1"},
        {io, with({"--pcr_indel_model", "friendly"}), "TNhaplotyper: invalid PCR indel model friendly"},
        {io, with({"--phmm_param", "a=1,b"}), "TNhaplotyper: invalid phmm_param format a=1,b"},
        {io, with({"--no_such_option", "1"}), "TNhaplotyper: unknown option; see driver --help algo TNhaplotyper"},
        {{"-r", ref}, samples, "Error: TNhaplotyper: Missing bam input"},
        {{"-i", bam}, samples, "Error: TNhaplotyper: Missing reference"},
        {{}, samples, "Error: TNhaplotyper: Missing reference and bam input"},
        {io, with({"--merge"}), "TNhaplotyper: --merge must not have input reference or bam files"},
        {{}, {"--merge"}, "TNhaplotyper: no partial files for merge"},
        {{}, {}, "Error: TNhaplotyper: Missing reference and bam input"},
        {{"-r", ref, "-i", bam3}, samples, "TNhaplotyper: the input bam file has SM tags that are not being used"},
        {io, {"--normal_sample", "normal"}, "TNhaplotyper: tumor sample SM tag \"\" is not present in the bam file"},
        {io, {"--tumor_sample", "tumor", "--normal_sample", "other"},
         "TNhaplotyper: normal sample SM tag \"other\" is not present in the bam file"},
        {io, {"--detect_pon"}, "TNhaplotyper: multiple tumor sample id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CommandResult r = runStage(c.pre, c.args, out);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    const CommandResult none = runCommand({DRIVER_PATH, "--algo", "TNhaplotyper"});
    EXPECT_NE(none.err.find("TNhaplotyper: missing output file"), std::string::npos) << none.err;

    const CommandResult trailing = runStage(io, with({"--phmm_param", "a=1,"}), out);
    EXPECT_EQ(trailing.status, 0) << trailing.err;

    // Help: the usage and exactly the options with help texts.
    const CommandResult help = runCommand({DRIVER_PATH, "--help", "--algo", "TNhaplotyper", out});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("Usage for TNhaplotyper:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                            "         --algo TNhaplotyper [algo_options] output.vcf[.gz]\n\nOptions for TNhaplotyper:\n"),
              std::string::npos)
        << help.err;
    int listed = 0;
    for (const std::string& line : splitLines(help.err))
        listed += line.rfind("      --", 0) == 0 || line.rfind("  -d, --", 0) == 0;
    EXPECT_EQ(listed, 24) << help.err;
    for (const char* hidden : {"--kmer_sizes", "--area_info", "--merge", "--phmm_param"})
        EXPECT_EQ(help.err.find(hidden), std::string::npos) << hidden;
}

// ---- header and merge

TEST(TNhaplotyperHeader, LinesColumnsAndSwitches)
{
    ScratchDir dir;
    const std::string ref = writeReference(dir);
    Bam b;
    b.pile("t", 10, 0);
    b.pile("n", 10, 0);
    const std::string bam = b.write(dir);
    Bam tumorOnly;
    tumorOnly.pile("t", 10, 0);
    ScratchDir d1;
    const std::string bam1 = tumorOnly.write(d1, {"tumor"});
    const std::string out = dir.file("out.vcf.gz");
    auto header = [&](const std::string& in, const std::vector<std::string>& args) {
        const CommandResult r = runStage({"-r", ref, "-i", in}, args, out);
        EXPECT_EQ(r.status, 0) << r.err;
        // bcftools reads it (and restates PASS in its own words); the lines are checked as written.
        EXPECT_EQ(mustRun({"/usr/bin/bcftools", "view", "-H", out}), "");
        EXPECT_NE(mustRun({"/usr/bin/bcftools", "view", "-h", out}).find("#CHROM"), std::string::npos);
        return readGzipFile(out);
    };
    const std::string h = header(bam, {"--tumor_sample", "tumor", "--normal_sample", "normal"});
    for (const char* line :
         {"##FILTER=<ID=PASS,Description=\"Accept as a confident somatic mutation\">",
          "##FILTER=<ID=alt_allele_in_normal,Description=\"Evidence seen in the normal sample\">",
          "##FILTER=<ID=low_t_alt_frac,Description=\"Site filtered due to low alt allele fraction\">",
          "##FILTER=<ID=str_contraction,Description=\"Site filtered due to contraction of short tandem repeat region\">",
          "##FORMAT=<ID=AF,Number=1,Type=Float,Description=\"Allele fraction of the event in the tumor\">",
          "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the order "
          "listed\">",
          "##FORMAT=<ID=FOXOG,Number=1,Type=Float,Description=\"Fraction of alt reads indicating OxoG error\">",
          "##FORMAT=<ID=QSS,Number=R,Type=Integer,Description=\"Sum of base quality scores for each allele\">",
          "##FORMAT=<ID=PGT,", "##FORMAT=<ID=PID,",
          "##INFO=<ID=ECNT,Number=1,Type=Integer,Description=\"Number of events in this haplotype\">",
          "##INFO=<ID=TLOD,Number=1,Type=Float,Description=\"Tumor LOD score\">",
          "##INFO=<ID=RPA,Number=R,Type=Integer,Description=\"Number of times tandem repeat unit is repeated, for each "
          "allele (including reference)\">",
          "##INFO=<ID=STR,Number=0,Type=Flag,Description=\"Variant is a short tandem repeat\">",
          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\tnormal\n"})
        EXPECT_NE(h.find(line), std::string::npos) << line << "\n" << h;
    for (const char* absent :
         {"strand_artifact", "clustered_read_position", "MEDIAN_LEFT_OFFSET", "##INFO=<ID=MQ,", "##INFO=<ID=DP,"})
        EXPECT_EQ(h.find(absent), std::string::npos) << absent;

    const std::string switched =
        header(bam1, {"--tumor_sample", "tumor", "--phasing", "0", "--filter_strand_bias", "1",
                      "--filter_clustered_read_position", "1"});
    EXPECT_EQ(switched.find("ID=PGT"), std::string::npos);
    EXPECT_EQ(switched.find("ID=PID"), std::string::npos);
    for (const char* line :
         {"##FILTER=<ID=strand_artifact,Description=\"Evidence for alt allele comes from one read direction only\">",
          "##INFO=<ID=TUMOR_SB_POWER_REV,Number=1,Type=Float,Description=\"Strand bias power for reverse reads\">",
          "##FILTER=<ID=clustered_read_position,", "##INFO=<ID=MAD_RIGHT_OFFSET,", "##INFO=<ID=MEDIAN_LEFT_OFFSET,",
          "FORMAT\ttumor\n"})
        EXPECT_NE(switched.find(line), std::string::npos) << line << "\n" << switched;
}

TEST(TNhaplotyperHeader, MergeModeEqualsBcftoolsConcat)
{
    ScratchDir dir;
    const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=3000>\n"
                             "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ttumor\n";
    std::vector<std::string> parts;
    for (int i = 0; i < 3; ++i) {
        const std::string plain = dir.file("p" + std::to_string(i) + ".vcf");
        std::ofstream(plain) << head << "chr1\t" << 100 + 500 * i << "\t.\tA\tC\t.\tPASS\t.\tGT\t0/1\n";
        mustRun({"/usr/bin/bgzip", "-f", plain});
        mustRun({"/usr/bin/tabix", "-p", "vcf", plain + ".gz"});
        parts.push_back(plain + ".gz");
    }
    const std::string out = dir.file("merged.vcf.gz");
    const CommandResult r = runCommand({DRIVER_PATH, "--algo", "TNhaplotyper", "--merge", out, parts[0], parts[1],
                                        parts[2]});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string peer = dir.file("concat.vcf.gz");
    mustRun({"/usr/bin/bcftools", "concat", "-Oz", "-o", peer, parts[0], parts[1], parts[2]});
    EXPECT_EQ(mustRun({"/usr/bin/bcftools", "view", "-H", out}), mustRun({"/usr/bin/bcftools", "view", "-H", peer}));
}

// ---- active-site statistics

struct Locus {
    std::vector<std::string> lines;   // the debug lines of the site
    std::vector<std::string> pieces;  // "begin + 1 TAB end" of the listed pieces
};

Locus runLocus(const Bam& b, const std::vector<std::string>& args, const std::vector<std::string>& samples = {"tumor",
                                                                                                                "normal"},
               const std::vector<std::string>& driver = {}, int site = kSite)
{
    ScratchDir dir;
    const std::string ref = writeReference(dir);
    const std::string bam = b.write(dir, samples);
    std::vector<std::string> pre = {"-r", ref, "-i", bam};
    pre.insert(pre.end(), driver.begin(), driver.end());
    const std::string pos = "chr1:" + std::to_string(site + 1);
    const CommandResult r =
        runStage(pre, args, dir.file("out.vcf.gz"), "_TNhaplotyperRegions", (pos + "-" + std::to_string(site + 1) + "#64").c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    Locus l;
    for (const std::string& line : splitLines(r.err)) {
        if (line.find("ocus " + pos + " ") != std::string::npos)
            l.lines.push_back(line);
        if (line.rfind("piece\t", 0) == 0) {
            const std::vector<std::string> f = splitTabs(line);
            l.pieces.push_back(f[2] + "\t" + f[3]);
        }
    }
    return l;
}

bool covers(const Locus& l, int site)
{
    for (const std::string& p : l.pieces) {
        const std::vector<std::string> f = splitTabs(p);
        if (std::atoi(f[0].c_str()) <= site + 1 && site + 1 <= std::atoi(f[1].c_str()))
            return true;
    }
    return false;
}

const std::vector<std::string> kPair = {"--tumor_sample", "tumor", "--normal_sample", "normal"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TNhaplotyperActiveSites, ASomaticSiteAndTheNormalCheck)
{
    Bam b;
    b.pile("t", 30, 10);
    b.pile("n", 30, 0);
    const Locus l = runLocus(b, kPair);
    ASSERT_EQ(l.lines.size(), 3u) << testing::PrintToString(l.lines);
    EXPECT_NE(l.lines[0].find("At locus chr1:1001 tumorRefCnt=20 tumorAltCnt=10 tumorf=0.333333 tumorLOD="),
              std::string::npos)
        << l.lines[0];
    EXPECT_NE(l.lines[1].find("normalRefCnt=30 normalAltCnt=0 normalLOD="), std::string::npos) << l.lines[1];
    EXPECT_EQ(l.lines[2], "Locus chr1:1001 is active after check normal.");
    EXPECT_TRUE(covers(l, kSite));

    // Outside the intervals nothing is active, whatever the evidence.
    const Locus outside = runLocus(b, kPair, {"tumor", "normal"}, {"--interval", "chr1:1-900"});
    EXPECT_TRUE(outside.lines.empty());
    EXPECT_FALSE(covers(outside, kSite));
}

TEST(TNhaplotyperActiveSites, EdgeCasesOfOneLocus)
{
    // 30 tumor reads, 10 with the ALT (qualities at the floor: none counts),
    // and a normal of the given size and ALT count.
    struct Case {
        std::string what;
        int normal, normalAlt;
        bool floorQualities;
        std::vector<std::string> args;
        std::vector<std::string> expect;   // substrings of the site's lines, in order; empty: no line
        bool active;
    };
    const std::vector<std::string> tumorOnly = {"--tumor_sample", "tumor"};
    const Case cases[] = {
        {"normal alt at the limit", 64, 4, false, kPair, {"tumorAltCnt=10", "normalRefCnt=60 normalAltCnt=4"}, false},
        {"normal alt below a raised limit", 64, 4, false, plus(kPair, {"--max_normalAlt_active", "5"}),
         {"tumorAltCnt=10", "normalAltCnt=4", "is active after check normal."}, true},
        {"germline in the normal, normal ignored", 30, 15, false, plus(kPair, {"--ignore_normal_lod_loc", "1"}),
         {"tumorAltCnt=10", "normalRefCnt=0 normalAltCnt=0", "is active without normal."}, true},
        {"germline in the normal", 30, 15, false, kPair, {"tumorAltCnt=10", "normalRefCnt=15 normalAltCnt=15"}, false},
        {"no normal name", 0, 0, false, tumorOnly, {"tumorAltCnt=10", "normalAltCnt=0", "is active without normal."},
         true},
        {"qualities at the floor", 0, 0, true, tumorOnly, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bam b;
        b.pile("t", 30, 10, kSite, c.floorQualities ? '+' : 'I');
        if (c.floorQualities)
            for (Sam& r : b.reads)
                r.qual = std::string(r.qual.size(), '+');
        b.pile("n", c.normal, c.normalAlt);
        const Locus l = runLocus(b, c.args, c.normal ? std::vector<std::string>{"tumor", "normal"}
                                                     : std::vector<std::string>{"tumor"});
        ASSERT_EQ(l.lines.size(), c.expect.size()) << testing::PrintToString(l.lines);
        for (size_t i = 0; i < c.expect.size(); ++i)
            EXPECT_NE(l.lines[i].find(c.expect[i]), std::string::npos) << l.lines[i];
        EXPECT_EQ(covers(l, kSite), c.active);
    }
}

// Reads whose CIGAR puts an event at the site: deletions around the
// quality-29 floor, a matching base beside an insertion or a soft clip, and
// an N of the reference.
TEST(TNhaplotyperActiveSites, DeletionsEventEdgesAndN)
{
    auto event = [](int site, const std::string& kind) {
        Bam b;
        for (int i = 0; i < 20; ++i) {
            const int start = site - 20 - i;
            Sam r = refRead("e" + std::to_string(i), start, 60);
            const int before = site - start;   // bases before the site
            if (kind == "D") {
                r.cigar = std::to_string(before) + "M2D" + std::to_string(58 - before) + "M";
                r.seq = reference().substr(start, before) + reference().substr(site + 2, 58 - before);
            } else if (kind == "I") {
                // The site is the last base before the insertion and matches the reference.
                r.cigar = std::to_string(before + 1) + "M2I" + std::to_string(57 - before) + "M";
                r.seq = reference().substr(start, before + 1) + "GG" + reference().substr(site + 1, 57 - before);
            } else if (kind == "S") {
                // The site is the first aligned base after a soft clip.
                r.pos = site;
                r.cigar = "5S55M";
                r.seq = "TTTTT" + reference().substr(site, 55);
            }
            r.qual = std::string(r.seq.size(), 'I');
            b.reads.push_back(r);
        }
        b.pile("t", 20, 0, site + 200);
        return b;
    };
    const std::vector<std::string> tumor = {"--tumor_sample", "tumor"};
    Locus del = runLocus(event(kSite, "D"), tumor, {"tumor"});
    ASSERT_FALSE(del.lines.empty());
    EXPECT_NE(del.lines[0].find("tumorRefCnt=0 tumorAltCnt=20"), std::string::npos) << del.lines[0];
    EXPECT_TRUE(covers(del, kSite));
    Locus del29 = runLocus(event(kSite, "D"), plus(tumor, {"--min_base_qual", "29"}), {"tumor"});
    ASSERT_FALSE(del29.lines.empty());
    EXPECT_NE(del29.lines[0].find("tumorAltCnt=20"), std::string::npos);
    // Above 29 deletions are not observations: the site has none.
    EXPECT_TRUE(runLocus(event(kSite, "D"), plus(tumor, {"--min_base_qual", "30"}), {"tumor"}).lines.empty());
    for (const char* kind : {"I", "S"}) {
        SCOPED_TRACE(kind);
        Locus l = runLocus(event(kSite, kind), tumor, {"tumor"});
        ASSERT_FALSE(l.lines.empty());
        EXPECT_NE(l.lines[0].find("tumorRefCnt=0 tumorAltCnt=20"), std::string::npos) << l.lines[0];
        EXPECT_TRUE(covers(l, kSite));
    }
    // The reference N is never active, though every read differs from it.
    Bam n;
    n.pile("t", 30, 30, kNSite);
    const Locus nl = runLocus(n, tumor, {"tumor"}, {}, kNSite);
    EXPECT_TRUE(nl.lines.empty());
    EXPECT_FALSE(covers(nl, kNSite));
}

// ---- somatic calls of a region

// n reads of 80 bases around the sites (starts first site - 20 - i % 30),
// the first alt of them carrying an ALT base at every site.
void pileSites(Bam& b, const std::string& rg, int n, int alt, const std::vector<int>& sites)
{
    for (int i = 0; i < n; ++i) {
        std::map<int, char> subs;
        if (i < alt)
            for (int site : sites)
                subs[site] = otherBase(reference()[site]);
        Sam r = refRead(rg + "s" + std::to_string(b.reads.size()), sites[0] - 20 - i % 30, 80, subs);
        r.rg = rg;
        r.flag = i % 2 ? 16 : 0;
        b.reads.push_back(r);
    }
}

// A bgzipped, indexed sites-only VCF of records "POS REF ALT ID" on chr1.
std::string sitesVcf(const ScratchDir& dir, const std::string& name, const std::vector<std::vector<std::string>>& rows)
{
    std::string text = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=" + std::to_string(kLength) +
                       ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const auto& r : rows)
        text += "chr1\t" + r[0] + "\t" + r[3] + "\t" + r[1] + "\t" + r[2] + "\t.\t.\t.\n";
    const std::string path = dir.file(name);
    std::ofstream(path) << text;
    mustRun({"/usr/bin/bgzip", "-f", path});
    mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", path + ".gz"});
    return path + ".gz";
}

// The data lines of a run of the stage on the BAM: POS, ID, REF, ALT,
// FILTER, INFO fields.
std::vector<std::vector<std::string>> calls(const Bam& b, const std::vector<std::string>& args,
                                            const std::function<std::vector<std::string>(const ScratchDir&)>& extra =
                                                nullptr,
                                            const std::vector<std::string>& samples = {"tumor", "normal"})
{
    ScratchDir dir;
    const std::string ref = writeReference(dir);
    const std::string bam = b.write(dir, samples);
    std::vector<std::string> all = args;
    if (extra) {
        const std::vector<std::string> more = extra(dir);
        all.insert(all.end(), more.begin(), more.end());
    }
    const CommandResult r = runStage({"-r", ref, "-i", bam}, all, dir.file("out.vcf.gz"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : splitLines(readGzipFile(dir.file("out.vcf.gz")))) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = splitTabs(line);
        out.push_back({f[1], f[2], f[3], f[4], f[6], f[7]});
    }
    return out;
}

std::string infoValue(const std::string& info, const std::string& key)
{
    size_t at = 0;
    while (at < info.size()) {
        size_t end = info.find(';', at);
        if (end == std::string::npos)
            end = info.size();
        const std::string kv = info.substr(at, end - at);
        if (kv.rfind(key + "=", 0) == 0)
            return kv.substr(key.size() + 1);
        if (kv == key)
            return "";
        at = end + 1;
    }
    return "-";
}

TEST(TNhaplotyperSomaticCalls, EventCountsAndDistances)
{
    struct Case {
        std::vector<int> sites;
        std::string minEd, maxEd;
        bool clustered;
    };
    const std::vector<Case> cases = {
        {{kSite}, ".", ".", false},
        {{kSite, kSite + 2}, "2", "2", false},
        {{kSite, kSite + 3}, "3", "3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sites.size() == 1 ? "one" : c.maxEd);
        Bam b;
        pileSites(b, "t", 40, 16, c.sites);
        pileSites(b, "n", 30, 0, c.sites);
        const auto rows = calls(b, kPair);
        ASSERT_EQ(rows.size(), c.sites.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][0], std::to_string(c.sites[i] + 1));
            EXPECT_EQ(infoValue(rows[i][5], "ECNT"), std::to_string(c.sites.size()));
            EXPECT_EQ(infoValue(rows[i][5], "MIN_ED"), c.minEd);
            EXPECT_EQ(infoValue(rows[i][5], "MAX_ED"), c.maxEd);
            EXPECT_EQ(rows[i][4].find("clustered_events") != std::string::npos, c.clustered) << rows[i][4];
            EXPECT_NE(infoValue(rows[i][5], "TLOD"), "-");
            EXPECT_NE(infoValue(rows[i][5], "NLOD"), "-");
        }
        if (!c.clustered) {
            EXPECT_EQ(rows[0][4], "PASS");
        }
    }
}

TEST(TNhaplotyperSomaticCalls, DbsnpAndCosmicDecideTheNormalThreshold)
{
    // A normal of 12 reads gives an NLOD between min_normal_lod (2.2) and
    // min_dbsnp_normal_lod (5.5).
    Bam b;
    pileSites(b, "t", 40, 16, {kSite});
    pileSites(b, "n", 12, 0, {kSite});
    const std::string pos = std::to_string(kSite + 1), ref(1, reference()[kSite]),
                      alt(1, otherBase(reference()[kSite]));
    const std::string other(1, otherBase(alt[0]) == ref[0] ? 'T' : otherBase(alt[0]));
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> dbsnp, cosmic;
        std::string id;
        bool risk;
    };
    const std::vector<Case> cases = {
        {"no dbSNP", {}, {}, ".", false},
        {"dbSNP with another ALT", {{pos, ref, other, "rs1"}}, {}, ".", true},
        {"dbSNP with the ALT", {{pos, ref, other + "," + alt, "rs2"}}, {}, "rs2", true},
        {"COSMIC at the position too", {{pos, ref, other, "rs1"}}, {{pos, ref, other, "cos1"}}, ".", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = calls(b, kPair, [&](const ScratchDir& dir) {
            std::vector<std::string> a;
            if (!c.dbsnp.empty())
                a.insert(a.end(), {"--dbsnp", sitesVcf(dir, "dbsnp.vcf", c.dbsnp)});
            if (!c.cosmic.empty())
                a.insert(a.end(), {"--cosmic", sitesVcf(dir, "cosmic.vcf", c.cosmic)});
            return a;
        });
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][1], c.id);
        EXPECT_EQ(infoValue(rows[0][5], "DB"), c.id == "." ? "-" : "");
        EXPECT_EQ(rows[0][4].find("germline_risk") != std::string::npos, c.risk) << rows[0][4];
    }
}

TEST(TNhaplotyperSomaticCalls, NoPassingAltNoRecordAndTumorOnlyHasNoNormalValues)
{
    {
        // One ALT read of 40: below min_init_tumor_lod, no record; two pass
        // it but stay below min_tumor_lod.
        Bam b;
        pileSites(b, "t", 40, 1, {kSite});
        pileSites(b, "n", 30, 0, {kSite});
        EXPECT_TRUE(calls(b, kPair).empty());
        Bam two;
        pileSites(two, "t", 40, 2, {kSite});
        pileSites(two, "n", 30, 0, {kSite});
        const auto rows = calls(two, kPair);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][4], "t_lod_fstar");
    }
    Bam b;
    pileSites(b, "t", 40, 16, {kSite});
    const auto rows = calls(b, {"--tumor_sample", "tumor"}, nullptr, {"tumor"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(infoValue(rows[0][5], "NLOD"), "-");
    EXPECT_EQ(rows[0][4], "PASS");
}

TEST(TNhaplotyperSomaticCalls, TriallelicSiteAndNormalAltReadsInAMultiEventRegion)
{
    {
        // Two ALTs at one position, both passing: the larger TLOD is called.
        Bam b;
        pileSites(b, "t", 60, 20, {kSite});
        const char second = otherBase(otherBase(reference()[kSite])) == reference()[kSite]
                                ? 'T'
                                : otherBase(otherBase(reference()[kSite]));
        for (int i = 20; i < 32; ++i)
            b.reads[(size_t)i].seq[kSite - b.reads[(size_t)i].pos] = second;
        pileSites(b, "n", 30, 0, {kSite});
        const auto rows = calls(b, kPair);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][3], std::string(1, otherBase(reference()[kSite])));
        EXPECT_NE(rows[0][4].find("triallelic_site"), std::string::npos) << rows[0][4];
    }
    // Two records, one normal read of 50 carrying both ALTs at mapping
    // quality 0: left out of the normal likelihoods, counted by the
    // annotators, below the alt_allele_in_normal limits.
    Bam b;
    pileSites(b, "t", 40, 16, {kSite, kSite + 2});
    pileSites(b, "n", 50, 1, {kSite, kSite + 2});
    for (Sam& r : b.reads)
        if (r.rg == "n" && r.seq[kSite - r.pos] != reference()[kSite])
            r.mapq = 0;
    const auto rows = calls(b, kPair);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows)
        EXPECT_EQ(r[4], "multi_event_alt_allele_in_normal") << r[0];
}

// The assembly listings of a traced piece (debug bit 4), in order: the
// window, each input sequence with the haplotypes holding it, the ranking of
// the haplotypes, and the assembled haplotypes.
TEST(TNhaplotyperSomaticCalls, AssemblyListingsOfATracedPiece)
{
    Bam b;
    pileSites(b, "t", 40, 16, {kSite});
    pileSites(b, "n", 30, 0, {kSite});
    ScratchDir dir;
    const std::string site = "chr1:" + std::to_string(kSite + 1);
    const CommandResult r = runStage({"-t", "1", "-r", writeReference(dir), "-i", b.write(dir)}, kPair,
                                     dir.file("out.vcf.gz"), "TNhaplotyper", (site + "-" + std::to_string(kSite + 1) + "#4").c_str());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(r.err);
    auto find = [&](const std::string& prefix, size_t from = 0) {
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0)
                return i;
        return lines.size();
    };
    const size_t window = find("extened active region chr1:");
    const size_t listed = find("read clips matching haps:", window);
    const size_t total = find("Total ", listed);
    ASSERT_LT(total, lines.size()) << r.err.substr(0, 3000);
    // The tumor's 40 reads and the normal's 30, and the reference.
    const std::regex entry(R"([^:]+:\d+-\d+:\(-?\d+,-?\d+\):\d+:[ACGT]+:[r-]( \(\d+,\d+\))+)");
    for (size_t i = listed + 1; i < total; ++i)
        EXPECT_TRUE(std::regex_match(lines[i], entry)) << lines[i];
    EXPECT_EQ(total - listed - 1, 71u);
    EXPECT_EQ(lines[total], "Total 0 unmatched reads");
    ASSERT_LT(total + 3, lines.size());
    EXPECT_EQ(lines[total + 1], "p_cover\tp_distinct\to_distinct\to_cover");
    const std::regex ranked(R"(\d+\t\d+\t\d+\t\d+\tbases=[ACGT]+,.*)");
    EXPECT_TRUE(std::regex_match(lines[total + 2], ranked)) << lines[total + 2];
    EXPECT_TRUE(std::regex_match(lines[total + 3], ranked)) << lines[total + 3];
    EXPECT_LT(find("haplotype after assembleReads:2", total), lines.size());
}

TEST(TNhaplotyperSomaticCalls, DetectPonLeavesTheRegionFiltersOut)
{
    // Three records in a region: without detect_pon they get
    // homologous_mapping_event and clustered_events.
    const std::vector<int> sites = {kSite, kSite + 10, kSite + 20};
    Bam b;
    pileSites(b, "t", 40, 16, sites);
    auto filters = [](const std::vector<std::vector<std::string>>& rows) {
        std::set<std::string> out;
        for (const auto& r : rows)
            for (size_t at = 0; at <= r[4].size();) {
                const size_t end = std::min(r[4].find(';', at), r[4].size());
                out.insert(r[4].substr(at, end - at));
                at = end + 1;
            }
        return out;
    };
    const std::vector<std::string> tumor = {"--tumor_sample", "tumor"};
    const auto plainRows = calls(b, tumor, nullptr, {"tumor"});
    EXPECT_EQ(plainRows.size(), 3u);
    const std::set<std::string> plain = filters(plainRows);
    EXPECT_TRUE(plain.count("homologous_mapping_event")) << testing::PrintToString(plain);
    EXPECT_TRUE(plain.count("clustered_events")) << testing::PrintToString(plain);
    const std::set<std::string> allowed = {"PASS", "germline_risk", "triallelic_site", "strand_artifact",
                                           "t_lod_fstar", "low_t_alt_frac"};
    const auto ponRows = calls(b, plus(tumor, {"--detect_pon"}), nullptr, {"tumor"});
    EXPECT_EQ(ponRows.size(), 3u);
    for (const std::string& f : filters(ponRows))
        EXPECT_TRUE(allowed.count(f)) << f;
}

} // namespace
