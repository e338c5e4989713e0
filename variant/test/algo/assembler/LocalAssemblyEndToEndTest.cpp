// Local assembly end to end: reads simulated with known SNPs and indels on a
// stretch of the human chromosome 20 (dwgsim, aligned by bwa mem) are
// assembled region by region by the test stage _Assemble of driver_test.
// Every truth variant of a region must appear among the events of its
// haplotypes (both sides normalised by bcftools norm), every CIGAR must
// span its haplotype's location and bases, and the output must not depend
// on the thread count or the shard size.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "support/CallerSims.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

// 60,000 bases from 1 Mb into the chromosome, about 30x.
constexpr long kSliceStart = 1000000;
constexpr int kSliceLength = 60000;
// Regions of 250 bases tile the slice but its first and last 1,000 bases.
constexpr int kFirst = 1000, kLast = 59000, kRegion = 250;

SharedSimulation slice() { return sharedChr20Simulation(kSliceStart, kSliceLength, 9000, 3); }

// Made once for every test of the suite (a ctest setup test).
TEST(CallerData, MakeLocalAssemblySlice) { EXPECT_FALSE(slice().bam.empty()); }

class LocalAssemblyEndToEnd : public testing::Test {
public:
    static void SetUpTestSuite() {
        sim = new SharedSimulation(slice());
        work = new ScratchDir;
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
        delete work;
        work = nullptr;
    }

    // The tiles up to last.
    static std::string regions(int last = kLast) {
        std::string text;
        for (int b = kFirst; b < last; b += kRegion)
            text += (text.empty() ? "" : ",") + sim->contig + ":" + std::to_string(b + 1) + "-" +
                    std::to_string(b + kRegion);
        return text;
    }

    // The stage's output for the given driver and stage options.
    static std::string assemble(const std::vector<std::string>& driverOptions,
                                const std::vector<std::string>& stageOptions, const std::string& name,
                                int last = kLast) {
        std::vector<std::string> argv{DRIVER_TEST_PATH, "-r", sim->ref, "-i", sim->bam};
        argv.insert(argv.end(), driverOptions.begin(), driverOptions.end());
        argv.insert(argv.end(), {"--algo", "_Assemble", "--regions", regions(last)});
        argv.insert(argv.end(), stageOptions.begin(), stageOptions.end());
        const std::string out = work->file(name);
        argv.push_back(out);
        CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(out);
    }

    static SharedSimulation* sim;
    static ScratchDir* work;  // outputs
};

SharedSimulation* LocalAssemblyEndToEnd::sim = nullptr;
ScratchDir* LocalAssemblyEndToEnd::work = nullptr;

using Variant = std::tuple<long, std::string, std::string>;  // position, REF, ALT

// The records of a VCF after bcftools norm against the slice.
std::set<Variant> normalised(const std::string& vcfPath, const std::string& ref) {
    std::set<Variant> out;
    const std::string text = mustRun({"/usr/bin/bcftools", "norm", "-f", ref, vcfPath});
    for (const std::string& line : splitLines(text)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = splitTabs(line);
        out.emplace(std::stol(f[1]), f[3], f[4]);
    }
    return out;
}

// The substitution and indel events of the stage's output, as a VCF.
std::string eventVcf(const std::string& output, const std::string& contig) {
    std::set<std::tuple<long, std::string, std::string>> events;
    for (const std::string& line : splitLines(output)) {
        const std::vector<std::string> f = splitTabs(line);
        if (f.size() == 6 && f[0] == "event" && f[5] != "clip") events.emplace(std::stol(f[2]), f[3], f[4]);
    }
    std::string vcf = "##fileformat=VCFv4.2\n##contig=<ID=" + contig + ",length=" + std::to_string(kSliceLength) +
                      ">\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
    for (const auto& [pos, ref, alt] : events)
        vcf += contig + "\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + "\t.\t.\t.\n";
    return vcf;
}

