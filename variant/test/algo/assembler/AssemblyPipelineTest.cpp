// The graphs end to end on a simulated region: thread, prune, recover dangling
// chains, convert, simplify and take the best paths. Reads carry a SNP and a
// deletion (and sequencing errors); the haplotypes must come out, every stage
// dump must be valid Graphviz, runs must agree, and cyclic input must end.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <thread>

#include "algo/assembler/BestPaths.h"
#include "algo/assembler/GraphTestUtil.h"
#include "algo/assembler/KmerGraphPruning.h"
#include "algo/assembler/SeqKmerGraphDanglingChainMerger.h"
#include "readdata/reads/Read.h"

using namespace graphtest;

namespace {

std::string randomBases(std::mt19937& rng, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "ACGT"[rng() % 4];
    return s;
}

struct Truth {
    std::string ref, snp, del;
};

Truth makeTruth() {
    std::mt19937 rng(11);
    Truth t;
    t.ref = randomBases(rng, 300);
    t.snp = t.ref;
    t.snp[100] = t.ref[100] == 'A' ? 'C' : 'A';
    t.del = t.ref.substr(0, 200) + t.ref.substr(204);
    return t;
}

// Reads of 80 bases every 4 bases over each haplotype (the last one flush
// with its end), with 0.5% substitutions.
std::vector<std::string> simulateReads(const std::vector<std::string>& haplotypes, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> reads;
    for (const std::string& h : haplotypes) {
        std::vector<size_t> starts;
        for (size_t p = 0; p + 80 <= h.size(); p += 4) starts.push_back(p);
        starts.push_back(h.size() - 80);
        for (size_t p : starts) {
            std::string r = h.substr(p, 80);
            for (char& c : r)
                if (rng() % 200 == 0) c = "ACGT"[(std::string("ACGT").find(c) + 1 + rng() % 3) % 4];
            reads.push_back(r);
        }
    }
    return reads;
}

struct Outcome {
    bool cyclic = false;       // the threaded graph
    bool finalCyclic = false;  // the simplified sequence graph
    std::vector<std::string> dots;  // every stage
    std::vector<HaplotypeInfo> paths;
};

// The stages in the order the read-threading assembler runs them. Each
// stage's graph is dumped to dumpDir (when given) and kept as text.
Outcome assemble(const std::string& ref, const std::vector<std::string>& reads, int k, const std::string& dumpDir) {
    Outcome out;
    std::deque<std::string> buffers(reads.begin(), reads.end());
    const std::string quals(80, 30);
    ReadSequenceList list;
    list.minSegmentLength = k;
    list.minBaseQuality = 10;
    list.add("ref", ReadSequenceList::kUnnamedSample, bytes(ref), 0, (int32_t)ref.size(), 1, true, 0, 0);
    std::vector<std::unique_ptr<Read>> owners;
    for (const std::string& b : buffers) {
        owners.push_back(std::make_unique<Read>());
        owners.back()->qname = "read";
        list.addSegments(*owners.back(), bytes(b), bytes(quals), (int32_t)b.size(), 0, 0);
    }

    KMerFactory factory;
    IdFactory ids;
    ReadSequenceKmerGraphBuilder builder(factory, list, k, false, false, 10, 1, false);
    auto kg = builder.buildGraph(ids, 0);
    EXPECT_TRUE(kg);
    if (!kg) return out;
    GraphDumpSettings dump{!dumpDir.empty(), 0, 2};
    auto stage = [&](const auto& graph, const char* name) {
        out.dots.push_back(dotOf(graph, 2));
        if (!dumpDir.empty()) {
            if constexpr (std::is_same_v<std::decay_t<decltype(graph)>, SeqKmerGraph>)
                dumpSeqKmerGraph(dump, graph, dumpDir + "/" + name + ".dot");
            else
                dumpSeqStringGraph(dump, graph, dumpDir + "/" + name + ".dot");
        }
    };
    stage(*kg, "0.raw");
    out.cyclic = kg->hasCycles();
    pruneLowWeightChains(*kg, 2);
    stage(*kg, "1.pruned");
    SeqKmerGraphDanglingChainMerger merger(factory, *kg);
    merger.recoverDanglingTails(2, 4);
    merger.recoverDanglingHeads(2, 4);
    stage(*kg, "2.recovered");
    SeqBaseGraphUtil<MultiSampleKmerVertex, MultiSampleEdge>::removePathsNotConnectedToRef(*kg);
    stage(*kg, "3.cleaned");

    auto sg = toSequenceGraph(*kg, ids);
    SeqStringGraph::zipLinearChains(*sg);
    stage(*sg, "4.sequence");
    EXPECT_TRUE(SeqStringGraph::simplifyGraph(false, *sg, "", INT_MAX));
    SeqBaseGraphUtil<SeqStringVertex, SimpleEdge>::removePathsNotConnectedToRef(*sg);
    EXPECT_TRUE(SeqStringGraph::simplifyGraph(false, *sg, "", INT_MAX));
    stage(*sg, "5.simplified");
    out.finalCyclic = sg->hasCycles();
    findKBestPaths(*sg, 128, out.paths);
    stage(*sg, "6.final");
    return out;
}

TEST(AssemblyPipeline, SnpAndDeletionHaplotypesComeOut) {
    const Truth t = makeTruth();
    const std::vector<std::string> reads = simulateReads({t.ref, t.snp, t.del}, 5);
    ScratchDir dir;
    Outcome o = assemble(t.ref, reads, 25, dir.path());
    EXPECT_FALSE(o.cyclic || o.finalCyclic);
    ASSERT_GE(o.paths.size(), 3u);
    std::set<std::string> top;
    for (size_t i = 0; i < 3; ++i) top.insert(o.paths[i].bases);
    EXPECT_EQ(top, (std::set<std::string>{t.ref, t.snp, t.del}));
    for (const HaplotypeInfo& h : o.paths) EXPECT_EQ(h.isRef, h.bases == t.ref) << h.bases;

    // Every stage dump is the stage's text and valid Graphviz.
    const std::vector<std::string> files = listDir(dir.path());
    ASSERT_EQ(files.size(), 7u);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(readFile(dir.file(files[i])), o.dots[i]) << files[i];
        CommandResult r = runCommand({"/usr/bin/dot", "-Tsvg", dir.file(files[i])});
        EXPECT_EQ(r.status, 0) << files[i] << r.err;
    }
}

