// GeneEditEvaluator as a stage: its option, sample, input and target errors;
// the outputs of its run variants; and outputs that do not depend on the
// thread count or the shard and step sizes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <string>
#include <vector>

#include "gene_edit_support.h"

namespace {

// Compared as a whole with the summary's first line, and with the entire file when no targets are
// given, so the final newline matters. Each sample has seven counts but only six percentages:
// NON_REF has a count and no percentage column. With the region and the two totals that makes 29
// fields a row.
const char kSummaryHeader[] =
    "region\ttotal_reads_treatment\ttotal_reads_control\ttreatment_Substitutions\ttreatment_Deletions\t"
    "treatment_Insertions\ttreatment_Indels\ttreatment_NON_REF\ttreatment_Modified_without_NON_REF\t"
    "treatment_Modified_with_NON_REF\ttreatment_Substitutions%\ttreatment_Deletions%\ttreatment_Insertions%\t"
    "treatment_Indels%\ttreatment_Modified_without_NON_REF%\ttreatment_Modified_with_NON_REF%\t"
    "control_Substitutions\tcontrol_Deletions\tcontrol_Insertions\tcontrol_Indels\tcontrol_NON_REF\t"
    "control_Modified_without_NON_REF\tcontrol_Modified_with_NON_REF\tcontrol_Substitutions%\t"
    "control_Deletions%\tcontrol_Insertions%\tcontrol_Indels%\tcontrol_Modified_without_NON_REF%\t"
    "control_Modified_with_NON_REF%\n";

// Treated reads with a 7-base deletion after 1399 (30 of 100) and a T
// inserted after 1419 (10 of 100); mock reads all plain; a third sample's
// reads all carry the deletion and must not count.
class GeneEditStage : public testing::Test {
protected:
    // Runs before each test, so every test starts from its own set of reads and its own target
    // file.
    void SetUp() override
    {
        const std::string& ref = in.ref;
        // Each sample gets 100 reads over 20 start positions, five to a start, so an edit lies at
        // different offsets within its reads.
        for (int i = 0; i < 100; ++i) {
            const long s = 1300 + i % 20;
            // Counts the bases a read has before 1400, from 100 down to 81, so the CIGAR puts the
            // edit at the same reference position whatever the start. For i = 0 the start is 1300
            // and the CIGAR 100M7D50M: bases 1300-1399, then 1407-1456. For i = 3 the start is
            // 1303 and the CIGAR 117M1I32M: 1303-1419, the extra T, then 1420-1451. Both hold 150
            // read bases, as the sequence must.
            const int a = (int)(1400 - s);
            const std::string n = std::to_string(i);
            if (i % 10 < 3)
                in.read("t" + n, "T", 0, s, std::to_string(a) + "M7D" + std::to_string(150 - a) + "M",
                        ref.substr(s, a) + ref.substr(1407, 150 - a));
            else if (i % 10 == 3)
                in.read("t" + n, "T", 0, s, std::to_string(a + 20) + "M1I" + std::to_string(129 - a) + "M",
                        ref.substr(s, a + 20) + "T" + ref.substr(1420, 129 - a));
            else
                in.read("t" + n, "T", 0, s, "150M", ref.substr(s, 150));
            // The mock read has the same start as the treated read of the same number, so both
            // samples cover the target alike and differ only in the edits.
            in.read("m" + n, "M", 0, s, "150M", ref.substr(s, 150));
            // If this sample were counted with the treated one, the deletion would show 130
            // supporting reads instead of 30.
            in.read("x" + n, "X", 0, s, std::to_string(a) + "M7D" + std::to_string(150 - a) + "M",
                    ref.substr(s, a) + ref.substr(1407, 150 - a));
        }
        // The BAM is written once, after the last read has been added.
        in.writeBam();
        bed = in.bed("c1\t1380\t1460\tamp1\n");
    }

