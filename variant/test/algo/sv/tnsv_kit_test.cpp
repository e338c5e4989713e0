// TNsv over the structural-variant kit (sv_kit.sh): somatic breakpoint ends
// that three or more tumor reads show clipped get a data line of their type
// nearby, and the germline deletions, which the normal reads show too, get
// none; the mate records equal an independent pysam reading of the same BAM,
// every data line's depth is the tumor coverage there, the files are sorted
// and indexed, and they are the same for any thread count and shard size.
#include "algo/sv/sv_kit.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string& kit()
{
    return svKit();
}

const std::string kOracle = VARIANT_TEST_SOURCE_DIR + "/algo/sv/sv_oracle.py";

struct Files {
    std::string data, mate;   // paths
};

std::vector<std::string> collectArgs(const Files& f, const std::vector<std::string>& driver)
{
    std::vector<std::string> argv = {"-r", kit() + "/ref.fa", "-i", kit() + "/sv.bam"};
    argv.insert(argv.end(), driver.begin(), driver.end());
    // Driver options stand before --algo and the output name comes last. push_back copies each C
    // string, so the pointers into f matter just while the loop runs.
    for (const char* a : {"--algo", "TNsv", "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL",
                                 "--data_tmp_output", f.data.c_str(), "--mate_tmp_output", f.mate.c_str(), "name"})
        argv.push_back(a);
    return argv;
}

Files collect(const ScratchDir& dir, const std::string& tag, const std::vector<std::string>& driver)
{
    Files f{dir.file(tag + ".data.vcf.gz"), dir.file(tag + ".mat.vcf.gz")};
    std::vector<std::string> argv = collectArgs(f, driver);
    argv.insert(argv.begin(), DRIVER_PATH);
    CommandResult r = runCommand(argv);
    // An ASSERT can't be used in a function that returns a value, so after a failed run the caller
    // goes on with paths whose files may be absent or incomplete.
    EXPECT_EQ(r.status, 0) << r.err;
    return f;
}

// The one-thread run every test reads, made once per build of the driver
// (SharedData.MakeTNsvKitRun makes it under ctest).
const Files& sharedFiles()
{
    static const Files files = [] {
        // The arguments name the outputs under {out}, while the paths handed to the tests are
        // built from the directory kitRunsOnce returns. The file names in both places must stay
        // the same, or the tests would open files the run didn't write.
        const Files out{"{out}/t1.data.vcf.gz", "{out}/t1.mat.vcf.gz"};
        const std::string dir = kitRunsOnce("tnsv-kit-run", kit(), DRIVER_PATH, {{"t1", collectArgs(out, {"-t", "1"})}});
        return Files{dir + "/t1.data.vcf.gz", dir + "/t1.mat.vcf.gz"};
    }();
    return files;
}

std::vector<std::string> records(const std::string& path)
{
    std::vector<std::string> lines;
    for (const std::string& l : splitLines(readGzipFile(path)))
        if (!l.empty() && l[0] != '#')
            lines.push_back(l);
    return lines;
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(SharedData, MakeSVKit)
{
    EXPECT_FALSE(kit().empty());
}

TEST(SharedData, MakeTNsvKitRun)
{
    EXPECT_FALSE(records(sharedFiles().mate).empty());
}

class TNsvKit : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new ScratchDir();
        files_ = &sharedFiles();
    }
    static void TearDownTestSuite()
    {
        delete dir_;
    }
    static ScratchDir* dir_;
    static const Files* files_;
};

ScratchDir* TNsvKit::dir_ = nullptr;
const Files* TNsvKit::files_ = nullptr;

TEST_F(TNsvKit, MateRecordsMatchAnIndependentReading)
{
    std::vector<std::string> ours;
    for (const std::string& line : records(files_->mate)) {
        std::vector<std::string> c = splitTabs(line);
        ASSERT_EQ(c.size(), 8u) << line;
        std::string row = c[0] + "\t" + c[1] + "\t" + c[2] + "\t" + c[5];
        for (const std::string key : {"AR", "TN", "OR", "aprrname", "aprpos", "aprmapq", "aprend"}) {
            // The added leading semicolon lets the first key match like the others and keeps a key
            // from matching inside a longer name. It also shifts the index by one, so at is where
            // the key itself starts in c[7]: in AR=1;TN=0 the search for TN gives 5, and from is 5
            // + 2 + 1 = 8, the digit 0.
            const size_t at = (";" + c[7]).find(";" + std::string(key) + "=");
            ASSERT_NE(at, std::string::npos) << line;
            const size_t from = at + std::string(key).size() + 1;
            // For the last key find returns npos, and substr cuts the huge count down to the end
            // of the string.
            row += "\t" + c[7].substr(from, c[7].find(';', from) - from);
        }
        ours.push_back(row);
    }
    const std::string expected = mustRun({"/usr/bin/python3", kOracle, "mates", kit() + "/sv.bam", "TUMOR"});
    EXPECT_FALSE(ours.empty());
    // Just our side is sorted, so the script must print its rows in the same byte order.
    // Duplicates count, because whole lists are compared.
    EXPECT_TRUE(sorted(ours) == splitLines(expected)) << ours.size() << " lines against "
                                                      << splitLines(expected).size();
}

