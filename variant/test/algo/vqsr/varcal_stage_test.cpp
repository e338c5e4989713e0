// The VarCal stage through the driver on small hand-made call sets: option
// and input errors with their texts, resource marks as the recal VCF shows
// them, an input without sites, failures that leave no output, and the
// annotation warnings and refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/TestReference.h"

namespace {

// Runs the driver's VarCal stage as a separate process on small VCFs and checks its exit status,
// its stderr texts and the files it leaves. CallSet builds a reference, a call set and a truth set
// in a scratch folder, and its run method starts the driver with default arguments followed by
// those of the test. Tests that need other calls edit the lines kept in CallSet, write a new VCF
// through writeVcf and spell out the whole command. Failing runs are checked for leftover outputs
// as well as for their message, so several cases can share one set of output paths.
bool exists(const std::string& path)
{
    struct stat st;
    // A file of zero bytes counts as present, so an output that was only opened is noticed too.
    return stat(path.c_str(), &st) == 0;
}

// Writes header + records as PATH (bgzipped, tabix-indexed).
void writeVcf(const std::string& path, const std::string& records, bool index = true,
              const std::string& contigs = "##contig=<ID=chr1,length=25000>\n##contig=<ID=chr2,length=13001>\n")
{
    // Drops the ".gz" that bgzip appends again, so path must end in these three characters.
    const std::string plain = path.substr(0, path.size() - 3);
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // bgzip reads the file.
    std::ofstream(plain) << "##fileformat=VCFv4.2\n" << contigs
                         << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                         << records;
    // Without -f a second write to the same name would be refused, and some tests rewrite one path
    // for each case.
    CommandResult r = runCommand({"/usr/bin/bgzip", "-f", plain});
    // A failed ASSERT leaves only this function; the caller carries on with the test.
    ASSERT_EQ(r.status, 0) << r.err;
    if (index) {
        // tabix needs records in order of position, so callers pass sorted text.
        r = runCommand({"/usr/bin/tabix", "-f", "-p", "vcf", path});
        ASSERT_EQ(r.status, 0) << r.err;
    }
}

// A call set on chr1: 300 good SNPs at multiples of 50 (truth, training),
// 150 bad ones between them. Annotations: A and B separate the two kinds,
// B missing at every tenth site, C constant, D only on the bad sites, MQ
// within [50, 60].
class CallSet {
public:
    CallSet() : ref(5)
    {
        // A fixed seed gives the same annotation values on each run with the same standard
        // library.
        std::mt19937 rng(17);
        std::normal_distribution<double> normal(0, 1);
        std::ostringstream calls, truth;
        for (int i = 1; i <= 450; ++i) {
            const bool good = i <= 300;
            // Good sites lie at 50 to 15000. Bad ones start with i = 301 at 50 * 1 + 25 = 75 and
            // end with i = 450 at 7525, so no position occurs twice.
            const int pos = good ? 50 * i : 50 * (i - 300) + 25;
            // Good values scatter around 10 with deviation 1, bad ones around 4 with deviation 2.
            const double a = good ? 10 + normal(rng) : 4 + 2 * normal(rng);
            const double b = good ? normal(rng) : 3 + normal(rng);
            std::ostringstream info;
            info.precision(6);
            info << "A=" << a;
            // The key is left out altogether at 45 sites, 30 of them good, so the training set has
            // missing values of B too.
            if (i % 10 != 0)
                info << ";B=" << b;
            // C is the same everywhere, which the test of constant annotations relies on. The
            // remainder i % 11 runs from 0 to 10, which keeps MQ at two digits.
            info << ";C=7;MQ=" << 50 + (i % 11);
            // No training site gets a D, so a model that asks for D finds no training data.
            if (!good)
                info << ";D=" << normal(rng);
            // Odd i gives G and even i gives C, so the set mixes transitions with transversions.
            records.emplace_back(pos, "chr1\t" + std::to_string(pos) + "\t.\tA\t" + (i % 2 ? "G" : "C") + "\t50\tPASS\t" +
                                          info.str() + "\n");
            // The truth says G even where the call says C, as at position 100 (i = 2).
            // ResourceMarksAndAggregateSites still counts all 300 as training sites, so a mark
            // does not depend on the same ALT.
            if (good)
                truth << "chr1\t" << pos << "\t.\tA\tG\t.\tPASS\t.\n";
        }
        // The loop makes all good sites before the bad ones; sorting by position interleaves them
        // as the index needs.
        std::sort(records.begin(), records.end());
        std::string text;
        for (const auto& r : records)
            text += r.second;
        writeVcf(dir.file("calls.vcf.gz"), text);
        writeVcf(dir.file("truth.vcf.gz"), sorted(truth.str()));
    }