    // Appends the extra options after the usual two samples and target list. It reads bed at the
    // time of the call, so it is of use only once SetUp has filled that in.
    std::vector<std::string> withTargets(std::vector<std::string> more = {})
    {
        std::vector<std::string> a = {"--treated_sample", "T", "--mock_sample", "M", "--target_list", bed};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    GeneEditInputs in;
    std::string bed;
};

TEST_F(GeneEditStage, RefusesBadOptionsSamplesInputsAndTargets)
{
    // The helper files go into the input folder, not the output folder, which the loop below
    // expects to stay empty.
    const std::string vcf = in.dir.file("t.vcf");
    std::ofstream(vcf) << "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\nc1\t5\t.\tA\tC\t.\t.\t.\n";
    const std::string regions = in.bed("c1:100-200\n", "r.list");
    // One refused command line. The output prefix is added last unless output is false, and driver
    // names the driver options to leave out, "-r" or "-i", not options to add.
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool output = true;
        std::vector<std::string> driver = {};
    };
    // The in.bed calls run while this table is built, before the first case starts, so each entry
    // needs a file name of its own. BED starts count from 0 and messages from 1: start 100 is
    // reported as c1:101-200. The end 4000000000 does not fit a signed 32-bit integer, yet the
    // message must show it unchanged. Messages that end in a newline also check that nothing
    // follows on that line.
    const std::vector<Case> cases = {
        {{"--treated_sample", "T", "--region_ext", "5"}, "GeneEditEvaluator: invalid option"},
        {{"--treated_sample", "T", "--min_base_qual", "256"}, "GeneEditEvaluator: invalid min_base_qual 256"},
        {{"--treated_sample", "T", "--min_base_qual", "-1"}, "GeneEditEvaluator: invalid min_base_qual -1"},
        {{"--treated_sample", "T", "--min_map_qual", "300"}, "GeneEditEvaluator: invalid min_map_qual 300"},
        {{"--treated_sample", "T", "--min_treat_depth", "x"}, "GeneEditEvaluator: invalid min_treat_depth x"},
        {{"--treated_sample", "T", "--max_fisher_pv", "0.05x"}, "GeneEditEvaluator: invalid max_fisher_pv 0.05x"},
        {{"--treated_sample", "T"}, "GeneEditEvaluator: missing output file", false},
        {{"--treated_sample", "T", "extra"}, "GeneEditEvaluator: extra argument after output"},
        {{"--mock_sample", "M"}, "GeneEditEvaluator: missing treated_sample"},
        {{"--treated_sample", "T", "--mock_sample", "T"}, "GeneEditEvaluator: conflict treated_sample and mock_sample"},
        {{"--treated_sample", "Z"}, "GeneEditEvaluator: sample name Z is not in input\n"},
        {{"--treated_sample", "T", "--mock_sample", "Q"}, "GeneEditEvaluator: sample name Q is not in input\n"},
        {{"--treated_sample", "T"}, "GeneEditEvaluator: Missing reference", true, {"-r"}},
        {{"--treated_sample", "T"}, "GeneEditEvaluator: Missing bam input", true, {"-i"}},
        {{"--treated_sample", "T"}, "GeneEditEvaluator: Missing reference and bam input", true, {"-r", "-i"}},
        {{"--treated_sample", "T", "--target_list", in.dir.file("none.bed")},
         "GeneEditEvaluator: failed to open target list file " + in.dir.file("none.bed")},
        {{"--treated_sample", "T", "--target_list", vcf}, "GeneEditEvaluator: invalid target list file " + vcf},
        {{"--treated_sample", "T", "--target_list", regions},
         "GeneEditEvaluator: invalid target list file " + regions},
        {{"--treated_sample", "T", "--target_list", in.bed("c1\t100\t200\n", "e.bed")},
         "GeneEditEvaluator: empty target name at c1:101-200"},
        {{"--treated_sample", "T", "--target_list", in.bed("c1\t100\t200\ta\nc2\t5\t50\ta\n", "d.bed")},
         "GeneEditEvaluator: multi targets with same name a"},
        {{"--treated_sample", "T", "--target_list", in.bed("c1\t100\t200\tx/y\n", "s.bed")},
         "GeneEditEvaluator: invalid target name x/y"},
        {{"--treated_sample", "T", "--target_list", in.bed("c1\t100\t200\t..\n", "u.bed")},
         "GeneEditEvaluator: invalid target name .."},
        // The loader's refusal says which line is wrong and how.
        {{"--treated_sample", "T", "--target_list", in.bed("c1\t100\t200\tok\nc1\tx\t300\tbad\n", "m.bed")},
         "GeneEditEvaluator: failed to open target list file " + in.dir.file("m.bed") +
             ": line 2: start 'x' is not a position"},
        // A target past the end of its contig (3000 bases) names its line.
        {{"--treated_sample", "T", "--target_list", in.bed("c1\t100\t200\tok\nc1\t2900\t3001\tlong\n", "p.bed")},
         "GeneEditEvaluator: invalid target list file " + in.dir.file("p.bed") +
             ": line 2: end 3001 is past the end of contig c1 (3000 bases)\n"},
        {{"--treated_sample", "T", "--target_list", in.bed("c1\t100\t4000000000\tfar\n", "f.bed")},
         "GeneEditEvaluator: invalid target list file " + in.dir.file("f.bed") +
             ": line 1: end 4000000000 is past the end of contig c1 (3000 bases)\n"},
        {{"--treated_sample", "T", "--target_list", in.bed("c1\t3500\t3600\tbeyond\n", "b.bed")},
         "GeneEditEvaluator: invalid target list file " + in.dir.file("b.bed") +
             ": line 1: end 3600 is past the end of contig c1 (3000 bases)\n"},
        {{"--treated_sample", "T", "--target_list",
          in.bed("@HD\tVN:1.6\n@SQ\tSN:c1\tLN:3000\nc1\t2901\t3001\t+\tpicard\n", "p.list")},
         "GeneEditEvaluator: invalid target list file " + in.dir.file("p.list") +
             ": line 3: end 3001 is past the end of contig c1 (3000 bases)\n"},
        // A prefix that is a folder would write hidden files into it.
        {{"--treated_sample", "T", in.out.path() + "/"},
         "GeneEditEvaluator: invalid output prefix '" + in.out.path() + "/'", false},
    };
    // The command line is put together here because some cases must lack the reference or the
    // reads.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> argv = {DRIVER_PATH};
        bool dropRef = false, dropReads = false;
        // Anything other than "-r" drops the reads, so a new case can name only these two options.
        for (const std::string& d : c.driver)
            (d == "-r" ? dropRef : dropReads) = true;
        if (!dropRef)
            argv.insert(argv.end(), {"-r", in.dir.file("ref.fa")});
        if (!dropReads)
            argv.insert(argv.end(), {"-i", in.dir.file("in.bam")});
        argv.insert(argv.end(), {"--algo", "GeneEditEvaluator"});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // For the case with "extra" this adds a second positional argument, which is what the
        // stage has to refuse.
        if (c.output)
            argv.push_back(in.out.file("o"));
        const CommandResult r = runCommand(argv);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused run must leave no file behind, not even a partial one. The folder is shared by
        // all cases, so a file left by one would make the later ones fail here too.
        EXPECT_TRUE(listDir(in.out.path()).empty());
    }
    // The largest quality is accepted.
    EXPECT_EQ(in.run({"--treated_sample", "T", "--min_base_qual", "255", "--min_map_qual", "255"}).status, 0);
    // So is a target ending at its contig's last base.
    const CommandResult r =
        in.run({"--treated_sample", "T", "--target_list", in.bed("c1\t2900\t3000\tlast\n", "l.bed")});
    // A BED end is exclusive: 3000 means the last base is at index 2999, the end of a 3000-base
    // contig. One more, 3001, is refused in the table above.
    EXPECT_EQ(r.status, 0) << r.err;
}

