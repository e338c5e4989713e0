// TNhaplotyper's active regions on the simulated tumor/normal pair
// (tn_fixture.sh, made once per build tree), as the test stage lists their
// pieces: they hold the somatic truth, avoid the normal's heterozygous
// sites, and do not depend on threads or shard size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

struct Piece {
    long begin, end;   // 1-based, inclusive
};

class TNhaplotyperRegions : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new std::string(buildDir() + "/test-fixtures/tn-300000-7");
        TumorNormalFixture(*dir_, 300000, 7);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string fx(const std::string& name) { return *dir_ + "/" + name; }

    // The sorted piece lines of a run; with dbgloc, its standard error in err.
    std::vector<std::string> pieces(const std::vector<std::string>& driver, const std::string& dbgloc = "",
                                    std::string* err = nullptr)
    {
        ScratchDir out;
        std::vector<std::string> argv = {DRIVER_TEST_PATH, "-r", fx("ref.fa"), "-i", fx("tn.bam")};
        argv.insert(argv.end(), driver.begin(), driver.end());
        argv.insert(argv.end(),
                    {"--algo", "_TNhaplotyperRegions", "--tumor_sample", "tumor", "--normal_sample", "normal"});
        argv.push_back(out.file("out.vcf.gz"));
        if (!dbgloc.empty())
            setenv("dbgloc", dbgloc.c_str(), 1);
        const CommandResult r = runCommand(argv);
        unsetenv("dbgloc");
        if (err)
            *err = r.err;
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        std::vector<std::string> lines;
        for (const std::string& line : splitLines(r.err))
            if (line.rfind("piece\t", 0) == 0)
                lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    static std::vector<Piece> spans(const std::vector<std::string>& lines)
    {
        std::vector<Piece> out;
        for (const std::string& line : lines) {
            const std::vector<std::string> f = splitTabs(line);
            out.push_back({std::atol(f[2].c_str()), std::atol(f[3].c_str())});
        }
        std::sort(out.begin(), out.end(), [](const Piece& a, const Piece& b) { return a.begin < b.begin; });
        return out;
    }
    static bool inside(const std::vector<Piece>& p, long first, long last)
    {
        for (const Piece& x : p)
            if (x.begin <= last && first <= x.end)
                return true;
        return false;
    }
    // samtools depth -a of one BAM: 1-based position -> depth.
    static std::map<long, long> depth(const std::string& bam)
    {
        std::map<long, long> d;
        for (const std::string& line : splitLines(mustRun({"/usr/bin/samtools", "depth", "-a", bam}))) {
            const std::vector<std::string> f = splitTabs(line);
            d[std::atol(f[1].c_str())] = std::atol(f[2].c_str());
        }
        return d;
    }
    // Records of a VCF: POS, REF, ALT, INFO VAF (somatic truth; "." for
    // germline) and the first sample's GT.
    static std::vector<std::vector<std::string>> records(const std::string& vcf, bool somatic)
    {
        std::vector<std::vector<std::string>> out;
        const std::string text = mustRun({"/usr/bin/bcftools", "query", "-f",
                                          somatic ? "%POS\t%REF\t%ALT\t%INFO/VAF\t[%GT]\n"
                                                  : "%POS\t%REF\t%ALT\t.\t[%GT]\n",
                                          vcf});
        for (const std::string& line : splitLines(text))
            out.push_back(splitTabs(line));
        return out;
    }

    static std::string* dir_;
};

std::string* TNhaplotyperRegions::dir_ = nullptr;

TEST_F(TNhaplotyperRegions, HoldTheSomaticTruthAndNoGermlineSiteIsActive)
{
    const std::vector<Piece> p = spans(pieces({"-t", "8"}));
    ASSERT_FALSE(p.empty());
    for (const Piece& x : p)
        EXPECT_LE(x.end - x.begin + 1, 300);
    const std::map<long, long> tumorDepth = depth(fx("tumor.bam")), normalDepth = depth(fx("normal.bam"));
    int truth = 0, found = 0;
    for (const auto& f : records(fx("somatic.vcf.gz"), true)) {
        const long pos = std::atol(f[0].c_str());
        const long span = (long)std::max(f[1].size(), f[2].size());
        auto d = tumorDepth.find(pos);
        if (std::atof(f[3].c_str()) < 0.1 || d == tumorDepth.end() || d->second < 20)
            continue;
        ++truth;
        if (inside(p, pos, pos + span - 1))
            ++found;
        else
            ADD_FAILURE() << "missed " << f[0] << " " << f[1] << ">" << f[2];
    }
    ASSERT_GT(truth, 20);
    EXPECT_GE(found, 0.98 * truth) << found << " of " << truth;

    // The normal's heterozygous sites are themselves never active: the normal
    // check rejects them. (Regions around sequencing errors of the tumor do
    // cover many of them: two mismatches among 60 reads pass the initial
    // tumor LOD.)
    std::vector<long> germline;
    std::string loci;
    for (const auto& f : records(fx("germline.vcf.gz"), false)) {
        const long pos = std::atol(f[0].c_str());
        auto d = normalDepth.find(pos);
        if ((f[4] != "0|1" && f[4] != "1|0") || f[1].size() != 1 || f[2].size() != 1 || d == normalDepth.end() ||
            d->second < 10)
            continue;
        germline.push_back(pos);
        loci += (loci.empty() ? "" : ",") + std::string("chr20slice:") + f[0] + "-" + f[0];
    }
    ASSERT_GT(germline.size(), 50u);
    std::string err;
    pieces({"-t", "8"}, loci + "#64", &err);
    int active = 0, seen = 0;
    for (long pos : germline) {
        const std::string at = "chr20slice:" + std::to_string(pos) + " ";
        seen += err.find("At locus " + at) != std::string::npos;
        active += err.find("Locus " + at + "is active") != std::string::npos;
    }
    EXPECT_GT(seen, (int)germline.size() / 2);
    EXPECT_LT(active, 0.02 * germline.size()) << active << " of " << germline.size();
}

// An active run (regions that continue one another) belongs to the shard
// holding its first base, which follows it past its end: the pieces and
// their depths do not depend on where the shards are cut, also where an
// edge falls inside a run.
TEST_F(TNhaplotyperRegions, SameForThreadsAndShardSizes)
{
    const std::vector<std::string> first = pieces({"-t", "1"});
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(pieces({"-t", "8"}) == first);
    const std::vector<Piece> spansOfFirst = spans(first);
    for (const long size : {1000000L, 100000L, 10000L, 2999L}) {
        SCOPED_TRACE(size);
        const std::vector<std::string> cut =
            pieces({"-t", "8", "--traverse_param", std::to_string(size) + "/1000"});
        std::vector<std::string> differ;
        std::set_symmetric_difference(first.begin(), first.end(), cut.begin(), cut.end(),
                                      std::back_inserter(differ));
        EXPECT_TRUE(differ.empty()) << differ.size() << " pieces differ, first " << differ[0];
        if (size > 10000)
            continue;
        // Edges inside pieces: the case the rule is about.
        int inside = 0;
        for (const Piece& p : spansOfFirst)
            inside += (p.end / size) * size > p.begin - 1 && (p.end / size) * size < p.end;
        EXPECT_GT(inside, 5);
    }
}

} // namespace
