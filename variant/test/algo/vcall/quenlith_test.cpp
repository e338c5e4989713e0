// The Quenlith stage end to end: its option table (accepted values, every
// failure text, the help and the listing), what it changes in the header
// (phasing in VCF mode, no MQ0), the haplotype BAM's program line and the
// histograms; chimeric reads in genotyping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/TextUtils.h"
#include "support/RunCommand.h"
#include "support/CallerSims.h"
#include "support/SimulatedReads.h"

namespace {


// Runs the driver as a child process with the Quenlith stage and judges it by exit status, by the
// text on its two streams and by the files it leaves. The fixture holds one simulation for the
// whole suite and a scratch folder per test, and its quenlith() puts driver options, stage name
// and stage options together in the order the command line needs. Refused options, accepted
// options, header lines and the haplotype BAM are checked through it. The chimeric-read test
// stands apart: it writes its own two-contig reference and BAM on the first call and runs the same
// reads again with other options.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// gtest builds a new fixture object for each test, so dir starts fresh each time, while the static
// sim_ lives from the first test of the suite to the last. Tests read the simulation and write
// into dir only.
class QuenlithStage : public testing::Test {
protected:
    static void SetUpTestSuite() { sim_ = new SharedSimulation(sharedSimulatedReads(3000, 11)); }
    static void TearDownTestSuite() { delete sim_; }

    // Options of the driver go before --algo and options of the stage after it. The output path is
    // not added here, so the caller passes it within stageArgs: {"--ploidy", "1", out} with {"-t",
    // "4"} runs driver -r ref -i bam -t 4 --algo Quenlith --ploidy 1 out.
    CommandResult quenlith(const std::vector<std::string>& stageArgs, const std::vector<std::string>& driverArgs = {})
    {
        // The reference and the BAM go into each command built here, so a test of missing inputs
        // has to write its own argument list.
        std::vector<std::string> argv = with({DRIVER_PATH, "-r", sim_->ref, "-i", sim_->bam}, driverArgs);
        argv = with(argv, {"--algo", "Quenlith"});
        return runCommand(with(argv, stageArgs));
    }

