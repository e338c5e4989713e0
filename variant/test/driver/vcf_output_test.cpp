// VCF and gVCF outputs of the real driver with the synthetic test stage:
// identity across thread counts and shard sizes, what bcftools and tabix make
// of our files and indexes, reference blocks across shard edges, sharded
// pieces merged back, split outputs and the failures a user can cause.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/RunCommand.h"
#include "support/TestReference.h"
#include "support/VcfText.h"

namespace {

const std::string driverTest = DRIVER_TEST_PATH;

CommandResult run(const std::vector<std::string>& argv)
{
    CommandResult r = runCommand(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

const TestReference& reference()
{
    static TestReference ref(11);
    return ref;
}

// Runs the stage into dir/name; returns the driver's result.
CommandResult stage(const std::string& out, const std::vector<std::string>& driverArgs,
                    const std::vector<std::string>& stageArgs = {})
{
    std::vector<std::string> argv = {driverTest, "-r", reference().path};
    argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
    argv.insert(argv.end(), {"--algo", "_VcfTestStage"});
    argv.insert(argv.end(), stageArgs.begin(), stageArgs.end());
    argv.push_back(out);
    return runCommand(argv);
}

struct Mode {
    const char* name;
    std::vector<std::string> args;
};
const Mode modes[] = {{"out.vcf.gz", {}}, {"out.g.vcf.gz", {"--gvcf"}}};

TEST(VcfOutput, ThreadsAndShardSizesGiveTheSameFile)
{
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        std::string text;
        for (const char* sizes : {"1000000/1000", "7000/1000"}) {
            ScratchDir one, eight;
            ASSERT_EQ(stage(one.file(m.name), {"-t", "1", "--traverse_param", sizes}, m.args).status, 0);
            ASSERT_EQ(stage(eight.file(m.name), {"-t", "8", "--traverse_param", sizes}, m.args).status, 0);
            // Same shard size: the same compressed bytes and index.
            EXPECT_EQ(readFile(one.file(m.name)), readFile(eight.file(m.name))) << sizes;
            EXPECT_EQ(readFile(one.file(m.name) + ".tbi"), readFile(eight.file(m.name) + ".tbi")) << sizes;
            std::string t = vcfText(eight.file(m.name));
            if (text.empty())
                text = t;
            EXPECT_EQ(t, text) << sizes;
        }
        EXPECT_GT(splitLines(text).size(), 200u);
        // A plain output holds the same text.
        ScratchDir plain;
        std::string name = std::string(m.name).substr(0, strlen(m.name) - 3);
        ASSERT_EQ(stage(plain.file(name), {"-t", "8", "--traverse_param", "7000/1000"}, m.args).status, 0);
        EXPECT_EQ(readFile(plain.file(name)), text);
        EXPECT_GT(readFile(plain.file(name) + ".idx").size(), 0u);
    }
}

// Outputs that are not plain files are written in place: renaming a finished
// temporary file over them would replace the link, device or FIFO itself.
TEST(VcfOutput, LinksAndFifosAreWrittenInPlace)
{
    ScratchDir dir;
    std::string want;
    ASSERT_EQ(stage(dir.file("plain.vcf"), {"-t", "2"}).status, 0);
    want = readFile(dir.file("plain.vcf"));

    std::string target = dir.file("target.vcf"), link = dir.file("link.vcf");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(stage(link, {"-t", "2"}).status, 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(withoutCommandLine(readFile(target)), withoutCommandLine(want));

    std::string fifo = dir.file("fifo.vcf"), copy = dir.file("copy.vcf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        execl("/bin/sh", "sh", "-c", ("cat '" + fifo + "' > '" + copy + "'").c_str(), (char*)nullptr);
        _exit(127);
    }
    CommandResult r = stage(fifo, {"-t", "2"});
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(withoutCommandLine(readFile(copy)), withoutCommandLine(want));
    EXPECT_NE(access((fifo + ".idx").c_str(), F_OK), 0);
}

TEST(VcfOutput, PeersReadOurFilesAndIndex)
{
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        ScratchDir dir;
        std::string out = dir.file(m.name);
        ASSERT_EQ(stage(out, {"-t", "8", "--traverse_param", "7000/1000"}, m.args).status, 0);
        CommandResult view = run({"/usr/bin/bcftools", "view", "-H", out});
        EXPECT_EQ(view.err, "");
        // bcftools rewrites QUAL 490.00 as 490: compare positions and alleles.
        std::string ours;
        for (const std::string& line : splitLines(dataLines(vcfText(out)))) {
            std::istringstream in(line);
            std::string c, p, id, r, a;
            in >> c >> p >> id >> r >> a;
            ours += c + "\t" + p + "\t" + r + "\t" + a + "\n";
        }
        EXPECT_EQ(run({"/usr/bin/bcftools", "query", "-f", "%CHROM\t%POS\t%REF\t%ALT\n", out}).out, ours);
        // tabix indexes a copy of our file; both indexes answer alike.
        std::string copy = dir.file("copy.vcf.gz");
        run({"/bin/cp", out, copy});
        run({"/usr/bin/tabix", "-p", "vcf", copy});
        for (const char* region : {"chr1", "chr1:1-1", "chr1:6990-7010", "chr1:13000-20000", "chr2:1-13001",
                                   "chr2:6000-6001", "chrM:650-700", "chr1:24999-25000"}) {
            std::string ours = run({"/usr/bin/tabix", out, region}).out;
            EXPECT_EQ(ours, run({"/usr/bin/tabix", copy, region}).out) << region;
        }
    }
}

// Every record's [POS, END] tiles each contig: blocks neither gap nor overlap
// across shard edges.
TEST(VcfOutput, GvcfBlocksTileTheContigs)
{
    ScratchDir dir;
    std::string out = dir.file("out.g.vcf.gz");
    ASSERT_EQ(stage(out, {"-t", "8", "--traverse_param", "7000/1000"}, {"--gvcf"}).status, 0);
    std::string query = run({"/usr/bin/bcftools", "query", "-f", "%CHROM\t%POS\t%END\n", out}).out;
    std::string contig;
    long next = 1;
    std::map<std::string, long> ends;
    for (const std::string& line : splitLines(query)) {
        std::istringstream in(line);
        std::string c;
        long pos, end;
        in >> c >> pos >> end;
        if (c != contig)
            next = 1;
        EXPECT_EQ(pos, next) << line;
        contig = c;
        next = end + 1;
        ends[c] = end;
    }
    EXPECT_EQ(ends["chr1"], 25000);
    EXPECT_EQ(ends["chr2"], 13001);
    EXPECT_EQ(ends["chrM"], 700);
}

TEST(VcfOutput, ShardedPiecesMergeIntoTheSingleRun)
{
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        ScratchDir dir;
        std::string p1 = dir.file(std::string("p1.") + m.name), p2 = dir.file(std::string("p2.") + m.name);
        std::string p3 = dir.file(std::string("p3.") + m.name);
        ASSERT_EQ(stage(p1, {"-t", "4", "--traverse_param", "3000/1000", "--shard", "chr1:1-12000"}, m.args).status, 0);
        ASSERT_EQ(stage(p2, {"-t", "4", "--traverse_param", "3000/1000", "--shard", "chr1:12001-,chr2:1-6500"},
                        m.args)
                      .status,
                  0);
        ASSERT_EQ(stage(p3, {"-t", "4", "--traverse_param", "3000/1000", "--shard", "chr2:6501-,chrM"}, m.args).status,
                  0);
        std::string merged = dir.file(m.name), single = dir.file(std::string("single.") + m.name);
        std::vector<std::string> args = m.args;
        args.insert(args.end(), {"--merge", p1, "--merge", p2, "--merge", p3});
        ASSERT_EQ(stage(merged, {"--passthru"}, args).status, 0);
        ASSERT_EQ(stage(single, {"-t", "2"}, m.args).status, 0);
        EXPECT_EQ(withoutCommandLine(vcfText(merged)), withoutCommandLine(vcfText(single)));
        for (const char* region : {"chr1:11000-13000", "chr2:6000-7000", "chrM"})
            EXPECT_EQ(run({"/usr/bin/tabix", merged, region}).out, run({"/usr/bin/tabix", single, region}).out)
                << region;
        // Pieces out of genome order are refused.
        if (args[0] == "--gvcf") {
            CommandResult bad = stage(dir.file("bad.g.vcf.gz"), {"--passthru"},
                                      {"--gvcf", "--merge", p2, "--merge", p1});
            EXPECT_NE(bad.status, 0);
            EXPECT_NE(bad.err.find("out of order"), std::string::npos) << bad.err;
        }
    }
}

// Pieces indexed by ".tbi" and by ".csi" of another geometry (tabix -C -m 10)
// merge into an output whose index finds what a fresh tabix index finds.
TEST(VcfOutput, PiecesOfMixedIndexKindsMergeWithAWorkingIndex)
{
    for (int csiPiece : {0, 1}) {
        SCOPED_TRACE(csiPiece);
        ScratchDir dir;
        std::string p[2] = {dir.file("p1.vcf.gz"), dir.file("p2.vcf.gz")};
        ASSERT_EQ(stage(p[0], {"-t", "4", "--traverse_param", "3000/1000", "--shard", "chr1:1-12000"}).status, 0);
        ASSERT_EQ(stage(p[1], {"-t", "4", "--traverse_param", "3000/1000", "--shard", "chr1:12001-,chr2,chrM"}).status, 0);
        run({"/usr/bin/tabix", "-f", "-C", "-m", "10", "-p", "vcf", p[csiPiece]});
        ASSERT_EQ(unlink((p[csiPiece] + ".tbi").c_str()), 0);
        std::string merged = dir.file("m.vcf.gz"), copy = dir.file("copy.vcf.gz");
        ASSERT_EQ(stage(merged, {"--passthru"}, {"--merge", p[0], "--merge", p[1]}).status, 0);
        // The output's index kind follows the first piece.
        EXPECT_EQ(access((merged + (csiPiece == 0 ? ".csi" : ".tbi")).c_str(), F_OK), 0);
        run({"/bin/cp", merged, copy});
        run({"/usr/bin/tabix", "-f", "-p", "vcf", copy});
        for (const char* region : {"chr1:1-25000", "chr1:11000-13000", "chr1:16000-17000", "chr2:1-13001", "chrM"})
            EXPECT_EQ(run({"/usr/bin/tabix", merged, region}).out, run({"/usr/bin/tabix", copy, region}).out)
                << region;
    }
}

// A part's own header may claim any contig length: the blocks read from it
// are bounded by the run's reference, and without one by the memory the
// process may use, so a tiny hand-made part cannot make the merge expand
// billions of sites (under prlimit a regression ends in bad_alloc, naming no
// file, instead of taking the machine's memory).
TEST(VcfOutput, MergedBlocksAreBoundedByTheRunsReferenceOrMemory)
{
    ScratchDir dir;
    std::string raw = dir.file("huge.g.vcf"), part = raw + ".gz";
    std::ofstream(raw) << "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2100000000>\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n"
                          "#FGQB\t2099999999\t0\t1\tchr1\t1\tA2099999998\t0x2099999999\t0x2099999999\t0,0,0\n"
                          "chr1\t100\t.\tA\tC\t50\t.\t.\tGT\t0/1\n";
    run({"/usr/bin/bgzip", raw});
    run({"/usr/bin/tabix", "-p", "vcf", part});
    struct Case {
        bool reference;
        std::vector<std::string> stage;
    };
    for (const Case& c : {Case{true, {"_VcfTestStage", "--gvcf", "--merge", part, dir.file("a.g.vcf.gz")}},
                          Case{true, {"Haplotyper", "--merge", dir.file("b.g.vcf.gz"), part}},
                          Case{false, {"Haplotyper", "--merge", dir.file("c.g.vcf.gz"), part}}}) {
        SCOPED_TRACE(c.stage[0] + (c.reference ? " with a reference" : " without one"));
        std::vector<std::string> argv = {"/usr/bin/prlimit", "--as=2147483648", driverTest};
        if (c.reference)
            argv.insert(argv.end(), {"-r", reference().path, "--passthru"});
        argv.push_back("--algo");
        argv.insert(argv.end(), c.stage.begin(), c.stage.end());
        CommandResult r = runCommand(argv);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("Invalid FGQB line format in file " + part), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Error:"), r.err.rfind("Error:")) << r.err;
    }
}

TEST(VcfOutput, MergingOnlyEmptyInputsKeepsTheHeader)
{
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        ScratchDir dir;
        std::vector<std::string> args = m.args;
        args.insert(args.end(), {"--density", "100000000"});
        std::string e1 = dir.file(std::string("e1.") + m.name), e2 = dir.file(std::string("e2.") + m.name);
        // One piece without records in a non-sharded run, one in a sharded run.
        ASSERT_EQ(stage(e1, {"--interval", "chrM:1-1"}, {"--density", "100000000"}).status, 0);
        ASSERT_EQ(stage(e2, {"--shard", "chrM:1-1"}, {"--density", "100000000"}).status, 0);
        std::string merged = dir.file(m.name);
        ASSERT_EQ(stage(merged, {"--passthru"}, {"--merge", e1, "--merge", e2}).status, 0);
        std::string text = vcfText(merged);
        EXPECT_EQ(text, vcfText(e1));
        EXPECT_NE(text.find("#CHROM\tPOS"), std::string::npos);
        EXPECT_EQ(run({"/usr/bin/bcftools", "view", "-H", merged}).out, "");
    }
}

