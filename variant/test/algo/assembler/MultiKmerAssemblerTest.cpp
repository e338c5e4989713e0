// The multi-k assembler: the estimates of k-mer size and prune factor, the
// conversion of a k-mer graph into a path graph, the k-step that raises k on
// the path graph alone (re-linking, local pruning, complexity links,
// isolated k-mers and paths), the path-graph assembly with its repair and
// complexity steps and haplotype limit, the retries and the haplotypes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/GraphTestUtil.h"
#include "algo/assembler/KmerPathGraph.h"
#include "algo/assembler/KmerPathSteps.h"
#include "algo/assembler/LocalAssemblyTestUtil.h"
#include "algo/assembler/MultiKmerAssembler.h"
#include "algo/assembler/SWOracle.h"
#include "base/Exception.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"
#include "support/TestReference.h"

namespace {

using namespace latest;
using GRAPH::KmerPathGraph;
using swtest::randomSeq;

// ---- the estimates ----

TEST(MultiKmerEstimates, SetupFindsTheSafeDepthAndTheZThreshold) {
    MultiKmerAssembler::PruneParam p;
    // The expected depths fit a binomial model: a read covers a given k-mer with probability af x
    // (length - k) / length, here 0.5 x 70 / 80 = 0.4375. Fewer than two such reads out of 45 has
    // a probability of about 2e-10, the first value under the missing rate of 1e-9 when depth goes
    // up in steps of 5.
    MultiKmerAssembler::PruneParam::setup(10, 2, p, 20, 0.5, 1e-9, 80.0);
    // At depth 40 a k-mer is still lost with about 3.2e-9.
    EXPECT_EQ(p.minDepth, 45);
    // The exact one-sided normal quantile of 1e-9 is about 5.998, which this tolerance would
    // reject, so the threshold is expected as the rounded 6.0.
    EXPECT_NEAR(p.zThreshold, 6.0, 1e-9);
    EXPECT_EQ(p.avgBQ, 20);
    // A mean base quality of 20 is a Phred value: 10^(-20 / 10) = 0.01.
    EXPECT_DOUBLE_EQ(p.errorRate, 0.01);
    EXPECT_DOUBLE_EQ(p.log10ErrorRate, -2.0);
    EXPECT_DOUBLE_EQ(p.log10MissingRate, -9.0);
    EXPECT_EQ(p.af, 0.5);

    // A k-mer as long as the reads is never seen: no depth is safe, and the
    // search ends.
    MultiKmerAssembler::PruneParam never;
    // With k equal to the read length the share (80 - 80) / 80 is zero, so more depth cannot help;
    // INT_MAX stands for "no depth is enough".
    MultiKmerAssembler::PruneParam::setup(80, 2, never, 20, 0.5, 1e-9, 80.0);
    EXPECT_EQ(never.minDepth, INT_MAX);
}

// The callers' settings (Kaltrin: k 10, af 0.03 or its bounds, rate 1e-6,
// length 100; Haplotyper: af 0.5 / ploidy, rate 1e-9 or the option's, length
// 80), with the depths the step-by-step search gives (the slowest took
// seconds); 70000 copies of a 0.009% share need more than ten million reads.
TEST(MultiKmerEstimates, SafeDepthOfEveryCallerSetting) {
    struct Case {
        int k0, minCount;
        double af, missingRate, readLength;
        int minDepth;
    };
    // Counts of 0 and below give the same depth as a count of one: with a share of 0.03 x 90 / 100
    // = 0.027, the chance of no read at all is 0.973^505, about 9.9e-7, just under 1e-6, while at
    // 500 it is still about 1.1e-6. For a count of 2 the chance of zero or one read must fall that
    // low, which takes 615. A missing rate of 0 cannot be reached at any depth, hence INT_MAX.
    const Case cases[] = {
        {10, -3, 0.03, 1e-6, 100, 505},     {10, 0, 0.03, 1e-6, 100, 505},
        {10, 2, 0.03, 1e-6, 100, 615},      {10, 5, 0.0001, 1e-6, 100, 260345},
        {10, 600, 0.03, 1e-6, 100, 26745},  {10, 5000, 1, 1e-6, 100, 5680},
        {10, 2, 0.25, 1e-9, 80, 100},       {10, 1500, 0.25, 1e-9, 80, 7845},
        {25, 40, 0.5, 1e-3, 80, 170},       {10, 40, 0.25, 0.3, 80, 195},
        {10, 2, 0.5, 0, 80, INT_MAX},       {10, 70000, 0.0001, 1e-6, 100, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k0 << " count " << c.minCount << " af " << c.af << " rate "
                                        << c.missingRate << " length " << c.readLength);
        MultiKmerAssembler::PruneParam p;
        MultiKmerAssembler::PruneParam::setup(c.k0, c.minCount, p, 30, c.af, c.missingRate, c.readLength);
        EXPECT_EQ(p.minDepth, c.minDepth);
    }
}

// A prune factor in the millions used to hold every assembling stage in its
// set-up for hours: each stage now runs its region at once.
TEST(MultiKmerEstimates, LargePruneFactorsRunAtOnce) {
    ScratchDir dir;
    const std::string ref = randomBases(400, 5);
    const std::string fasta = dir.file("ref.fa");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before samtools reads it.
    std::ofstream(fasta) << ">chrT\n" << ref << "\n";
    mustRun({"/usr/bin/samtools", "faidx", fasta});
    std::string sam = "@SQ\tSN:chrT\tLN:400\n@RG\tID:rg1\tSM:s1\n";
    // Twenty reads of 100 bases start every 5 bases; the last covers offsets 195 to 294, inside
    // the 400-base reference. SAM positions count from 1, so offset 100 is written as 101.
    for (int i = 0; i < 20; ++i)
        sam += "r" + std::to_string(i) + "\t0\tchrT\t" + std::to_string(101 + 5 * i) + "\t60\t100M\t*\t0\t0\t" +
               ref.substr((size_t)(100 + 5 * i), 100) + "\t" + std::string(100, 'I') + "\tRG:Z:rg1\n";
    const std::string bam = dir.file("reads.bam");
    samToIndexedBam(sam, bam);
    // Every run is a stage name with its own options. The last one takes the largest 32-bit int,
    // where adding even one to the factor would overflow.
    const std::vector<std::vector<std::string>> runs = {
        {"Haplotyper", "--prune_factor", "65536"},
        {"Haplotyper", "--ploidy", "1", "--prune_factor", "3000000"},
        {"Quenlith", "--prune_factor", "1000000"},
        {"Kaltrin", "--tumor_sample", "s1", "--prune_factor", "65536"},
        {"Kaltrin", "--tumor_sample", "s1", "--filter_t_alt_frac", "1", "--prune_factor", "2000000"},
        {"Kaltrin", "--tumor_sample", "s1", "--prune_factor", "2147483647"},
    };
    for (const std::vector<std::string>& stage : runs) {
        // timeout kills a run after 60 seconds and then exits with a status other than 0, so a
        // stage that hangs fails the status check below instead of blocking the whole test
        // program.
        std::vector<std::string> argv = {"/usr/bin/timeout", "60", DRIVER_PATH, "-t", "1", "-r", fasta, "-i", bam,
                                         "--algo"};
        argv.insert(argv.end(), stage.begin(), stage.end());
        argv.push_back(dir.file("out.vcf.gz"));
        std::string label;
        for (const std::string& a : stage) label += a + " ";
        SCOPED_TRACE(label);
        const CommandResult r = runCommand(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    }
}

// An assembler with a smallest k of 10, depth 30 and no haplotype limit (-1), whose prune
// parameters assume reads of 100 bases. The mode is set last and picks the estimate: tests use 0
// for the deep-coverage one, 1 for the search over k and prune factor, and 2 for the loss
// probability without the read-length factor.
std::unique_ptr<MultiKmerAssembler> estimator(int estimateMode) {
    auto a = std::make_unique<MultiKmerAssembler>(10);
    MultiKmerAssembler::PruneParam p;
    MultiKmerAssembler::PruneParam::setup(10, 2, p, 20, 0.5, 1e-9, 100.0);
    a->setParams(p, 30, -1);
    a->estimateMode = estimateMode;
    return a;
}

// The arguments are depth, read length, prune factor and k. The result is a log10 probability, so
// 0.0 means certain loss and a more negative value a rarer one.
TEST(MultiKmerEstimates, KmerLossProbability) {
    const GRAPH::ReadSequenceList none;
    // Fewer reads than the prune factor: the loss is certain.
    EXPECT_EQ(estimator(1)->kmerMissLog10(3, 100, 5, 10, none), 0.0);
    // A k-mer at least as long as the reads survives only by the factor
    // 1e-10, unless the read-length factor is off.
    const double withFactor = estimator(1)->kmerMissLog10(1000, 50, 1, 50, none);
    // Without the read-length factor about 0.5 x 0.99^50 = 0.3 of the reads carry the k-mer
    // intact, and 0.7^1000 is near 1e-155, well under the bound of -100. With the factor nearly no
    // read counts, so the loss stays close to certain.
    const double without = estimator(2)->kmerMissLog10(1000, 50, 1, 50, none);
    EXPECT_GT(withFactor, -1e-6);
    EXPECT_LT(without, -100);
    // Deeper regions lose a k-mer less often.
    EXPECT_LT(estimator(1)->kmerMissLog10(300, 100, 3, 30, none), estimator(1)->kmerMissLog10(30, 100, 3, 30, none));
}

// The estimate takes k and the prune factor by reference, as starting values on the way in and as
// its result on the way out. The prune factor may only fall, and not below 1; k may only rise, up
// to the given maximum.
TEST(MultiKmerEstimates, EstimateLowersThePruneFactorAndRaisesK) {
    const GRAPH::ReadSequenceList none;
    struct Case {
        int dp, prune;
        int wantPrune, wantK;  // -1: only the bounds are checked
    } cases[] = {
        {30, 3, 1, 10},   // too shallow to lose nothing: no pruning, k stays
        {300, 3, 3, 65},  // a true k-mer keeps 3 reads up to k 65 (70 loses it with ~6e-8)
        {300, 100, -1, -1},
        {3000, 2, 2, 90},  // k stops at maxK
    };
    for (const Case& c : cases) {
        std::unique_ptr<MultiKmerAssembler> a = estimator(1);
        int k = 10, prune = c.prune;
        // The arguments after the depth are the read length (100) and the largest k allowed (90).
        a->estimateParameters(c.dp, 100, 90, k, prune, none);
        SCOPED_TRACE(c.dp);
        EXPECT_LE(prune, c.prune);
        EXPECT_GE(prune, 1);
        EXPECT_LE(k, 90);
        if (c.wantPrune >= 0) {
            EXPECT_EQ(prune, c.wantPrune);
            EXPECT_EQ(k, c.wantK);
        } else {
            // A factor of 100 is too strict for depth 300 but need not drop to the minimum, so the
            // row only asks for a value strictly between 10 and 100.
            EXPECT_GT(prune, 10);
            EXPECT_LT(prune, 100);
        }
    }
    // Without read segments the reads have no length: k cannot grow.
    std::unique_ptr<MultiKmerAssembler> a = estimator(1);
    int k = 10, prune = 3;
    // The largest k is 0 here, below the starting k; k must keep its 10 and not be pulled down to
    // that bound.
    a->estimateParameters(3000, 0, 0, k, prune, none);
    EXPECT_EQ(k, 10);
}

// This estimate works on the assembler's own fields: it reads dp and maxPruneFactor and updates
// minKmerSize and pruneFactor. In the third row a read covers a 60-mer of a half-share allele with
// probability 0.5 x 40 / 100 = 0.2, so 1000 reads give a mean of 200 and a variance of 200 x 0.8 =
// 160; 200 - 6.0 x 12.65 is about 124.
TEST(MultiKmerEstimates, DeepCoverageRaisesKAndNeverLowersThePruneFactor) {
    struct Case {
        int dp, prune, maxPrune;
        int wantPrune;
    } cases[] = {
        {1000, 2, 15, 15},    // capped
        {1000, 20, 15, 20},   // never lowered
        {1000, 2, 500, 124},  // 200 - 6.0 x sqrt(160)
        {1, 2, 15, 2},        // nothing safe: k stays, the factor too
    };
    for (const Case& c : cases) {
        std::unique_ptr<MultiKmerAssembler> a = estimator(0);
        a->dp = c.dp;
        a->pruneFactor = c.prune;
        // The cap limits only what the estimate may raise the factor to. A starting factor of 20
        // above a cap of 15 stays 20.
        a->maxPruneFactor = c.maxPrune;
        a->estimateDeepCoverage(100);
        SCOPED_TRACE(c.prune);
        EXPECT_EQ(a->pruneFactor, c.wantPrune);
        EXPECT_EQ(a->minKmerSize, c.dp > 1 ? 60 : 10);
    }
}

TEST(MultiKmerEstimates, ParameterTable) {
    std::unique_ptr<MultiKmerAssembler> a = estimator(1);
    testing::internal::CaptureStderr();
    // Depths 30 and 31 are both included and give one row each after the two heading lines. A row
    // lists the k reached for prune factors 1 and 2, then the pair that the estimate picks.
    a->printParamTable(30, 31, 10, 100, 2);
    const std::vector<std::string> lines = splitLines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 4u);
    // The missing rate is 1e-9, which prints as zero with six decimals.
    EXPECT_EQ(lines[0], "Af 0.500000 AvgBQ 20 MissingRate 0.000000");
    EXPECT_EQ(lines[1], "Dp\tPf=1\tPf=2\tpf,K");
    EXPECT_EQ(lines[2].rfind("30\t", 0), 0u);
    EXPECT_EQ(lines[3], "31\t10\t10\t1,10");
}

// ---- the path graph and its k-steps ----

// Sequences threaded at k (reference first) and converted into a path graph.
struct Threaded {
    // Declared before the graph, so that it is destroyed after it: the graph's occurrence lists
    // point to the sequences held here.
    graphtest::Region seqs;
    KmerPathGraph graph;

