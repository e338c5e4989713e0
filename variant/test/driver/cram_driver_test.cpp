// The driver reading CRAM as it reads BAM: the records ReadWriter writes and a
// metrics stage's output equal those of the BAM input and of samtools, for
// any thread count and shard size; CRAM options and reference errors.
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

const std::string kSamtools = "/usr/bin/samtools";

// Takes the arguments by value, since it puts the program path in front of them.
CommandResult runDriver(std::vector<std::string> args)
{
    args.insert(args.begin(), DRIVER_PATH);
    return runCommand(args);
}

// sim is a member initialiser, so the reference and BAM exist before the constructor body converts
// them. With 400 records to a slice and two slices to a container, no container holds more than
// 800 records, which gives the traversal container borders to cross.
struct CramRun {
    SimulatedReads sim{5000, 23};
    std::string cram;
    CramRun()
    {
        cram = sim.dir.file("in.cram");
        mustRun({kSamtools, "view", "-C", "-T", sim.ref, "--output-fmt-option", "seqs_per_slice=400",
                 "--output-fmt-option", "slices_per_container=2", "-o", cram, sim.bam});
        mustRun({kSamtools, "index", cram});
    }
};

// Built on first use and then shared by the tests here, so simulation and conversion run once.
// Tests must leave the inputs alone and choose their own output names in the shared directory.
CramRun& data()
{
    static CramRun r;
    return r;
}

// Without -h samtools prints the records but no header, so header lines that carry a command line
// do not disturb the comparison.
std::string body(const std::string& bam) { return mustRun({kSamtools, "view", bam}); }

// A metrics file without its command-line line, which names the input.
std::string withoutCommandLine(const std::string& path)
{
    std::string text = readFile(path);
    // rfind with position 0 can match only at the very start, making this a prefix test. If the
    // text has no newline, npos + 1 wraps to 0 and the whole text is kept.
    return text.rfind("#", 0) == 0 ? text.substr(text.find('\n') + 1) : text;
}

}  // namespace

TEST(CramDriver, ReadWriterOutputEqualsSamtoolsForAnyThreadsAndShards)
{
    CramRun& d = data();
    const std::string want = mustRun({kSamtools, "view", "-T", d.sim.ref, d.cram});
    // The first two runs change the thread count alone, the last two the traversal parameters as
    // well; the order and content of the records must not show it.
    const std::vector<std::vector<std::string>> runs = {
        {"-t", "1"}, {"-t", "8"}, {"-t", "8", "--traverse_param", "3000/100"}, {"-t", "3", "--traverse_param", "20000/500"}};
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string out = d.sim.dir.file("rw" + std::to_string(i) + ".bam");
        std::vector<std::string> args = {"-r", d.sim.ref, "-i", d.cram};
        args.insert(args.end(), runs[i].begin(), runs[i].end());
        args.insert(args.end(), {"--algo", "ReadWriter", out});
        CommandResult r = runDriver(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(body(out), want) << "run " << i;
    }
}

TEST(CramDriver, MetricsOfCramEqualMetricsOfBam)
{
    CramRun& d = data();
    std::string fromBam = d.sim.dir.file("bam.yield"), fromCram = d.sim.dir.file("cram.yield");
    // Both stages run in one pass over the input, and the second command differs only in the input
    // and output names.
    CommandResult a = runDriver({"-r", d.sim.ref, "-i", d.sim.bam, "-t", "4", "--algo", "MeanQualityByCycle",
                                 fromBam + ".mq", "--algo", "InsertSizeMetricAlgo", fromBam + ".is"});
    CommandResult b = runDriver({"-r", d.sim.ref, "-i", d.cram, "-t", "4", "--algo", "MeanQualityByCycle",
                                 fromCram + ".mq", "--algo", "InsertSizeMetricAlgo", fromCram + ".is"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    for (const char* ext : {".mq", ".is"})
        EXPECT_EQ(withoutCommandLine(fromCram + ext), withoutCommandLine(fromBam + ext)) << ext;
    // The record count comes from a BAI only: no "reads" entry for CRAM.
    EXPECT_EQ(b.err.find("\nreads"), std::string::npos);
}

TEST(CramDriver, OptionsAndReferenceErrors)
{
    CramRun& d = data();
    std::string out = d.sim.dir.file("e.bam");
    CommandResult r = runDriver({"-r", d.sim.ref, "-i", d.cram, "--cram_read_options", "foo=1,bar=2", "--algo",
                                 "ReadWriter", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("supported cram read options as key/value pairs, separated by \",\":\n"
                         "  decode_md:   1/0 (default: 1)\n"),
              std::string::npos)
        << r.err;
    // The unknown keys come out sorted, not in the order given: foo=1,bar=2 is reported as bar,
    // foo.
    EXPECT_NE(r.err.find("Error: cram_read_options: Unknown option keys: bar, foo\n"), std::string::npos) << r.err;

    r = runDriver({"-r", d.sim.ref, "-i", d.cram, "--cram_read_options", "decode_md=0", "--algo", "ReadWriter", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // Read before the next run, because the runs in this test share one output path.
    EXPECT_EQ(body(out).find("\tMD:Z:"), std::string::npos);

    r = runDriver({"-i", d.cram, "--algo", "ReadWriter", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: cram input needs reference"), std::string::npos) << r.err;

    // Same contig names and lengths, other bases: the codec's digest check
    // fails, told in one line that names the reference, the stretch and both
    // digests, without the codec's own lines.
    SimulatedReads other(10, 99);
    r = runDriver({"-r", other.ref, "-i", d.cram, "--algo", "ReadWriter", out});
    EXPECT_EQ(r.status, 1);
    std::smatch m;
    // The captures are used below: 1 is the contig, 2 and 3 the stretch, 4 the digest of the
    // reference given with -r, 5 the digest stored in the file.
    const std::regex line("\nError: Failed to read " + d.cram + ": the reference " + other.ref +
                          " \\(-r\\) does not match it at (chr[ABC]):([0-9]+)-([0-9]+): MD5 ([0-9a-f]{32}) there, "
                          "the file expects ([0-9a-f]{32})\n");
    ASSERT_TRUE(std::regex_search(r.err, m, line)) << r.err;
    // Computes the digest independently, over the bare bases as CRAM defines it: tail drops the
    // FASTA header line, the first tr joins the sequence lines and the second makes them upper
    // case. The output keeps its final newline, hence the "\n" added to the captures below.
    auto digest = [&](const std::string& ref) {
        const std::string region = m[1].str() + ":" + m[2].str() + "-" + m[3].str();
        return mustRun({"/bin/sh", "-c",
                        kSamtools + " faidx " + ref + " " + region + " | tail -n +2 | tr -d '\\n' | tr a-z A-Z | "
                        "md5sum | cut -c1-32"});
    };
    // Checked one by one, so a message with the two digests swapped would fail.
    EXPECT_EQ(m[4].str() + "\n", digest(other.ref));
    EXPECT_EQ(m[5].str() + "\n", digest(d.sim.ref));
    EXPECT_EQ(r.err.find("[E::"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("cram read error"), std::string::npos) << r.err;

    r = runDriver({"--help", "cram_read_options"});
    // Compared whole: the topic prints its own text and nothing else, neither usage nor a closing
    // hint.
    EXPECT_EQ(r.err, "supported cram read options as key/value pairs, separated by \",\":\n"
                     "  decode_md:   1/0 (default: 1)\n");
}
