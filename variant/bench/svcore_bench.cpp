// Structural-variant core kernels: the word-at-a-time run counters against a
// base-by-base loop on 150-base records (bases per second), the partial-match
// junction test and the k-mer pre-filter (calls per second), and packing
// points into the pooled word arena (records per second).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/sv/SVJunctions.h"

namespace {

// Times the packed-sequence kernels on inputs generated from fixed seeds before the timed loops
// start. Four run-counting benchmarks share one set of record pairs, so the word and naive
// versions count over identical data and their base rates compare directly. The junction test and
// the pre-filter share a second set built by encodePoint, while the packing benchmark makes its
// own strings. The loops step through their records with a wrapping index.
constexpr int kRecords = 1024;
constexpr int kLength = 150;

// Anything other than A, C or G becomes 3, so the result always fits the two bits RunPairs gives a
// base.
int code(char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3; }

std::string randomBases(std::mt19937& rng, size_t n)
{
    std::string s(n, 'A');
    for (char& c : s)
        c = "ACGT"[rng() % 4];
    return s;
}

// Record pairs holding the same 150 bases at different base offsets, with one
// mismatch planted near the end, so each count runs most of the record.
struct RunPairs {
    // Entry r of all four vectors describes one pair, so they must grow together.
    std::vector<std::vector<BASE_BIN_TYPE>> a, b;
    std::vector<uint32_t> offsetA, startB;
    RunPairs()
    {
        std::mt19937 rng(5);
        for (int r = 0; r < kRecords; ++r) {
            std::string s = randomBases(rng, kLength);
            // Offsets of 0 to 31 let a record start at any base of its first word. The two draws
            // are separate, so the sides are usually misaligned. The word counts must cover the
            // offset as well as the 150 bases.
            const uint32_t oa = rng() % 32, ob = rng() % 32;
            std::vector<BASE_BIN_TYPE> wa(packedWordCount(oa + kLength)), wb(packedWordCount(ob + kLength));
            for (int i = 0; i < kLength; ++i) {
                const int ca = code(s[size_t(i)]);
                // Base 147 is the planted mismatch. Adding one modulo 4 always gives a different
                // code, with 3 wrapping to 0.
                const int cb = i == kLength - 3 ? (ca + 1) % 4 : ca;
                // The OR relies on the words starting at zero. With oa = 20, base 15 lands at 35,
                // which is word 1, bits 6 and 7. The cast comes before the shift because shifts
                // reach 62.
                wa[(oa + i) / 32] |= uint64_t(ca) << (2 * ((oa + i) % 32));
                wb[(ob + i) / 32] |= uint64_t(cb) << (2 * ((ob + i) % 32));
            }
            a.push_back(std::move(wa));
            b.push_back(std::move(wb));
            offsetA.push_back(oa);
            startB.push_back(ob);
        }
    }
};

const RunPairs& runPairs()
{
    // Built on the first call and then reused. Callers fetch it before their timed loop, so the
    // build is not measured.
    static const RunPairs p;
    return p;
}

void BM_CountForwardWords(benchmark::State& state)
{
    const RunPairs& p = runPairs();
    int64_t bases = 0;
    int r = 0;
    for (auto _ : state) {
        const int64_t n = countForwardMatch(p.a[r].data(), p.offsetA[r], 0, p.b[r].data(), p.startB[r], kLength);
        benchmark::DoNotOptimize(n);
        bases += n;
        r = (r + 1) % kRecords;
    }
    state.counters["bases_per_s"] = benchmark::Counter(double(bases), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountForwardWords);

void BM_CountForwardNaive(benchmark::State& state)
{
    const RunPairs& p = runPairs();
    int64_t bases = 0;
    int r = 0;
    for (auto _ : state) {
        const BASE_BIN_TYPE* a = p.a[r].data();
        const BASE_BIN_TYPE* b = p.b[r].data();
        int64_t n = 0;
        // Bases 0 to 146 agree and 147 differs, so n ends at 147. The length test comes first and
        // bounds the reads.
        while (n < kLength && packedCode(a, p.offsetA[r] + n) == packedCode(b, p.startB[r] + n))
            ++n;
        benchmark::DoNotOptimize(n);
        bases += n;
        r = (r + 1) % kRecords;
    }
    state.counters["bases_per_s"] = benchmark::Counter(double(bases), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountForwardNaive);

void BM_CountBackwardWords(benchmark::State& state)
{
    const RunPairs& p = runPairs();
    int64_t bases = 0;
    int r = 0;
    for (auto _ : state) {
        // Starts at base 146, just before the mismatch, with a limit of 147 bases, so the whole
        // stretch back to base 0 matches.
        const int64_t n = countBackwardMatch(p.a[r].data(), p.offsetA[r], kLength - 4, p.b[r].data(),
                                             p.startB[r] + kLength - 4, kLength - 3);
        benchmark::DoNotOptimize(n);
        bases += n;
        r = (r + 1) % kRecords;
    }
    state.counters["bases_per_s"] = benchmark::Counter(double(bases), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountBackwardWords);

void BM_CountBackwardNaive(benchmark::State& state)
{
    const RunPairs& p = runPairs();
    int64_t bases = 0;
    int r = 0;
    for (auto _ : state) {
        const BASE_BIN_TYPE* a = p.a[r].data();
        const BASE_BIN_TYPE* b = p.b[r].data();
        const int64_t ta = p.offsetA[r] + kLength - 4, tb = p.startB[r] + kLength - 4;
        int64_t n = 0;
        // Here the limit ends the loop, not a mismatch. It must be tested before the codes are
        // read: with offset 0, n = 147 would ask for position -1.
        while (n < kLength - 3 && packedCode(a, ta - n) == packedCode(b, tb - n))
            ++n;
        benchmark::DoNotOptimize(n);
        bases += n;
        r = (r + 1) % kRecords;
    }
    state.counters["bases_per_s"] = benchmark::Counter(double(bases), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountBackwardNaive);

// Points with 150-base sequences whose B follows A at a planted shift.
struct PairSet {
    // Backs the packed bases the points refer to, so it has to live as long as they are used.
    WordArena arena;
    std::vector<PointMtStruct> first, second;
    std::vector<std::vector<BASE_BIN_TYPE>> words;
    std::vector<KmerSet> kmers;
    PairSet()
    {
        std::mt19937 rng(6);
        for (int r = 0; r < kRecords; ++r) {
            const std::string a = randomBases(rng, kLength);
            const int shift = 20 + int(rng() % 40);
            // Dropping the first 20 to 59 bases of a and adding as many random ones keeps b at
            // 150. With shift 20, b's first 130 bases equal a's last 130.
            std::string b = a.substr(size_t(shift)) + randomBases(rng, size_t(shift));
            PointMtStruct p1, p2;
            p1.orient = 'L';
            p1.pos = 1000;
            p2.orient = 'L';
            p2.pos = 5000;
            // A pair is kept only if both points encode. Skipping it before any push keeps the
            // four vectors parallel, though they may hold fewer than kRecords entries, which is
            // why the users wrap at words.size().
            if (!encodePoint(p1, a.substr(0, 75), a.substr(75), arena) ||
                !encodePoint(p2, b.substr(0, 75), b.substr(75), arena))
                continue;
            first.push_back(p1);
            second.push_back(p2);
            words.emplace_back(p1.bases, p1.bases + packedWordCount(kLength));
            KmerSet s;
            // Takes 16-base k-mers at 0, 8, up to 128, the last multiple of 8 that still fits in
            // 150 bases. The length must match the 16 given to kmerPrefilter.
            for (int i = 0; i + 16 <= kLength; i += 8)
                s.insert(packedKmer(p1.bases, uint64_t(i), 16));
            kmers.push_back(std::move(s));
        }
    }
};

const PairSet& pairSet()
{
    static const PairSet s;
    return s;
}

void BM_CheckPartialMatch2(benchmark::State& state)
{
    const PairSet& s = pairSet();
    size_t r = 0;
    for (auto _ : state) {
        uint32_t sA, sB, right, left;
        int64_t overlap;
        // The sixth argument cycles through 0 to 63 with the record number and is not tied to the
        // shift planted in that record.
        const bool rejected = checkPartialMatch2(s.words[r].data(), kLength, 0, s.second[r].bases, kLength,
                                                 int32_t(r % 64), sA, sB, overlap, 32, 75, 75, 10, right, left);
        benchmark::DoNotOptimize(rejected);
        r = (r + 1) % s.words.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CheckPartialMatch2);

void BM_KmerPrefilter(benchmark::State& state)
{
    const PairSet& s = pairSet();
    // Keeps the low 32 bits, which is 16 bases at two bits each. The 1 is widened first because a
    // 32-bit value cannot be shifted by 32.
    const uint64_t mask = (uint64_t(1) << 32) - 1;
    size_t r = 0;
    for (auto _ : state) {
        // Runs from -40 to 39. The cast to a signed type before subtracting keeps the lower half
        // negative.
        const int64_t shift0 = int64_t(r % 80) - 40;
        const bool rejected = kmerPrefilter(shift0, s.first[r], s.second[r], 16, kLength, mask, s.kmers[r]);
        benchmark::DoNotOptimize(rejected);
        r = (r + 1) % s.words.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_KmerPrefilter);

void BM_EncodePoint(benchmark::State& state)
{
    std::mt19937 rng(7);
    std::vector<std::string> alts, refs;
    for (int r = 0; r < kRecords; ++r) {
        alts.push_back(randomBases(rng, 40 + rng() % 60));
        refs.push_back(randomBases(rng, 60 + rng() % 60));
    }
    // A fresh arena now and then keeps memory bounded; its blocks' release
    // is part of the arena's cost.
    auto arena = std::make_unique<WordArena>();
    PointMtStruct p;
    size_t r = 0, taken = 0;
    for (auto _ : state) {
        // The swap happens before the encode, so the call that reaches 1,048,576 already packs
        // into the new arena.
        if (++taken == (1u << 20)) {
            arena = std::make_unique<WordArena>();
            taken = 0;
        }
        // kRecords is even, so a record keeps the same orientation on every pass.
        p.orient = r & 1 ? 'R' : 'L';
        const bool ok = encodePoint(p, alts[r], refs[r], *arena);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(p.bases);
        r = (r + 1) % kRecords;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EncodePoint);

} // namespace

BENCHMARK_MAIN();