TEST_F(TNsvKit, DataRecordDepthIsTumorCoverage)
{
    const std::string report = mustRun({"/usr/bin/python3", kOracle, "depth", kit() + "/sv.bam", "TUMOR", files_->data});
    const std::vector<std::string> lines = splitLines(report);
    ASSERT_FALSE(lines.empty());
    // One line means the closing count and nothing before it; a further line fails the test and is
    // shown with the report. The count must not be 0, or an empty data file would pass.
    EXPECT_EQ(lines.size(), 1u) << report;
    EXPECT_NE(lines.back(), "checked 0");
}

TEST_F(TNsvKit, FilesAreSortedAndIndexed)
{
    for (const std::string& path : {files_->data, files_->mate}) {
        const std::vector<std::string> lines = records(path);
        // Contigs in the header's order, positions ascending within each.
        std::string contig = "chrA";
        long last = 0;
        for (const std::string& l : lines) {
            const std::vector<std::string> c = splitTabs(l);
            if (c[0] != contig) {
                // One change of contig is allowed, from chrA to chrB; going back to chrA, or
                // meeting a third name, fails here. last restarts at 0 because positions start
                // again on the new contig.
                EXPECT_EQ(contig, "chrA") << l;
                EXPECT_EQ(c[0], "chrB") << l;
                contig = c[0];
                last = 0;
            }
            const long pos = std::stol(c[1]);
            EXPECT_LE(last, pos) << l;
            last = pos;
        }
        // Our index answers a region query as tabix's own index of a copy does.
        const std::string copy = dir_->file("copy.vcf.gz");
        mustRun({"/bin/cp", path, copy});
        // Both files are copied to the same name, so -f is needed in the second round to replace
        // the index left by the first.
        mustRun({"/usr/bin/tabix", "-f", "-p", "vcf", copy});
        for (const std::string region : {"chrA:1-50000", "chrA:120001-180000", "chrB:299000-300000"}) {
            const std::string ours = mustRun({"/usr/bin/tabix", path, region});
            EXPECT_EQ(ours, mustRun({"/usr/bin/tabix", copy, region})) << path << " " << region;
            std::string wanted;
            // stol stops at the first character that is not a digit, so 1-50000 reads as 1. Both
            // ends of the region are inclusive and 1-based, as POS is.
            const long from = std::stol(region.substr(region.find(':') + 1));
            const long to = std::stol(region.substr(region.find('-') + 1));
            const std::string name = region.substr(0, region.find(':'));
            for (const std::string& l : lines) {
                const std::vector<std::string> c = splitTabs(l);
                const long pos = std::stol(c[1]);
                if (c[0] == name && pos >= from && pos <= to)
                    wanted += l + "\n";
            }
            EXPECT_EQ(ours, wanted) << path << " " << region;
        }
    }
}

TEST_F(TNsvKit, SameFilesForThreadsAndShards)
{
    const Files eight = collect(*dir_, "t8", {"-t", "8"});
    EXPECT_TRUE(readFile(eight.data) == readFile(files_->data));
    EXPECT_TRUE(readFile(eight.mate) == readFile(files_->mate));
    const std::string shards[] = {"1000000/1000", "100000/1000"};
    for (size_t i = 0; i < 2; ++i) {
        const Files other = collect(*dir_, "s" + std::to_string(i), {"-t", "8", "--traverse_param", shards[i]});
        EXPECT_TRUE(sorted(records(other.data)) == sorted(records(files_->data))) << shards[i];
        EXPECT_TRUE(sorted(records(other.mate)) == sorted(records(files_->mate))) << shards[i];
    }
}

TEST_F(TNsvKit, SomaticBreakpointsFoundGermlineDeletionsNot)
{
    const std::string report = mustRun({"/usr/bin/python3", kSvKitDir + "/sv_kit.py", "score", kit() + "/truth.bedpe",
                                        kit() + "/germline.bed", files_->data, kit() + "/tumor.bam"});
    std::istringstream in(splitLines(report).back());
    std::string word;
    // The last report line is read as three pairs of a word and a number. germline starts at -1,
    // so a line that ends early fails the zero check below instead of passing it.
    long ends = 0, found = 0, germline = -1;
    in >> word >> ends >> word >> found >> word >> germline;
    EXPECT_GT(ends, 10) << report;
    // Nine in ten ends must be found, tested without division: with 40 ends, found must be at
    // least 36.
    EXPECT_GE(found * 10, ends * 9) << report;
    EXPECT_EQ(germline, 0) << report;
}

} // namespace