    Threaded(const std::string& ref, const std::vector<std::pair<std::string, int>>& reads, int k) {
        seqs.ref(ref);
        for (const auto& [read, copies] : reads) seqs.read(read, copies);
        seqs.builder =
            std::make_unique<GRAPH::ReadSequenceKmerGraphBuilder>(seqs.factory, seqs.list, k, false, false, 0, 1, true);
        // The k-mer graph lives only until the end of the constructor; the path graph has to stand
        // on its own from then on, apart from the sequences.
        std::unique_ptr<GRAPH::SeqKmerGraph> kmers = seqs.builder->threadReads(seqs.ids, 0);
        convertKmerGraphToKmerPathGraph(seqs.factory, *kmers, graph, *seqs.builder);
    }
};

// The suffix " R" keeps the reference path apart from a read path, so a test also notices when the
// reference flag is lost or lands on another haplotype. Equal entries merge in the set; use
// countHaplotypes where the number of paths matters.
std::set<std::string> haplotypesOf(KmerPathGraph& g) {
    std::vector<HaplotypeInfo> paths;
    g.getHaplotypes(paths, false);
    std::set<std::string> out;
    for (const HaplotypeInfo& h : paths) out.insert(h.bases + (h.isRef ? " R" : ""));
    return out;
}

// Removed records stay in the vector with not_valid set, because paths and records refer to each
// other by index. The size of the vector is therefore no count of what is left.
int validRecords(const KmerPathGraph& g) {
    int n = 0;
    for (const GRAPH::KmerRecord& r : g.kmers) n += !r.not_valid;
    return n;
}

int validPaths(const KmerPathGraph& g) {
    int n = 0;
    for (const GRAPH::PathEdge& p : g.paths) n += !p.not_valid;
    return n;
}

// Whether some valid path spells text.
bool spells(const KmerPathGraph& g, const std::string& text) {
    // The text must lie inside a single path. A text that runs across a record from one path into
    // the next is not found, even if a haplotype contains it.
    for (const GRAPH::PathEdge& p : g.paths)
        if (!p.not_valid && p.seq.find(text) != std::string::npos) return true;
    return false;
}

// One k-step from g; the new graph replaces it.
std::vector<HaplotypeInfo> step(KmerPathGraph& g, const KmerPathStepSettings& s) {
    // The step reads g while it fills the next graph, so the two must be different objects; g is
    // replaced only when the step is done. Each call raises k by one, and the result holds the
    // haplotypes that left the graph during the step.
    KmerPathGraph next;
    std::vector<HaplotypeInfo> extra;
    fixupKmerPathGraph(g, next, extra, s);
    g = std::move(next);
    return extra;
}

TEST(KmerPathConversion, BranchKmersBecomeRecordsAndChainsPaths) {
    std::mt19937 rng(41);
    const std::string ref = randomSeq(rng, 120);
    std::string snp = ref;
    snp[60] = snp[60] == 'A' ? 'C' : 'A';
    // The read covers reference bases 20 to 99 with the SNP at 60, far enough from both read ends
    // for the bubble to close at k 10.
    Threaded t(ref, {{snp.substr(20, 80), 3}}, 10);
    KmerPathGraph& g = t.graph;
    // The reference ends and the two ends of the bubble; the read's ends lie
    // inside chains.
    EXPECT_EQ(validRecords(g), 4);
    // The records sit at reference positions 0, 50, 61 and 110: the two ends, the last k-mer
    // before the SNP and the first one after it. The paths are 0 to 50, two from 50 to 61
    // (reference and SNP), and 61 to 110.
    EXPECT_EQ(validPaths(g), 4);
    EXPECT_EQ(g.kmerSize, 10);
    // A path spells both of its end k-mers in full, so even two neighbouring k-mers make k + 1
    // bases.
    for (const GRAPH::PathEdge& p : g.paths) EXPECT_GT(p.seq.size(), 10u);
    EXPECT_EQ(g.kmers[(size_t)g.ref_source].refPos, 0);
    // The last 10-mer of 120 bases starts at 120 - 10 = 110.
    EXPECT_EQ(g.kmers[(size_t)g.ref_sink].refPos, 110);
    EXPECT_TRUE(g.kmers[(size_t)g.ref_source].is_start);
    EXPECT_EQ(haplotypesOf(g), (std::set<std::string>{ref + " R", snp}));
    // Every k-mer of the bubble's ends occurs once on the reference and
    // three times in the reads.
    for (const GRAPH::KmerRecord& r : g.kmers) {
        // The read covers neither end of the reference, so the end k-mers have no read occurrences
        // and are left out.
        if (&r == &g.kmers[(size_t)g.ref_source] || &r == &g.kmers[(size_t)g.ref_sink]) continue;
        EXPECT_EQ(g.occurrenceLists[(size_t)r.refOccurrences].items.size(), 1u);
        EXPECT_EQ(g.occurrenceLists[(size_t)r.readOccurrences].items.size(), 3u);
    }
}

TEST(KmerPathStep, EveryStepKeepsTheHaplotypes) {
    std::mt19937 rng(42);
    const std::string ref = randomSeq(rng, 200);
    std::string snp = ref, del = ref.substr(0, 120) + ref.substr(124),
                ins = ref.substr(0, 150) + "GTC" + ref.substr(150);
    snp[80] = snp[80] == 'G' ? 'T' : 'G';
    const std::set<std::string> want{ref + " R", snp, del, ins};
    for (bool complexity : {false, true}) {
        // Three bubbles with two branches each give 2 x 2 x 2 = 8 paths at k 10, of which only
        // four are real haplotypes.
        Threaded t(ref, {{snp, 2}, {del, 2}, {ins, 2}}, 10);
        // The bubbles combine freely until k spans the stretches between them.
        EXPECT_EQ(haplotypesOf(t.graph).size(), 8u);
        for (int k = 11; k <= 45; ++k) {
            KmerPathStepSettings s;
            s.complexityStep = complexity;
            // With default settings nothing may leave the graph: an extra haplotype here would be
            // one that the graph has lost.
            EXPECT_TRUE(step(t.graph, s).empty());
            ASSERT_EQ(t.graph.kmerSize, k);
            const std::set<std::string> haps = haplotypesOf(t.graph);
            for (const std::string& h : want) EXPECT_TRUE(haps.count(h)) << k << " " << h;
            // The reference ends follow the reference.
            const KmerPathGraph& g = t.graph;
            // The source k-mer must grow at its right side and keep its start at base 0. Its first
            // out-edge is enough to look at, since the nearest variant is at base 80 and k ends at
            // 45.
            EXPECT_EQ(g.paths[(size_t)g.kmers[(size_t)g.ref_source].outEdges[0]].seq.substr(0, (size_t)k),
                      ref.substr(0, (size_t)k));
            EXPECT_TRUE(g.kmers[(size_t)g.ref_sink].is_end);
        }
        // Bubbles closer than k no longer combine; the SNP at 80 and the
        // insertion at 150 still do.
        EXPECT_EQ(haplotypesOf(t.graph).size(), 5u);
    }
}

// Flanks that share no 7-mer with each other or with the junction.
struct Junction {
    std::string p0, p1, v, q0, q1;
    explicit Junction(unsigned seed, int p0Length = 15, int q1Length = 15) {
        std::mt19937 rng(seed);
        // The order of the draws matters: another p0 length moves the generator on and changes
        // every later string for the same seed. q1 comes last, so its length affects nothing else.
        p0 = randomSeq(rng, p0Length);
        p1 = randomSeq(rng, 15);
        v = randomSeq(rng, 7);
        q0 = randomSeq(rng, 15);
        q1 = randomSeq(rng, q1Length);
    }
    std::string ref() const { return p0 + "A" + v + "A" + q0; }
};

TEST(KmerPathStep, ReadsSplitACrossing) {
    const Junction j(43);
    const std::string other = j.p1 + "T" + j.v + "C" + j.q1;
    Threaded t(j.ref(), {{other, 2}}, 7);
    // Both sequences share only the 7-mer v, so the records are v and the outer ends of the two
    // sequences. Two ways in and two ways out of v make the four paths counted next.
    ASSERT_EQ(validRecords(t.graph), 5);
    EXPECT_EQ(t.graph.countHaplotypes(), 4u);
    for (bool removeIsoPaths : {false, true}) {
        // A step replaces its graph, so each setting starts from a freshly threaded one. At k 8
        // the shared 7-mer is no longer a k-mer: the sequences support A-v-A and T-v-C only, and
        // the two mixed paths disappear.
        Threaded c(j.ref(), {{other, 2}}, 7);
        KmerPathStepSettings s;
        s.removeIsoPaths = removeIsoPaths;
        const std::vector<HaplotypeInfo> extra = step(c.graph, s);
        EXPECT_FALSE(c.graph.hasLoop());
        if (!removeIsoPaths) {
            EXPECT_TRUE(extra.empty());
            EXPECT_EQ(haplotypesOf(c.graph), (std::set<std::string>{j.ref() + " R", other}));
        } else {
            // The read's path touches nothing else: it leaves as an extra haplotype.
            ASSERT_EQ(extra.size(), 1u);
            EXPECT_EQ(extra[0].bases, other);
            EXPECT_FALSE(extra[0].isRef || extra[0].is_start || extra[0].is_end);
            EXPECT_EQ(haplotypesOf(c.graph), (std::set<std::string>{j.ref() + " R"}));
        }
    }
}

// The z value says how far the reads of a link fall short of what af predicts: at 100 reads and af
// 0.2 the mean is 100 x 0.2 = 20 and the deviation sqrt(100 x 0.2 x 0.8) = 4, so 5 reads give (20
// - 5) / 4 = 3.75, above the threshold of 2.0, and 15 give 1.25, below it.
TEST(KmerPathStep, LocalPruneDropsWeakLinks) {
    struct Case {
        int p0Length, q1Length, alt;
        bool pruned;
    } cases[] = {
        {15, 15, 5, true},    // 5 of 100: mean 20, variance 16, z 3.75
        {15, 15, 15, false},  // z 1.25
        {6, 15, 15, true},    // in-path a tip (14 bases, 2k' - 1 = 15): z 4.42
        {7, 15, 15, false},   // 15 bases: no tip
        {15, 6, 15, true},    // out-path a tip
    };
    for (const Case& c : cases) {
        const Junction j(44, c.p0Length, c.q1Length);
        // The variant shares everything up to the end of v. With p0 of 6 bases the path into v has
        // 6 + 1 + 7 = 14 bases, and with q1 of 6 the path out of it has 7 + 1 + 6 = 14, both one
        // short of the limit at the new k of 8.
        const std::string alt = j.p0 + "A" + j.v + "C" + j.q1;
        for (bool localPrune : {false, true}) {
            Threaded t(j.ref(), {{j.ref(), 100 - c.alt}, {alt, c.alt}}, 7);
            KmerPathStepSettings s;
            s.localPrune = localPrune;
            s.af = 0.2;
            s.localPruneZ = 2.0;
            step(t.graph, s);
            SCOPED_TRACE(testing::Message() << c.p0Length << " " << c.q1Length << " " << c.alt << " " << localPrune);
            EXPECT_EQ(spells(t.graph, "A" + j.v + "C"), !(localPrune && c.pruned));
            // The reference link holds at least 85 of the 100 reads, so it has to survive each
            // setting.
            EXPECT_TRUE(spells(t.graph, "A" + j.v + "A"));
        }
        // A loop repair never prunes locally.
        Threaded t(j.ref(), {{j.ref(), 100 - c.alt}, {alt, c.alt}}, 7);
        // Both flags are set to show which one wins: even the rows that local pruning would drop
        // must keep their link in a repair step.
        KmerPathStepSettings s;
        s.localPrune = s.loopRepair = true;
        step(t.graph, s);
        EXPECT_TRUE(spells(t.graph, "A" + j.v + "C"));
    }
}

TEST(KmerPathStep, ComplexityStepKeepsUnsupportedLinksOfAOneSidedRecord) {
    // The junction v has one path in and two out. No sequence contains A-v-C as a whole, since the
    // reads begin with v itself, so an ordinary step drops that link while a complexity step keeps
    // it.
    const Junction j(45);
    // The read starts at the junction: it supports no link through it.
    const std::string alt = j.v + "C" + j.q1;
    for (bool complexity : {false, true}) {
        Threaded t(j.ref(), {{alt, 3}}, 7);
        KmerPathStepSettings s;
        s.complexityStep = complexity;
        step(t.graph, s);
        EXPECT_EQ(spells(t.graph, "A" + j.v + "C"), complexity);
        EXPECT_TRUE(haplotypesOf(t.graph).count(j.ref() + " R"));
    }
}

// A path graph made record by record; the occurrences of every record's
// k-mer in the given sequences are found by search.
struct HandGraph {
    // Deques do not move their elements when they grow at the end. The sequences point into texts
    // and the occurrences point to the sequences, so a vector here would leave dangling pointers
    // after a reallocation.
    std::deque<std::string> texts;
    std::deque<GRAPH::ReadSequence> seqs;
    std::vector<std::string> kmer;
    KmerPathGraph g;