TEST(VcfOutput, SplitFilesParseAndShareRecordNumbers)
{
    ScratchDir dir;
    std::string groups = dir.file("groups");
    FILE* f = fopen(groups.c_str(), "w");
    fprintf(f, "%s 0,2\n%s 1\n", dir.file("g1.vcf.gz").c_str(), dir.file("g2.vcf.gz").c_str());
    fclose(f);
    std::string sites = dir.file("sites.vcf.gz");
    ASSERT_EQ(stage(sites, {"-t", "8", "--traverse_param", "7000/1000"}, {"--split", groups}).status, 0);
    ScratchDir whole;
    ASSERT_EQ(stage(whole.file("out.vcf.gz"), {"-t", "1"}).status, 0);
    std::string full = run({"/usr/bin/bcftools", "query", "-f", "%CHROM\t%POS\t%REF\t%ALT\t[%GT\t]\n",
                            whole.file("out.vcf.gz")})
                           .out;
    std::string s = run({"/usr/bin/bcftools", "query", "-f", "%INFO/RECID\t%CHROM\t%POS\t%REF\t%ALT\n", sites}).out;
    std::string g1 = run({"/usr/bin/bcftools", "query", "-f", "%INFO/RECID\t[%GT\t]\n", dir.file("g1.vcf.gz")}).out;
    std::string g2 = run({"/usr/bin/bcftools", "query", "-f", "%INFO/RECID\t[%GT\t]\n", dir.file("g2.vcf.gz")}).out;
    std::vector<std::string> fl = splitLines(full), sl = splitLines(s), l1 = splitLines(g1), l2 = splitLines(g2);
    ASSERT_EQ(sl.size(), fl.size());
    ASSERT_EQ(l1.size(), fl.size());
    ASSERT_EQ(l2.size(), fl.size());
    for (size_t i = 0; i < fl.size(); ++i) {
        std::vector<std::string> gt;
        std::istringstream in(fl[i]);
        std::string c, p, r, a, x;
        in >> c >> p >> r >> a;
        while (in >> x)
            gt.push_back(x);
        ASSERT_EQ(gt.size(), 3u);
        std::string id = std::to_string(i);
        EXPECT_EQ(sl[i], id + "\t" + c + "\t" + p + "\t" + r + "\t" + a);
        EXPECT_EQ(l1[i], id + "\t" + gt[0] + "\t" + gt[2] + "\t");
        EXPECT_EQ(l2[i], id + "\t" + gt[1] + "\t");
    }
    // Each file's own index answers like one made by tabix.
    for (const char* name : {"sites.vcf.gz", "g1.vcf.gz", "g2.vcf.gz"}) {
        std::string copy = dir.file(std::string("copy.") + name);
        run({"/bin/cp", dir.file(name), copy});
        run({"/usr/bin/tabix", "-f", "-p", "vcf", copy});
        EXPECT_EQ(run({"/usr/bin/tabix", dir.file(name), "chr1:9000-16000"}).out,
                  run({"/usr/bin/tabix", copy, "chr1:9000-16000"}).out)
            << name;
    }
}