TEST(AssemblyPipeline, RunsAgreeOnEveryThread) {
    const Truth t = makeTruth();
    const std::vector<std::string> reads = simulateReads({t.ref, t.snp, t.del}, 9);
    Outcome first = assemble(t.ref, reads, 25, "");
    Outcome second;
    std::thread other([&] { second = assemble(t.ref, reads, 25, ""); });
    other.join();
    EXPECT_EQ(first.dots, second.dots);  // vertex ids included
    ASSERT_EQ(first.paths.size(), second.paths.size());
    for (size_t i = 0; i < first.paths.size(); ++i) {
        EXPECT_EQ(first.paths[i].bases, second.paths[i].bases);
        EXPECT_EQ(first.paths[i].score, second.paths[i].score);
    }
}

TEST(AssemblyPipeline, CyclicGraphEnds) {
    // Chimeric reads jump from late in the reference back to early k-mers, so
    // the threaded graph holds a cycle that survives pruning.
    const Truth t = makeTruth();
    std::vector<std::string> reads = simulateReads({t.ref}, 3);
    const std::string chimera = t.ref.substr(200, 40) + t.ref.substr(50, 40);
    for (int i = 0; i < 3; ++i) reads.push_back(chimera);
    Outcome o = assemble(t.ref, reads, 15, "");
    EXPECT_TRUE(o.cyclic);
    EXPECT_TRUE(o.finalCyclic);
    ASSERT_EQ(o.paths.size(), 1u);
    EXPECT_EQ(o.paths[0].bases, t.ref);
}

}  // namespace