    explicit HandGraph(int k) { g.reset(k); }
    // Returns the index that path and finish expect. The k-mer text is stored under the same index
    // as the graph's record, so records must be added through this method only.
    int record(const std::string& text, bool ref) {
        const int r = g.addKmer();
        g.kmers[(size_t)r].isRef = ref;
        kmer.push_back(text);
        return r;
    }
    void path(int a, int b, std::string seq, bool ref) { g.addPath(a, b, seq, ref); }
    void sequence(const std::string& s, bool ref) {
        texts.push_back(s);
        GRAPH::ReadSequence& q = seqs.emplace_back();
        q.bases = reinterpret_cast<const uint8_t*>(texts.back().data());
        q.stop = (int32_t)s.size();
        q.isRef = ref;
    }
    // Call it last, once every record and sequence is in place, because the occurrences are
    // searched here. The lists hold the reference hits of record r at index r and its read hits at
    // n + r.
    void finish(int source, int sink) {
        const size_t n = kmer.size();
        g.occurrenceLists.resize(2 * n);
        for (size_t r = 0; r < n; ++r) {
            for (const GRAPH::ReadSequence& q : seqs) {
                const std::string s(reinterpret_cast<const char*>(q.bases), (size_t)q.stop);
                // The search goes on one base after each hit, so overlapping occurrences count as
                // well: AAA is found twice in AAAA.
                for (size_t o = s.find(kmer[r]); o != std::string::npos; o = s.find(kmer[r], o + 1))
                    g.occurrenceLists[q.isRef ? r : n + r].items.push_back({&q, (int32_t)o});
            }
            // A record off the reference has no reference list, which -1 expresses; its read list
            // exists even when it is empty.
            g.kmers[r].refOccurrences = g.kmers[r].isRef ? (int)r : -1;
            g.kmers[r].readOccurrences = (int)(n + r);
        }
        g.ref_source = source;
        g.ref_sink = sink;
        g.set_refidx_start_end();
    }
};

TEST(KmerPathStep, ShortPathsAndIsolatedKmers) {
    // ACGT (k + 1) becomes one record, CGTTA (k + 2) two records and a path;
    // TCGT, on no sequence, is left without links.
    for (bool keepIsolated : {false, true}) {
        // Going from k 3 to 4, CGTTA turns into CGTT and GTTA. The sequence links ACGT to CGTT,
        // which has one way in and one way out, so the two join into one path ACGTTA between the
        // records ACGT and GTTA.
        HandGraph h(3);
        const int x = h.record("ACG", true), y = h.record("CGT", true), z = h.record("TTA", true),
                  w = h.record("TCG", false);
        h.path(x, y, "ACGT", true);
        h.path(y, z, "CGTTA", true);
        h.path(w, y, "TCGT", false);
        h.sequence("ACGTTA", true);
        h.finish(x, z);
        KmerPathStepSettings s;
        s.dumps = true;
        s.keepIsolatedKmers = keepIsolated;
        testing::internal::CaptureStderr();
        const std::vector<HaplotypeInfo> extra = step(h.g, s);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("After kmerpth add path:\nPathGraph_K4_KC4_EC1_RS0_RE2{"), std::string::npos) << err;
        // Path 2 is the third one added, TCGT with its 4 bases.
        EXPECT_NE(err.find("prevPath 2 is a tip, len=4."), std::string::npos) << err;
        EXPECT_NE(err.find("remove iso kmer : TCGT\n"), std::string::npos) << err;
        EXPECT_EQ(validRecords(h.g), 2);
        EXPECT_EQ(validPaths(h.g), 1);
        EXPECT_TRUE(spells(h.g, "ACGTTA"));
        // The isolated k-mer leaves the graph under both settings, and the message above appears
        // each time; keepIsolatedKmers only decides whether it comes back as an extra haplotype or
        // is lost.
        ASSERT_EQ(extra.size(), keepIsolated ? 1u : 0u);
        if (keepIsolated) {
            EXPECT_EQ(extra[0].bases, "TCGT");
        }
    }
}

