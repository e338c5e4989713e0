// Active regions of the Haplotyper on simulated reads (dwgsim SNPs and small
// indels on a slice of chromosome 20, bwa mem, 30x): the "dbgloc" region
// lines cover the truth variants, respect the region size and the interval.
// On a 1 Mb mason simulation the finished tasks hold the truth, in their
// trimmed regions and as events of their haplotypes, and over its first
// 400 kb the region lines and haplotypes are the same for every thread
// count, queue length and shard size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "base/TextUtils.h"
#include "support/CallerSims.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

struct Region {
    long begin, end;   // 1-based, inclusive
};

// What a run with every locus debugged shows, each list sorted.
struct Shown {
    std::vector<std::string> regionLines;
    std::vector<std::string> haplotypes;   // with the tasks listed: their regions and haplotypes
    size_t pooled = 0;                     // with the tasks listed: those submitted to the pool
};

Shown show(const std::string& ref, const std::string& bam, const std::string& contig,
           const std::vector<std::string>& driverArgs, const std::vector<std::string>& stageArgs, bool listTasks)
{
    ScratchDir dir;
    std::vector<std::string> argv = {listTasks ? DRIVER_TEST_PATH : DRIVER_PATH, "-r", ref, "-i", bam};
    argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
    argv.insert(argv.end(), {"--algo", listTasks ? "_HaplotyperTasks" : "Haplotyper"});
    argv.insert(argv.end(), stageArgs.begin(), stageArgs.end());
    argv.push_back(dir.file("out.vcf.gz"));
    setenv("dbgloc", "*", 1);
    CommandResult r = runCommand(argv);
    unsetenv("dbgloc");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    Shown out;
    for (const std::string& line : splitLines(r.err)) {
        if (line.rfind("#" + contig + ":", 0) == 0)
            out.regionLines.push_back(line);
        else if (line.rfind("T\t", 0) == 0 || line.rfind("H\t", 0) == 0)
            out.haplotypes.push_back(line);
        else if (line.rfind("P\t", 0) == 0)
            ++out.pooled;
    }
    std::sort(out.regionLines.begin(), out.regionLines.end());
    std::sort(out.haplotypes.begin(), out.haplotypes.end());
    return out;
}

SharedSimulation regionsSlice() { return sharedChr20Simulation(3000000, 100000, 15000, 5); }
SharedSimulation tasksSlice() { return sharedMasonChr20Simulation(3000000, 1000000, 5); }

// Each made once per build tree (ctest setup tests).
TEST(CallerData, MakeHaplotyperRegionsSlice) { EXPECT_FALSE(regionsSlice().bam.empty()); }
TEST(CallerData, MakeHaplotyperTasksSlice) { EXPECT_FALSE(tasksSlice().bam.empty()); }

class HaplotyperRegions : public testing::Test {
protected:
    static void SetUpTestSuite() { sim_ = new SharedSimulation(regionsSlice()); }
    static void TearDownTestSuite() { delete sim_; }

    // The sorted region lines of a run with every locus debugged.
    static std::vector<std::string> regionLines(const std::vector<std::string>& driverArgs,
                                                const std::vector<std::string>& stageArgs = {})
    {
        return show(sim_->ref, sim_->bam, sim_->contig, driverArgs, stageArgs, false).regionLines;
    }
    static std::vector<Region> regions(const std::vector<std::string>& lines)
    {
        static const std::regex form(R"(#\S+:(\d+)-(\d+) R(\d+) H(\d+))");
        std::vector<Region> out;
        for (const std::string& line : lines) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, form)) << line;
            out.push_back({std::stol(m[1]), std::stol(m[2])});
        }
        return out;
    }

    static SharedSimulation* sim_;
};

SharedSimulation* HaplotyperRegions::sim_ = nullptr;

TEST_F(HaplotyperRegions, RegionsCoverTheTruthWithinSizeAndInterval)
{
    const std::vector<Region> all = regions(regionLines({"-t", "4"}));
    ASSERT_GT(all.size(), 50u);
    for (const Region& r : all)
        EXPECT_LE(r.end - r.begin + 1, 300) << r.begin;
    int truth = 0, covered = 0;
    for (const std::string& line : splitLines(readFile(sim_->truth))) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = splitTabs(line);
        // An indel's change starts after its anchor base.
        const long pos = std::stol(f[1]) + (f[3].size() != f[4].size() ? 1 : 0);
        ++truth;
        covered += std::any_of(all.begin(), all.end(), [&](const Region& r) { return r.begin <= pos && pos <= r.end; });
    }
    ASSERT_GT(truth, 100);
    EXPECT_GE(covered, truth * 98 / 100) << covered << " of " << truth;

    const std::vector<Region> inside = regions(regionLines({"-t", "4", "--interval", sim_->contig + ":30001-60000"}));
    ASSERT_FALSE(inside.empty());
    for (const Region& r : inside) {
        EXPECT_GE(r.begin, 30001);
        EXPECT_LE(r.end, 60000);
    }
}

