// Base-quality recalibration kernels, on one thread: collection bases per
// second of clean 150-base reads (no error event, so no BAQ) and of reads
// with 1% substitutions (BAQ on nearly every read), BAQ alone on the latter
// (its share of their collection), recalibration nanoseconds per base, and
// the time and bytes of the lookup tables of one read group with the
// default arguments. No peer computes the same tables.
#include "BenchSupport.h"
#include "algo/qcal/AlignQualBase.h"
#include "algo/qcal/BaqHmm.h"
#include "algo/qcal/ReadQualCal.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Length shared by the read builder, the CIGAR, the rate counters and the recalibration buffers.
// recalibrateReads copies exactly this many qualities from each read, so every read in Data must
// have this length.
constexpr int32_t kLength = 150;

// Owns the reference, the read group and the reads. Each read is given the address of group, so a
// Data must stay where it was constructed; the statics in clean() and noisy() see to that.
struct Data {
    std::string ref;
    ReadGroup group;
    std::vector<std::unique_ptr<BAMRead>> reads;

    // The fixed seed makes runs repeatable. One random number is drawn per base whatever errorRate
    // is, so two sets with the same count get the same reference, positions, flags and qualities
    // and differ only in the substituted bases.
    Data(double errorRate, size_t count)
    {
        std::mt19937 rng(17);
        for (int i = 0; i < 1000000; ++i)
            ref += "ACGT"[rng() % 4];
        group.id = "rg1";
        group.platform = "ILLUMINA";
        // BAM packs a CIGAR element as length << 4 | operation, and operation 0 is an alignment
        // match: 150 << 4 = 2400 means 150M.
        const uint32_t cigar = (uint32_t)kLength << 4;
        for (size_t n = 0; n < count; ++n) {
            // Positions run from 100 to 999099, so a read ends at 999249 at the latest, inside the
            // 1,000,000-base reference, and substr returns all 150 bases.
            const int32_t pos = (int32_t)(rng() % (ref.size() - 1000)) + 100;
            std::string bases = ref.substr((size_t)pos, kLength);
            // The draw lies in [0, 1), so a rate of 0 changes nothing. A hit turns A into C and
            // any other base into A, so it is a real mismatch every time.
            for (char& b : bases)
                if (std::uniform_real_distribution<double>(0, 1)(rng) < errorRate)
                    b = b == 'A' ? 'C' : 'A';
            std::vector<uint8_t> quals(kLength);
            // Qualities from 10 to 40.
            for (auto& q : quals)
                q = (uint8_t)(10 + rng() % 31);
            variant::bam1_t* b = variant::bam1_init();
            // SAM flag bits: 1 marks a paired read, 0x10 the reverse strand, 0x40 the first and
            // 0x80 the second read of the pair. Exactly one of the last two is set.
            const uint16_t flag = (uint16_t)((rng() % 2 ? 0x10 : 0) | (rng() % 2 ? 0x80 : 0x40) | 1);
            if (variant::bam1_build(b, "r", 1, flag, 0, pos, 0, 60, 1, &cigar, -1, -1, 0, kLength, bases.data(),
                                    quals.data(), 0, nullptr) != 0)
                abort();
            reads.emplace_back(new BAMRead(b, &group, 0));
            variant::bam1_destroy(b);
        }
    }
    // Borrowed pointers for the calls that take a list of Read*; the Data keeps ownership and must
    // outlive the list.
    std::vector<Read*> list() const
    {
        std::vector<Read*> out;
        for (const auto& r : reads)
            out.push_back(r.get());
        return out;
    }
};

const Data& clean()
{
    // Built on the first call and then kept. The callers ask for it before their timed loops, so
    // the generation is not measured.
    static Data d(0.0, 20000);
    return d;
}
const Data& noisy()
{
    // At 0.01 per base a read of 150 bases carries 1.5 substitutions on average.
    static Data d(0.01, 20000);
    return d;
}