    // Orders record lines by POS alone and ignores the contig, so the text must hold a single
    // contig. Each line must have a numeric second column, or stoi throws.
    static std::string sorted(const std::string& text)
    {
        std::vector<std::pair<int, std::string>> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.emplace_back(std::stoi(splitTabs(line)[1]), line + "\n");
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const auto& l : lines)
            out += l.second;
        return out;
    }

    // The driver with the stage's arguments after the defaults, which a
    // given option of the same name does not replace.
    std::vector<std::string> command(const std::vector<std::string>& extra, bool withDefaults = true) const
    {
        // The reference is part of each command built here; a test of a missing one has to write
        // its own.
        std::vector<std::string> argv = {DRIVER_PATH, "-r", ref.path, "--algo", "VarCal"};
        if (withDefaults) {
            const std::vector<std::string> defaults = {"--vcf",
                                                       dir.file("calls.vcf.gz"),
                                                       "--resource",
                                                       dir.file("truth.vcf.gz"),
                                                       "--resource_param",
                                                       "truth,known=true,training=true,truth=true,prior=12",
                                                       "--tranches_file",
                                                       dir.file("out.tranches"),
                                                       "--annotation",
                                                       "A"};
            argv.insert(argv.end(), defaults.begin(), defaults.end());
        }
        // The extra arguments come last, so a test can end its list with the output file.
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    // Runs command's arguments and hands back status and stderr unchecked, since many callers
    // expect a failure.
    CommandResult run(const std::vector<std::string>& extra, bool withDefaults = true) const
    {
        return runCommand(command(extra, withDefaults));
    }

    TestReference ref;
    ScratchDir dir;
    // Position and full line of each call, sorted, for tests that change a few lines and write the
    // set anew.
    std::vector<std::pair<int, std::string>> records;
};

// Each refused command must exit with 1, print its text and create no recal VCF. The checks run in
// the driver process, so the texts are those a user sees.
TEST(VarCalStage, OptionAndInputErrors)
{
    CallSet set;
    const std::string out = set.dir.file("recal.vcf.gz");
    // Its header gives chr1 99 bases where the reference has 25000. The file is otherwise well
    // formed and indexed, so the contig check is what refuses it, both as calls and as a resource.
    const std::string foreign = set.dir.file("foreign.vcf.gz");
    writeVcf(foreign, "chr1\t10\t.\tA\tG\t.\tPASS\t.\n", true, "##contig=<ID=chr1,length=99>\n");
    const std::string misfit = "Contig chr1 has a different size in the vcf file " + foreign +
                               " than in the reference (99 bases in the vcf file, 25000 in the reference)\n";
    // Valid records but no index file, to reach the error of opening one.
    const std::string unindexed = set.dir.file("unindexed.vcf.gz");
    writeVcf(unindexed, "chr1\t10\t.\tA\tG\t.\tPASS\t.\n", false);
    struct Case {
        // Added after the defaults, which matters for some rows: A is already an annotation, so
        // naming it again is a duplicate, and adding B and C makes three.
        std::vector<std::string> args;
        // Part of stderr, not all of it. The text for the unindexed file stops at a colon, which
        // leaves the reason that follows open.
        std::string error;
    };
    // Numbers must be plain and complete: a leading blank, trailing letters or hexadecimal in a
    // count is invalid, while a well-formed number outside its limits gets a range error. srand
    // alone here takes prefixes: 09 fails as octal and -0x for want of digits. 9223372036854775808
    // is 2^63, one above the largest signed 64-bit value, and -0x8000000000000001 is one below the
    // smallest.
    const Case cases[] = {
        {{"--bogus", out}, "VarCal: unknown option; see driver --help algo VarCal\n"},
        {{"--var_type", "MNP", out}, "Error: VarCal: Invalid var_type value MNP\n"},
        {{"--max_gaussians", "0", out}, "Error: VarCal: max_gaussians val 0 is not an integer >= 1\n"},
        {{"--max_gaussians", "8x", out}, "Error: VarCal: Invalid max_gaussians value 8x\n"},
        // Each Gaussian holds a value per site: the largest int would exhaust memory.
        {{"--max_gaussians", "2147483647", out}, "Error: VarCal: max_gaussians val 2147483647 is out of range\n"},
        {{"--max_neg_gaussians", "101", out}, "Error: VarCal: max_neg_gaussians val 101 is out of range\n"},
        {{"--max_gaussians", " 4", out}, "Error: VarCal: Invalid max_gaussians value  4\n"},
        {{"--tranche", "0x10", out}, "Error: VarCal: Invalid tranche value 0x10\n"},
        {{"--kmeans_iter", "-1", out}, "Error: VarCal: kmeans_iter val -1 is out of range\n"},
        {{"--max_iter", "100001", out}, "Error: VarCal: max_iter val 100001 is out of range\n"},
        {{"--max_neg_gaussians", "0x2", out}, "Error: VarCal: Invalid max_neg_gaussians value 0x2\n"},
        {{"--partsize", "-4", out}, "Error: VarCal: partsize val -4 is not an integer >= 1\n"},
        {{"--max_iter", "0", out}, "Error: VarCal: max_iter val 0 is not an integer >= 1\n"},
        {{"--plot_sample_size", "0", out}, "Error: VarCal: plot_sample_size val 0 is not an integer >= 1\n"},
        {{"--plot_simu_steps", "0", out}, "Error: VarCal: plot_simu_steps val 0 is not an integer >= 1\n"},
        {{"--plot_simu_steps", "1001", out}, "Error: VarCal: plot_simu_steps val 1001 is out of range\n"},
        {{"--kmeans_iter", "99999999999", out}, "Error: VarCal: kmeans_iter val 99999999999 is out of range\n"},
        {{"--debug", "one", out}, "Error: VarCal: Invalid debug value one\n"},
        {{"--tranche", "101", out}, "Error: VarCal: tranche val 101 is out of range [0.000000, 100.000000]\n"},
        {{"--max_mq", "-1", out}, "Error: VarCal: max_mq val -1 is not a double >= 0.000000\n"},
        {{"--prob_tol", "1e999", out}, "Error: VarCal: prob_tol val 1e999 is not a double >= 0.000000\n"},
        {{"--shrinkage", "1e999", out}, "Error: VarCal: shrinkage val 1e999 is out of range\n"},
        {{"--dirichlet", "nan", out}, "Error: VarCal: Invalid dirichlet value nan\n"},
        {{"--srand", "99999999999999999999", out}, "Error: VarCal: srand val 99999999999999999999 is out of range\n"},
        {{"--srand", "seed", out}, "Error: VarCal: Invalid srand value seed\n"},
        {{"--srand", "12x", out}, "Error: VarCal: Invalid srand value 12x\n"},
        {{"--srand", " 5", out}, "Error: VarCal: Invalid srand value  5\n"},
        {{"--srand", "-0x", out}, "Error: VarCal: Invalid srand value -0x\n"},
        {{"--srand", "+-5", out}, "Error: VarCal: Invalid srand value +-5\n"},
        {{"--srand", "09", out}, "Error: VarCal: Invalid srand value 09\n"},
        {{"--srand", "9223372036854775808", out}, "Error: VarCal: srand val 9223372036854775808 is out of range\n"},
        {{"--srand", "-0x8000000000000001", out}, "Error: VarCal: srand val -0x8000000000000001 is out of range\n"},
        {{"--all_poly", "maybe", out}, "Error: VarCal: Invalid all_poly value maybe\n"},
        {{"--annotation", "A", out}, "VarCal: --annotation A duplicated\n"},
        {{"--resource_param", "x,known=true", out}, "VarCal: --resource_param need follow --resource\n"},
        {{"--resource", set.dir.file("truth.vcf.gz"), "--resource", set.dir.file("truth.vcf.gz"), out},
         "VarCal: --resource_param need follow --resource\n"},
        {{"--resource", set.dir.file("truth.vcf.gz"), out}, "VarCal: --resource_param need follow --resource\n"},
        {{}, "VarCal: missing output file\n"},
        {{out, out}, "VarCal: extra argument after output\n"},
        {{"--annotation", "B", "--annotation", "C", "--prior_counts", "3", out},
         "Error: VarCal: prior_counts 3 must be bigger than number of annotations 3. Please increase prior_counts.\n"},
        {{"--vcf", foreign, out}, "VarCal: Contigs in vcf " + foreign + " are not compatible with reference: " + misfit},
        {{"--resource", foreign, "--resource_param", "f,bad=true", out},
         "VarCal: Contigs in vcf " + foreign + " are not compatible with reference: " + misfit},
        {{"--resource", set.dir.file("truth.vcf.gz"), "--resource_param", "nocomma", out},
         "Error: ValCal: Failed to parse training data source nocomma\n"},
        {{"--resource", set.dir.file("truth.vcf.gz"), "--resource_param", "t,known=maybe", out},
         "Error: resource_param: Invalid known value maybe\n"},
        {{"--resource", set.dir.file("truth.vcf.gz"), "--resource_param", "t,prior=200", out},
         "Error: resource_param: Invalid prior value 200\n"},
        {{"--resource", set.dir.file("truth.vcf.gz"), "--resource_param", "t,prior=inf", out},
         "Error: resource_param: Invalid prior value inf\n"},
        {{"--resource", set.dir.file("truth.vcf.gz"), "--resource_param", "t,prior=12x", out},
         "Error: resource_param: Invalid prior value 12x\n"},
        {{"--resource", unindexed, "--resource_param", "u,bad=true", out},
         "Error: Failed to open tabix file " + unindexed + ".tbi or " + unindexed + ".csi: "},
    };
    // All rows share one output path, so a file left by one run would also fail the rows after it.
    for (const Case& c : cases) {
        const CommandResult r = set.run(c.args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << "want " << c.error << "got " << r.err;
        EXPECT_FALSE(exists(out)) << c.error;
    }

    // Without the defaults: the checks of what must be given, in order.
    const std::string vcf = set.dir.file("calls.vcf.gz"), truth = set.dir.file("truth.vcf.gz");
    // A complete resource pair, so the rows that include it get past the check for resources.
    const std::vector<std::string> resource = {"--resource", truth, "--resource_param", "t,truth=true"};
    struct Missing {
        std::vector<std::string> args;
        std::string error;
    };
    // Each row supplies what the row before it lacked, so the complaint moves on by one: calls,
    // resources, tranches file, annotation.
    const Missing missing[] = {
        {{out}, "VarCal: missing input vcf file\n"},
        {{"--vcf", vcf, out}, "VarCal: missing options --resource and --resource_param"},
        {{"--vcf", vcf, resource[0], resource[1], resource[2], resource[3], out},
         "VarCal: missing option --tranches_file\n"},
        {{"--vcf", vcf, resource[0], resource[1], resource[2], resource[3], "--tranches_file", "t", out},
         "VarCal: missing option --annotation\n"},
    };
    for (const Missing& c : missing) {
        // With false the command holds only the reference, the stage and the row's own arguments.
        const CommandResult r = set.run(c.args, false);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << "want " << c.error << "got " << r.err;
    }
    // Resources and annotations are absent here too, yet the missing reference must be reported.
    const CommandResult noReference =
        runCommand({DRIVER_PATH, "--algo", "VarCal", "--vcf", vcf, "--tranches_file", "t", out});
    EXPECT_EQ(noReference.status, 1);
    EXPECT_NE(noReference.err.find("Error: VarCal: Missing reference (-r)"), std::string::npos) << noReference.err;

    // 3.5 prior counts admit three annotations.
    const CommandResult fine = set.run({"--annotation", "B", "--annotation", "MQ", "--prior_counts", "3.5", "--srand",
                                        "0x10", "--max_iter", "5", out});
    EXPECT_EQ(fine.status, 0) << fine.err;
    // Neither the type nor the number of Gaussians is given, so this is the default count for
    // SNPs.
    EXPECT_NE(fine.err.find("maxGaussians = 8\n"), std::string::npos);
}

// Checks the help text and the number of Gaussians the stage settles on, which depends on the
// variant type unless an option sets it.
TEST(VarCalStage, HelpAndDefaults)
{
    // Help is a success with status 0, but its text goes to stderr.
    CommandResult r = runCommand({DRIVER_PATH, "--help", "--algo", "VarCal"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Usage for VarCal:\n  driver -r reference.fasta [driver_options] \\\n         --algo VarCal "
                         "--vcf input.vcf --var_type SNP \\\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Options for VarCal:\n"), std::string::npos);
    EXPECT_NE(r.err.find("--max_mq"), std::string::npos);
    // This option must stay out of the help listing.
    EXPECT_EQ(r.err.find("--consistent"), std::string::npos);

    // INDEL in lower case: four Gaussians unless given.
    CallSet set;
    // The call set holds only SNPs, so the status is not checked here; the count is printed either
    // way.
    r = set.run({"--var_type", "indel", set.dir.file("i.vcf.gz")});
    EXPECT_NE(r.err.find("maxGaussians = 4\n"), std::string::npos) << r.err;
    // A given value wins over the indel default of 4.
    r = set.run({"--var_type", "indel", "--max_gaussians", "6", set.dir.file("i.vcf.gz")});
    EXPECT_NE(r.err.find("maxGaussians = 6\n"), std::string::npos) << r.err;
}

// An annotation whose training values are constant or absent stops the run. The message must tell
// the user which annotation to remove, and none of the outputs may remain.
TEST(VarCalStage, NormalisationErrorsLeaveNoOutput)
{
    CallSet set;
    const std::string out = set.dir.file("recal.vcf.gz"), plot = set.dir.file("p.csv");
    // The calls and one record of 1,000 ALTs of several lengths, the only
    // indel: not a site of the truth, so no indel has training data.
    std::string alts;
    // Each ALT is an A, the reference base, followed by more bases, so all of them are insertions.
    for (int i = 0; i < 1000; ++i) {
        alts += i ? ",A" : "A";
        int x = i;
        // Spells i in base 3 with C, G, T for 0, 1, 2, lowest digit first: 5 gives T then G, so
        // the allele is ATG. Different i give different alleles, with lengths from 2 for i = 0 to
        // 8 for i = 999. The do loop gives 0 its one digit.
        do {
            alts += "CGT"[x % 3];
            x /= 3;
        } while (x);
    }
    std::vector<std::pair<int, std::string>> records = set.records;
    // Position 7777 is neither a good nor a bad site. The record has a value for A, so the error
    // comes from the lack of a training mark and not from a missing value.
    records.emplace_back(7777, "chr1\t7777\t.\tA\t" + alts + "\t50\tPASS\tA=5;B=1;C=7;MQ=55\n");
    // The new record was appended after position 15000 and has to move to its place before
    // indexing.
    std::sort(records.begin(), records.end());
    std::string text;
    for (const auto& rec : records)
        text += rec.second;
    const std::string many = set.dir.file("many.vcf.gz");
    writeVcf(many, text);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // C is 7 at all sites and D occurs on bad sites only. In the INDEL row the only annotation is
    // the default A.
    const Case cases[] = {
        {{"--annotation", "C"},
         "Training data is constant for annotation C for var_tpe SNP. Please remove C from annotations\n"},
        {{"--annotation", "D"},
         "There is no training data for annotation D for var_type SNP. Please remove D from annotations\n"},
        {{"--vcf", many, "--var_type", "INDEL"},
         "There is no training data for annotation A for var_type INDEL. Please remove A from annotations\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--plot_file", plot, out});
        const CommandResult r = set.run(args);
        EXPECT_EQ(r.status, 1);
        // One error line naming the stage: a status alone reads as success.
        EXPECT_NE(r.err.find("\nError: VarCal: " + c.error), std::string::npos) << r.err;
        // The same text at the start of a line would be a message without its prefix; the newline
        // in the search tells the two apart.
        EXPECT_EQ(r.err.find("\n" + c.error), std::string::npos) << r.err;
        // The index, the plot and the tranches are checked as well as the recal VCF, because a
        // later step could take any of them for a finished result.
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(out + ".tbi"));
        EXPECT_FALSE(exists(plot));
        EXPECT_FALSE(exists(set.dir.file("out.tranches")));
    }
}