// Given alleles alone make the regions: lower-case ALTs are taken, a record
// filtered LowQual raises no activity.
TEST_F(HaplotyperRegions, GivenAllelesMakeTheRegions)
{
    ScratchDir dir;
    std::vector<std::vector<std::string>> records;
    std::string header;
    for (const std::string& line : splitLines(readFile(sim_->truth))) {
        if (line.empty())
            continue;
        if (line[0] == '#')
            header += line + "\n";
        else
            records.push_back(splitTabs(line));
    }
    ASSERT_GT(records.size(), 20u);
    // The most isolated record becomes LowQual.
    size_t lonely = 0;
    long widest = -1;
    for (size_t i = 0; i < records.size(); ++i) {
        const long p = std::stol(records[i][1]);
        const long before = i ? p - std::stol(records[i - 1][1]) : p;
        const long after = i + 1 < records.size() ? std::stol(records[i + 1][1]) - p : 1000000;
        if (std::min(before, after) > widest) {
            widest = std::min(before, after);
            lonely = i;
        }
    }
    ASSERT_GT(widest, 1000);
    std::string text = header;
    for (size_t i = 0; i < records.size(); ++i) {
        std::vector<std::string> f = records[i];
        if (i == lonely)
            f[6] = "LowQual";
        if (i % 3 == 0)
            for (char& c : f[4])
                c = (char)tolower((unsigned char)c);
        for (size_t k = 0; k < f.size(); ++k)
            text += (k ? "\t" : "") + f[k];
        text += "\n";
    }
    const std::string given = dir.file("given.vcf");
    std::ofstream(given) << text;
    mustRun({"/usr/bin/bgzip", "-f", given});
    mustRun({"/usr/bin/tabix", "-p", "vcf", given + ".gz"});
    const std::vector<Region> found = regions(regionLines({"-t", "4"}, {"--given", given + ".gz"}));
    ASSERT_FALSE(found.empty());
    auto inRegion = [&](long pos) {
        return std::any_of(found.begin(), found.end(), [&](const Region& r) { return r.begin <= pos && pos <= r.end; });
    };
    size_t covered = 0;
    for (size_t i = 0; i < records.size(); ++i)
        if (i != lonely)
            covered += inRegion(std::stol(records[i][1]));
    EXPECT_GE(covered * 100, (records.size() - 1) * 98);
    EXPECT_FALSE(inRegion(std::stol(records[lonely][1])));
}

// A variant as bcftools norm writes it.
using VariantKey = std::tuple<long, std::string, std::string>;

// Records of a VCF text: key and ID.
std::vector<std::pair<VariantKey, std::string>> vcfRecords(const std::string& text)
{
    std::vector<std::pair<VariantKey, std::string>> out;
    for (const std::string& line : splitLines(text)) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = splitTabs(line);
        out.push_back({{std::stol(f[1]), f[3], f[4]}, f[2]});
    }
    return out;
}

// Where the change of a normalised variant starts: after an indel's anchor.
long changeStart(const VariantKey& v)
{
    return std::get<0>(v) + (std::get<1>(v).size() != std::get<2>(v).size() ? 1 : 0);
}

class HaplotyperTasks : public testing::Test {
protected:
    static void SetUpTestSuite() { sim_ = new SharedSimulation(tasksSlice()); }
    static void TearDownTestSuite() { delete sim_; }

    // Region lines, and the regions and haplotypes of the finished tasks.
    static Shown tasks(const std::vector<std::string>& driverArgs, const std::vector<std::string>& stageArgs)
    {
        return show(sim_->ref, sim_->bam, sim_->contig, driverArgs, stageArgs, true);
    }

    static SharedSimulation* sim_;
};

SharedSimulation* HaplotyperTasks::sim_ = nullptr;