// A target the run never reaches (its contig is not in the reference, or
// its start lies outside the intervals) keeps the summary as it was and is
// named in a warning, where it used to vanish without a word.
TEST_F(GeneEditStage, WarnsAboutTargetsWithoutASummaryRow)
{
    // The first target lies on the reference's contig, the second on one the reference lacks.
    // Neither makes the run fail.
    const std::string targets = in.bed("c1\t1380\t1460\tamp1\ncX\t10\t50\tghost\n", "g.bed");
    struct Case {
        std::vector<std::string> driver;
        std::vector<std::string> missing;   // targets named in a warning
        // Stands for two things at once: amp1 has a summary row, and no warning names it.
        bool amp1Row;
    };
    // The interval of the second case ends at 1000, before amp1 starts at 1381, so that target
    // loses its row as well.
    const Case cases[] = {
        {{}, {"ghost at cX:11-50"}, true},
        {{"--interval", "c1:1-1000"}, {"ghost at cX:11-50", "amp1 at c1:1381-1460"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver.empty() ? "whole reference" : c.driver[1]);
        const CommandResult r = in.run({"--treated_sample", "T", "--mock_sample", "M", "--target_list", targets},
                                       c.driver);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& target : c.missing)
            EXPECT_NE(r.err.find("WARN: GeneEditEvaluator: target " + target + " has no summary row"),
                      std::string::npos)
                << r.err;
        // Row and warning exclude each other: a target with a row must not be warned about, and
        // one without must be.
        EXPECT_EQ(r.err.find("target amp1 at") == std::string::npos, c.amp1Row) << r.err;
        const std::string summary = readFile(in.out.file("o_summary.txt"));
        // The leading newline ties the match to the start of a row. The test does not clear the
        // folder between cases, so the second case also needs the run to replace the first one's
        // summary.
        EXPECT_EQ(summary.find("\namp1\t") != std::string::npos, c.amp1Row) << summary;
        EXPECT_EQ(summary.find("ghost"), std::string::npos);
    }
}