// Here the options are accepted and the failure comes from the scores themselves; it must still
// leave no recal VCF, plot or tranches.
TEST(VarCalStage, InvalidMixtureFailsTheRun)
{
    CallSet set;
    const std::string out = set.dir.file("recal.vcf.gz"), plot = set.dir.file("p.csv");
    // B is missing at some sites; without imputation draws their score is NaN.
    const CommandResult r =
        set.run({"--annotation", "B", "--iter_for_marginal", "0", "--max_iter", "5", "--plot_file", plot, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("VarCal failed\n"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(plot));
    EXPECT_FALSE(exists(set.dir.file("out.tranches")));
}

// Each output in turn goes to /dev/full, a Linux device on which writes fail for lack of space.
// The run must fail and must also remove the outputs that could be written.
TEST(VarCalStage, OutputsThatCannotBeWrittenFailTheRun)
{
    CallSet set;
    const std::string out = set.dir.file("recal.vcf.gz"), plot = set.dir.file("p.csv");
    const std::string full = "Error: VarCal: Failed to write to file /dev/full: No space left on device\n";
    // The rows fail the recal VCF, the plot and the tranches in this order. In the last row
    // --tranches_file follows the default one, and the expected error shows that the later path is
    // written.
    const std::vector<std::string> cases[] = {
        {"--plot_file", plot, "/dev/full"},
        {"--plot_file", "/dev/full", out},
        {"--plot_file", plot, "--tranches_file", "/dev/full", out},
    };
    for (const std::vector<std::string>& args : cases) {
        // Two annotations: one pair of plot sections.
        std::vector<std::string> argv = {"--annotation", "B", "--max_iter", "5"};
        // The row ends with the output file, so it has to come after the options.
        argv.insert(argv.end(), args.begin(), args.end());
        const CommandResult r = set.run(argv);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(full), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(out + ".tbi"));
        EXPECT_FALSE(exists(plot));
        EXPECT_FALSE(exists(set.dir.file("out.tranches")));
        // EXPECT does not stop the loop, so a file left by one row is removed here before it can
        // fail the next.
        for (const std::string& path : {out, out + ".tbi", plot, set.dir.file("out.tranches")})
            std::remove(path.c_str());
    }
}

// Having nothing to recalibrate is not an error: the run succeeds with a warning and writes every
// output in its empty form, so later steps find the files they expect.
TEST(VarCalStage, InputWithoutEligibleRecords)
{
    CallSet set;
    const std::string empty = set.dir.file("indels.vcf.gz");
    // One record is an insertion and the other a SNP with a failing filter, so neither qualifies
    // for the default type SNP.
    writeVcf(empty, "chr1\t100\t.\tA\tAT\t.\tPASS\tA=1\nchr1\t200\t.\tA\tG\t.\tLowQual\tA=2\n");
    const std::string out = set.dir.file("recal.vcf.gz"), plot = set.dir.file("p.csv");
    // The whole command is written out because the defaults would bring in the 450 calls.
    const CommandResult r = runCommand({DRIVER_PATH, "-r", set.ref.path, "--algo", "VarCal", "--vcf", empty,
                                        "--resource", set.dir.file("truth.vcf.gz"), "--resource_param",
                                        "t,training=true,truth=true", "--annotation", "A", "--tranches_file",
                                        set.dir.file("out.tranches"), "--plot_file", plot, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("could not find training data. Skip the recalibration.\n"), std::string::npos);
    // What remains without any tranche row: the end-to-end runs with four tranches have 3 + 4 = 7
    // lines.
    EXPECT_EQ(splitLines(readFile(set.dir.file("out.tranches"))).size(), 3u);
    // Checked before the content, so that an absent plot cannot be taken for an empty one.
    EXPECT_TRUE(exists(plot));
    EXPECT_EQ(readFile(plot), "");
    // A query by region needs the index, so success here shows that the index was written for a
    // VCF without records.
    const CommandResult view = runCommand({"/usr/bin/bcftools", "view", "-H", "-r", "chr1", out});
    EXPECT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.out, "");
    // The header must be complete even though no record follows it.
    const std::string text = readGzipFile(out);
    EXPECT_NE(text.find("##INFO=<ID=VQSLOD,Number=1,Type=Float,"), std::string::npos);
    EXPECT_NE(text.find("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"), std::string::npos);
}

// The INFO of the recal VCF record at a 1-based position; empty when none.
std::string recalInfo(const std::string& recal, int pos)
{
    // Reads the whole file on each call and returns the first match. The contig is not compared,
    // so use it only where a position is unique across contigs.
    for (const std::string& line : splitLines(readGzipFile(recal))) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = splitTabs(line);
        // Column 2 is POS and column 8 is INFO, counted from 1.
        if (std::stoi(f[1]) == pos)
            return f[7];
    }
    return "";
}