// The tasks of a run over 1 Mb of mason-simulated 30x pairs (listed by the
// test-only stage): at least 98% of the truth variants lie in a trimmed
// region and at least 95% are events of a haplotype of the region they lie in.
TEST_F(HaplotyperTasks, TruthIsInTrimmedRegionsAndTheirHaplotypes)
{
    const SharedSimulation& sim = *sim_;
    ScratchDir dir;
    const CommandResult r = runCommand({DRIVER_TEST_PATH, "-t", "8", "-r", sim.ref, "-i", sim.bam, "--algo",
                                        "_HaplotyperTasks", dir.file("out.vcf.gz")});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);

    std::vector<Region> regions;
    std::vector<std::pair<long, std::string>> events;   // position, VCF record
    for (const std::string& line : splitLines(r.err)) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() == 4 && f[0] == "T") {
            regions.push_back({std::stol(f[2]), std::stol(f[3])});
        } else if (f.size() == 7 && f[0] == "E") {
            const long pos = std::stol(f[2]);
            events.push_back({pos, f[1] + "\t" + f[2] + "\t" + f[5] + "-" + f[6] + "\t" + f[3] + "\t" + f[4] +
                                       "\t.\t.\t.\n"});
        }
    }
    ASSERT_GT(regions.size(), 300u);
    ASSERT_FALSE(events.empty());
    std::sort(events.begin(), events.end());
    const std::string eventsVcf = dir.file("events.vcf");
    {
        std::ofstream out(eventsVcf);
        out << "##fileformat=VCFv4.2\n##contig=<ID=" << sim.contig << ">\n"
            << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
        for (const auto& e : events)
            out << e.second;
    }
    // Normalised as the truth is, each event keeps its region in the ID.
    std::map<VariantKey, std::vector<Region>> found;
    for (const auto& [key, id] :
         vcfRecords(mustRun({"/usr/bin/bcftools", "norm", "-f", sim.ref, "-m", "-any", eventsVcf}))) {
        const size_t dash = id.find('-');
        found[key].push_back({std::stol(id.substr(0, dash)), std::stol(id.substr(dash + 1))});
    }

    size_t truth = 0, inRegion = 0, inHaplotype = 0;
    for (const auto& [key, id] : vcfRecords(readFile(sim.truth))) {
        const long pos = changeStart(key);
        auto holds = [&](const Region& g) { return g.begin <= pos && pos <= g.end; };
        ++truth;
        inRegion += std::any_of(regions.begin(), regions.end(), holds);
        const auto it = found.find(key);
        inHaplotype += it != found.end() && std::any_of(it->second.begin(), it->second.end(), holds);
    }
    ASSERT_GT(truth, 1000u);
    EXPECT_GE(inRegion * 100, truth * 98) << inRegion << " of " << truth;
    EXPECT_GE(inHaplotype * 100, truth * 95) << inHaplotype << " of " << truth;
}

// The pool only changes who assembles: one thread assembles every task on
// the walker. The first 400 kb of the slice hold 4 shards of 100 kb and 58
// of 7 kb.
TEST_F(HaplotyperTasks, SameRegionsAndHaplotypesForThreadsQueueAndShards)
{
    const std::vector<std::string> part = {"--interval", sim_->contig + ":1-400000"};
    auto tasks = [&](std::vector<std::string> driverArgs, const std::vector<std::string>& stageArgs) {
        driverArgs.insert(driverArgs.end(), part.begin(), part.end());
        return HaplotyperTasks::tasks(driverArgs, stageArgs);
    };
    const Shown first = tasks({"-t", "1"}, {});
    ASSERT_FALSE(first.regionLines.empty());
    ASSERT_GT(first.haplotypes.size(), first.regionLines.size());
    EXPECT_EQ(first.pooled, 0u);
    const std::vector<std::vector<std::string>> runs[] = {
        {{"-t", "8"}, {}},
        {{"-t", "8"}, {"--assemble_qlen", "0"}},
        {{"-t", "8", "--traverse_param", "1000000/1000"}, {}},
        {{"-t", "8", "--traverse_param", "100000/1000"}, {}},
        {{"-t", "1", "--traverse_param", "7000/300"}, {}},
    };
    for (const auto& run : runs) {
        std::string name;
        for (const auto& part : run)
            for (const std::string& a : part)
                name += a + " ";
        SCOPED_TRACE(name);
        const Shown other = tasks(run[0], run[1]);
        EXPECT_TRUE(other.regionLines == first.regionLines);
        EXPECT_TRUE(other.haplotypes == first.haplotypes);
        const bool pooled = run[0][1] == "8" && run[1].empty();
        EXPECT_EQ(other.pooled > 0, pooled) << other.pooled;
    }
}

} // namespace
