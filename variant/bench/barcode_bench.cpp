// Barcode correction speed: reads per second whose 16-base barcode is one
// (or two) substitutions away from an entry of a whitelist of 10,000 or
// 100,000 random entries, through the transform and through a plain
// comparison with every entry; and barcodeDistance alone on pairs of random
// barcodes. The ratio of the two whitelist sizes is the figure to watch:
// correction should keep at least half its rate at 100,000.
#include "readdata/filters/BarcodeDistance.h"
#include "readdata/filters/BarcodeWhitelist.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFilter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string randomBarcode(std::mt19937& rng, int length = 16)
{
    std::string s;
    for (int i = 0; i < length; ++i)
        s += "ACGT"[rng() % 4];
    return s;
}

std::vector<std::string> whitelistOf(size_t n)
{
    // The fixed seed makes the lists repeatable, and the 10,000 entries are the first 10,000 of
    // the 100,000. Duplicates are not removed.
    std::mt19937 rng(11);
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(randomBarcode(rng));
    return out;
}

// Barcodes edits substitutions (at distinct places) from random entries.
std::vector<std::string> queriesFor(const std::vector<std::string>& list, size_t n, int edits = 1)
{
    std::mt19937 rng(12);
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        std::string b = list[rng() % list.size()];
        size_t at = rng() % b.size();
        for (int e = 0; e < edits; ++e) {
            // Moves on by 1 to 7 places, wrapping at the end: from 14 with a remainder of 4 the
            // next place is 19 % 16 = 3. For 16 bases the places stay distinct up to three edits,
            // as two moves add at most 14; a fourth edit could land on an earlier place.
            at = (at + 1 + rng() % 7) % b.size();
            // An A becomes C and any other base becomes A, so every edit really changes the base.
            b[at] = b[at] == 'A' ? 'C' : 'A';
        }
        out.push_back(b);
    }
    return out;
}

std::unique_ptr<BAMRead> readWithBarcode(const std::string& barcode)
{
    const uint32_t cigar = 100u << 4;
    std::string bases(100, 'A');
    variant::bam1_t* b = variant::bam1_init();
    // The two calls report success differently: bam1_build returns 0, bam1_aux_add a true value.
    // The tag length includes the string's terminating zero.
    if (variant::bam1_build(b, "read", 4, 0, 0, 1000, 1100, 60, 1, &cigar, -1, -1, 0, 100, bases.data(), nullptr, 0,
                            nullptr) != 0 ||
        !variant::bam1_aux_add(b, "CR", 'Z', (int32_t)barcode.size() + 1, barcode.c_str()))
        abort();
    std::unique_ptr<BAMRead> r(new BAMRead(b, nullptr, 64));
    variant::bam1_destroy(b);
    return r;
}

void BM_CorrectReads(benchmark::State& state)
{
    const std::vector<std::string> list = whitelistOf((size_t)state.range(0));
    char path[] = "/tmp/barcode-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        abort();
    // Only the unique name is needed; the stream below opens the file again by path.
    close(fd);
    {
        // The inner block closes the stream, which flushes the list to disk before the filter's
        // init runs.
        std::ofstream out(path);
        for (const std::string& w : list)
            out << w << '\n';
    }
    std::unique_ptr<ReadFilter> filter(
        createReadFilter((std::string("CorrectBarcodeReadTransform,whitelist=") + path).c_str()));
    if (!filter || !filter->init(nullptr, nullptr, nullptr))
        abort();
    // The filter is given a path and not the entries, so the file has to exist until init has
    // returned.
    unlink(path);
    // The 256 reads are built outside the timing loop; each iteration passes all of them through
    // the filter, and the same objects are used again in the next one.
    std::vector<std::unique_ptr<BAMRead>> reads;
    for (const std::string& q : queriesFor(list, 256, (int)state.range(1)))
        reads.push_back(readWithBarcode(q));
    size_t corrected = 0;
    for (auto _ : state)
        for (auto& r : reads)
            corrected += filter->apply(r.get()) != nullptr;
    benchmark::DoNotOptimize(corrected);
    state.SetItemsProcessed((int64_t)(state.iterations() * reads.size()));
    // The report at destruction goes to standard error; keep the output clean.
    FILE* saved = stderr;
    // The filter must be destroyed between this redirection and the restoring below. Assigning to
    // stderr relies on the C library making it a modifiable variable, as glibc does.
    stderr = fopen("/dev/null", "w");
    filter.reset();
    fclose(stderr);
    stderr = saved;
}

void BM_NearestByScan(benchmark::State& state)
{
    const std::vector<std::string> list = whitelistOf((size_t)state.range(0));
    BarcodeWhitelist whitelist(list);
    const BarcodeDistanceParams params{2, 2, 1, 1};
    // Only 16 queries, because the cost of each grows with the list: at 100,000 entries one
    // iteration already makes 1.6 million comparisons.
    std::vector<std::string> queries = queriesFor(list, 16);
    int64_t sum = 0;
    for (auto _ : state)
        for (const std::string& q : queries)
            sum += whitelist.nearestByScan(params, q.data(), (int32_t)q.size()).count;
    // Uses the sum, so the compiler cannot drop the searches as having no effect.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed((int64_t)(state.iterations() * queries.size()));
}

void BM_BarcodeDistance(benchmark::State& state)
{
    std::mt19937 rng(3);
    // The benchmark argument, 0 or 1, sets the third parameter; the other three are the same in
    // both runs.
    const BarcodeDistanceParams params{2, 2, (int32_t)state.range(0), 1};
    std::vector<std::pair<std::string, std::string>> pairs;
    // Pairs are drawn before timing starts, and one iteration covers all 1024, which is why the
    // item count multiplies by the number of pairs.
    for (int i = 0; i < 1024; ++i)
        pairs.emplace_back(randomBarcode(rng), randomBarcode(rng));
    int64_t sum = 0;
    for (auto _ : state)
        for (auto& [a, b] : pairs)
            sum += barcodeDistance(params, a.data(), 16, b.data(), 16);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed((int64_t)(state.iterations() * pairs.size()));
}

}  // namespace

// The first argument is the whitelist size, the second the number of substitutions per query.
BENCHMARK(BM_CorrectReads)
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({10000, 2})
    ->Args({100000, 2})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NearestByScan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarcodeDistance)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