// A run that fails half-way (the reference ends early) exits with status 1
// and leaves the directory as it was: no output, index, part or temporary
// file, and an earlier file of the output's name untouched.
TEST(VcfOutput, FailedRunsLeaveNothingBehind)
{
    ScratchDir dir;
    std::string fa = readFile(reference().path);
    std::string cut = dir.file("cut.fa");
    std::ofstream(cut) << fa.substr(0, fa.size() * 3 / 5);
    std::ofstream(cut + ".fai") << readFile(reference().path + ".fai");
    std::string groups = dir.file("groups"), temp = dir.file("tmp");
    std::ofstream(groups) << dir.file("g1.vcf.gz") << " 0,2\n" << dir.file("g2.vcf.gz") << " 1\n";
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    std::ofstream(dir.file("old.vcf.gz")) << "old";
    std::vector<std::string> before = listDir(dir.path());
    const std::vector<std::vector<std::string>> stages = {{}, {"--gvcf"}, {"--split", groups}};
    for (const auto& args : stages)
        for (const char* threads : {"1", "8"})
            for (const char* name : {"new.vcf.gz", "old.vcf.gz", "new.vcf"}) {
                SCOPED_TRACE(std::string(threads) + " " + name + (args.empty() ? "" : " " + args[0]));
                std::vector<std::string> argv = {driverTest, "-r", cut, "-t", threads, "--traverse_param", "3000/1000",
                                                 "--temp_dir", temp, "--algo", "_VcfTestStage"};
                argv.insert(argv.end(), args.begin(), args.end());
                argv.push_back(dir.file(name));
                CommandResult r = runCommand(argv);
                EXPECT_EQ(r.status, 1) << r.err;
                // The reference's own lines aside, the failure is reported once.
                std::string message = "_VcfTestStage: reference fetch failed\n";
                size_t at = r.err.find(message);
                EXPECT_NE(at, std::string::npos) << r.err;
                EXPECT_EQ(r.err.find(message, at + 1), std::string::npos) << r.err;
                EXPECT_EQ(listDir(dir.path()), before);
                EXPECT_EQ(readFile(dir.file("old.vcf.gz")), "old");
                EXPECT_TRUE(listDir(temp).empty());
            }
}