// ---- the path-graph assembly ----

struct MultiK {
    // The region is built first and takes the string over by move, so the size below must come
    // from its refBases and not from the parameter.
    AssemblyRegion r;
    MultiKmerAssembler a;
    explicit MultiK(std::string ref, int minK = 10) : r(std::move(ref)), a(minK) {
        a.regionSize = (int)r.refBases.size();
    }
    std::unique_ptr<KmerPathAssembly> build(int limit = -1) {
        // The input list is owned by the region and stays alive after the call. Building again
        // replaces it.
        return a.buildKmerPathGraph(r.input(a, a.minKmerSize), r.ref, limit);
    }
};

TEST(KmerPathAssembly, ReferenceOnlyRegion) {
    std::mt19937 rng(51);
    const std::string ref = randomSeq(rng, 200);
    for (int mode : {1, 0}) {
        MultiK m(ref);
        m.r.reads.tile(ref, 80, 5, 1000);
        m.a.estimateMode = mode;
        auto res = m.build();
        ASSERT_EQ(res->status, AssemblyResult::ASSEMBLED);
        ASSERT_TRUE(res->graph && res->extraHaps);
        EXPECT_EQ(res->initHapCnt, 1);
        // Without estimates one complexity step is taken.
        EXPECT_EQ(res->graph->kmerSize, mode > 0 ? 10 : 11);
        // Without a branch only the two ends of the reference remain as records.
        EXPECT_EQ(validRecords(*res->graph), 2);
        EXPECT_EQ(haplotypesOf(*res->graph), std::set<std::string>{ref + " R"});
    }
}