// Runs the stage in five set-ups on the same reads. The folder is emptied before each later one,
// because the exact file lists would otherwise include what an earlier run wrote.
TEST_F(GeneEditStage, WritesTheVcfReportsAndSummaryOfEachVariant)
{
    // Both samples, with targets.
    CommandResult r = in.run(withTargets());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = readGzipFile(in.out.file("o.vcf.gz"));
    // The last entry checks the column line: the treated sample comes before the mock, the order
    // in which formatOf is given 0 and 1 below.
    for (const char* line :
         {"##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">",
          "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the order "
          "listed\">",
          "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth\">",
          "##FORMAT=<ID=ReadHash,Number=A,Type=String,Description=\"Unique IDs of reads supporting the alleles\">",
          "##INFO=<ID=PV,Number=A,Type=Float,Description=\"Fisher P-value for treat/mock samples\">",
          "##ALT=<ID=NON_REF,Description=\"Represents any other possible alt allele\">", "\tFORMAT\tT\tM\n"})
        EXPECT_NE(header.find(line), std::string::npos) << line;
    EXPECT_EQ(header.find("ID=GQ,"), std::string::npos);
    EXPECT_EQ(header.find("ID=PL,"), std::string::npos);
    auto records = in.vcfRecords();
    ASSERT_EQ(records.size(), 2u);
    // VCF positions count from 1 and a deletion is written with the base before it. The base at
    // index 1399 is therefore position 1400, REF is that base plus the seven deleted ones, and ALT
    // is that base alone.
    EXPECT_EQ(records[0][1], "1400");
    EXPECT_EQ(records[0][3], in.ref.substr(1399, 8));
    EXPECT_EQ(records[0][4], in.ref.substr(1399, 1));
    EXPECT_EQ(records[0][7], "PV=0.000");
    // The 70 are the 60 plain reads and the 10 with the insertion, which show the reference at
    // this site.
    EXPECT_EQ(formatOf(records[0], 0)["AD"], "70,30");
    EXPECT_EQ(formatOf(records[0], 1)["AD"], "100,0");
    EXPECT_EQ(formatOf(records[0], 1)["GT"], "./.");
    EXPECT_EQ(records[1][4], in.ref.substr(1419, 1) + "T");
    std::vector<std::string> summary = splitLines(in.report("_summary.txt"));
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0] + "\n", kSummaryHeader);
    // No read carries both edits, so 30 with the deletion and 10 with the insertion add up to 40
    // reads with indels and 40 modified.
    EXPECT_EQ(summary[1], "amp1\t100\t100\t0\t30\t10\t40\t0\t40\t40\t0.00\t30.00\t10.00\t40.00\t40.00\t40.00"
                          "\t0\t0\t0\t0\t0\t0\t0\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00");
    for (const char* suffix : {"_mutations.txt", "_non_ref.txt", "_normalized_indel_size_ratio_treatment.txt",
                               "_nucleotide_frequency_treatment.txt", "_nucleotide_frequency_control.txt",
                               "_mutations_frequency_treatment.txt", "_mutations_frequency_control.txt"})
        EXPECT_FALSE(in.report(std::string("_amp1") + suffix).empty()) << suffix;
    // The ratios are shares of the reads with indels, not of all reads: 30 of 40 is 75.00 and 10
    // of 40 is 25.00.
    EXPECT_EQ(in.report("_amp1_normalized_indel_size_ratio_treatment.txt"),
              "Indel size\tNormalized ratio%\n-7\t75.00\n1\t25.00\n");
    // An outside reader has to parse the compressed VCF too, so this test needs bcftools at that
    // path.
    const std::string bcftools = mustRun({"/usr/bin/bcftools", "view", "-H", in.out.file("o.vcf.gz")});
    EXPECT_EQ(splitLines(bcftools).size(), 2u);

    // No mock: one sample column, only treatment files, control columns 0.
    for (const std::string& f : listDir(in.out.path()))
        unlink(in.out.file(f).c_str());
    r = in.run({"--treated_sample", "T", "--target_list", bed});
    ASSERT_EQ(r.status, 0) << r.err;
    // The newline right after T shows that no second sample column follows.
    EXPECT_NE(readGzipFile(in.out.file("o.vcf.gz")).find("\tFORMAT\tT\n"), std::string::npos);
    // The control total is 0 here, and its percentages must still print as 0.00 rather than as the
    // result of a division by zero.
    EXPECT_EQ(splitLines(in.report("_summary.txt"))[1],
              "amp1\t100\t0\t0\t30\t10\t40\t0\t40\t40\t0.00\t30.00\t10.00\t40.00\t40.00\t40.00"
              "\t0\t0\t0\t0\t0\t0\t0\t0.00\t0.00\t0.00\t0.00\t0.00\t0.00");
    EXPECT_EQ(listDir(in.out.path()),
              (std::vector<std::string>{"o.vcf.gz", "o.vcf.gz.tbi", "o_amp1_mutations.txt",
                                        "o_amp1_mutations_frequency_treatment.txt", "o_amp1_non_ref.txt",
                                        "o_amp1_normalized_indel_size_ratio_treatment.txt",
                                        "o_amp1_nucleotide_frequency_treatment.txt", "o_summary.txt"}));

    // No targets: the VCF, and a summary of its header line only.
    for (const std::string& f : listDir(in.out.path()))
        unlink(in.out.file(f).c_str());
    r = in.run({"--treated_sample", "T", "--mock_sample", "M"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(in.report("_summary.txt"), kSummaryHeader);
    // The same two edits are called without a target list: targets shape the reports, not the
    // calls.
    EXPECT_EQ(in.vcfRecords().size(), 2u);
    EXPECT_EQ(listDir(in.out.path()), (std::vector<std::string>{"o.vcf.gz", "o.vcf.gz.tbi", "o_summary.txt"}));

    // Omitted target files: the same summary as with them.
    for (const std::string& f : listDir(in.out.path()))
        unlink(in.out.file(f).c_str());
    r = in.run(withTargets({"--omit_target_specfic_metrics"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The first 20 characters reach just through the treated insertion count, so this compares the
    // name, both totals and the first three counts.
    EXPECT_EQ(splitLines(in.report("_summary.txt"))[1].substr(0, 20), "amp1\t100\t100\t0\t30\t10");
    EXPECT_EQ(listDir(in.out.path()), (std::vector<std::string>{"o.vcf.gz", "o.vcf.gz.tbi", "o_summary.txt"}));

    // Trimmed soft clips change nothing here; debug 2.9 is debug 2.
    for (const std::string& f : listDir(in.out.path()))
        unlink(in.out.file(f).c_str());
    r = in.run(withTargets({"--trim_soft_clip", "--debug", "2.9"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Set active loc 1400 "), std::string::npos);
    // The target is 1381-1460 counted from 1, and the region in the message ends one base later,
    // at 1461. Both samples have all 100 reads in it; the third sample adds none.
    EXPECT_NE(r.err.find("execRegion_calcMetric c1:1381-1461 sample_inregion_rnamehash(100,100)"), std::string::npos);
    EXPECT_EQ(r.err.find("GeneEditEvaluator::Engine::exec start"), std::string::npos);
    EXPECT_EQ(splitLines(in.report("_summary.txt"))[1].substr(0, 20), "amp1\t100\t100\t0\t30\t10");
}

TEST_F(GeneEditStage, OutputsDoNotDependOnThreadsOrShards)
{
    // Holds the driver options of one run and, by file name, the text it wrote.
    struct Run {
        std::vector<std::string> driver;
        std::map<std::string, std::string> files;
    };
    // The first run, on one thread with the default shards, is the one the others are compared
    // with.
    std::vector<Run> runs = {{{"-t", "1"}, {}},
                             {{"-t", "8"}, {}},
                             {{"-t", "8", "--traverse_param", "1000/100"}, {}},
                             // A shard border at 1400, inside the target.
                             {{"-t", "3", "--traverse_param", "350/37"}, {}}};
    for (Run& run : runs) {
        // Without this, a file that a later run failed to write would still be there from the run
        // before and compare equal.
        for (const std::string& f : listDir(in.out.path()))
            unlink(in.out.file(f).c_str());
        const CommandResult r = in.run(withTargets(), run.driver);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& f : listDir(in.out.path())) {
            // The index stores offsets into the compressed file, so it can differ even where the
            // records agree.
            if (f == "o.vcf.gz.tbi")
                continue;
            std::string text = f == "o.vcf.gz" ? readGzipFile(in.out.file(f)) : readFile(in.out.file(f));
            // Only the column line and the records are compared, as the header lines before them
            // may differ between command lines. If "#CHROM" is not found, substr throws, so a VCF
            // without it cannot pass.
            if (f == "o.vcf.gz")
                text = text.substr(text.find("#CHROM"));
            run.files[f] = text;
        }
    }
    // Seven files for the target, the VCF and the summary. Without this count, runs that wrote
    // nothing would compare equal and pass.
    EXPECT_EQ(runs[0].files.size(), 9u);
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].files, runs[0].files) << i;
}

} // namespace