std::string field(const std::string& text, const std::string& key) {
    const size_t at = text.find("," + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return text.substr(from, text.find(',', from) - from);
}

// Each haplotype's CIGAR covers its location on the reference and its bases;
// with fullWindow, the location is its region's whole window.
void expectCigarsSpanTheirHaplotypes(const std::string& output, bool fullWindow) {
    std::string window;
    int checked = 0;
    for (const std::string& line : splitLines(output)) {
        const std::vector<std::string> f = splitTabs(line);
        if (!f.empty() && f[0] == "region") window = f[3];
        if (f.size() != 3 || f[0] != "hap") continue;
        const Cigar cigar = Cigar::parse(field(f[2], "cigar"));
        const std::string loc = field(f[2], "GenomeLoc");
        const long start = std::stol(loc.substr(loc.rfind(':') + 1)), end = std::stol(loc.substr(loc.rfind('-') + 1));
        ASSERT_FALSE(cigar.empty()) << line;
        EXPECT_EQ(cigar.getReferenceLength(), end - start + 1) << line;
        EXPECT_EQ(cigar.getReadLength(), std::stol(field(f[2], "len"))) << line;
        if (fullWindow) {
            EXPECT_EQ(loc, window) << line;
        }
        ++checked;
    }
    EXPECT_GT(checked, 400);
}

struct Mode {
    std::vector<std::string> options;
    bool fullWindow;
};

// Every truth variant inside the tiled stretch is among the events of each
// mode's output, and every CIGAR spans its haplotype. The stage takes the
// events of every haplotype (Haplotype::getEvents stops the run on an event
// without an anchor base), so a run that succeeds has none.
void expectEveryTruthVariantFound(const std::vector<Mode>& modes) {
    const SharedSimulation& sim = *LocalAssemblyEndToEnd::sim;
    std::set<Variant> truth;
    for (const Variant& v : normalised(sim.truth, sim.ref))
        if (std::get<0>(v) > kFirst && std::get<0>(v) <= kLast) truth.insert(v);
    ASSERT_GT(truth.size(), 80u);
    int indels = 0;
    for (const Variant& v : truth) indels += std::get<1>(v).size() != std::get<2>(v).size();
    ASSERT_GT(indels, 10);

    for (const Mode& m : modes) {
        std::string label;
        for (const std::string& o : m.options) label += o + " ";
        SCOPED_TRACE(label);
        const std::string output = LocalAssemblyEndToEnd::assemble({"-t", "4"}, m.options, "assembled.txt");
        const std::string vcf = LocalAssemblyEndToEnd::work->file("events.vcf");
        std::ofstream(vcf) << eventVcf(output, sim.contig);
        const std::set<Variant> found = normalised(vcf, sim.ref);
        for (const Variant& v : truth)
            EXPECT_TRUE(found.count(v)) << std::get<0>(v) << " " << std::get<1>(v) << ">" << std::get<2>(v);
        expectCigarsSpanTheirHaplotypes(output, m.fullWindow);
    }
}

TEST_F(LocalAssemblyEndToEnd, EveryTruthVariantIsAmongTheEvents) {
    expectEveryTruthVariantFound({
        {{}, true},
        {{"--anchor_length", "4"}, true},
        {{"--adaptive_pruning"}, true},
        {{"--cigar", "dangling"}, true},
        {{"--cigar", "iterative"}, false},
    });
}

// At 30x the estimates leave the multi-k assembler unpruned (a prune factor
// of 1) and with many paths; the germline caller's haplotype limit of 16
// keeps the greedy iterative CIGARs affordable.
TEST_F(LocalAssemblyEndToEnd, OtherAssemblersFindEveryTruthVariant) {
    expectEveryTruthVariantFound({
        {{"--assembler", "multi_k", "--max_hap_cnt", "16"}, false},
        {{"--assembler", "multi_k", "--cigar", "dangling"}, true},
        {{"--assembler", "multi_k", "--estimate_mode", "0", "--adaptive_pruning"}, false},
        {{"--assembler", "feature_graph"}, true},
        {{"--assembler", "feature_graph", "--extend_softclip"}, true},
    });
}

// The multi-k assembler, by far the slowest, on the tiles of the first
// 20 kb: 4 shards of 5,000 bases and 7 of 3,001.
TEST_F(LocalAssemblyEndToEnd, SameOutputForAnyThreadCountAndShardSize) {
    struct Mode {
        std::vector<std::string> options;
        int last;
    };
    const Mode modes[] = {{{}, kLast},
                          {{"--assembler", "multi_k", "--max_hap_cnt", "16"}, 20000},
                          {{"--assembler", "feature_graph", "--extend_softclip"}, kLast}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.options.empty() ? "read_threading" : m.options[1]);
        const std::string one = assemble({"-t", "1"}, m.options, "t1.txt", m.last);
        EXPECT_EQ(splitLines(one).front().rfind("region\t" + sim->contig + ":1001-1250\t", 0), 0u);
        EXPECT_EQ(assemble({"-t", "8", "--traverse_param", "5000/700"}, m.options, "t8.txt", m.last), one);
        EXPECT_EQ(assemble({"-t", "3", "--traverse_param", "3001/1000"}, m.options, "t3.txt", m.last), one);
    }
}

