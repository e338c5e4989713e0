// The evidence loop of TNhaplotyper2's locus walk alone: 100 kb of 2x150
// pairs at 60x tumor and 30x normal with 1% mismatches, walked in batches of
// 1000 loci as the engine does (start, every overlapping read, summary):
// loci per second, with the reads per second as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

constexpr uint32_t kLength = 100'000, kBatch = 1000, kReadLength = 150;

struct Data {
    std::string ref;
    ReadGroup tumor, normal;
    std::vector<std::unique_ptr<BAMRead>> reads;   // sorted by start
};

const Data& data()
{
    // Built on the first call and kept for the life of the process, so later runs reuse it. It
    // lives on the heap because the reads point at the tumor or normal group inside it, and those
    // addresses must not move.
    static const Data* d = [] {
        auto* out = new Data;
        std::mt19937 rng(91);
        for (uint32_t i = 0; i < kLength; ++i)
            out->ref += "ACGT"[rng() % 4];
        out->tumor.sampleIndex = 0;
        out->normal.sampleIndex = 1;
        const uint32_t cigar = kReadLength << 4;
        std::vector<uint8_t> quals(kReadLength, 30);
        // 90 is the summed depth of both samples: 100,000 * 90 / 150 gives 60,000 reads. Two
        // indices out of three are tumor below, which splits them into 40,000 reads (60x) and
        // 20,000 (30x).
        const size_t n = (size_t)kLength * 90 / kReadLength;
        std::vector<std::pair<uint32_t, bool>> starts;
        for (size_t i = 0; i < n; ++i)
            starts.emplace_back((uint32_t)(rng() % (kLength - kReadLength)), i % 3 != 2);
        std::sort(starts.begin(), starts.end());
        for (const auto& [pos, isTumor] : starts) {
            std::string bases = out->ref.substr(pos, kReadLength);
            // The replacement always differs from the old base, so each hit is a real mismatch.
            for (char& b : bases)
                if (rng() % 100 == 0)
                    b = b == 'A' ? 'C' : 'A';
            variant::bam1_t* b = variant::bam1_init();
            const bool reverse = rng() % 2;
            // The mate exists only in these fields: a forward read at 5000 names a reverse mate at
            // 5250, and 250 + 150 bases make the insert of 400.
            const int32_t mate = reverse ? (int32_t)pos - 250 : (int32_t)pos + 250;
            if (variant::bam1_build(b, "r", 1, (uint16_t)(1 | (reverse ? 0x10 : 0x20)), 0, (int32_t)pos,
                                    pos + kReadLength, 60, 1, &cigar, 0, mate, reverse ? -400 : 400,
                                    (int32_t)kReadLength, bases.data(), quals.data(), 0, nullptr) != 0)
                abort();
            out->reads.emplace_back(new BAMRead(b, isTumor ? &out->tumor : &out->normal, 0));
            variant::bam1_destroy(b);
        }
        return out;
    }();
    return *d;
}

void BM_EvidenceLoop(benchmark::State& state)
{
    const Data& d = data();
    TNhaplotyper2Evidence evidence(0, true, true);
    int64_t reads = 0;
    for (auto _ : state) {
        size_t first = 0;
        for (uint32_t a = 0; a < kLength; a += kBatch) {
            const uint32_t b = a + kBatch;
            evidence.start(a, kBatch);
            // The reads share one length, so start order is also end order and no read that still
            // reaches this batch is passed over.
            while (first < d.reads.size() && d.reads[first]->end <= a)
                ++first;
            // The scan restarts at first, so a read over a batch border is added to both batches:
            // one from 950 to 1100 counts for loci 0-999, again for 1000-1999, and twice in the
            // reads counter.
            for (size_t i = first; i < d.reads.size() && d.reads[i]->pos < b; ++i) {
                evidence.addRead(d.reads[i].get(), d.ref.data() + a, b);
                ++reads;
            }
            evidence.summarize();
            benchmark::DoNotOptimize(evidence.tumorLod(0));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kLength);
    state.counters["reads_per_second"] = benchmark::Counter(double(reads), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvidenceLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