void collect(benchmark::State& state, const Data& data)
{
    std::vector<Read*> reads = data.list();
    for (auto _ : state) {
        // A new collector in each iteration, so no counts carry over from the previous one; its
        // setup and the read group lookup are part of the measured time.
        AlignQualBase acc;
        const int32_t key = acc.getRGId("rg1", nullptr, "ILLUMINA");
        // The whole reference is handed over as one interval from 0 to its size, with all reads in
        // a single call.
        acc.collect(0, (const uint8_t*)data.ref.data(), data.ref.size(), nullptr, 0, reads, 0,
                    (Locus)data.ref.size(), {key});
        benchmark::DoNotOptimize(acc.cells(0));
    }
    // The value is the work of one iteration, 20,000 x 150 = 3,000,000 bases; the library
    // multiplies it by the iterations and divides by the time.
    state.counters["bases/s"] =
        benchmark::Counter((double)reads.size() * kLength, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CollectClean(benchmark::State& state) { collect(state, clean()); }
BENCHMARK(BM_CollectClean)->Unit(benchmark::kMillisecond);

void BM_CollectOnePercentErrors(benchmark::State& state) { collect(state, noisy()); }
BENCHMARK(BM_CollectOnePercentErrors)->Unit(benchmark::kMillisecond);

// BAQ of the same reads, the part of their collection spent in the HMM: in
// batches as collection runs it, scalar and in each vector width.
void baqBatches(benchmark::State& state, SimdLevel level)
{
    // A level that cannot be used here is reported as an error, so that no other width is timed
    // under its name.
    if (usableSimdLevel(level) != level) {
        state.SkipWithError("the processor lacks these instructions");
        return;
    }
    const Data& data = noisy();
    AlignQualBase acc;
    qcal::BaqHmm hmm(qcal::BaqParameters(), level);
    // These vectors get their full size before the loop because the jobs keep raw pointers into
    // states[i] and qs[i]. Resizing an entry after its job is queued would leave that job with
    // dangling pointers.
    std::vector<AlignQualBase::PreparedRead> prepared(data.reads.size());
    std::vector<qcal::BaqJob> jobs;
    std::vector<std::vector<int32_t>> states(data.reads.size());
    std::vector<std::vector<uint8_t>> qs(data.reads.size());
    for (size_t i = 0; i < data.reads.size(); ++i) {
        BAMRead* r = data.reads[i].get();
        AlignQualBase::PreparedRead& p = prepared[i];
        // A read that prepareRead turns down gets no job and leaves its slots empty, so jobs can
        // be shorter than the read list.
        if (!acc.prepareRead(r, (Locus)data.ref.size(), p))
            continue;
        states[i].resize((size_t)p.length());
        qs[i].resize((size_t)p.length());
        // Pairs the reference stretch [baqBegin, baqEnd) with the p.length() read bases from
        // queryBegin on. Bases and qualities take the same offset to stay in step, and both
        // outputs hold one entry per base.
        jobs.push_back({(const uint8_t*)data.ref.data() + p.baqBegin, (int32_t)(p.baqEnd - p.baqBegin),
                        r->getBases() + p.queryBegin, r->getQuals() + p.queryBegin, p.length(), states[i].data(),
                        qs[i].data()});
    }
    constexpr size_t kGroup = 64;   // as collection groups its reads
    // Only the HMM is timed; the preparation above ran once. The last group may be short: 130 jobs
    // run as 64, 64 and 2.
    for (auto _ : state)
        for (size_t from = 0; from < jobs.size(); from += kGroup)
            hmm.glocal(jobs.data() + from, std::min(kGroup, jobs.size() - from));
    // Counts the bases of all reads, also of those without a job, so the rate has the same base
    // count as that of collect() and the two can be set against each other.
    state.counters["bases/s"] =
        benchmark::Counter((double)data.reads.size() * kLength, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BaqOnePercentErrorsScalar(benchmark::State& state) { baqBatches(state, SimdLevel::NONE); }
BENCHMARK(BM_BaqOnePercentErrorsScalar)->Unit(benchmark::kMillisecond);
void BM_BaqOnePercentErrors128(benchmark::State& state) { baqBatches(state, SimdLevel::SSE41); }
BENCHMARK(BM_BaqOnePercentErrors128)->Unit(benchmark::kMillisecond);
void BM_BaqOnePercentErrors256(benchmark::State& state) { baqBatches(state, SimdLevel::AVX2); }
BENCHMARK(BM_BaqOnePercentErrors256)->Unit(benchmark::kMillisecond);
void BM_BaqOnePercentErrors512(benchmark::State& state) { baqBatches(state, SimdLevel::AVX512); }
BENCHMARK(BM_BaqOnePercentErrors512)->Unit(benchmark::kMillisecond);

// A table from the noisy reads, written once per process in the scratch
// directory (removed at exit).
struct TableFile {
    // The member initializer runs before the constructor body, so path is already set when
    // writeTable uses it.
    std::string path = benchTempDir() + "/noisy.table";
    TableFile()
    {
        const Data& data = noisy();
        AlignQualBase acc;
        const int32_t key = acc.getRGId("rg1", nullptr, "ILLUMINA");
        acc.collect(0, (const uint8_t*)data.ref.data(), data.ref.size(), nullptr, 0, data.list(), 0,
                    (Locus)data.ref.size(), {key});
        acc.writeTable(path, false);
    }
};

const std::string& tablePath()
{
    // Created on first use, so either user of the table can run first, or alone under a benchmark
    // filter.
    static TableFile file;
    return file.path;
}

void BM_BuildLookupTables(benchmark::State& state)
{
    // Asked for ahead of the loop, which keeps the collection and writing of the table out of the
    // time.
    const std::string& path = tablePath();
    size_t bytes = 0;
    for (auto _ : state) {
        // A new model per iteration makes init() build the tables again each time; constructing
        // the model from the path is timed along with it.
        ReadQualCal model(path);
        model.init(false);
        bytes = model.tableBytes();
    }
    state.counters["table bytes per read group"] = (double)bytes;
}
BENCHMARK(BM_BuildLookupTables)->Unit(benchmark::kMillisecond);

// Per base of every read: the qualities alone, or with the insertion and
// deletion qualities too, as -q does for reads without BI and BD ('N').
void recalibrateReads(benchmark::State& state, bool indels)
{
    const Data& data = noisy();
    ReadQualCal model(tablePath());
    model.init(false);
    // All reads belong to the one group rg1, so its index is looked up once, after init(), and
    // used for each of them.
    const int32_t index = model.mapReadGroup("rg1", "ILLUMINA");
    std::vector<uint8_t> quals(kLength), insertions(kLength), deletions(kLength);
    for (auto _ : state) {
        for (const auto& r : data.reads) {
            // The buffers are filled again for each read, so none starts from what the call left
            // for the read before. These fills are timed, and run with or without indels, so they
            // weigh the same in both variants.
            std::copy(r->getQuals(), r->getQuals() + kLength, quals.begin());
            std::fill(insertions.begin(), insertions.end(), 'N');
            std::fill(deletions.begin(), deletions.end(), 'N');
            // Null pointers in place of the two indel buffers ask for the base qualities alone.
            model.recalibrate(r.get(), quals.data(), indels ? insertions.data() : nullptr,
                              indels ? deletions.data() : nullptr, index);
            benchmark::DoNotOptimize(quals.data());
            benchmark::DoNotOptimize(insertions.data());
        }
    }
    // kInvert turns bases per second into seconds per base, which the library prints with a unit
    // prefix: 3,000,000 bases in 30 ms show as 10n.
    state.counters["ns/base"] = benchmark::Counter((double)data.reads.size() * kLength,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_Recalibrate(benchmark::State& state) { recalibrateReads(state, false); }
BENCHMARK(BM_Recalibrate)->Unit(benchmark::kMillisecond);
void BM_RecalibrateWithIndels(benchmark::State& state) { recalibrateReads(state, true); }
BENCHMARK(BM_RecalibrateWithIndels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