TEST(KmerPathAssembly, RepairStepsOpenARepeat) {
    std::mt19937 rng(52);
    const std::string repeat = randomSeq(rng, 11);
    // The two copies of the repeat have different bases on both sides, so no 12-mer that spans a
    // copy occurs twice. With equal neighbours the repeat would be longer than 11 and would need a
    // larger k.
    const std::string ref =
        randomSeq(rng, 60) + "A" + repeat + "C" + randomSeq(rng, 40) + "G" + repeat + "T" + randomSeq(rng, 60);
    MultiK m(ref);
    m.r.reads.tile(ref, 80, 5, 1000);
    // The loop messages counted below are part of the trace written at this verbosity.
    m.a.verbosity = 4;
    testing::internal::CaptureStderr();
    auto res = m.build();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(res->status, AssemblyResult::ASSEMBLED);
    // Loops at k 10 and 11; the 11-base repeat is opened at 12.
    EXPECT_EQ(res->graph->kmerSize, 12);
    EXPECT_FALSE(res->graph->hasLoop());
    size_t loops = 0;
    for (size_t at = err.find("Graph has loop\n"); at != std::string::npos; at = err.find("Graph has loop\n", at + 1))
        ++loops;
    EXPECT_EQ(loops, 2u);
    EXPECT_EQ(haplotypesOf(*res->graph), std::set<std::string>{ref + " R"});
}

