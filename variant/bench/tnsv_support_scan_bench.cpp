// The TNsv step whose support scans dominate: one step of 1,000 breakpoint
// clusters, each with three clipped tumor reads, six unclipped tumor reads
// and six normal reads around it; the scans inline (no pool) against the
// scans as pool tasks (argument: worker threads). Times the whole step,
// record files included, and reports the scans' own wall time (scan_ms).
#include "BenchSupport.h"

#include "algo/sv/TNsv.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"

#include <benchmark/benchmark.h>

#include <array>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

// The first cluster sits at 200 and the last at 200 + 999 * 38 = 38162. The furthest read then
// ends at 38312, inside the 38600 bases, and the earliest starts at 140, so every substr below
// gets its full length.
const int kClusters = 1000, kSpacing = 38, kLength = 200 + kClusters * kSpacing + 400;

struct Data {
    std::string dir, ref, bam;
    std::string bases;
};

const Data& data()
{
    static const Data d = [] {
        Data x;
        x.dir = benchTempDir();
        std::mt19937 rng(95);
        for (int i = 0; i < kLength; ++i)
            x.bases += "ACGT"[rng() % 4];
        x.ref = x.dir + "/ref.fa";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // samtools indexes it.
        std::ofstream(x.ref) << ">chr1\n" << x.bases << "\n";
        runOrStop({"/usr/bin/samtools", "faidx", x.ref});
        std::ofstream sam(x.dir + "/in.sam");
        sam << "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:" << kLength << "\n@RG\tID:t\tSM:TUMOR\n@RG\tID:n\tSM:NORMAL\n";
        auto line = [&](const std::string& name, int pos, const std::string& cigar, const std::string& seq,
                        const char* rg) {
            sam << name << "\t0\tchr1\t" << pos + 1 << "\t60\t" << cigar << "\t*\t0\t0\t" << seq << "\t"
                << std::string(seq.size(), 'I') << "\tRG:Z:" << rg << "\n";
        };
        for (int i = 0; i < kClusters; ++i) {
            const int pos = 200 + kSpacing * i;
            // One random clip is shared by the three clipped reads of a cluster, so they agree on
            // the sequence beyond the breakpoint.
            std::string clip;
            for (int k = 0; k < 20; ++k)
                clip += "ACGT"[rng() % 4];
            // A SAM position names the first aligned base, so the 20 clipped bases lie left of pos
            // and the clip edge of all three reads falls on pos.
            for (int k = 0; k < 3; ++k)
                line("c" + std::to_string(i) + "_" + std::to_string(k), pos, "20S80M",
                     clip + x.bases.substr(pos, 80), "t");
            for (int k = 0; k < 12; ++k) {
                // Starts run from pos - 60 to pos + 50 in steps of 10: the first six reads cross
                // the breakpoint, the others begin at or after it. Alternating k gives each sample
                // three of the crossing reads.
                const int start = pos - 60 + 10 * k;
                line("o" + std::to_string(i) + "_" + std::to_string(k), start, "100M", x.bases.substr(start, 100),
                     k % 2 ? "t" : "n");
            }
        }
        // The stream is still in scope, so it is closed by hand before samtools reads the file.
        sam.close();
        // Neighbouring clusters overlap, so the lines above are out of coordinate order, which the
        // index needs.
        runOrStop({"/usr/bin/samtools", "sort", "-o", x.dir + "/in.bam", x.dir + "/in.sam"});
        runOrStop({"/usr/bin/samtools", "index", x.dir + "/in.bam"});
        x.bam = x.dir + "/in.bam";
        return x;
    }();
    return d;
}

// One whole-contig step through the stage built from a ready record.
void runStep(thread_coop* pool)
{
    const Data& d = data();
    std::unique_ptr<BAMHandle> bam(openBAMHandle(d.bam, nullptr, true));
    std::vector<BAMHandle*> handles{bam.get()};
    ReadCache cache(handles, {});
    FAHandle reference(d.ref.c_str());
    AlgoContext ctx;
    ctx.reference = &reference;
    ctx.reads = &cache;
    ctx.tempDir = d.dir;
    ctx.pool = pool;
    TNsv::OncoSVAlgoParam record;
    TNsv stage(ctx, "TNsv", record, {"NORMAL", "TUMOR", "name", d.dir + "/d.vcf.gz", d.dir + "/m.vcf.gz"});
    stage.init();
    // The walker copies the stage's context and then gets its own contig, shard and cloned read
    // cache. The pool pointer is carried over, so the inline and pooled steps differ only in that
    // pointer.
    AlgoContext walker = ctx;
    const Contig contig{"chr1", 0, (Locus)kLength};
    walker.contig = &contig;
    walker.shard.contig = "chr1";
    walker.shard.begin = 0;
    walker.shard.end = kLength;
    std::unique_ptr<ReadCache> reads(cache.clone(&reference));
    walker.reads = reads.get();
    reads->setContig("chr1");
    reads->advance(0, kLength);
    Algo::Engine* engine = stage.createEngine(walker);
    engine->init();
    engine->exec(0, kLength);
    // The engine's result goes into merge before the engine is released, and stage.done() follows
    // once the only shard is merged.
    stage.merge(walker.shard, engine->done());
    stage.releaseEngine(engine);
    stage.done();
}

// The wall time of the support scans alone (the "HAPCMP" timer), per step.
void scanCounter(benchmark::State& state, uint64_t before)
{
    // The timer keeps adding up across runs, so only its growth since before belongs to this one:
    // 50,000 us over 5 iterations is 10 ms.
    const double us = (double)(getTimer("HAPCMP")->real.load() - before);
    state.counters["scan_ms"] = us / 1000.0 / (double)state.iterations();
}

void BM_SupportScanInline(benchmark::State& state)
{
    (void)data();
    const uint64_t before = getTimer("HAPCMP")->real.load();
    for (auto _ : state)
        runStep(nullptr);
    scanCounter(state, before);
}
BENCHMARK(BM_SupportScanInline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SupportScanPool(benchmark::State& state)
{
    (void)data();
    thread_coop pool;
    for (int i = 0; i < state.range(0); ++i)
        pool.addThread([] {});
    const uint64_t before = getTimer("HAPCMP")->real.load();
    for (auto _ : state)
        runStep(&pool);
    scanCounter(state, before);
    pool.shutdown();
}
BENCHMARK(BM_SupportScanPool)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