    static SharedSimulation* sim_;
    ScratchDir dir;
};

// Null until SetUpTestSuite runs, so sim_ must not be read while static objects are set up.
SharedSimulation* QuenlithStage::sim_ = nullptr;

TEST_F(QuenlithStage, OptionErrorsNameTheProblem)
{
    // One path serves all the cases below, which are all refused, so the file must still be absent
    // after each of them.
    const std::string out = dir.file("err.vcf.gz");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The texts pin what is quoted back: "+3x" is reported without its plus as 3x, while "10,25x"
    // is reported as the whole list. A value that cannot be read and one that is out of range can
    // differ too: indelGOP=4x fails as a format, insQualCap=300 as a setting. The files named for
    // --given and --apply are not created by this test, so the conflict of options has to be
    // reported without them.
    const Case cases[] = {
        {{"--var_type", "snp,cnv"}, "Quenlith: unknown variant type snp,cnv\n"},
        {{"--var_type", "alll"}, "Quenlith: unknown variant type alll\n"},
        {{"--emit_mode", "gvcfx"}, "Quenlith: unknown emit mode gvcfx\n"},
        {{"--genotype_model", "exact"}, "Quenlith: unknown genotype model exact\n"},
        {{"--kmer_sizes", "+3x"}, "Quenlith: kmer size list 3x\n"},
        {{"--kmer_sizes", "10,25x"}, "Quenlith: kmer size list 10,25x\n"},
        {{"--kmer_sizes", "2000000000"}, "Quenlith: kmer size list 2000000000: each size must lie in 1..1000\n"},
        {{"--pcr_indel_model", "mild"}, "Quenlith: invalid PCR indel model mild\n"},
        {{"--ploidy", "1", "--phasing", "1"}, "Quenlith: phasing is only support for diploid samples\n"},
        {{"--ploidy", "3", "--phasing", "1"}, "Quenlith: phasing is only support for diploid samples\n"},
        {{"--ploidy", "0"}, "Quenlith: invalid ploidy 0\n"},
        {{"--min_base_qual_asm", "0x10"}, "Quenlith: invalid min_base_qual_asm 0x10\n"},
        {{"--active_thresh", "1e-999"}, "Quenlith: invalid active_thresh 1e-999\n"},
        {{"--local_prune", "-1"}, "Quenlith: invalid local_prune -1: 0 or 1 is required\n"},
        {{"--sample", "s1,s1"}, "Quenlith: sample name s1 is already specified\nError: Quenlith: invalid sample list\n"},
        {{"--sample", "nobody"}, "Quenlith: sample name nobody is not in input\nError: Quenlith: invalid sample list\n"},
        {{"--phmm_param", "a"}, "Quenlith: invalid phmm_param format a\n"},
        {{"--phmm_param", "indelGOP=4x"}, "Quenlith: invalid phmm_param format indelGOP=4x\n"},
        {{"--phmm_param", "insQualCap=300"}, "Quenlith: invalid phmm_param settings insQualCap=300\n"},
        {{"--no_such_option"}, "Quenlith: unknown option; see driver --help algo Quenlith\n"},
        {{"--merge"}, "Quenlith: --merge must not have input reference or bam files\n"},
        {{out, "second.vcf"}, "Quenlith: extra argument after output\n"},
        // The multi-k assembler cannot assemble from traces.
        {{"--assemble_mode", "24"}, "Quenlith: invalid assemble_mode 24\n"},
        {{"--emit_mode", "gvcf", "--given", dir.file("given.vcf.gz")},
         "Quenlith: cannot specify a given vcf in gvcf emit mode\n"},
        {{"--apply", dir.file("applied.vcf.gz")}, "Quenlith: cannot apply with a model\n"},
        {{"--max_alt_alleles", "-1"}, "Quenlith: invalid max_alt_alleles -1\n"},
        {{"--min_base_qual", "256"}, "Quenlith: invalid min_base_qual 256\n"},
        {{"--min_base_qual_asm", "-1"}, "Quenlith: invalid min_base_qual_asm -1\n"},
        {{"--min_map_qual", "300"}, "Quenlith: invalid min_map_qual 300\n"},
        {{"--fg_min_base_qual", "256"}, "Quenlith: invalid fg_min_base_qual 256\n"},
        {{"--max_region_size", "3oo"}, "Quenlith: invalid max_region_size 3oo\n"},
        {{"--max_region_size", "0"}, "Quenlith: invalid max_region_size 0\n"},
        {{"--resample_read_len", "0"}, "Quenlith: invalid resample_read_len 0\n"},
        {{"--trim_str_errors", "1x"}, "Quenlith: invalid trim_str_errors 1x\n"},
        {{"--active_metric", "3"}, "Quenlith: invalid active_metric 3\n"},
        {{"--active_thresh", "nan"}, "Quenlith: invalid active_thresh nan\n"},
        {{"--gq_bands", "5-3"}, "Quenlith: invalid GQ bands 5-3\n"},
    };
    for (const Case& c : cases) {
        // Some cases, such as --merge, have a single argument, so the second is read only when it
        // is there.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        std::vector<std::string> args = c.args;
        // The case for a surplus argument starts with the output path itself and must not get it
        // again. The other cases get it as their last argument, so that a missing output is not
        // the error they run into.
        if (args[0] != out)
            args.push_back(out);
        CommandResult r = quenlith(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused option must not leave an output file. As the path is shared, a file left
        // behind by one case would also show up in the cases after it.
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
    }
    struct Inputs {
        std::vector<std::string> argv;
        std::string message;
    };
    // Full command lines, since quenlith() would supply the inputs that these leave out. The last
    // one gives --merge without reference and BAM, which gets it past the refusal tested above and
    // on to the lack of partial files.
    const Inputs inputs[] = {
        {{DRIVER_PATH, "-r", sim_->ref, "-i", sim_->bam, "--algo", "Quenlith"}, "Quenlith: missing output file\n"},
        {{DRIVER_PATH, "-r", sim_->ref, "--algo", "Quenlith", out}, "Error: Quenlith: Missing bam input\n"},
        {{DRIVER_PATH, "-i", sim_->bam, "--algo", "Quenlith", out}, "Error: Quenlith: Missing reference (-r)\n"},
        {{DRIVER_PATH, "--algo", "Quenlith", out}, "Error: Quenlith: Missing reference and bam input (-r, -i)\n"},
        {{DRIVER_PATH, "--algo", "Quenlith", "--merge", out}, "Quenlith: no partial files for merge\n"},
    };
    for (const Inputs& c : inputs) {
        CommandResult r = runCommand(c.argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(QuenlithStage, OptionValuesAreAccepted)
{
    // Several entries are the counterpart of a refusal in the test above. Names are taken in other
    // letter cases (SNP, Hostile), 0x10 is a k-mer size though not a min_base_qual_asm, and 255 is
    // taken as a quality. Ploidy 1 passes when phasing is not mentioned, but not together with
    // --phasing 1.
    const std::vector<std::vector<std::string>> accepted = {
        {"--var_type", "all"}, {"--var_type", "SNP"}, {"--var_type", "snp,bnd"}, {"--var_type", "Indel,BND"},
        {"--kmer_sizes", "+35"}, {"--kmer_sizes", "0x10"}, {"--pcr_indel_model", "Hostile"},
        {"--ploidy", "1"}, {"--ploidy", "4", "--phasing", "0"}, {"--max_alt_alleles", "5000"},
        {"--trim_adaptor"}, {"--trim_adaptor=0"}, {"--assemble_mode", "16"}, {"--assemble_mode", "4"},
        {"--assemble_mode", "2", "--resample_depth", "1"}, {"--assemble_mode", "0"},
        {"--trim_str_errors", "2", "--trim_large_indel", "50", "--trim_large_insert", "40"},
        {"--anchor_thresh", "1", "--anchor_length", "5"}, {"--active_metric", "1"},
        {"--active_metric", "2", "--active_thresh", "0.5"}, {"--local_prune", "1", "--mk_estimate_param", "1"},
        {"--filter_chimeric_reads", "0"}, {"--prune_min_depth", "1000", "--mk_expect_dcov", "50"},
        {"--mk_max_hapcnt", "8", "--mk_avg_bq", "25", "--mk_max_init_hapcnt", "64", "--check_softclip_len", "1"},
        {"--min_base_qual_asm", "255", "--coalign_hap", "1", "--trim_soft_clip"},
    };
    for (const std::vector<std::string>& args : accepted) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        // Only the exit status is judged here. The run is held to chrC, and each case writes over
        // the same output.
        CommandResult r = quenlith(with(args, {dir.file("ok.vcf.gz")}), {"--interval", "chrC"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    CommandResult help = runCommand({DRIVER_PATH, "--help", "--algo", "Quenlith"});
    EXPECT_EQ(help.status, 0);
    // The usage text is looked for on standard error, together with its line breaks and
    // indentation.
    EXPECT_NE(help.err.find("Usage for Quenlith:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                            "         --algo Quenlith [algo_options] output.vcf[.gz]\n\nOptions for Quenlith:\n"),
              std::string::npos)
        << help.err;
    for (const char* listed : {"--var_type", "--trim_adaptor", "--filter_chimeric_reads", "--phasing", "--dbsnp"})
        EXPECT_NE(help.err.find(listed), std::string::npos) << listed;
    // These options exist and are used by the tests in this file, yet the help must not show them.
    // They are searched without dashes, so any mention in the help text fails, even inside a
    // longer word.
    for (const char* hidden : {"anchor_length", "mk_avg_bq", "active_metric", "bam_output", "apply"})
        EXPECT_EQ(help.err.find(hidden), std::string::npos) << hidden;
    // Both streams are joined, so the listing may come on either one.
    CommandResult list = runCommand({DRIVER_PATH, "--help", "algo"});
    EXPECT_NE((list.out + list.err).find("Quenlith"), std::string::npos);
}

// Unlike the Haplotyper, phasing applies to VCF output of diploid samples.
TEST_F(QuenlithStage, PhasingAnnotationsFollowThePloidy)
{
    struct Case {
        std::vector<std::string> args;
        bool phased;
    };
    // Phasing is on by default for diploid samples. With ploidy 1 or 3 it is dropped without an
    // error as long as it was not asked for; an explicit --phasing 1 is refused there, as the
    // option errors show.
    const Case cases[] = {{{}, true}, {{"--phasing", "0"}, false}, {{"--ploidy", "1"}, false}, {{"--ploidy", "3"}, false}};
    for (const Case& c : cases) {
        // Not compressed, so that the header can be searched as plain text.
        const std::string out = dir.file("p.vcf");
        // Must stop the test on failure: the cases share one file name, and the checks below would
        // otherwise read what the previous case wrote.
        ASSERT_EQ(quenlith(with(c.args, {out}), {"--interval", "chrC"}).status, 0);
        const std::string text = readFile(out);
        // The comma ends the ID, so a longer ID that merely starts with PID does not match.
        EXPECT_EQ(text.find("ID=PID,") != std::string::npos, c.phased) << c.args.size();
        EXPECT_EQ(text.find("ID=PGT,") != std::string::npos, c.phased);
        EXPECT_EQ(text.find("ID=MQ0,"), std::string::npos);
    }
}

TEST_F(QuenlithStage, HaplotypeBamAndHistograms)
{
    const std::string out = dir.file("o.vcf.gz"), bam = dir.file("hap.bam");
    // --bam_output has to stay the first stage option, because the program line is searched below
    // for "--algo Quenlith --bam_output" followed by the path as one unbroken text.
    CommandResult r = quenlith({"--bam_output", bam, "--output_assemble_metric", out}, {"-t", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = mustRun({"/usr/bin/samtools", "view", "-H", bam});
    EXPECT_NE(header.find("@PG\tID:mirovane-Quenlith"), std::string::npos) << header;
    EXPECT_NE(header.find("--algo Quenlith --bam_output " + bam), std::string::npos);
    const std::vector<std::string> lines = splitLines(r.out);
    // Guards the fixed indexes below, the highest of which is 9.
    ASSERT_GE(lines.size(), 12u) << r.out;
    EXPECT_EQ(lines[0], "hist_org_hcnt : ");
    EXPECT_EQ(lines[9], "hist_poor_read_ratio : ");
    // Skips the first eight characters of the line and reads the number behind them; std::stol
    // throws if there is none.
    EXPECT_GT(std::stol(lines[2].substr(8)), 0);
}

// 40x of 100-base reads over contig "c" of random bases: half of them carry
// a C or G at 1500 and have their mate on contig "d" (chimeric). Returns the
// records Quenlith writes with the given options.
std::vector<std::string> callChimeric(const ScratchDir& dir, const std::vector<std::string>& options)
{
    // The first call for a folder writes the input and later calls with the same folder reuse it,
    // so all option sets see the same reads. The BAM is written last, so once it exists the
    // reference and its index are there too.
    if (access(dir.file("in.bam").c_str(), F_OK) != 0) {
        // The standard fixes the number sequence of mt19937 for a given seed. Taking it modulo 4,
        // without a library distribution, gives the same bases on every platform.
        std::mt19937 random(5);
        std::string ref[2];
        std::ofstream fa(dir.file("ref.fa"));
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < 3000; ++i)
                ref[k] += "ACGT"[random() % 4];
            // Picks the letter c or d as the contig name; both must match the @SQ lines below.
            // Sequence lines are 60 bases wide because faidx needs equal widths within a contig:
            // 3000 bases make 50 full lines.
            fa << ">" << "cd"[k] << "\n";
            for (size_t i = 0; i < ref[k].size(); i += 60)
                fa << ref[k].substr(i, 60) << "\n";
        }
        // samtools reads the file next, so the buffered text has to be on disk by then.
        fa.close();
        mustRun({"/usr/bin/samtools", "faidx", dir.file("ref.fa")});
        // The header promises coordinate order, which the loop below keeps by going through the
        // start positions upwards.
        std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c\tLN:3000\n@SQ\tSN:d\tLN:3000\n@RG\tID:r\tSM:s\n";
        int n = 0;
        // Starts are 5 bases apart, so 20 of them (1405 to 1500) cover index 1500. With one plain
        // and one chimeric read per start this gives depth 40 there, half of it carrying the other
        // base.
        for (long start = 400; start < 2500; start += 5)
            for (int chimeric = 0; chimeric < 2; ++chimeric) {
                std::string seq = ref[0].substr((size_t)start, 100);
                // The condition keeps the index within the read: a start of 1405 changes base 95,
                // a start of 1500 changes base 0. The new base is G where the reference has C and
                // C otherwise, so it differs from the reference in either case.
                if (chimeric && start <= 1500 && 1500 < start + 100)
                    seq[(size_t)(1500 - start)] = ref[0][1500] == 'C' ? 'G' : 'C';
                // Flag 1 marks a paired read, and its mate fields name contig d at 100; plain
                // reads have flag 0 and no mate. SAM positions count from 1, hence start + 1. The
                // running number gives every read its own name, so no two records look like a
                // pair.
                sam += "r" + std::to_string(++n) + "\t" + (chimeric ? "1\tc\t" : "0\tc\t") +
                       std::to_string(start + 1) + "\t60\t100M\t" + (chimeric ? "d\t100" : "*\t0") + "\t0\t" + seq +
                       "\t" + std::string(100, 'I') + "\tRG:Z:r\n";
            }
        samToIndexedBam(sam, dir.file("in.bam"));
    }
    std::vector<std::string> argv = {DRIVER_PATH, "-r", dir.file("ref.fa"), "-i", dir.file("in.bam"), "--algo",
                                     "Quenlith"};
    argv = with(argv, options);
    // The output goes last, after the options, and is written over by each call.
    argv.push_back(dir.file("chimeric.vcf"));
    CommandResult r = runCommand(argv);
    // ASSERT macros need a function returning void, so a failed run is only recorded here and the
    // code goes on to read the file.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    for (const std::string& line : splitLines(readFile(dir.file("chimeric.vcf"))))
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

// Reads whose mate lies on another contig are left out of genotyping unless
// breakends are called; an explicit filter_chimeric_reads decides alone.
TEST(QuenlithChimericReads, FilteredUnlessBreakendsAreCalled)
{
    // Shared by all cases, so the reads are made once and only the options differ.
    ScratchDir dir;
    struct Case {
        std::vector<std::string> options;
        bool called;
    };
    // The third case calls breakends but asks for the filter, and the fourth leaves breakends out
    // but turns the filter off. Together they show that the explicit option wins in both
    // directions.
    const Case cases[] = {
        {{}, false},
        {{"--var_type", "snp,indel,bnd"}, true},
        {{"--var_type", "all", "--filter_chimeric_reads", "1"}, false},
        {{"--filter_chimeric_reads", "0"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "defaults" : c.options.back());
        const std::vector<std::string> lines = callChimeric(dir, c.options);
        // Index 1500 of the reference is position 1501 in the VCF. Only the presence of a record
        // there counts; its alleles and any other records are not looked at.
        bool found = false;
        for (const std::string& line : lines)
            found = found || splitTabs(line)[1] == "1501";
        EXPECT_EQ(found, c.called);
    }
}

} // namespace
