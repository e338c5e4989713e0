// Traversal runs of the real driver with the test stage over a small
// reference: thread counts, shard sizes, intervals, "--shard" pieces,
// progress lines, the end-of-run lines, failures and the capacities.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/TestReference.h"

namespace {

const std::string driverTest = DRIVER_TEST_PATH;

bool contains(const std::string& s, const std::string& p) { return s.find(p) != std::string::npos; }

// The test reference, with a description after each contig name.
struct Reference : TestReference {
    Reference() : TestReference(7, "test contig") {}
};

// samtools faidx's sequence of each region, upper-cased.
std::vector<std::string> samtoolsBases(const std::string& ref, const std::vector<std::string>& regions)
{
    // Each name line opens a new string and the wrapped lines after it are added to that string,
    // so the results stand in the order of the regions. Upper-casing lets them be compared with
    // the stage's bases even where the FASTA has lower-case letters.
    std::vector<std::string> argv = {"/usr/bin/samtools", "faidx", ref};
    argv.insert(argv.end(), regions.begin(), regions.end());
    CommandResult r = runCommand(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    for (const std::string& line : splitLines(r.out)) {
        if (!line.empty() && line[0] == '>') {
            out.emplace_back();
            continue;
        }
        // The cast matters because toupper is undefined for negative char values.
        for (char c : line)
            out.back() += (char)toupper((unsigned char)c);
    }
    return out;
}

// The "--bases" file joined into stretches: "contig:begin bases" for each run
// of shards that continue one another, so that shard sizes do not show.
std::vector<std::string> joinedBases(const std::string& text)
{
    std::vector<std::string> out;
    std::string contig;
    size_t end = 0;
    for (const std::string& line : splitLines(text)) {
        // A line is contig, begin and bases, parted by tabs. The begin is zero-based.
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        std::string c = line.substr(0, t1);
        size_t begin = std::stoul(line.substr(t1 + 1, t2 - t1 - 1));
        std::string bases = line.substr(t2 + 1);
        // A line joins the stretch before it only if it is on the same contig and begins exactly
        // where that one ended. A gap, an overlap or shards out of order therefore starts a new
        // entry and shows up in the comparison. For example, begin 0 with 7000 bases is continued
        // only by begin 7000.
        if (out.empty() || c != contig || begin != end)
            out.push_back(c + ":" + std::to_string(begin) + " ");
        out.back() += bases;
        contig = c;
        end = begin + bases.size();
    }
    return out;
}

// What a run leaves behind, held as text because the scratch directory belongs to runStage and is
// gone when the caller looks.
struct StageRun {
    CommandResult result;
    std::string out;
    std::string bases;
};

// Runs the test driver on the reference and collects stderr, the stage's output and its bases. The
// exit status is not checked here, since several tests want a failing run.
StageRun runStage(const Reference& ref, const std::vector<std::string>& driverArgs,
             const std::vector<std::string>& stageArgs = {})
{
    ScratchDir dir;
    std::vector<std::string> argv = {driverTest, "-r", ref.path};
    argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
    argv.insert(argv.end(), {"--algo", "_TestStage", "--bases", dir.file("bases")});
    argv.insert(argv.end(), stageArgs.begin(), stageArgs.end());
    // The order of the arguments counts: driver options stand before "--algo", stage options after
    // it, and the output path comes last.
    argv.push_back(dir.file("out"));
    StageRun run;
    run.result = runCommand(argv);
    run.out = readFile(dir.file("out"));
    run.bases = readFile(dir.file("bases"));
    return run;
}

TEST(DriverTraversal, ThreadsAndShardSizesDoNotChangeTheOutput)
{
    Reference ref;
    // The range in front of each entry is only for the reader. The loop below keeps the contig
    // name and the bases and puts ":0 " between them, the form that joinedBases gives for a contig
    // covered from its start.
    const std::vector<std::string> whole = {"chr1:1-25000 " + samtoolsBases(ref.path, {"chr1"})[0],
                                            "chr2:1-13001 " + samtoolsBases(ref.path, {"chr2"})[0],
                                            "chrM:1-700 " + samtoolsBases(ref.path, {"chrM"})[0]};
    std::vector<std::string> expected;
    for (const std::string& w : whole)
        expected.push_back(w.substr(0, w.find(':')) + ":0 " + w.substr(w.find(' ') + 1));

    // The first size is longer than the contigs, so each is one shard. The last has a step that
    // does not divide the shard: 7000 is 21 steps of 333 and 7 bases over.
    for (const std::string& sizes : {std::string("1000000/1000"), std::string("7000/1000"), std::string("7000/333")}) {
        StageRun one = runStage(ref, {"-t", "1", "--traverse_param", sizes});
        StageRun eight = runStage(ref, {"-t", "8", "--traverse_param", sizes});
        ASSERT_EQ(one.result.status, 0) << one.result.err;
        ASSERT_EQ(eight.result.status, 0) << eight.result.err;
        // The stage's output names its shards, so it is compared only between runs of the same
        // size. The joined bases must also be the same from one size to the next.
        EXPECT_EQ(one.out, eight.out) << sizes;
        EXPECT_EQ(one.bases, eight.bases) << sizes;
        EXPECT_EQ(joinedBases(eight.bases), expected) << sizes;
        EXPECT_FALSE(contains(eight.out, " gap")) << eight.out;
    }

    // 7 kb shards in 1000-base steps: 7 steps, and 4 for chr1's last 4000 bases.
    StageRun run = runStage(ref, {"-t", "8", "--traverse_param", "7000/1000"});
    EXPECT_TRUE(contains(run.out, " chr1:0-7000 steps 7 ")) << run.out;
    EXPECT_TRUE(contains(run.out, " chr1:21000-25000 steps 4 ")) << run.out;
    // The three contigs have 25000 + 13001 + 700 = 38701 bases, so the fourth interval adds none.
    EXPECT_TRUE(contains(run.result.err, "\ncontig: 4 intervals 38701 bases\n")) << run.result.err;
}

TEST(DriverTraversal, PaddedIntervalsGiveTheBasesOfSamtools)
{
    Reference ref;
    std::string bed = ref.dir.file("targets.bed");
    FILE* f = fopen(bed.c_str(), "w");
    // BED positions are zero-based with an open end, so this is 10 to 20. With 50 bases of padding
    // it becomes 0 to 70, cut off at the start of the contig, which samtools calls chrM:1-70.
    fputs("chrM\t10\t20\n", f);
    fclose(f);
    // Overlapping regions merge after padding; padding stops at the contig ends.
    StageRun run = runStage(ref, {"-t", "8", "--traverse_param", "700/100", "--interval", "chr1:1001-2000,chr1:2090-2500",
                             "--interval", "chr2:12990-13001", "--interval", bed, "--interval_padding", "50"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // With padding, the chr1 regions become 951-2050 and 2040-2550, which overlap and merge to
    // 951-2550. On chr2 the end stays at 13001, the length of the contig. That makes 1600 + 62 +
    // 70 = 1732 bases.
    const std::vector<std::string> regions = {"chr1:951-2550", "chr2:12940-13001", "chrM:1-70"};
    std::vector<std::string> expected = samtoolsBases(ref.path, regions);
    std::vector<std::string> got = joinedBases(run.bases);
    // An assertion, because the lines below index three entries.
    ASSERT_EQ(got.size(), 3u) << run.bases;
    // samtools counts from 1 and the stage from 0, so 951 becomes 950.
    EXPECT_EQ(got[0], "chr1:950 " + expected[0]);
    EXPECT_EQ(got[1], "chr2:12939 " + expected[1]);
    EXPECT_EQ(got[2], "chrM:0 " + expected[2]);
    EXPECT_TRUE(contains(run.result.err, "\ncontig: 3 intervals 1732 bases\n")) << run.result.err;

    StageRun unknown = runStage(ref, {"--interval", "chr9:1-10"});
    EXPECT_EQ(unknown.result.status, 1);
    // One failure line with its prefix and its line end.
    EXPECT_TRUE(contains(unknown.result.err, "\nError: The contigs in the interval list don't match the reference\n"))
        << unknown.result.err;
}

TEST(DriverTraversal, AdjacentShardRunsMakeTheWholeRun)
{
    Reference ref;
    StageRun whole = runStage(ref, {"-t", "4", "--traverse_param", "3000/1000"});
    // The cut at 12000 is a multiple of the shard size 3000, so both pieces have their shard edges
    // where the whole run has them. The comparison of line counts below depends on this.
    StageRun first = runStage(ref, {"-t", "4", "--traverse_param", "3000/1000", "--shard", "chr1:1-12000"});
    // Covers the rest: an open end runs to the end of chr1, a comma list and a second option
    // continue one another, and NO_COOR comes last.
    StageRun second = runStage(ref, {"-t", "4", "--traverse_param", "3000/1000", "--shard", "chr1:12001-,chr2",
                                "--shard", "chrM,NO_COOR"});
    ASSERT_EQ(whole.result.status, 0) << whole.result.err;
    ASSERT_EQ(first.result.status, 0) << first.result.err;
    ASSERT_EQ(second.result.status, 0) << second.result.err;
    // The first piece ends at 12000 and the second begins there, so the texts set end to end join
    // into a single chr1 stretch.
    EXPECT_EQ(joinedBases(first.bases + second.bases), joinedBases(whole.bases));
    EXPECT_EQ(splitLines(first.bases).size() + splitLines(second.bases).size(), splitLines(whole.bases).size());

    // A stage that supports only traversal refuses the sharded mode.
    StageRun refused = runStage(ref, {"--shard", "chr1"}, {"--modes", "1"});
    EXPECT_EQ(refused.result.status, 1);
    EXPECT_TRUE(contains(refused.result.err, "Algo _TestStage does not support sharded traversal mode\n"));
}

TEST(DriverTraversal, ShardGapsAndShardsOutsideShardedModeAreRefused)
{
    Reference ref;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Shards must follow one another through the reference without a hole. The second case leaves
    // out the rest of chr1 and the third leaves out chr2. An open end is printed as 4294967295,
    // the largest 32-bit number. The last case fails because positions count from 1.
    const std::vector<Case> cases = {
        {{"--shard", "chr1:1-100", "--shard", "chr1:200-300"}, "Discontinuity between shard chr1:1-100 and chr1:200-300\n"},
        {{"--shard", "chr1:1-50,chr2:1-50"}, "Discontinuity between shard chr1:1-50 and chr2:1-50\n"},
        {{"--shard", "chr1:24001-,chrM"}, "Discontinuity between shard chr1:24001-4294967295 and chrM:1-4294967295\n"},
        {{"--shard", "chr1:1-50", "--passthru"}, "Non-sharded mode with --shard options\n"},
        {{"--shard", "chr1:0-50"}, "Failed to parse interval string chr1:0-50"},
    };
    for (const Case& c : cases) {
        StageRun run = runStage(ref, c.args);
        EXPECT_EQ(run.result.status, 1) << c.err;
        EXPECT_TRUE(contains(run.result.err, c.err)) << run.result.err;
    }
    // Overlapping shard options merge into one.
    StageRun merged = runStage(ref, {"--shard", "chr1:100-200", "--shard", "chr1:150-300"});
    EXPECT_EQ(merged.result.status, 0) << merged.result.err;
    // 100-200 and 150-300 give 100-300, and position 100 counted from 1 is 99 counted from 0.
    EXPECT_EQ(joinedBases(merged.bases), (std::vector<std::string>{"chr1:99 " + samtoolsBases(ref.path, {"chr1:100-300"})[0]}));
}

TEST(DriverTraversal, UnmappedShardIsCutFirstAndMergedLast)
{
    Reference ref;
    StageRun run = runStage(ref, {"-t", "8", "--traverse_param", "5000/1000"}, {"--unmapped"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::vector<std::string> out = splitLines(run.out);
    // Keeps the indexing below in range, including the one counted back from the end.
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0].substr(0, 19), "shard 1 chr1:0-5000");
    // The unmapped shard has serial 0, before chr1's serial 1, yet its line comes after those of
    // the contigs. One more line follows it, hence the second from the end.
    EXPECT_EQ(out[out.size() - 2], "shard 0 NO_COOR:0-0 steps 0 bases 0 0 0 0 0");
    // Without the option every stage ignores unmapped reads: no NO_COOR merge.
    StageRun skip = runStage(ref, {"-t", "8", "--traverse_param", "5000/1000"});
    EXPECT_FALSE(contains(skip.out, "NO_COOR"));
}

TEST(DriverTraversal, ProgressLinesAtFivePercentSteps)
{
    Reference ref;
    for (const std::string level : {"1", "2", "0"}) {
        // 20000 bases in shards of 1000 make 20 shards, so each one finished is worth exactly 5
        // percent.
        StageRun run = runStage(ref, {"-t", "8", "--traverse_param", "1000/1000", "--interval", "chr1:1-20000",
                                 "--progress", level});
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        std::vector<int> percents;
        int perShard = 0;
        const std::regex overall(
            R"(progress (\d+)% @chr1:\d+, elapsed [0-9.]+s, est remaining [0-9.]+s, peak mem \d+MB, user [0-9.]+s, sys [0-9.]+s, output queue size \d+)");
        const std::regex shard(
            R"(\d+: chr1:\d+-\d+ rcv'd at [0-9.]+ s, finished in [0-9.]+ s, 0 reads, mem = \d+M, timestamp \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
        for (const std::string& line : splitLines(run.result.err)) {
            // Both patterns must match the whole line, so a changed or missing field sends the
            // line to the last branch, where the word "progress" fails the test. The command line
            // is exempt, as it repeats the "--progress" option.
            std::smatch m;
            if (std::regex_match(line, m, overall))
                percents.push_back(std::stoi(m[1]));
            else if (std::regex_match(line, shard))
                ++perShard;
            else if (line.rfind("cmdline: ", 0) != 0) {
                EXPECT_EQ(line.find("progress"), std::string::npos) << line;
            }
        }
        // Levels 1 and 2 both give 5, 10 and so on up to 100, each once and in rising order, even
        // with 8 threads. Level 0 gives none.
        std::vector<int> expected;
        if (level != "0")
            for (int p = 5; p <= 100; p += 5)
                expected.push_back(p);
        EXPECT_EQ(percents, expected) << level;
        // Only level 2 adds the line for each shard, one for each of the 20.
        EXPECT_EQ(perShard, level == "2" ? 20 : 0) << level;
    }
}

TEST(DriverTraversal, SummaryContigLineAndTimersComeLast)
{
    Reference ref;
    StageRun run = runStage(ref, {"-t", "2"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::vector<std::string> err = splitLines(run.result.err);
    auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < err.size(); ++i)
            if (err[i].rfind(prefix, 0) == 0)
                return (long)i;
        return -1L;
    };
    long summary = at("merged shards: "), reads = at("reads: 0"), contig = at("contig: "), execute = at("execute: ");
    ASSERT_GE(summary, 0);
    EXPECT_GE(reads, 0);
    // The contig line must come after both the summary and the read count, whichever of the two is
    // later.
    EXPECT_GT(contig, std::max(summary, reads));
    EXPECT_EQ(execute, contig + 2);   // "done:" comes first in byte order
    EXPECT_EQ(err.back().rfind("overall: ", 0), 0u) << run.result.err;
}

// A failure on a walker or the output thread ends the run with status 1 and
// its message printed once; the crash report is for signals only.
TEST(DriverTraversal, FailuresEndTheRunWithoutHanging)
{
    Reference ref;
    // The first failure is raised while results are merged, the second while a shard is being
    // worked on, so the two come from different threads' work.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"merge", "_TestStage: failure in merge\n"},
        {"exec", "TestStage: failure in exec\n"},
    };
    for (const auto& [where, message] : cases)
        for (const std::string threads : {"1", "8"}) {
            // Small shards and a capacity of 1 mean that with 8 threads some walkers may be
            // waiting for room when the failure comes. They have to be woken, or the run would
            // never end.
            StageRun run = runStage(ref, {"-t", threads, "--traverse_param", "500/100", "--scheduler_capacity", "1"},
                                    {"--fail", where});
            const std::string& err = run.result.err;
            EXPECT_EQ(run.result.status, 1) << where << threads << err;
            size_t at = err.find(message);
            EXPECT_NE(at, std::string::npos) << err;
            // Looks again just past the first match, so a message printed twice is caught.
            EXPECT_EQ(err.find(message, at + 1), std::string::npos) << err;
            EXPECT_FALSE(contains(err, "Uncaught exception")) << err;
            // The closing timer line belongs to finished runs only.
            EXPECT_FALSE(contains(err, "\noverall: "));
        }
    // runStage has already given the good reference, so this "-r" is a second one that comes later
    // on the command line.
    StageRun missing = runStage(ref, {"-r", ref.dir.file("none.fa")});
    EXPECT_EQ(missing.result.status, 1);
    EXPECT_TRUE(contains(missing.result.err, "none.fa")) << missing.result.err;
}

TEST(DriverTraversal, CapacitiesHoldWalkersBackAndNeverDeadlock)
{
    Reference ref;
    // The output to compare with: one thread and no limits, but the same shard size, since the
    // output names its shards.
    StageRun single = runStage(ref, {"-t", "1", "--traverse_param", "400/100"}, {"--unmapped"});
    ASSERT_EQ(single.result.status, 0) << single.result.err;
    // Shard 3 is slow: walkers ahead of it may hand in about one result over
    // the capacity each and then wait, so none starts more than two shards
    // per thread ahead of it.
    const std::vector<std::vector<std::string>> limits = {
        {"--scheduler_capacity", "1"},
        {"--scheduler_memory_capacity", "1K"},
    };
    for (const auto& limit : limits) {
        std::vector<std::string> args = {"-t", "8", "--traverse_param", "400/100"};
        args.insert(args.end(), limit.begin(), limit.end());
        // Each result is declared as 1024 bytes, so a single one takes up about the whole 1K
        // memory limit, just as one result fills a capacity of 1.
        StageRun run = runStage(ref, args, {"--unmapped", "--result_size", "1024", "--slow_serial", "3", "--slow_ms", "300"});
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.out, single.out);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.result.err, m, std::regex("\nmax lead: (\\d+)\n"))) << run.result.err;
        // Two shards for each of the 8 threads and a margin of 2 make 18. The contigs give 63 + 33
        // + 2 = 98 shards of 400 bases, so walkers that were not held back would have room to run
        // far beyond that while shard 3 sleeps.
        EXPECT_LE(std::stoi(m[1]), 2 * 8 + 2) << limit[0];
    }
}

// A signal in the middle of a run: the unfinished output beside its final
// name and the run directory go, and the signal ends the run as it would
// have (the parent sees it). SIGPIPE comes from the run writing its lines to
// a pipe whose reader has gone, as in "driver ... 2>&1 | head".
TEST(DriverTraversal, ASignalRemovesUnfinishedOutputsAndTheRunDirectory)
{
    static Reference ref;
    struct Case {
        int sig;
        bool readerGoes;   // else the test sends the signal
    };
    for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false}, Case{SIGPIPE, true}}) {
        SCOPED_TRACE(c.sig);
        // The test stage writes its own file in place, beside nothing. With
        // the reader gone, the slow shard's line is the write that fails.
        ScratchDir out, temp, own;
        const std::string vcf = out.file("out.vcf.gz");
        // When the test sends the signal, the slow shard sleeps for 60 seconds so that the run
        // cannot finish first. When the reader goes, it sleeps for 3 seconds: time enough to see
        // the files and close the pipe before the shard's line is written.
        const std::vector<std::string> args = {
            driverTest, "-r", ref.path, "-t", "2", "--temp_dir", temp.path(), "--progress", "2", "--algo",
            "_TestStage", "--slow_serial", "1", "--slow_ms", c.readerGoes ? "3000" : "60000", own.file("t.txt"),
            "--algo", "_VcfTestStage", vcf};
        // Prepared before the fork, so that the child has little to do before exec. The pointers
        // lead into "args", which must stay unchanged until then.
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(err[1], STDERR_FILENO);
            if (c.readerGoes)
                dup2(err[1], STDOUT_FILENO);
            // The child must give up its own copy of the read end. Otherwise the pipe would still
            // have a reader after the parent closed its end, and no SIGPIPE would come.
            close(err[0]);
            execv(argv[0], argv.data());
            // Reached only if exec fails. _exit skips the exit handlers and buffered output that
            // the child inherited from the test process.
            _exit(127);
        }
        // While the parent held a write end, reading to the end of the pipe would never finish.
        close(err[1]);
        // Wait until the run has made its run directory and the output's
        // temporary file.
        for (int i = 0; i < 400 && (listDir(out.path()).empty() || listDir(temp.path()).empty()); ++i)
            usleep(25000);
        EXPECT_FALSE(listDir(out.path()).empty());
        EXPECT_FALSE(listDir(temp.path()).empty());
        std::string text;
        int status = 0;
        if (c.readerGoes) {
            // From here the pipe has no reader, and the run's next write to it raises SIGPIPE. The
            // test sends nothing itself.
            close(err[0]);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        } else {
            ASSERT_EQ(kill(pid, c.sig), 0);
            // What the run wrote stays in the pipe after its death, so the text can be read after
            // the wait.
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            FILE* f = fdopen(err[0], "r");
            text = readAll(f);
            fclose(f);
            EXPECT_TRUE(contains(text, "Error: stopped by signal " + std::to_string(c.sig))) << text;
        }
        // The parent must see a death by this very signal. An ordinary exit with a status such as
        // 128 plus the number would not do.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status << "\n" << text;
        // Names what is left in a directory, and for a subdirectory also how many entries it has
        // and the first of them, so that a failure shows what was not removed. An empty string
        // means that nothing is left.
        auto left = [](const std::string& dir) {
            std::string names;
            for (const std::string& name : listDir(dir)) {
                names += " " + name;
                if (const std::vector<std::string> inside = listDir(dir + "/" + name); !inside.empty())
                    names += " (" + std::to_string(inside.size()) + " inside, first " + inside[0] + ")";
            }
            return names;
        };
        EXPECT_EQ(left(out.path()), "");
        EXPECT_EQ(left(temp.path()), "");
    }
}

} // namespace
