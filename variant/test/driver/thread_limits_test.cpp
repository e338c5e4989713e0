// Thread counts the machine cannot give the driver: the run ends with status 1
// and one message naming -t and the count, and leaves no output, temporary or
// run directory behind.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"

namespace {

bool contains(const std::string& s, const std::string& p) { return s.find(p) != std::string::npos; }

// Every name in a directory, hidden ones too (temporaries may be hidden).
std::string allNames(const std::string& dir) { return runCommand({"/bin/ls", "-A", dir}).out; }

class ThreadLimits : public testing::Test {
protected:
    // One contig of random bases and reads copied from it.
    static void SetUpTestSuite()
    {
        data = new ScratchDir;
        const std::string bases = randomBases(20000, 5);
        std::ofstream fa(data->file("ref.fa"));
        fa << ">chr1\n";
        for (size_t i = 0; i < bases.size(); i += 60)
            fa << bases.substr(i, 60) << "\n";
        fa.close();
        mustRun({"/usr/bin/samtools", "faidx", data->file("ref.fa")});
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:20000\n@RG\tID:rg\tSM:s\n";
        for (int i = 0; i < 200; ++i) {
            const size_t pos = (size_t)i * 97 % 19800;
            sam += "r" + std::to_string(i) + "\t0\tchr1\t" + std::to_string(pos + 1) + "\t60\t100M\t*\t0\t0\t" +
                   bases.substr(pos, 100) + "\t" + std::string(100, 'I') + "\tRG:Z:rg\n";
        }
        samToIndexedBam(sam, data->file("in.bam"));
    }
    static void TearDownTestSuite()
    {
        delete data;
        data = nullptr;
    }

    // The driver with its address space limited to kib KiB: a thread stack
    // or a buffer beyond that cannot be had, whatever the machine has.
    static CommandResult runLimited(const std::string& kib, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -v " + kib + " && exec \"$@\"", "sh", DRIVER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv);
    }

    static ScratchDir* data;
};

ScratchDir* ThreadLimits::data = nullptr;

// Under 1 GB even the smallest default thread stack (2 MB) runs out long
// before the count, so the pool cannot start; started workers are joined
// and the failure is reported like any other.
TEST_F(ThreadLimits, ACountThatCannotStartEndsTheRunCleanly)
{
    struct Case {
        const char* threads;
        const char* stage;
        const char* output;
    };
    const Case cases[] = {
        {"4000", "ReadWriter", "o.bam"},
        {"40000", "Genotyper", "o.vcf.gz"},
        {"1048576", "QualDistribution", "o.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("-t ") + c.threads + " " + c.stage);
        ScratchDir out, temp;
        CommandResult r = runLimited("1000000", {"-r", data->file("ref.fa"), "-i", data->file("in.bam"), "-t",
                                                 c.threads, "--temp_dir", temp.path(), "--algo", c.stage,
                                                 out.file(c.output)});
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<std::string> errors;
        for (const std::string& line : splitLines(r.err))
            if (line.rfind("Error: ", 0) == 0)
                errors.push_back(line);
        ASSERT_EQ(errors.size(), 1u) << r.err;
        EXPECT_TRUE(contains(errors[0], std::string("-t ") + c.threads + ":")) << errors[0];
        EXPECT_FALSE(contains(r.err, "Backtrace")) << r.err;
        EXPECT_FALSE(contains(r.err, "Uncaught")) << r.err;
        EXPECT_EQ(allNames(out.path()), "");
        EXPECT_EQ(allNames(temp.path()), "");
    }
}

// The control: under the same limit a small count runs as without it, so the
// failures above come from the thread count alone.
TEST_F(ThreadLimits, ACountThatFitsRunsAsUsual)
{
    ScratchDir out;
    const std::vector<std::string> args = {"-r", data->file("ref.fa"), "-i", data->file("in.bam"), "-t", "2",
                                           "--algo", "QualDistribution"};
    std::vector<std::string> limitedArgs = args, plainArgs = {DRIVER_PATH};
    limitedArgs.push_back(out.file("limited.txt"));
    plainArgs.insert(plainArgs.end(), args.begin(), args.end());
    plainArgs.push_back(out.file("plain.txt"));
    CommandResult r = runLimited("1000000", limitedArgs);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(runCommand(plainArgs).status, 0);
    // Past the command line, which names the output.
    auto body = [](const std::string& text) { return text.substr(text.find('\n')); };
    EXPECT_EQ(body(readFile(out.file("limited.txt"))), body(readFile(out.file("plain.txt"))));
}

} // namespace