// A 6-base deletion that every read reaching it shows only as a soft clip,
// in a BAM written here: the feature-graph assembler finds it only when it
// aligns the clips.
TEST(FeatureGraphEndToEnd, SoftClippedDeletionNeedsTheExtension) {
    ScratchDir dir;
    std::mt19937 rng(9);
    std::string ref;
    for (int i = 0; i < 1000; ++i) ref += "ACGT"[rng() % 4];
    const std::string fa = dir.file("ref.fa");
    std::ofstream(fa) << ">c\n" << ref << "\n";
    mustRun({"/usr/bin/samtools", "faidx", fa});
    const std::string qual(60, 'I');
    std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:c\tLN:1000\n@RG\tID:rg1\tSM:s1\n";
    int n = 0;
    auto read = [&](int pos0, const std::string& cigar, const std::string& bases) {
        sam += "r" + std::to_string(n++) + "\t0\tc\t" + std::to_string(pos0 + 1) + "\t60\t" + cigar + "\t*\t0\t0\t" +
               bases + "\t" + qual + "\tRG:Z:rg1\n";
    };
    for (int p = 300; p + 60 <= 700; p += 6) read(p, "60M", ref.substr((size_t)p, 60));
    // Deleted: [500, 506). Reads end in the bases after it or start with
    // the bases before it, soft clipped.
    const std::string del = ref.substr(0, 500) + ref.substr(506);
    for (int clip = 5; clip < 55; clip += 3) {
        const int start = 500 - (60 - clip);
        read(start, std::to_string(60 - clip) + "M" + std::to_string(clip) + "S", del.substr((size_t)start, 60));
        read(506, std::to_string(clip) + "S" + std::to_string(60 - clip) + "M", del.substr((size_t)(500 - clip), 60));
    }
    const std::string bam = dir.file("reads.bam");
    samToIndexedBam(sam, bam);
    for (bool extend : {false, true}) {
        std::vector<std::string> argv{DRIVER_TEST_PATH, "-r",          fa,          "-i",           bam,
                                      "--algo",         "_Assemble",   "--regions", "c:451-550", "--assembler",
                                      "feature_graph"};
        if (extend) argv.push_back("--extend_softclip");
        argv.push_back(dir.file("out.txt"));
        CommandResult r = runCommand(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = readFile(dir.file("out.txt"));
        // Left-aligned, the deletion may start before 500.
        bool found = false;
        for (const std::string& line : splitLines(out)) {
            const std::vector<std::string> f = splitTabs(line);
            found |= f.size() == 6 && f[0] == "event" && f[5] == "del" && f[3].size() == 7 && std::stol(f[2]) <= 500 &&
                     std::stol(f[2]) > 490;
        }
        EXPECT_EQ(found, extend) << out;
    }
}

}  // namespace