// A link named as the output of any VCF writer stays a link, and the file
// it leads to gets the data; the index goes beside the name given.
TEST(VcfOutput, LinkOutputsStayLinksForEveryWriter)
{
    ScratchDir dir;
    std::string groups = dir.file("groups");
    std::ofstream(groups) << dir.file("g1.vcf.gz") << " 0,2\n";
    const std::vector<std::vector<std::string>> stages = {{}, {"--gvcf"}, {"--split", groups}};
    for (const auto& args : stages) {
        SCOPED_TRACE(args.empty() ? "vcf" : args[0]);
        ScratchDir plain;
        ASSERT_EQ(stage(plain.file("want.vcf.gz"), {"-t", "2"}, args).status, 0);
        std::string target = dir.file("real.vcf.gz"), link = dir.file("link.vcf.gz");
        unlink(link.c_str());
        std::ofstream(target) << "old";
        ASSERT_EQ(symlink("real.vcf.gz", link.c_str()), 0);
        ASSERT_EQ(stage(link, {"-t", "2"}, args).status, 0);
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(withoutCommandLine(vcfText(target)), withoutCommandLine(vcfText(plain.file("want.vcf.gz"))));
        EXPECT_EQ(run({"/usr/bin/tabix", link, "chr1:1-5000"}).out,
                  run({"/usr/bin/tabix", plain.file("want.vcf.gz"), "chr1:1-5000"}).out);
    }
}

