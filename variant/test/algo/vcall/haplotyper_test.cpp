// The Haplotyper stage end to end: its options (defaults, accepted values,
// every failure text, the help), the merge of partial files against
// bcftools concat and of sharded parts indexed again by tabix, the
// realigned-read output and the assembly histograms;
// and the "dbgloc" loci.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "algo/assembler/ReadSequenceList.h"
#include "algo/vcall/Haplotyper.h"
#include "base/TextUtils.h"
#include "support/RunCommand.h"
#include "support/CallerSims.h"
#include "support/SimulatedReads.h"

namespace {

// The tools are named by absolute path, so PATH has no say in which binary the results are
// compared against.
const char* kBcftools = "/usr/bin/bcftools";
const char* kTabix = "/usr/bin/tabix";

// Takes `args` by value and returns the grown copy, so a caller's list stays as it was. `more`
// goes to the end, which matters for command lines where position decides who reads an option.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// gtest builds a new fixture object for each test, so `dir` belongs to one test, while the static
// `sim_` is made once and shared by the whole suite. Tests should only read the files of `sim_`
// and write under `dir`.
class HaplotyperStage : public testing::Test {
protected:
    static void SetUpTestSuite() { sim_ = new SharedSimulation(sharedSimulatedReads(3000, 11)); }
    static void TearDownTestSuite() { delete sim_; }

    // Puts `driverArgs` before `--algo` and `stageArgs` after the stage name, so the driver sees
    // the first and the stage the second. The output file is not added here: a caller passes it
    // among `stageArgs`. The reference and reads are given on each call, so runs that must lack
    // them build their own argv.
    CommandResult haplotyper(const std::vector<std::string>& stageArgs, const std::vector<std::string>& driverArgs = {})
    {
        std::vector<std::string> argv = with({DRIVER_PATH, "-r", sim_->ref, "-i", sim_->bam}, driverArgs);
        argv = with(argv, {"--algo", "Haplotyper"});
        return runCommand(with(argv, stageArgs));
    }

