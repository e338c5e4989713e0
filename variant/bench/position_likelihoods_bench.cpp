// The per-base work of activity and reference confidence: one row added per
// base to a position accumulator (bases per second, diploid rows), and the
// indel-informativeness test of 150-base aligned stretches; the read walks of
// activity evidence and reference confidence over 30x of 150-base reads
// (read bases per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/vcall/PositionLikelihoods.h"
#include "algo/vcall/PositionWalks.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

constexpr int32_t kPositions = 1000, kDepth = 30;

// The accumulator has three values per position for ploidy 2, so position 7 owns entries 21 to 23.
// Qualities and alt flags are laid out position by position, 30 to each.
void BM_AccumulateRows(benchmark::State& state) {
    const PositionQualTable table(2);
    std::mt19937 rng(3);
    std::vector<uint8_t> quals((size_t)kPositions * kDepth), alt((size_t)kPositions * kDepth);
    for (size_t i = 0; i < quals.size(); ++i) {
        quals[i] = (uint8_t)(10 + rng() % 31);
        alt[i] = rng() % 100 == 0;
    }
    std::vector<double> acc((size_t)kPositions * 3);
    for (auto _ : state) {
        // Clearing is part of the timed work; without it the sums would keep growing from one
        // iteration to the next.
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int32_t p = 0; p < kPositions; ++p)
            for (int32_t d = 0; d < kDepth; ++d) {
                const size_t i = (size_t)p * kDepth + d;
                const double* row = table.row(PositionQualTable::kWideBase + quals[i]);
                // About one base in a hundred takes the reversed path, so the branch is mostly
                // predictable. Both paths read the same table row, chosen by quality.
                if (alt[i])
                    addReversedPositionRow(&acc[(size_t)p * 3], row, 2);
                else
                    addPositionRow(&acc[(size_t)p * 3], row, 2);
            }
        benchmark::DoNotOptimize(acc.data());
    }
    state.SetItemsProcessed(state.iterations() * kPositions * kDepth);
}
BENCHMARK(BM_AccumulateRows);

void BM_IndelInformative(benchmark::State& state) {
    constexpr int32_t kLen = 150;
    std::mt19937 rng(4);
    const uint8_t bases[4] = {'A', 'C', 'G', 'T'};
    std::vector<uint8_t> ref(kLen + 10), read(kLen), qual(kLen, 30);
    for (auto& b : ref)
        b = bases[rng() % 4];
    // One base in a hundred is drawn anew, and the draw may give the reference base again.
    for (int32_t i = 0; i < kLen; ++i)
        read[i] = rng() % 100 ? ref[i] : bases[rng() % 4];
    // Bytes are used since std::vector<bool> packs its elements and has no array of bool to point
    // to.
    std::vector<uint8_t> marks(kLen);
    for (auto _ : state) {
        markIndelInformative(read.data(), qual.data(), kLen, ref.data(), (int32_t)ref.size(), kLen, 10,
                             reinterpret_cast<bool*>(marks.data()));
        benchmark::DoNotOptimize(marks.data());
    }
    state.SetItemsProcessed(state.iterations() * kLen);
}
BENCHMARK(BM_IndelInformative);

// 30x of 150-base reads (1% mismatches, quality 10..40) over a random
// reference window, one sample.
struct WalkData {
    static constexpr int32_t kLen = 150, kWindow = 10000;
    // The object holds pointers into itself: walk points to columns, each read to group, and reads
    // to the objects in owned. It is therefore built in place and should not be copied or moved,
    // which would leave those pointers at the old object.
    WalkData()
    {
        std::mt19937 rng(5);
        const char bases[4] = {'A', 'C', 'G', 'T'};
        ref.resize(kWindow);
        for (auto& b : ref)
            b = (uint8_t)bases[rng() % 4];
        group.sampleIndex = 0;
        walk.readSampleColumn = &columns;
        // 10000 * 30 / 150 gives 2000 reads.
        const int32_t n = kWindow * 30 / kLen;
        for (int32_t i = 0; i < n; ++i) {
            // Starts run from 0 to 9849, so the last base of a read is at most at 9998 and the
            // substr of the reference stays inside the window.
            const int32_t pos = (int32_t)(rng() % (kWindow - kLen));
            std::string seq(ref.begin() + pos, ref.begin() + pos + kLen);
            std::vector<uint8_t> qual(kLen);
            for (int32_t k = 0; k < kLen; ++k) {
                if (rng() % 100 == 0)
                    seq[(size_t)k] = bases[rng() % 4];
                qual[(size_t)k] = (uint8_t)(10 + rng() % 31);
            }
            // A BAM CIGAR element keeps its length above the low four bits and the operation in
            // them; operation 0 is M, so this is 150M.
            const uint32_t cigar = (uint32_t)kLen << 4;
            const std::string name = "r" + std::to_string(i);
            variant::bam1_t* b = variant::bam1_init();
            if (variant::bam1_build(b, name.c_str(), name.size(), 0, 0, pos, 0, 60, 1, &cigar, -1, -1, 0, kLen,
                                    seq.c_str(), qual.data(), 0, nullptr) != 0)
                abort();
            owned.push_back(std::make_unique<BAMRead>(b, nullptr, 0));
            variant::bam1_destroy(b);
            owned.back()->readGroup = &group;
            reads.push_back(owned.back().get());
        }
        // Starts were drawn at random, so the pointers are put in position order before the clips
        // are made from them. The reads in owned stay in the order they were created.
        std::sort(reads.begin(), reads.end(), [](const Read* a, const Read* b) { return a->pos < b->pos; });
        makeReadClipsPlain(0, kWindow, reads, clips);
    }
    std::vector<uint8_t> ref;
    ReadGroup group;
    std::vector<int32_t> columns{0};
    WalkSettings walk;
    // Owns the reads; since each is held by pointer, growth of this vector does not move them and
    // the raw pointers in reads stay valid.
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<Read*> reads;
    std::vector<ReadClip> clips;
};

// Walks the reads themselves. The table, the reads and the work object are set up once, outside
// the timing.
void BM_ActivityWalk(benchmark::State& state) {
    const PositionQualTable table(2);
    WalkData data;
    PositionWork work;
    for (auto _ : state) {
        // The reset is timed with the walk and lets each iteration start afresh; its last argument
        // matches the ploidy the table was built with.
        work.reset(WalkData::kWindow, 1, 2);
        addActivityEvidence(data.reads, 0, WalkData::kWindow, data.ref.data(), table, data.walk, work);
        benchmark::DoNotOptimize(work.acc.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)data.reads.size() * WalkData::kLen);
}
BENCHMARK(BM_ActivityWalk);

// Same data as the activity walk, but it goes over the clips, which the constructor made
// beforehand, so making them is not timed.
void BM_RefConfidenceWalk(benchmark::State& state) {
    const PositionQualTable table(2);
    WalkData data;
    PositionWork work;
    for (auto _ : state) {
        work.reset(WalkData::kWindow, 1, 2);
        addRefConfidence(data.clips, 0, WalkData::kWindow, data.ref.data(), 0, WalkData::kWindow, table, data.walk,
                         work);
        benchmark::DoNotOptimize(work.acc.data());
    }
    // Each clip counts as a full 150 bases.
    state.SetItemsProcessed(state.iterations() * (int64_t)data.clips.size() * WalkData::kLen);
}
BENCHMARK(BM_RefConfidenceWalk);

}  // namespace

BENCHMARK_MAIN();