// Every output and index is committed the one way: unique temporary names
// (a link planted where a fixed one used to be is never followed), the index
// before the data, so a failed index leaves the old data in place.
TEST(VcfOutput, IndexIsCommittedBeforeItsDataWithoutFixedTemporaryNames)
{
    ScratchDir dir;
    std::string keep = dir.file("keep.txt");
    std::ofstream(keep) << "keep";
    for (const char* name : {"o.vcf.gz", "o.vcf"}) {
        SCOPED_TRACE(name);
        std::string out = dir.file(name);
        for (const char* suffix : {".tbi.tmp", ".csi.tmp", ".idx.tmp", ".tmp"})
            ASSERT_EQ(symlink(keep.c_str(), (out + suffix).c_str()), 0);
        ASSERT_EQ(stage(out, {"-t", "2"}).status, 0);
        EXPECT_EQ(readFile(keep), "keep");

        // An index that cannot be put in place: the run fails, the data stay old.
        std::string old = readFile(out), index = out + (std::string(name).back() == 'z' ? ".tbi" : ".idx");
        unlink(index.c_str());
        ASSERT_EQ(mkdir(index.c_str(), 0700), 0);
        CommandResult r = stage(out, {"-t", "2"}, {"--density", "7"});
        EXPECT_NE(r.status, 0);
        // One line naming the index that could not be written.
        const std::string why = std::string(name).back() == 'z' ? "Failed to write to file " : "Failed to close file ";
        EXPECT_NE(r.err.find("\nError: _VcfTestStage: " + why + index + ": Is a directory\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Error:"), r.err.rfind("Error:")) << r.err;
        EXPECT_EQ(readFile(out), old);
    }
    // Nothing but the planted links, the outputs and their indexes.
    std::vector<std::string> want = {"keep.txt"};
    for (const char* name : {"o.vcf", "o.vcf.gz"})
        for (const char* suffix : {"", ".tbi.tmp", ".csi.tmp", ".idx.tmp", ".tmp"})
            want.push_back(std::string(name) + suffix);
    want.push_back("o.vcf.idx");
    want.push_back("o.vcf.gz.tbi");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listDir(dir.path()), want);
}