TEST(KmerPathAssembly, LoopUpToTheReferenceLengthFails) {
    std::mt19937 rng(53);
    std::string ref = randomSeq(rng, 40);
    // A G in front of the added run fixes its length at 60. A k-mer made of T alone follows itself
    // for any k up to 59, so no k up to the reference length of 40 can remove the loop.
    ref[19] = 'G';
    MultiK m(ref);
    for (int i = 0; i < 5; ++i) m.r.reads.add(ref.substr(0, 20) + std::string(60, 'T'), 1000);
    // The window fits once, and the read flush with the end falls on the same start, so three
    // copies give six reads.
    m.r.reads.tile(ref, 40, 40, 1000, 3);
    auto res = m.build();
    EXPECT_EQ(res->status, AssemblyResult::FAILED);
    // This failure still hands over the last graph, unlike the one at the branch limit, which
    // leaves none.
    ASSERT_TRUE(res->graph);
    EXPECT_EQ(res->graph->kmerSize, 40);
    EXPECT_TRUE(res->graph->hasLoop());
}

// Reference and a haplotype with SNPs at 60 and 140: four paths.
std::string twoSnps(const std::string& ref) {
    // The SNPs are 80 bases apart, more than the 50-base reads can span, so no read tells which
    // alleles belong together and the mixed paths remain.
    std::string alt = ref;
    alt[60] = alt[60] == 'A' ? 'C' : 'A';
    alt[140] = alt[140] == 'G' ? 'T' : 'G';
    return alt;
}

TEST(KmerPathAssembly, HaplotypeLimitFailsAtOnce) {
    std::mt19937 rng(54);
    const std::string ref = randomSeq(rng, 200), alt = twoSnps(ref);
    // The limit is inclusive: four haplotypes pass a limit of 4 and fail one of 3, and -1 means no
    // limit. The count is reported in the failed case too.
    for (int limit : {3, 4, -1}) {
        MultiK m(ref);
        m.r.reads.tile(ref, 50, 3, 1000);
        m.r.reads.tile(alt, 50, 3, 1000);
        auto res = m.build(limit);
        EXPECT_EQ(res->initHapCnt, 4);
        ASSERT_TRUE(res->graph);
        EXPECT_EQ(res->status, limit == 3 ? AssemblyResult::FAILED : AssemblyResult::ASSEMBLED) << limit;
        if (limit == 3) {
            EXPECT_EQ(res->graph->kmerSize, 10);
        }
    }
}

TEST(KmerPathAssembly, PruningAndTheBranchLimit) {
    std::mt19937 rng(55);
    const std::string ref = randomSeq(rng, 200);
    std::string error = ref.substr(40, 80);
    // Offset 40 of the read is base 80 of the reference, so the bubble lies well inside the read
    // and has 40 bases on its left and 39 on its right.
    error[40] = error[40] == 'A' ? 'C' : 'A';
    struct Case {
        int pruneFactor, maxBranches;
        AssemblyResult::AssemblyStatus status;
        int initHapCnt;
    } cases[] = {
        {2, 500, AssemblyResult::ASSEMBLED, 1},  // the single read's bubble is pruned
        {0, 500, AssemblyResult::ASSEMBLED, 2},  // no pruning at 0
        {0, 3, AssemblyResult::FAILED, 0},       // four branch k-mers are too many
    };
    for (const Case& c : cases) {
        MultiK m(ref);
        m.r.reads.tile(ref, 80, 5, 1000);
        m.r.reads.add(error, 1040);
        m.a.pruneFactor = c.pruneFactor;
        m.a.maxNonPathVertices = c.maxBranches;
        testing::internal::CaptureStderr();
        auto res = m.build();
        const std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(c.maxBranches);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->initHapCnt, c.initHapCnt);
        // The branch limit stops the region before a path graph exists, so there is neither a
        // graph nor a haplotype count.
        EXPECT_EQ((bool)res->graph, c.status == AssemblyResult::ASSEMBLED);
        // The region starts at 1000 counted from 0 and is 200 bases long; the message counts from
        // 1 and includes the end, hence 1001-1200. The four k-mers are the reference ends and the
        // two ends of the bubble.
        EXPECT_EQ(err.find("failed to assemble chr1:1001-1200 due to big non_path_vertex_num 4") != std::string::npos,
                  c.maxBranches == 3)
            << err;
    }
}

