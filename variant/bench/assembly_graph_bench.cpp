// Assembly graphs: time per region to thread the reads into the k-mer graph,
// prune, recover dangling chains, convert, simplify and take the best paths.
// A 600-base region, reads of 150 bases from the reference and from a
// haplotype with a SNP and a deletion, 0.5% substitutions; 500 and 5,000
// reads at k = 10, 25, 35. Compare the 5,000-read time with the 500-read time.
// With a fixed prune factor of 2, ten times the depth lets repeated errors
// survive pruning, so the 5,000-read graphs are larger; a prune factor that
// grows with the depth (2 per 500 reads, as the assemblers' estimated prune
// factor does) keeps the graphs comparable and shows the cost per read.
#include <benchmark/benchmark.h>

#include <climits>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/BestPaths.h"
#include "algo/assembler/KMerFactory.h"
#include "algo/assembler/KmerGraphPruning.h"
#include "algo/assembler/ReadSequenceKmerGraphBuilder.h"
#include "algo/assembler/SeqKmerGraphDanglingChainMerger.h"
#include "readdata/reads/Read.h"

using namespace GRAPH;

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct Region {
    std::string ref;
    std::deque<std::string> reads;
};

Region makeRegion(int readCount) {
    std::mt19937 rng(17);
    Region r;
    for (int i = 0; i < 600; ++i) r.ref += "ACGT"[rng() % 4];
    std::string alt = r.ref;
    alt[250] = alt[250] == 'A' ? 'C' : 'A';
    alt.erase(400, 3);
    for (int i = 0; i < readCount; ++i) {
        const std::string& h = i % 2 ? alt : r.ref;
        std::string read = h.substr(rng() % (h.size() - 150 + 1), 150);
        for (char& c : read)
            if (rng() % 200 == 0) c = "ACGT"[rng() % 4];
        r.reads.push_back(read);
    }
    return r;
}

// Returns the number of paths found.
size_t assembleOnce(const Region& region, int k, int pruneFactor) {
    static const std::string quals(150, 30);
    ReadSequenceList list;
    list.minSegmentLength = k;
    list.minBaseQuality = 10;
    list.add("ref", ReadSequenceList::kUnnamedSample, bytes(region.ref), 0, (int32_t)region.ref.size(), 1, true, 0,
             0);
    Read read;
    read.qname = "read";
    for (const std::string& s : region.reads) list.addSegments(read, bytes(s), bytes(quals), 150, 0, 0);

    KMerFactory factory;
    IdFactory ids;
    ReadSequenceKmerGraphBuilder builder(factory, list, k, false, false, 10, 1, false);
    auto kg = builder.buildGraph(ids, 0);
    if (!kg) return 0;
    pruneLowWeightChains(*kg, pruneFactor);
    SeqKmerGraphDanglingChainMerger merger(factory, *kg);
    merger.recoverDanglingTails(pruneFactor, 4);
    merger.recoverDanglingHeads(pruneFactor, 4);
    SeqBaseGraphUtil<MultiSampleKmerVertex, MultiSampleEdge>::removePathsNotConnectedToRef(*kg);
    auto sg = toSequenceGraph(*kg, ids);
    SeqStringGraph::zipLinearChains(*sg);
    SeqStringGraph::simplifyGraph(false, *sg, "", INT_MAX);
    SeqBaseGraphUtil<SeqStringVertex, SimpleEdge>::removePathsNotConnectedToRef(*sg);
    SeqStringGraph::simplifyGraph(false, *sg, "", INT_MAX);
    std::vector<HaplotypeInfo> paths;
    findKBestPaths(*sg, 128, paths);
    return paths.size();
}

// Args: k, reads, whether the prune factor grows with the depth.
void BM_AssembleRegion(benchmark::State& state) {
    const int k = (int)state.range(0);
    const int reads = (int)state.range(1);
    const int pruneFactor = state.range(2) ? 2 * reads / 500 : 2;
    const Region region = makeRegion(reads);
    size_t paths = 0;
    for (auto _ : state) benchmark::DoNotOptimize(paths = assembleOnce(region, k, pruneFactor));
    state.counters["paths"] = (double)paths;
    state.counters["reads"] = (double)region.reads.size();
    state.counters["prune"] = pruneFactor;
}
BENCHMARK(BM_AssembleRegion)
    ->ArgsProduct({{10, 25, 35}, {500, 5000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