    static SharedSimulation* sim_;
    ScratchDir dir;
};

SharedSimulation* HaplotyperStage::sim_ = nullptr;

// Random contigs that this suite and QuenlithStage read, made once (a ctest setup test).
TEST(CallerData, MakeRandomContigReads) { EXPECT_FALSE(sharedSimulatedReads(3000, 11).bam.empty()); }

// Each bad command line must end with status 1, print its message and leave no output file.
// Several values sit just past a bound that OptionValuesAreAccepted takes from the inside: 256
// against 255 for min_base_qual, 1413 against 1412 for max_alt_alleles, 1001 against 1000 for a
// k-mer size.
TEST_F(HaplotyperStage, OptionErrorsNameTheProblem)
{
    const std::string out = dir.file("err.vcf.gz");
    // This file gives chrA 77 bases where the reference has 60000, so it can fail only through the
    // contig check and not as a malformed VCF.
    const std::string given = dir.file("c9.vcf");
    // The stream is a temporary, closed at the end of this statement, so the text is fully on disk
    // when bcftools opens it.
    std::ofstream(given) << "##fileformat=VCFv4.2\n##contig=<ID=chrA,length=77>\n"
                            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nchrA\t5\t.\tA\tC\t.\t.\t.\n";
    // tabix can index only BGZF files, hence the `-Oz` copy before the index is made.
    mustRun({kBcftools, "view", "-Oz", "-o", given + ".gz", given});
    mustRun({kTabix, "-p", "vcf", given + ".gz"});
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The messages show what the parser keeps: the leading `+` of a k-mer list is dropped from the
    // text (`+3x` is reported as `3x`), while the blank in ` 2` is kept, giving two blanks in a
    // row. The gvcf case with `--given` names a file that does not exist, yet the message must be
    // about the mode conflict. An empty field inside phmm_param is refused, although a trailing
    // comma is accepted elsewhere in this suite.
    const Case cases[] = {
        {{"--emit_mode", "gvcfx"}, "Haplotyper: unknown emit mode gvcfx\n"},
        {{"--genotype_model", "exact"}, "Haplotyper: unknown genotype model exact\n"},
        {{"--min_base_qual", "256"}, "Haplotyper: invalid min_base_qual 256\n"},
        {{"--min_map_qual", "-1"}, "Haplotyper: invalid min_map_qual -1\n"},
        {{"--fg_min_base_qual", "300"}, "Haplotyper: invalid fg_min_base_qual 300\n"},
        {{"--max_alt_alleles", "-1"}, "Haplotyper: invalid max_alt_alleles -1\n"},
        {{"--max_alt_alleles", "1413"}, "Haplotyper: invalid max_alt_alleles 1413\n"},
        {{"--gq_bands", "5-3"}, "Haplotyper: invalid GQ bands 5-3\n"},
        {{"--pcr_indel_model", "mild"}, "Haplotyper: invalid PCR indel model mild\n"},
        {{"--ploidy", "0"}, "Haplotyper: invalid ploidy 0\n"},
        {{"--ploidy", "21"}, "Haplotyper: invalid ploidy 21\n"},
        {{"--kmer_sizes", "+3x"}, "Haplotyper: kmer size list 3x\n"},
        {{"--kmer_sizes", "10,0"}, "Haplotyper: kmer size list 10,0\n"},
        // No graph of k-mers that long is ever built.
        {{"--kmer_sizes", "+1001"}, "Haplotyper: kmer size list 1001: each size must lie in 1..1000\n"},
        {{"--kmer_sizes", "10,2000000000"}, "Haplotyper: kmer size list 10,2000000000: each size must lie in 1..1000\n"},
        {{"--call_conf", "x"}, "Haplotyper: invalid call_conf x\n"},
        // A real that underflows to 0 and a number after a blank are no value.
        {{"--call_conf", "1e-400"}, "Haplotyper: invalid call_conf 1e-400\n"},
        {{"--ploidy", " 2"}, "Haplotyper: invalid ploidy  2\n"},
        {{"--fg_min_snp_ratio", "1.5"}, "Haplotyper: invalid fg_min_snp_ratio 1.5\n"},
        {{"--coalign_hap", "2"}, "Haplotyper: invalid coalign_hap 2: 0 or 1 is required\n"},
        {{"--max_region_size", "3oo"}, "Haplotyper: invalid max_region_size 3oo\n"},
        {{"--max_region_size", "0"}, "Haplotyper: invalid max_region_size 0\n"},
        {{"--resample_read_len", "0"}, "Haplotyper: invalid resample_read_len 0\n"},
        {{"--region_extension", "-1"}, "Haplotyper: invalid region_extension -1\n"},
        {{"--phmm_chunk_size", "-5"}, "Haplotyper: invalid phmm_chunk_size -5\n"},
        {{"--phmm_param", "a"}, "Haplotyper: invalid phmm_param format a\n"},
        {{"--phmm_param", "a=1x"}, "Haplotyper: invalid phmm_param format a=1x\n"},
        {{"--phmm_param", "indelGCP=10,,baseQualThresh=5"},
         "Haplotyper: invalid phmm_param format indelGCP=10,,baseQualThresh=5\n"},
        {{"--emit_mode", "gvcf", "--ploidy", "1", "--phasing", "1"},
         "Haplotyper: phasing is only support for diploid samples\n"},
        {{"--emit_mode", "gvcf", "--given", dir.file("absent.vcf.gz")},
         "Haplotyper: cannot specify a given vcf in gvcf emit mode\n"},
        {{"--given", given + ".gz"},
         "Haplotyper: contigs in vcf " + given + ".gz are not compatible with the reference: Contig chrA has a "
         "different size in the vcf file " + given + ".gz than in the reference (77 bases in the vcf file, 60000 in "
         "the reference)\n"},
        {{"--sample", "s1,s1"}, "Haplotyper: sample name s1 is already specified\nError: Haplotyper: invalid sample list\n"},
        {{"--no_such_option"}, "Haplotyper: unknown option; see driver --help algo Haplotyper\n"},
        {{out, "second.vcf"}, "Haplotyper: extra argument after output\n"},
        {{"--merge"}, "Haplotyper: --merge must not have input reference or bam files\n"},
    };
    for (const Case& c : cases) {
        // The cases share one loop, so the trace names the option and value that failed. Flags
        // such as `--merge` have no second element, hence the size check.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        std::vector<std::string> args = c.args;
        // The extra-argument case already starts with the output path. All the others get it
        // appended, so a missing output cannot be the reason they fail.
        if (args[0] != out)
            args.push_back(out);
        CommandResult r = haplotyper(args);
        EXPECT_EQ(r.status, 1);
        // A substring search, since stderr may carry other lines around the message.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // All cases use the same path, so a file left behind by one run would also fail the cases
        // after it.
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
    }
    struct Inputs {
        std::vector<std::string> argv;
        std::string message;
    };
    // These runs lack the reads, the reference, both, or the output, so they cannot go through
    // `haplotyper()`, which passes `-r` and `-i` on each call. The merge case has an output but no
    // parts after it.
    const Inputs inputs[] = {
        {{DRIVER_PATH, "-r", sim_->ref, "-i", sim_->bam, "--algo", "Haplotyper"}, "Haplotyper: missing output file\n"},
        {{DRIVER_PATH, "-r", sim_->ref, "--algo", "Haplotyper", out}, "Error: Haplotyper: Missing bam input\n"},
        {{DRIVER_PATH, "-i", sim_->bam, "--algo", "Haplotyper", out}, "Error: Haplotyper: Missing reference (-r)\n"},
        {{DRIVER_PATH, "--algo", "Haplotyper", out}, "Error: Haplotyper: Missing reference and bam input (-r, -i)\n"},
        {{DRIVER_PATH, "--algo", "Haplotyper", "--merge", out}, "Haplotyper: no partial files for merge\n"},
    };
    for (const Inputs& c : inputs) {
        CommandResult r = runCommand(c.argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// dbSNP (-d) and given alleles follow one contig rule: a file may cover
// contigs the reference lacks (a whole-genome dbSNP on a one-contig
// reference), said once in a warning; a contig both name with another
// length, or a file that shares no contig with the reference, stops the run
// on one line naming the option's file and its first contig that does not
// fit, however many there are.
TEST_F(HaplotyperStage, KnownAndGivenSitesFollowOneContigRuleSaidOnOneLine)
{
    // Writes a VCF whose header declares `contigs` and whose single record lies on the first of
    // them, then compresses and indexes it and returns the compressed path. `contigs` must not be
    // empty, because `front()` is read.
    auto vcf = [&](const std::string& name, const std::vector<std::pair<std::string, int>>& contigs) {
        std::string text = "##fileformat=VCFv4.2\n";
        for (const auto& [contig, length] : contigs)
            text += "##contig=<ID=" + contig + ",length=" + std::to_string(length) + ">\n";
        text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" + contigs.front().first + "\t5\trs1\tA\tC\t.\t.\t.\n";
        const std::string path = dir.file(name + ".vcf");
        std::ofstream(path) << text;
        mustRun({kBcftools, "view", "-Oz", "-o", path + ".gz", path});
        mustRun({kTabix, "-p", "vcf", path + ".gz"});
        return path + ".gz";
    };
    std::vector<std::pair<std::string, int>> others;
    // Thirty contigs the reference lacks, chrU1 to chrU30. The expected lines name chrU1 and count
    // the rest: 29 more in the warning, 30 in all in the foreign error.
    for (int i = 1; i <= 30; ++i)
        others.push_back({"chrU" + std::to_string(i), 1000});
    // The first three contigs have the reference's lengths, so this file differs from the
    // reference only by the thirty extra names.
    std::vector<std::pair<std::string, int>> wide = {{"chrA", 60000}, {"chrB", 40000}, {"chrC", 5000}};
    wide.insert(wide.end(), others.begin(), others.end());
    const std::string pWide = vcf("wide", wide);
    std::vector<std::pair<std::string, int>> resized = wide;
    // chrB and chrC each become one base shorter while chrA still fits. The error must name chrB,
    // the first that does not fit, and count chrC as the 1 more; the absent chrU contigs are not
    // part of that count.
    resized[1].second = 39999;
    resized[2].second = 4999;
    const std::string pResized = vcf("resized", resized);
    const std::string pForeign = vcf("foreign", others);
    // What the lines say, whatever the option.
    const std::string ignored = "Warning: Contig chrU1 from the vcf file " + pWide +
                                " is not present in the reference (nor are 29 more of its contigs)";
    const std::string resizedLine = "Error: Haplotyper: contigs in vcf " + pResized +
                                    " are not compatible with the reference: Contig chrB has a different size in "
                                    "the vcf file " + pResized +
                                    " than in the reference (39999 bases in the vcf file, 40000 in the reference) "
                                    "(and 1 more of its contigs)";
    const std::string foreignLine = "Error: Haplotyper: contigs in vcf " + pForeign +
                                    " are not compatible with the reference: Contigs in the vcf file " + pForeign +
                                    " do not match any contigs in the reference (none of its 30 contigs, the first "
                                    "chrU1, is present in the reference)";
    struct Case {
        std::string file;
        int status;
        std::string line;
    };
    // The expected line depends on the file alone, so the same three cases serve both options.
    const Case cases[] = {{pWide, 0, ignored}, {pResized, 1, resizedLine}, {pForeign, 1, foreignLine}};
    for (const char* option : {"-d", "--given"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(option) + " " + c.file);
            const std::string out = dir.file("contigs.vcf.gz");
            // Calling is limited to chrC, which keeps the runs short. The resized file must still
            // be refused over chrB, outside that interval, so the check covers the header and not
            // just the called region.
            const CommandResult r = haplotyper({option, c.file, out}, {"--interval", "chrC"});
            EXPECT_EQ(r.status, c.status) << r.err;
            // Collects the lines that begin with Error or Warning and compares them as a whole
            // list. A repeated warning, or a second line for another contig, therefore fails the
            // test, which a substring search would miss.
            std::vector<std::string> said;
            for (const std::string& l : splitLines(r.err))
                if (l.rfind("Error", 0) == 0 || l.rfind("Warning", 0) == 0)
                    said.push_back(l);
            EXPECT_EQ(said, std::vector<std::string>{c.line}) << r.err;
            // The output must exist exactly when the run succeeded.
            EXPECT_EQ(access(out.c_str(), F_OK) == 0, c.status == 0);
            // The six runs write to one path. Without the removal, a file from a successful run
            // would be taken for the output of a later failing one. After a failed run there is
            // nothing to remove and the ignored unlink result does no harm.
            unlink(out.c_str());
            unlink((out + ".tbi").c_str());
        }
}

TEST_F(HaplotyperStage, OptionValuesAreAccepted)
{
    // Covers mixed case (`GVCF`, `None`, `MULTINOMIAL`), a hexadecimal size, a trailing comma in
    // phmm_param and the largest values allowed. The bound on max_alt_alleles depends on ploidy:
    // 999999 passes at ploidy 1. For scale, a diploid site with 1412 alternates has 1413*1414/2 =
    // 998991 genotypes, one with 1413 has 1000405, and a haploid site with 999999 has 1000000.
    const std::vector<std::vector<std::string>> accepted = {
        {"--emit_mode", "GVCF"}, {"--emit_mode", "gvcf", "--ploidy", "1"}, {"--kmer_sizes", "+35"},
        {"--kmer_sizes", "0x10"}, {"--kmer_sizes", "10,1000"}, {"--phmm_param", "indelGOP=40,indelGCP=12,"}, {"--min_base_qual", "255"},
        {"--pcr_indel_model", "None"}, {"--genotype_model", "MULTINOMIAL"}, {"--max_alt_alleles", "1412"},
        {"--ploidy", "1", "--max_alt_alleles", "999999"}, {"--trim_soft_clip", "--coalign_hap", "1"},
        {"--assemble_mode", "5"}, {"--assemble_mode", "2"}, {"--assemble_mode", "9"},
    };
    for (const std::vector<std::string>& args : accepted) {
        // Reads `args[1]` without a check, so each entry of `accepted` needs at least two
        // elements.
        SCOPED_TRACE(args[0] + " " + args[1]);
        CommandResult r = haplotyper(with(args, {dir.file("ok.vcf.gz")}), {"--interval", "chrC"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    CommandResult help = runCommand({DRIVER_PATH, "--help", "--algo", "Haplotyper"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("Usage for Haplotyper:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                            "         --algo Haplotyper [algo_options] output.vcf[.gz]\n\nOptions for Haplotyper:\n"),
              std::string::npos)
        << help.err;
    for (const char* listed : {"--emit_mode", "--pcr_indel_model", "--trim_soft_clip", "--phasing", "--gq_bands"})
        EXPECT_NE(help.err.find(listed), std::string::npos) << listed;
    // These names must stay out of the help even where the option works: kmer_sizes and
    // coalign_hap are accepted above.
    for (const char* hidden : {"kmer_sizes", "assemble_qlen", "bam_output", "dbsnp_", "coalign_hap"})
        EXPECT_EQ(help.err.find(hidden), std::string::npos) << hidden;
    CommandResult list = runCommand({DRIVER_PATH, "--help", "algo"});
    // Passes if either stream holds the name. `npos` is the largest size_t, so two misses add up,
    // with wraparound, to exactly `2 * npos`. A hit at 10 in one stream and a miss in the other
    // give 9, which differs.
    EXPECT_NE(list.out.find("Haplotyper") + list.err.find("Haplotyper"), 2 * std::string::npos);
}

// Looks for header declarations in three outputs: gVCF, haploid gVCF and the default mode. PID and
// PGT are expected in the first, PID must be gone at ploidy 1, and PGT is absent from the default
// mode.
TEST_F(HaplotyperStage, GvcfModeDropsCountAnnotationsAndConfidences)
{
    const std::string out = dir.file("g.vcf");
    CommandResult r = haplotyper({"--emit_mode", "gvcf", out}, {"--interval", "chrC"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = readFile(out);
    // The comma closes the ID, so `ID=AC,` cannot match a longer ID that merely starts with AC.
    for (const char* gone : {"ID=AC,", "ID=AF,", "ID=AN,", "ID=QD,", "ID=MQ0,"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    for (const char* kept : {"ID=PID,", "ID=PGT,"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    const std::string haploid = dir.file("h.vcf");
    ASSERT_EQ(haplotyper({"--emit_mode", "gvcf", "--ploidy", "1", haploid}, {"--interval", "chrC"}).status, 0);
    EXPECT_EQ(readFile(haploid).find("ID=PID,"), std::string::npos);
    const std::string plain = dir.file("v.vcf");
    ASSERT_EQ(haplotyper({plain}, {"--interval", "chrC"}).status, 0);
    EXPECT_EQ(readFile(plain).find("ID=PGT,"), std::string::npos);
    EXPECT_EQ(readFile(plain).find("ID=MQ0,"), std::string::npos);
}

// Partial VCFs made by hand, one contig each, merge like bcftools concat,
// and tabix reads our index.
TEST_F(HaplotyperStage, MergeOfPartsMatchesConcat)
{
    // Both parts declare both contigs, though each holds records of one only, as parts of a single
    // run would.
    const std::string head = "##fileformat=VCFv4.2\n##contig=<ID=chrA,length=60000>\n##contig=<ID=chrB,length=40000>\n"
                             "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";
    // Records are in position order within a part and the parts follow the contig order, which
    // tabix and a plain concat need. The second part adds an insertion and a deletion to the SNPs
    // of the first.
    const std::vector<std::string> bodies = {"chrA\t100\t.\tA\tC\t50\tPASS\t.\tGT\t0/1\n"
                                             "chrA\t200\t.\tG\tT\t60\tPASS\t.\tGT\t1/1\n",
                                             "chrB\t7\t.\tC\tCAA\t30\tPASS\t.\tGT\t0/1\n"
                                             "chrB\t5000\t.\tAT\tA\t40\tPASS\t.\tGT\t0/1\n"};
    std::vector<std::string> parts;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const std::string plain = dir.file("p" + std::to_string(i) + ".vcf");
        std::ofstream(plain) << head << bodies[i];
        // bgzip keeps the headers identical, as parts of one run have them.
        mustRun({"/usr/bin/bgzip", "-f", plain});
        mustRun({kTabix, "-p", "vcf", plain + ".gz"});
        parts.push_back(plain + ".gz");
    }
    const std::string out = dir.file("merged.vcf.gz");
    // With `--merge` the output comes first and the parts follow in order. The command is built by
    // hand because `--merge` refuses the `-r` and `-i` that `haplotyper()` adds.
    CommandResult r = runCommand(with({DRIVER_PATH, "--algo", "Haplotyper", "--merge", out}, parts));
    ASSERT_EQ(r.status, 0) << r.err;
    // `-H` leaves out the header, so only the records have to agree with concat.
    const std::string ours = mustRun({kBcftools, "view", "-H", out});
    const std::string concat = dir.file("concat.vcf.gz");
    mustRun(with({kBcftools, "concat", "-Oz", "-o", concat}, parts));
    EXPECT_EQ(ours, mustRun({kBcftools, "view", "-H", concat}));
    // No index command was run on `out`, so this query works only with the index the merge wrote.
    // The region must return the record at 5000 and not the one at 7.
    EXPECT_EQ(mustRun({kTabix, out, "chrB:4000-6000"}), "chrB\t5000\t.\tAT\tA\t40\tPASS\t.\tGT\t0/1\n");
}

// Parts of real sharded gVCF runs indexed again by tabix (one as a ".csi")
// range their contigs over the "#FGQB" lines at the contig edges; their
// merge still holds records only, as the merge of the parts as written does.
TEST_F(HaplotyperStage, MergeOfPartsIndexedAgainByTabixStaysValid)
{
    std::vector<std::string> parts;
    // The three shards cover the contigs in order without overlap: chrA and chrB are each cut in
    // two, and the middle shard crosses from one contig to the next. The merge is given the parts
    // in this same order.
    for (const char* shard : {"chrA:1-30000", "chrA:30001-,chrB:1-20000", "chrB:20001-,chrC"}) {
        parts.push_back(dir.file("s" + std::to_string(parts.size()) + ".g.vcf.gz"));
        ASSERT_EQ(haplotyper({"--emit_mode", "gvcf", parts.back()}, {"-t", "2", "--shard", shard}).status, 0);
    }
    // Guards the premise of the test: if the middle part had no such line, the later checks would
    // pass without testing anything.
    ASSERT_NE(readGzipFile(parts[1]).find("\n#FGQB\t"), std::string::npos);
    const std::string asWritten = dir.file("w.g.vcf.gz"), merged = dir.file("m.g.vcf.gz");
    // This merge has to run before the loop below, which replaces the indexes written by the
    // stage.
    ASSERT_EQ(runCommand(with({DRIVER_PATH, "--algo", "Haplotyper", "--merge", asWritten}, parts)).status, 0);
    for (size_t i = 0; i < parts.size(); ++i) {
        // Part 1 gets a `.csi` through `-C`, and its old `.tbi` would otherwise stay beside it and
        // could be read instead. Removing the old index for each part makes sure the second merge
        // sees only what tabix made.
        unlink((parts[i] + ".tbi").c_str());
        mustRun({kTabix, i == 1 ? "-C" : "-f", "-p", "vcf", parts[i]});
    }
    CommandResult r = runCommand(with({DRIVER_PATH, "--algo", "Haplotyper", "--merge", merged}, parts));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readGzipFile(merged).find("#FGQB"), std::string::npos);
    // Run with `runCommand` so that the status and stderr can be checked here: bcftools has to
    // read the merged file to its end without an error.
    const CommandResult view = runCommand({kBcftools, "view", "-H", merged});
    EXPECT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.out, mustRun({kBcftools, "view", "-H", asWritten}));
}

// The realigned-read output carries the stage's program line (its name as
// short as a name gets: its parts are named after it); the histograms end
// with their totals.
TEST_F(HaplotyperStage, RealignedOutputAndHistograms)
{
    const std::string out = dir.file("o.vcf.gz"), bam = dir.file("h.bam");
    // Asks for both extra outputs in one run: the realigned reads go to `bam`, and the histograms
    // are read from stdout.
    CommandResult r = haplotyper({"--bam_output", bam, "--output_assemble_metric", out}, {"-t", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = mustRun({"/usr/bin/samtools", "view", "-H", bam});
    EXPECT_NE(header.find("@PG\tID:mirovane-Haplotyper"), std::string::npos) << header;
    EXPECT_NE(header.find("--bam_output " + bam), std::string::npos);
    const std::vector<std::string> lines = splitLines(r.out);
    // Four histograms of three lines each: a title, the bins and the total. That puts the titles
    // at 0, 3, 6 and 9.
    ASSERT_GE(lines.size(), 12u) << r.out;
    EXPECT_EQ(lines[0], "hist_org_hcnt : ");
    EXPECT_EQ(lines[3], "hist_unmatched_read_ratio : ");
    EXPECT_EQ(lines[6], "hist_hcnt : ");
    EXPECT_EQ(lines[9], "hist_poor_read_ratio : ");
    EXPECT_EQ(splitByChar(lines[1], '\t').size(), 130u);   // 129 bins and the empty field after the last tab
    EXPECT_EQ(lines[2].rfind("tot_cnt=", 0), 0u);
    // `tot_cnt=` is 8 characters long, so the number starts at index 8. A total above 0 shows that
    // something was really counted.
    EXPECT_GT(std::stol(lines[2].substr(8)), 0);
}

// gVCF output: records and reference blocks tile the covered contig in order
// without overlaps, blocks carry confidence where reads are, and the output
// is the same for every thread count and shard size.
TEST_F(HaplotyperStage, InactiveStretchesBecomeReferenceBlocks)
{
    // Holds the records of the first combination, which the other three must reproduce.
    std::string first;
    for (const char* threads : {"1", "8"})
        for (const char* shards : {"1000000/1000", "1500/300"}) {
            SCOPED_TRACE(std::string(threads) + " " + shards);
            const std::string out = dir.file("g.vcf");
            CommandResult r =
                runCommand({DRIVER_PATH, "-t", threads, "--traverse_param", shards, "-r", sim_->ref, "-i",
                            sim_->bam, "--interval", "chrC", "--algo", "Haplotyper", "--emit_mode", "gvcf",
                            "--assemble_mode", "5", out});
            ASSERT_EQ(r.status, 0) << r.err;
            // Lines starting with `#` are left out, so neither the header nor marker lines such as
            // `#FGQB` take part in the comparison.
            std::string body;
            for (const std::string& line : splitLines(readFile(out)))
                if (!line.empty() && line[0] != '#')
                    body += line + "\n";
            if (first.empty())
                first = body;
            // The first pass compares the text with itself. Testing the result of `==` keeps a
            // failure from printing two whole gVCF bodies.
            EXPECT_TRUE(body == first);
        }
    // `next` is the first position no record has covered yet, `last` the start of the latest
    // record, and `confident` the number of bases in blocks with a GQ of at least 1.
    long next = 1, last = 0, confident = 0;
    for (const std::string& line : splitLines(first)) {
        if (line.empty())
            continue;
        const std::vector<std::string> f = splitTabs(line);
        const long pos = std::stol(f[1]);
        // A variant may overlap the previous variant's REF, never a block.
        if (f[4] != "<NON_REF>") {
            // A variant may start at or before `next` but not beyond it, which would leave a gap,
            // and not before the previous record, which would break the order.
            EXPECT_LE(pos, next) << line;
            EXPECT_GE(pos, last) << line;
            last = pos;
            // The maximum keeps coverage from moving back. After a deletion at 100 with a REF of 5
            // bases, `next` is 105; a SNP at 102 ends at 103, so `next` stays 105 and the
            // following block must start there.
            next = std::max(next, pos + (long)f[3].size());
            continue;
        }
        // A block must begin exactly where coverage ended: a larger value would be a gap, a
        // smaller one an overlap.
        EXPECT_EQ(pos, next) << line;
        last = pos;
        const size_t end = f[7].find("END=");
        ASSERT_NE(end, std::string::npos) << line;
        // END is inclusive, hence the 1 added; `stol` stops at whatever follows the digits. From
        // here on `next - pos` is the length of this block, so a block from 1 to 100 counts as 100
        // bases.
        next = std::stol(f[7].substr(end + 4)) + 1;
        // FORMAT keys and sample values are matched by position. The loop below stops at the
        // shorter list, since VCF lets trailing sample fields be dropped.
        const std::vector<std::string> keys = splitByChar(f[8], ':'), values = splitByChar(f[9], ':');
        for (size_t k = 0; k < keys.size() && k < values.size(); ++k)
            if (keys[k] == "GQ" && values[k] != "." && std::stol(values[k]) >= 1)
                confident += next - pos;
    }
    // chrC has 5000 bases. Without this bound, an output that stopped early would still pass the
    // tiling checks.
    EXPECT_GT(next, 4000);
    EXPECT_GT(confident, 2500);
}

// The verbose listings of one assembled region: 30 reads over a
// heterozygous SNP give the reference and one variant haplotype; every input
// sequence is listed with the haplotypes holding it, and the ranking explains
// all of them.
TEST(HaplotyperVerbose, ReadMatchesAndHaplotypeRanking)
{
    ScratchDir dir;
    // A fixed seed, and a generator whose sequence the C++ standard defines, give the same
    // reference on each run.
    std::mt19937 random(3);
    std::string ref;
    for (int i = 0; i < 600; ++i)
        ref += "ACGT"[random() % 4];
    const std::string fasta = dir.file("ref.fa");
    std::ofstream(fasta) << ">chrT\n" << ref << "\n";
    mustRun({"/usr/bin/samtools", "faidx", fasta});
    // Picks a base that differs from the reference at 0-based position 300, whatever that base is.
    const char alt = ref[300] == 'A' ? 'C' : 'A';
    std::string sam = "@SQ\tSN:chrT\tLN:600\n@RG\tID:rg1\tSM:s1\n";
    const int reads = 30;
    for (int i = 0; i < reads; ++i) {
        // Starts run from 205 to 292 in steps of 3, so each 100-base read spans position 300: the
        // first covers 205 to 304, the last 292 to 391. They also rise steadily, which leaves the
        // records in coordinate order.
        const int start = 205 + 3 * i;
        std::string bases = ref.substr((size_t)start, 100);
        // Odd reads carry the alternate base, 15 of the 30, which makes the site heterozygous. The
        // index into the read runs from 95 for the first read down to 8 for the last.
        if (i % 2)
            bases[(size_t)(300 - start)] = alt;
        // SAM positions are 1-based, hence `start + 1`. In Phred+33, `I` is base quality 40, so
        // base quality does not favour either allele.
        sam += "r" + std::to_string(i) + "\t0\tchrT\t" + std::to_string(start + 1) + "\t60\t100M\t*\t0\t0\t" + bases +
               "\t" + std::string(100, 'I') + "\tRG:Z:rg1\n";
    }
    const std::string bam = dir.file("reads.bam");
    samToIndexedBam(sam, bam);
    // The driver takes the loci from its environment, which the child process inherits. The range
    // holds the SNP, and `#4` sets the level.
    setenv("dbgloc", "chrT:250-350#4", 1);
    const CommandResult r =
        runCommand({DRIVER_PATH, "-t", "1", "-r", fasta, "-i", bam, "--algo", "Haplotyper", dir.file("out.vcf.gz")});
    // Cleared before the first ASSERT, which may leave the test early; otherwise later tests would
    // start their drivers with the listings still on.
    unsetenv("dbgloc");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = splitLines(r.err);
    // Matches whole lines only and gives `lines.size()` when nothing matches, so each result is
    // checked with ASSERT_LT before it is used as an index.
    auto find = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };

    const size_t listed = (size_t)find("read clips matching haps:");
    ASSERT_LT(listed, lines.size()) << r.err;
    // The part up to the strand-like flag has the shape that ReadSequenceText checks for
    // `toString()`. After it comes at least one pair in parentheses, so a sequence that no
    // haplotype holds would not match.
    const std::regex entry(R"(([^:]+):\d+-\d+:\(-?\d+,-?\d+\):1:[ACGT]+:([r-])((?: \(\d+,\d+\))+))");
    size_t row = listed + 1, refRows = 0;
    for (; row < lines.size() && lines[row].rfind("Total ", 0) != 0; ++row) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[row], m, entry)) << lines[row];
        refRows += m[1] == "ref";
        // The `r` flag and the name `ref` must go together: the reference entry has it and no read
        // does.
        EXPECT_EQ(m[1] == "ref", m[2] == "r") << lines[row];
    }
    EXPECT_EQ(refRows, 1u);
    // One row for each of the 30 reads plus one for the reference, 31 in all, so equal reads are
    // not folded into one row.
    EXPECT_EQ(row - listed - 1, (size_t)reads + 1);
    ASSERT_LT(row, lines.size());
    EXPECT_EQ(lines[row], "Total 0 unmatched reads");

    // The header line and both ranked rows must exist before they are indexed below.
    ASSERT_LT(row + 3, lines.size());
    EXPECT_EQ(lines[row + 1], "p_cover\tp_distinct\to_distinct\to_cover");
    const std::regex ranked(R"((\d+)\t(\d+)\t(\d+)\t(\d+)\tbases=[ACGT]+,len=.*,isRef=([tf]),.*)");
    std::smatch best, last;
    ASSERT_TRUE(std::regex_match(lines[row + 2], best, ranked)) << lines[row + 2];
    ASSERT_TRUE(std::regex_match(lines[row + 3], last, ranked)) << lines[row + 3];
    // Group 5 is the isRef letter. Different letters mean that one row is the reference haplotype
    // and the other the variant, whichever ranks first.
    EXPECT_NE(best[5], last[5]);
    // Together the two haplotypes explain every input sequence.
    EXPECT_EQ(std::stoi(last[1]), reads + 1);

    // The 2 is part of the text searched for, so any other number of haplotypes makes the search
    // fail.
    const size_t assembled = (size_t)find("haplotype after assembleReads:2");
    ASSERT_LT(assembled + 2, lines.size()) << r.err;
    EXPECT_EQ(lines[assembled + 1].rfind("0 : bases=", 0), 0u);
    EXPECT_EQ(lines[assembled + 2].rfind("1 : bases=", 0), 0u);
}

// The allele's first base stays aligned, so at 0-based position 10 the leading match covers 0 to
// 10, which is 11M. A to AC then gives 11+1+89 = 101 bases. AAA to A drops 2, leaving 11+87 = 98
// bases that still span 100 of the window. A substitution keeps one unbroken 100M.
TEST(GivenHaplotype, CigarFollowsTheLengthChange)
{
    const std::vector<char> window(100, 'A');
    struct Case {
        Locus pos;
        GivenAllele allele;
        const char* cigar;
        size_t length;
    };
    const Case cases[] = {
        {10, {"A", "AC"}, "11M1I89M", 101},
        {10, {"AAA", "A"}, "11M2D87M", 98},
        {10, {"A", "G"}, "100M", 100},
    };
    for (const Case& c : cases) {
        std::string bases;
        Cigar cigar;
        buildGivenHaplotype(window, 0, c.pos, c.allele, bases, cigar);
        EXPECT_EQ(cigar.toString(), c.cigar);
        EXPECT_EQ(bases.size(), c.length);
        // The window starts at 0, so `pos` can index the haplotype directly, and the bases ahead
        // of the allele have not shifted.
        EXPECT_EQ(bases.substr(c.pos, c.allele.alt.size()), c.allele.alt);
    }
}

// The range is 0-based and half-open: 2 to 5 of ACGTAC is GTA. The first two entries differ only
// in the flag, printed as `-` or `r`, and are both kept in the order added. A sequence with a null
// name prints as empty text.
TEST(ReadSequenceText, DebugTextOfAnInputSequence)
{
    const std::string bases = "ACGTAC";
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bases.data());
    GRAPH::ReadSequenceList list;
    list.add("r1", "s", b, 2, 5, 1, false, 0, 7);
    list.add("r1", "s", b, 2, 5, 1, true, 0, 7);
    list.add(nullptr, "s", b, 2, 5, 1, false, 0, 7);
    EXPECT_EQ(list.entries()[0].sequence.toString(), "r1:2-5:(0,7):1:GTA:-");
    EXPECT_EQ(list.entries()[1].sequence.toString(), "r1:2-5:(0,7):1:GTA:r");
    EXPECT_EQ(list.entries()[2].sequence.toString(), "");
}

// Loci in the text are 1-based and inclusive, while the queried range is 0-based and half-open.
// For chr1:100-200, the query 0 to 99 ends just short of it, and 0 to 100 touches its first base.
// For chr2:5-10, a query from 10 starts just after its last base.
TEST(DebugLoci, LociAndLevel)
{
    struct Case {
        const char* text;
        const char* contig;
        uint32_t begin, end;
        int32_t level;
    };
    // A `#` level holds for the whole list, so chr1 also gets 5 in the first case; without one the
    // level is 1, and a range outside the loci gets 0. `*` matches any contig. A locus that cannot
    // be read is passed over without losing those after it: chr3 still gets 2.
    const Case cases[] = {
        {"chr1:100-200,chr2:5-10#5", "chr1", 150, 160, 5},
        {"chr1:100-200,chr2:5-10#5", "chr2", 0, 5, 5},
        {"chr1:100-200,chr2:5-10#5", "chr2", 10, 20, 0},
        {"chr1:100-200", "chr1", 0, 99, 0},
        {"chr1:100-200", "chr1", 0, 100, 1},
        {"*", "any", 7, 8, 1},
        {"chr1:x-y,chr3:1-2#2", "chr3", 0, 1, 2},
        {"chr1:x-y", "chr1", 0, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.contig);
        EXPECT_EQ(DebugLoci::parse(c.text).levelOf(c.contig, c.begin, c.end), c.level);
    }
}

} // namespace