// Follows the marks of three resources and an aggregate VCF into the recal VCF. The default truth
// set stays in the command, so its 300 sites are marked as well.
TEST(VarCalStage, ResourceMarksAndAggregateSites)
{
    CallSet set;
    // A training record whose FILTER holds PASS and another value marks
    // nothing; a bad resource marks its position whatever the record; an
    // indel record of a training resource does not train a SNP site.
    const std::string odd = set.dir.file("odd.vcf.gz");
    // 75 and 125 are bad call sites absent from the truth, so a positive mark there could come
    // only from this file. The chr2 records have the filters "." and "pass", which both count as
    // passing, and they mark the two aggregate sites.
    writeVcf(odd, "chr1\t75\t.\tA\tG\t.\tPASS;Other\t.\nchr1\t125\t.\tA\tAT\t.\tPASS\t.\n"
                  "chr2\t500\t.\tA\tG\t.\t.\t.\nchr2\t600\t.\tA\tG\t.\tpass\t.\n");
    const std::string badSites = set.dir.file("bad.vcf.gz");
    // An indel with a failing filter at the position of a SNP call: a training resource would skip
    // it, but a bad one marks the site all the same.
    writeVcf(badSites, "chr1\t175\t.\tA\tAT\t.\tLowQual\t.\n");
    // Sites of an aggregate VCF train (marked by the resource above) but are
    // never scored.
    const std::string aggregate = set.dir.file("aggregate.vcf.gz");
    // On chr2, where the calls have no record, so any chr2 line in the output would come from
    // here.
    writeVcf(aggregate, "chr2\t500\t.\tA\tG\t.\tPASS\tA=9\nchr2\t600\t.\tA\tG\t.\tPASS\tA=11\n");
    const std::string out = set.dir.file("recal.vcf.gz");
    const CommandResult r =
        set.run({"--resource", odd, "--resource_param", "odd,training=true,truth=true", "--resource", badSites,
                 "--resource_param", "b,bad=true", "--aggregate_data", aggregate, "--max_iter", "20", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // Position 50 is the first good site and is marked by the default truth resource.
    EXPECT_NE(recalInfo(out, 50).find("POSITIVE_TRAIN_SITE"), std::string::npos);
    EXPECT_EQ(recalInfo(out, 75).find("POSITIVE_TRAIN_SITE"), std::string::npos) << recalInfo(out, 75);
    EXPECT_EQ(recalInfo(out, 125).find("POSITIVE_TRAIN_SITE"), std::string::npos) << recalInfo(out, 125);
    EXPECT_NE(recalInfo(out, 175).find("NEGATIVE_TRAIN_SITE"), std::string::npos) << recalInfo(out, 175);
    // The aggregate sites may train the model but must not appear among the scored records.
    EXPECT_EQ(runCommand({"/usr/bin/bcftools", "view", "-H", "-r", "chr2", out}).out, "");
    // 300 training sites of the truth plus the two aggregate ones.
    EXPECT_NE(r.err.find("positive training data size 302 (Warning: too few training variant sites!)\n"),
              std::string::npos)
        << r.err;
}

// One training value so large that the deviation (or the mean) leaves the
// range of doubles would scale every value of the annotation to 0.
TEST(VarCalStage, AnnotationBeyondTheRangeOfDoublesIsRefused)
{
    CallSet set;
    struct Case {
        std::vector<int> positions; // training sites whose A is replaced
        std::string value;
        std::string error;
    };
    // One value of 1e200 among 300 training sites gives a mean of 1e200 / 300 = 3.33e197, which is
    // finite, but its squared distance near 1e400 is not. Two values of -1.7e308 already overflow
    // the sum, so the mean is infinite too. The largest value is judged by size without sign, and
    // of two equal ones the first, at 100, is named.
    const Case cases[] = {
        {{50}, "1e200",
         "Error: VarCal: Annotation A of var_type SNP cannot be normalised: the mean 3.33333e+197 and deviation inf "
         "of its training values leave the range of doubles (largest value 1e+200 at chr1:50); remove A from the "
         "annotations or that record from the calls\n"},
        {{100, 150}, "-1.7e308",
         "Error: VarCal: Annotation A of var_type SNP cannot be normalised: the mean -inf and deviation inf of its "
         "training values leave the range of doubles (largest value -1.7e+308 at chr1:100); remove A from the "
         "annotations or that record from the calls\n"},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const auto& [pos, line] : set.records) {
            std::string record = line;
            // Works on a copy, because the next case starts again from the unchanged lines.
            if (std::find(c.positions.begin(), c.positions.end(), pos) != c.positions.end()) {
                // A is the first INFO key and no earlier column contains "A=", so this finds the
                // start of its value.
                const size_t at = record.find("A=") + 2;
                // C follows at every site even where B is absent, so there is always a semicolon
                // to end the value.
                record.replace(at, record.find(';', at) - at, c.value);
            }
            text += record;
        }
        const std::string calls = set.dir.file("huge.vcf.gz"), out = set.dir.file("recal.vcf.gz");
        writeVcf(calls, text);
        // Spelled out in full so that the default calls do not join the edited ones. B comes
        // before A, so the message has to name the annotation at fault and not simply the first.
        const CommandResult r = runCommand({DRIVER_PATH, "-r", set.ref.path, "--algo", "VarCal", "--vcf", calls,
                                            "--resource", set.dir.file("truth.vcf.gz"), "--resource_param",
                                            "t,training=true,truth=true", "--annotation", "B", "--annotation", "A",
                                            "--max_iter", "5", "--tranches_file", set.dir.file("out.tranches"), out});
        EXPECT_EQ(r.status, 1) << c.value;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out));
        // The run is refused before any tranches are left behind, not only before the recal VCF.
        EXPECT_FALSE(exists(set.dir.file("out.tranches")));
    }
}