TEST(KmerPathAssembly, AdaptivePruningDropsAnErrorAndKeepsAVariant) {
    std::mt19937 rng(56);
    const std::string ref = randomSeq(rng, 200);
    std::string snp = ref, error = ref.substr(40, 80);
    snp[100] = snp[100] == 'A' ? 'C' : 'A';
    error[40] = error[40] == 'G' ? 'T' : 'G';
    for (bool adaptive : {false, true}) {
        MultiK m(ref);
        m.r.reads.tile(ref, 80, 3, 1000);
        m.r.reads.tile(snp, 80, 3, 1000);
        m.r.reads.add(error, 1040);
        // A fixed factor of 0 prunes nothing, so any difference between the two runs comes from
        // adaptive pruning.
        m.a.pruneFactor = 0;
        m.a.adaptivePruning = adaptive;
        auto res = m.build();
        ASSERT_EQ(res->status, AssemblyResult::ASSEMBLED);
        std::set<std::string> want{ref + " R", snp};
        if (!adaptive) {
            // The two bubbles combine.
            std::string both = ref.substr(0, 40) + error + ref.substr(120);
            // At this point the string carries the error alone; the SNP is copied in afterwards to
            // give the mixed haplotype. Reads do span both sites, which are 20 bases apart, but k
            // is too small to keep them together.
            want.insert(both);
            both[100] = snp[100];
            want.insert(both);
        }
        EXPECT_EQ(haplotypesOf(*res->graph), want) << adaptive;
    }
}

// ---- runLocalAssembly ----

MultiKmerAssembler::PruneParam callerParam() {
    MultiKmerAssembler::PruneParam p;
    MultiKmerAssembler::PruneParam::setup(10, 2, p, 20, 0.5, 1e-9, 80.0);
    return p;
}

TEST(MultiKmerAssembler, HaplotypesCarryTheirCigarAndEvents) {
    std::mt19937 rng(61);
    const std::string ref = randomSeq(rng, 300);
    std::string snp = ref, del = ref.substr(0, 200) + ref.substr(204),
                ins = ref.substr(0, 150) + "TTGA" + ref.substr(150);
    snp[100] = snp[100] == 'A' ? 'C' : 'A';
    for (bool iterative : {true, false}) {
        MultiK m(ref);
        // Reads of a haplotype are placed by their offset in that haplotype, so those after the
        // deletion or insertion are shifted by 4 bases against the reference, and the CIGAR must
        // come from the sequences themselves.
        for (const std::string& h : {ref, snp, del, ins}) m.r.reads.tile(h, 80, 4, 1000);
        m.a.setParams(callerParam(), 60, -1);
        m.a.iterativeCigar = iterative;
        AssemblyResultSet results;
        m.a.runLocalAssembly(m.r.input(m.a, 10), m.r.ref, results);
        SCOPED_TRACE(iterative);
        // Mixed haplotypes may turn up beside the four real ones, so only a lower bound is given.
        ASSERT_GE(results.haplotypes.size(), 4u);
        EXPECT_EQ(results.refHaplotype, results.haplotypes[0]);
        std::map<std::string, const Haplotype*> byBases;
        for (const Haplotype* h : results.haplotypes) {
            byBases[std::string(h->bases, h->len)] = h;
            // The CIGAR must use up exactly the reference span in loc and exactly the haplotype's
            // bases; a mismatch would shift the events read from it.
            EXPECT_EQ(h->cigar.getReferenceLength(), h->loc.end - h->loc.start);
            EXPECT_EQ(h->cigar.getReadLength(), (int32_t)h->len);
        }
        ASSERT_TRUE(byBases.count(snp) && byBases.count(del) && byBases.count(ins));
        // The region starts at 1000, so the SNP at offset 100 is reported at 1100.
        EXPECT_EQ(eventsOf(*byBases[snp], m.r.ref),
                  std::vector<std::string>{"1100:" + ref.substr(100, 1) + ">" + snp.substr(100, 1)});
        EXPECT_EQ(eventsOf(*byBases[del], m.r.ref).size(), 1u);
        EXPECT_EQ(eventsOf(*byBases[ins], m.r.ref).size(), 1u);
    }
}

// The lines of the per-attempt trace.
int attempts(const std::string& err) {
    int n = 0;
    // rfind with position 0 can only match at the start of the line, so it serves as a prefix
    // test.
    for (const std::string& line : splitLines(err)) n += line.rfind("MultiKmerAssembler::runLocalAssembly_ ", 0) == 0;
    return n;
}

// A failed attempt raises the missing rate tenfold and runs again. From 1e-9 to 1e-2 that makes
// eight attempts with the limit of 3, which four haplotypes break each time; the ninth, at 0.1,
// drops the limit and succeeds.
TEST(MultiKmerAssembler, FailedLimitIsRetriedWithLargerMissingRates) {
    std::mt19937 rng(62);
    const std::string ref = randomSeq(rng, 200), alt = twoSnps(ref);
    struct Case {
        int dp, pruneFactor, hapLimit;
        int attempts;
    } cases[] = {
        {30, 1, 3, 9},   // 1e-9 to 1e-2 with the limit, then 0.1 without
        {30, 1, 4, 1},   // the limit holds
        {300, 2, 3, 1},  // deep enough to keep a prune factor of 2: no limit
        {30, 1, -1, 1},
    };
    for (const Case& c : cases) {
        MultiK m(ref);
        m.r.reads.tile(ref, 50, 3, 1000);
        m.r.reads.tile(alt, 50, 3, 1000);
        m.a.setParams(callerParam(), c.dp, c.hapLimit);
        m.a.pruneFactor = c.pruneFactor;
        m.a.verbosity = 4;
        AssemblyResultSet results;
        testing::internal::CaptureStderr();
        m.a.runLocalAssembly(m.r.input(m.a, 10), m.r.ref, results);
        const std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(testing::Message() << c.pruneFactor << " " << c.hapLimit);
        EXPECT_EQ(attempts(err), c.attempts);
        // The rate of the last attempt stays in the assembler after the run, which shows where the
        // retries ended. The prune factor, in contrast, must be back at its starting value.
        EXPECT_NEAR(m.a.pruneParam.missingRate, c.attempts == 9 ? 0.1 : 1e-9, 1e-12);
        EXPECT_EQ(m.a.pruneFactor, c.pruneFactor);
        // Every attempt ends assembled: the reference and the three others.
        EXPECT_EQ(results.haplotypes.size(), 4u);
    }
}