TEST(VcfOutput, UserErrorsAreClear)
{
    ScratchDir dir;
    CommandResult missingDir = stage(dir.file("no/such/dir/out.vcf.gz"), {"-t", "2"});
    EXPECT_NE(missingDir.status, 0);
    EXPECT_NE(missingDir.err.find("_VcfTestStage: Failed to open output file " + dir.file("no/such/dir/out.vcf.gz")),
              std::string::npos)
        << missingDir.err;

    // A read-only directory: nothing appears under the output name.
    std::string ro = dir.file("ro");
    mkdir(ro.c_str(), 0555);
    if (access((ro + "/.").c_str(), W_OK) != 0) {
        CommandResult r = stage(ro + "/out.vcf", {"-t", "2"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("Failed to open output file"), std::string::npos) << r.err;
    }

    // Pieces whose headers differ (other samples in gVCF than in VCF).
    std::string a = dir.file("a.vcf.gz"), b = dir.file("b.vcf.gz");
    ASSERT_EQ(stage(a, {"--shard", "chr1"}).status, 0);
    ASSERT_EQ(stage(b, {"--shard", "chr2"}, {"--gvcf"}).status, 0);
    CommandResult mixed = stage(dir.file("m.vcf.gz"), {"--passthru"}, {"--merge", a, "--merge", b});
    EXPECT_NE(mixed.status, 0);
    EXPECT_NE(mixed.err.find("_VcfTestStage: Inconsistent header in file " + b), std::string::npos) << mixed.err;
    EXPECT_FALSE(std::ifstream(dir.file("m.vcf.gz")).good());

    // A piece without its index.
    std::string c = dir.file("c.vcf.gz");
    run({"/bin/cp", a, c});
    CommandResult noIndex = stage(dir.file("n.vcf.gz"), {"--passthru"}, {"--merge", c});
    EXPECT_NE(noIndex.status, 0);
    EXPECT_NE(noIndex.err.find("\nError: _VcfTestStage: Failed to open tabix file " + c + ".tbi or " + c +
                               ".csi: No such file or directory\n"),
              std::string::npos)
        << noIndex.err;
    EXPECT_EQ(noIndex.err.find("Error:"), noIndex.err.rfind("Error:")) << noIndex.err;
}

// The reader stage over a bcftools-made file: per-step counts as tabix
// finds them, with any thread count; long lines; contig checks.
// Our own outputs of few records read back through our reader and through
// bcftools with our index: a record that is the last of its index chunk ends
// where its block ends, which the index may name as that block's end or as
// the next block's start.
TEST(VcfOutput, OurReaderAndBcftoolsReadOurFilesOfFewRecords)
{
    ScratchDir dir;
    const std::vector<std::string> sparse = {"--density", "3000"};
    ASSERT_EQ(stage(dir.file("all.vcf.gz"), {"-t", "2"}, sparse).status, 0);
    std::map<std::string, std::vector<long>> sites;
    for (const std::string& line :
         splitLines(run({"/usr/bin/bcftools", "query", "-f", "%CHROM\t%POS\n", dir.file("all.vcf.gz")}).out)) {
        std::istringstream in(line);
        std::string contig;
        long pos = 0;
        in >> contig >> pos;
        sites[contig].push_back(pos);
    }
    ASSERT_GE(sites["chr1"].size(), 3u);
    ASSERT_GE(sites["chr2"].size(), 1u);
    const std::vector<long>& c1 = sites["chr1"];
    auto around = [](const std::string& contig, long from, long to) {
        return contig + ":" + std::to_string(from - 5) + "-" + std::to_string(to + 5);
    };
    const std::string before = "chr1:1-" + std::to_string(c1[0] - 10);
    // Record counts of the VCF writers and of the gVCF writer (-1: many).
    struct Case {
        const char* name;
        std::vector<std::string> driver;
        long records, blocks;
    } cases[] = {
        {"none", {"--interval", before}, 0, -1},
        {"one", {"--interval", around("chr1", c1[0], c1[0])}, 1, -1},
        {"two", {"--interval", around("chr1", c1[0], c1[1])}, 2, -1},
        {"one base", {"--interval", "chr1:" + std::to_string(c1[0] - 1) + "-" + std::to_string(c1[0] - 1)}, 0, 1},
        // One record on each contig, each the last of its shard's part.
        {"one per contig, sharded",
         {"-t", "8", "--traverse_param", "3000/1000", "--interval",
          around("chr1", c1[2], c1[2]) + "," + around("chr2", sites["chr2"][0], sites["chr2"][0])},
         2,
         -1},
    };
    std::string groups = dir.file("groups");
    std::ofstream(groups) << dir.file("g1.vcf.gz") << " 0,2\n" << dir.file("g2.vcf.gz") << " 1\n";
    struct Writer {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> files;
    } writers[] = {
        {"vcf", {}, {"out.vcf.gz"}},
        {"gvcf", {"--gvcf"}, {"out.g.vcf.gz"}},
        {"split", {"--split", groups}, {"out.vcf.gz", "g1.vcf.gz", "g2.vcf.gz"}},
    };
    for (const Writer& w : writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name);
            std::vector<std::string> args = w.args;
            args.insert(args.end(), sparse.begin(), sparse.end());
            ASSERT_EQ(stage(dir.file(w.files[0]), c.driver, args).status, 0);
            for (const std::string& name : w.files) {
                SCOPED_TRACE(name);
                const std::string file = dir.file(name);
                // Where each record lies, as bcftools reads the file.
                std::vector<std::tuple<std::string, long, long>> records;
                for (const std::string& line :
                     splitLines(run({"/usr/bin/bcftools", "query", "-f", "%CHROM\t%POS0\t%END\n", file}).out)) {
                    std::istringstream in(line);
                    std::string contig;
                    long begin = 0, end = 0;
                    in >> contig >> begin >> end;
                    records.emplace_back(contig, begin, end);
                    // bcftools finds it through our index.
                    const std::string region = contig + ":" + std::to_string(begin + 1);
                    CommandResult hit = run({"/usr/bin/bcftools", "view", "-H", "-r", region, file});
                    EXPECT_EQ(splitLines(hit.out).size(), 1u) << region << hit.err;
                }
                const long want = std::string(w.name) == "gvcf" ? c.blocks : c.records;
                if (want >= 0)
                    EXPECT_EQ((long)records.size(), want);
                // Our reader, window by window on every walker.
                CommandResult read = runCommand({driverTest, "-r", reference().path, "-t", "4", "--traverse_param",
                                                 "7000/1000", "--algo", "_VcfReadStage", "--vcf", file,
                                                 dir.file("counts")});
                ASSERT_EQ(read.status, 0) << read.err;
                long total = 0;
                for (const std::string& line : splitLines(readFile(dir.file("counts")))) {
                    std::istringstream in(line);
                    std::string contig;
                    long b = 0, e = 0, n = 0, want = 0;
                    in >> contig >> b >> e >> n;
                    for (const auto& [rc, rb, re] : records)
                        want += rc == contig && rb < e && re > b;
                    EXPECT_EQ(n, want) << line;
                    total += n;
                }
                EXPECT_GE(total, (long)records.size());
            }
        }
    }
}