// A value outside the training set so far from the training values that
// the models give it no score fails the run, naming the annotation, the
// record and the value; an infinite value is a missing one.
TEST(VarCalStage, ValueTheModelsCannotScoreIsNamed)
{
    CallSet set;
    struct Case {
        std::string value;
        std::string error;  // empty: the run succeeds
    };
    // The row with inf comes last because it is the one that writes outputs; nothing clears them
    // between rows, and the other rows check that none exist.
    const Case cases[] = {
        {"1e300", "Error: VarCal failed: annotation A of the record at chr1:1025 has the value 1e+300, too far from "
                  "its training values (mean "},
        {"-1e200", "Error: VarCal failed: annotation A of the record at chr1:1025 has the value -1e+200, too far "
                   "from its training values (mean "},
        {"inf", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string text;
        for (const auto& [pos, line] : set.records) {
            std::string record = line;
            // 1025 = 50 * 20 + 25 is the bad site with i = 320. As 320 is a multiple of 10 it has
            // no B, which leaves A as the only value that can be blamed.
            if (pos == 1025) {  // a site outside the training set
                const size_t at = record.find("A=") + 2;
                record.replace(at, record.find(';', at) - at, c.value);
            }
            text += record;
        }
        const std::string calls = set.dir.file("far.vcf.gz"), out = set.dir.file("recal.vcf.gz");
        writeVcf(calls, text);
        const CommandResult r = runCommand({DRIVER_PATH, "-r", set.ref.path, "--algo", "VarCal", "--vcf", calls,
                                            "--resource", set.dir.file("truth.vcf.gz"), "--resource_param",
                                            "t,training=true,truth=true", "--annotation", "A", "--annotation", "B",
                                            "--tranches_file", set.dir.file("out.tranches"), out});
        // An infinite value is taken as missing, so the site can still be scored and the run
        // completes.
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(exists(out));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        // Collects the error lines so that their number can be checked: the failure has to be
        // reported once.
        std::vector<std::string> errors;
        for (const std::string& line : splitLines(r.err))
            if (line.find("Error") != std::string::npos)
                errors.push_back(line);
        // Has to stop the test on a mismatch, since errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u) << r.err;
        // Position 0 means that the line begins with this text. The expected part ends before the
        // mean, which depends on the random draws.
        EXPECT_EQ(errors[0].find(c.error), 0u) << r.err;
        // The advice stands after the mean and deviation, so it is looked for separately.
        EXPECT_NE(errors[0].find("; remove A from the annotations or that record from the calls"), std::string::npos)
            << r.err;
        EXPECT_FALSE(exists(out));
        EXPECT_FALSE(exists(set.dir.file("out.tranches")));
    }
}

// A mapping quality above --max_mq gives a warning that names the largest value seen, and the run
// goes on.
TEST(VarCalStage, MqAboveTheCapIsMissingAndWarned)
{
    CallSet set;
    std::string text;
    for (const auto& rec : set.records)
        text += rec.second;
    // Edits the first record, position 50 with i = 1: its "51", always two digits, becomes
    // "60.5;MQ=61". Both values exceed the cap of 60, so the maximum in the warning shows which
    // entry was read.
    text.replace(text.find(";MQ=") + 4, 2, "60.5;MQ=61"); // the last MQ entry wins
    const std::string calls = set.dir.file("mq.vcf.gz");
    writeVcf(calls, text);
    const CommandResult r = runCommand({DRIVER_PATH, "-r", set.ref.path, "--algo", "VarCal", "--vcf", calls,
                                        "--resource", set.dir.file("truth.vcf.gz"), "--resource_param",
                                        "t,training=true,truth=true", "--annotation", "A", "--annotation", "MQ",
                                        "--max_mq", "60", "--max_iter", "5", "--tranches_file",
                                        set.dir.file("out.tranches"), set.dir.file("r.vcf.gz")});
    // Exceeding the cap must not fail the run.
    ASSERT_EQ(r.status, 0) << r.err;
    // The text has 61 and not 60.5, which confirms that the second entry replaced the first.
    EXPECT_NE(r.err.find("maximum values of MQ in the vcf files is 61.000000, bigger than --max_mq 60.000000\n"),
              std::string::npos)
        << r.err;
}

} // namespace