TEST(MultiKmerAssembler, FailedRegionGivesTheReferenceAlone) {
    std::mt19937 rng(63);
    const std::string ref = randomSeq(rng, 200), alt = twoSnps(ref);
    MultiK m(ref);
    m.r.reads.tile(alt, 50, 3, 1000);
    m.a.setParams(callerParam(), 30, -1);
    // Even a graph without variants has two branch k-mers, the ends of the reference, so a limit
    // of 1 makes the assembly fail for sure.
    m.a.maxNonPathVertices = 1;
    AssemblyResultSet results;
    testing::internal::CaptureStderr();
    m.a.runLocalAssembly(m.r.input(m.a, 10), m.r.ref, results);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(basesOf(results), std::vector<std::string>{ref});

    try {
        // The list was filled by the input call above and is still owned by the region, so it can
        // be passed again here.
        m.a.runLocalAssemblyByTrace(*m.r.list, m.r.ref, results);
        ADD_FAILURE() << "no exception";
    } catch (const InvalidArgument& e) {
        EXPECT_NE(std::string(e.what()).find("MultiKmerAssembler::runLocalAssemblyByTrace not valid now!"),
                  std::string::npos);
    }
}

TEST(MultiKmerAssembler, ShallowRegionSkipsTheDeepCoverageEstimate) {
    std::mt19937 rng(64);
    const std::string ref = randomSeq(rng, 200), alt = twoSnps(ref);
    // The depth is the value given to setParams, not a count of the reads, so both runs assemble
    // the same reads and only the estimate differs. At k 60 a 100-base read still holds 41 k-mers,
    // enough for the variant haplotype to be found.
    for (int dp : {50, 400}) {
        MultiK m(ref);
        m.r.reads.tile(ref, 100, 2, 1000, 2);
        m.r.reads.tile(alt, 100, 2, 1000, 2);
        m.a.setParams(MultiKmerAssembler::PruneParam(), dp, -1);
        m.a.estimateMode = 0;
        AssemblyResultSet results;
        m.a.runLocalAssembly(m.r.input(m.a, 10), m.r.ref, results);
        EXPECT_EQ(m.a.minKmerSize, dp < 200 ? 10 : 60) << dp;
        EXPECT_EQ(m.a.pruneFactor, dp < 200 ? 2 : 5) << dp;
        const std::vector<std::string> bases = basesOf(results);
        EXPECT_EQ(bases[0], ref);
        EXPECT_NE(std::find(bases.begin(), bases.end(), alt), bases.end()) << dp;
    }
}

// Variants near both window edges and in the middle, reads that stop short of
// the edges or carry soft clips: no haplotype may hold an event without an
// anchor base inside it (Haplotype::getEvents stops on one).
TEST(MultiKmerAssembler, EveryEventHasItsAnchor) {
    // A fixed seed makes the forty regions the same on every run, so a failing trial can be
    // repeated.
    std::mt19937 rng(65);
    for (int trial = 0; trial < 40; ++trial) {
        const std::string ref = randomSeq(rng, 150);
        std::vector<std::string> haps;
        for (int h = 0; h < 3; ++h) {
            std::string s = ref;
            // One draw in three puts the variant at bases 0 to 11, a third of the rest at 138 to
            // 147, and the others at 20 to 129 in the middle.
            const int at = (int)(rng() % 3 == 0 ? rng() % 12 : rng() % 3 == 0 ? 138 + rng() % 10 : 20 + rng() % 110);
            switch (rng() % 3) {
                case 0:
                    s[(size_t)at] = s[(size_t)at] == 'A' ? 'T' : 'A';
                    break;
                case 1:
                    // A deletion near the right edge may ask for more bases than are left; erase
                    // then stops at the end of the string.
                    s.erase((size_t)at, 1 + rng() % 5);
                    break;
                default:
                    s.insert((size_t)at, randomSeq(rng, 1 + (int)(rng() % 5)));
                    break;
            }
            haps.push_back(s);
        }
        MultiK m(ref);
        for (const std::string& h : haps) {
            // The first read starts up to 9 bases after the window edge, and with steps of 6 the
            // last one may end up to 5 bases before the haplotype does, so the edges are often not
            // covered.
            const int from = (int)(rng() % 10);
            for (int p = from; p + 60 <= (int)h.size(); p += 6) m.r.reads.add(h.substr((size_t)p, 60), 1000 + (Locus)p);
        }
        // The clip reaches beyond the window: 7 clipped bases before an alignment at 1000 put its
        // start at 993. The next read does the same on the right, up to 1156 for a window that
        // ends at 1150.
        m.r.reads.add("GATTACA" + ref.substr(0, 50), 1000, 7);
        m.r.reads.add(ref.substr(100, 50) + "TTTTTT", 1100, 0, 6);
        m.a.setParams(callerParam(), 30, -1);
        // The options follow the trial number with different periods, so the trials run through
        // many combinations of them. Inner clips are realigned only in odd trials, that is,
        // without the iterative CIGAR.
        m.a.iterativeCigar = trial % 2 == 0;
        m.a.realignInnerClips = trial % 4 == 1;
        m.a.danglingKmerCount = trial % 3;
        m.a.anchorLength = trial % 5 == 0 ? 3 : 0;
        AssemblyResultSet results;
        m.a.runLocalAssembly(m.r.input(m.a, 10), m.r.ref, results);
        for (const Haplotype* h : results.haplotypes) {
            SCOPED_TRACE(h->toString(true));
            // This check must stop the test, because front() is called on the CIGAR below and is
            // undefined for an empty one.
            ASSERT_FALSE(h->cigar.empty());
            EXPECT_EQ(h->cigar.getReadLength(), (int32_t)h->len);
            EXPECT_EQ(h->cigar.getReferenceLength(), h->loc.end - h->loc.start);
            // A deletion at the front has no haplotype base before it. It is tolerated only where
            // the haplotype starts together with the reference window.
            const bool unanchored =
                Cigar::getOp(h->cigar.front()) == CigarOperator::D && h->loc.start > m.r.ref.loc.start;
            ASSERT_FALSE(unanchored);
            std::vector<Event> events;
            // The events are not compared with anything: the call itself is the check, as it must
            // get through every haplotype without stopping.
            h->getEvents(m.r.ref, events, 0);
        }
    }
}

}  // namespace