TEST(VcfOutput, ReaderStageCountsWhatTabixFinds)
{
    ScratchDir dir;
    std::mt19937 rng(3);
    std::string text = "##fileformat=VCFv4.2\n##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
                       "##contig=<ID=chr1,length=25000>\n##contig=<ID=chr2,length=13001>\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (auto [contig, length] : {std::pair<const char*, int>{"chr1", 25000}, {"chr2", 13001}}) {
        for (int pos = 1; pos < length - 3000; pos += 1 + (int)(rng() % 150)) {
            std::string line = std::string(contig) + "\t" + std::to_string(pos) + "\t.\t";
            if (rng() % 8 == 0)
                line += std::string(1 + rng() % 2500, 'A') + "\tA\t.\t.\t.";
            else if (rng() % 8 == 0)
                line += "A\t<NON_REF>\t.\t.\tEND=" + std::to_string(pos + rng() % 2500);
            else if (pos > 9000 && pos < 9150)
                line += "A\tC\t.\t.\tX=" + std::string(40 * 1024, 'x');
            else
                line += "A\tC\t.\t.\t.";
            text += line + "\n";
        }
    }
    std::string raw = dir.file("raw.vcf"), vcf = dir.file("known.vcf.gz");
    FILE* f = fopen(raw.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    run({"/usr/bin/bcftools", "view", "-Oz", "-o", vcf, raw});
    run({"/usr/bin/tabix", "-p", "vcf", vcf});

    std::vector<std::string> driver = {driverTest, "-r", reference().path, "--traverse_param", "7000/1000"};
    auto reader = [&](const std::vector<std::string>& pre, const std::string& threads, const std::string& out,
                      std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = pre;
        argv.insert(argv.end(), driver.begin(), driver.end());
        argv.insert(argv.end(), {"-t", threads, "--algo", "_VcfReadStage", "--vcf", vcf});
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(out);
        return runCommand(argv);
    };
    ASSERT_EQ(reader({}, "1", dir.file("one")).status, 0);
    CommandResult eight = reader({}, "8", dir.file("eight"), {"--strict"});
    ASSERT_EQ(eight.status, 0) << eight.err;
    std::string counts = readFile(dir.file("eight"));
    EXPECT_EQ(counts, readFile(dir.file("one")));
    int checked = 0;
    for (const std::string& line : splitLines(counts)) {
        std::istringstream in(line);
        std::string contig;
        long b, e, n;
        in >> contig >> b >> e >> n;
        if (contig == "chrM" || (b / 1000) % 3 != 0)
            continue;
        std::string region = contig + ":" + std::to_string(b + 1) + "-" + std::to_string(e);
        EXPECT_EQ(n, (long)splitLines(run({"/usr/bin/tabix", vcf, region}).out).size()) << region;
        ++checked;
    }
    EXPECT_GT(checked, 10);

    // A line longer than the largest block allowed.
    CommandResult tooLong = reader({"/usr/bin/env", "MAX_VCF_RECORD_SIZE=32K"}, "4", dir.file("x"));
    EXPECT_NE(tooLong.status, 0);
    EXPECT_NE(tooLong.err.find("Cannot handle vcf lines longer than"), std::string::npos) << tooLong.err;
    EXPECT_NE(tooLong.err.find(vcf), std::string::npos) << tooLong.err;

    // A contig of another length than the reference's.
    std::string other = text;
    other.replace(other.find("length=13001"), 12, "length=13000");
    f = fopen(raw.c_str(), "w");
    fwrite(other.data(), 1, other.size(), f);
    fclose(f);
    std::string bad = dir.file("other.vcf.gz");
    run({"/usr/bin/bcftools", "view", "-Oz", "-o", bad, raw});
    run({"/usr/bin/tabix", "-p", "vcf", bad});
    vcf = bad;
    CommandResult mismatch = reader({}, "2", dir.file("y"), {"--strict"});
    EXPECT_NE(mismatch.status, 0);
    EXPECT_NE(mismatch.err.find("Contig chr2 has a different size in the vcf file " + bad + " than in the reference"),
              std::string::npos)
        << mismatch.err;
}

} // namespace
