// UMI error models and read helpers: building the tables of a base model
// with duplex rows and of an indel model at L = 10 (ms per init), the
// per-observation lookup and product (ns per observation, simplex and
// duplex, base and indel), and the tally, majority events and consensus
// CIGAR of a family of 10 reads of 150 bases.
#include "algo/umi/UmiModel.h"
#include "algo/umi/umi.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace UMI_MODEL;

void BM_BaseInitWithDuplexRows(benchmark::State& state)
{
    // The model is constructed inside the loop, so each iteration pays for a complete init and not
    // for a repeat on tables already built.
    for (auto _ : state) {
        SimpleBaseErrorModelWithLookupTable m;
        m.init(0, true, 1e-3);
        benchmark::DoNotOptimize(m.getDuplexObsProb(0, 30, 0, 30));
    }
    state.SetLabel("ms per init: real time");
}
BENCHMARK(BM_BaseInitWithDuplexRows)->Unit(benchmark::kMillisecond);

void BM_IndelInit(benchmark::State& state)
{
    const double ins[2] = {1e-4, 0.25}, del[2] = {2e-4, 0.3};
    for (auto _ : state) {
        IndelErrorModel m;
        m.init(ins, del, (int)state.range(0), nullptr);
        benchmark::DoNotOptimize(m.getObsProb(0, 0));
    }
}
BENCHMARK(BM_IndelInit)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);

// Observations of a family as the accumulation sees them: mostly the true
// base at high quality, some errors and low qualities.
std::vector<bq_t> baseObservations(size_t n)
{
    // The same seed for any n, so the simplex and duplex benchmarks draw from the same sequence.
    std::mt19937 rng(61);
    std::vector<bq_t> v(n);
    // A tenth of the codes are redrawn from 0 to 3, which leaves about 7.5% that are not 0. One
    // quality in eight falls in 2 to 21, the others in 30 to 40.
    for (bq_t& o : v) {
        o.code = (int8_t)(rng() % 10 == 0 ? rng() % 4 : 0);
        o.qual = (uint8_t)(rng() % 8 == 0 ? 2 + rng() % 20 : 30 + rng() % 11);
    }
    return v;
}

void BM_BaseApplyObs(benchmark::State& state)
{
    SimpleBaseErrorModelWithLookupTable m;
    m.init(0, true, 1e-3);
    const std::vector<bq_t> obs = baseObservations((size_t)state.range(0));
    double values[4];
    for (auto _ : state) {
        // The products start again from 1 in each iteration; otherwise they would carry over from
        // one iteration to the next and the loop would no longer repeat the same work.
        values[0] = values[1] = values[2] = values[3] = 1;
        m.applyObs(obs, values);
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaseApplyObs)->Arg(10)->Arg(1000);

void BM_BaseApplyDuplexObs(benchmark::State& state)
{
    SimpleBaseErrorModelWithLookupTable m;
    m.init(0, true, 1e-3);
    const std::vector<bq_t> a = baseObservations((size_t)state.range(0));
    std::vector<dbq_t> obs;
    // Pairs neighbours 0 and 1, 2 and 3, and so on, so 2,000 single observations give 1,000 duplex
    // ones. The bound i + 1 leaves out an unpaired last element if the count is odd.
    for (size_t i = 0; i + 1 < a.size(); i += 2)
        obs.push_back({a[i].code, a[i].qual, a[i + 1].code, a[i + 1].qual});
    double values[4];
    for (auto _ : state) {
        values[0] = values[1] = values[2] = values[3] = 1;
        m.applyDuplexObs(obs, values);
        benchmark::DoNotOptimize(values);
    }
    // Counts duplex pairs, so the rate is per pair and not per single observation as in
    // BM_BaseApplyObs.
    state.SetItemsProcessed(state.iterations() * (int64_t)obs.size());
}
BENCHMARK(BM_BaseApplyDuplexObs)->Arg(2000);

void BM_IndelApplyObs(benchmark::State& state)
{
    const double ins[2] = {1e-4, 0.25}, del[2] = {2e-4, 0.3};
    IndelErrorModel m;
    m.init(ins, del, 10, nullptr);
    std::mt19937 rng(7);
    std::vector<bq_t> obs(1000);
    // One observation in 20 draws a length change from -3 to 3. The cast to int comes before the
    // subtraction, since the generator's unsigned result would wrap below zero.
    for (bq_t& o : obs)
        o = {(int8_t)(rng() % 20 == 0 ? (int)(rng() % 7) - 3 : 0), 0};
    std::vector<double> values(22);
    for (auto _ : state) {
        std::fill(values.begin(), values.end(), 1.0);
        m.applyObs(obs, values.data());
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)obs.size());
}
BENCHMARK(BM_IndelApplyObs);

// 10 reads of 150 bases around one start, with clips, a shared deletion and
// insertions in some reads.
struct Family {
    // The reads array holds plain pointers to the objects in owned, so both must live together.
    // Returning or moving a Family keeps them valid, because moving a unique_ptr does not move the
    // object it points to. clips[i] belongs to reads[i].
    std::vector<std::unique_ptr<BAMRead>> owned;
    ReadArray reads;
    ReadClips clips;
    // Starting values for the running minimum and maximum, so the first read sets both.
    int64_t start = INT64_MAX, end = 0;
};

Family makeFamily()
{
    // Each string consumes 150 read bases, clips and insertions included. Three reads carry the
    // deletion and two the insertion, so both are in the minority among the ten.
    static const char* cigars[] = {"150M", "3S147M", "70M2D80M", "70M2D80M", "40M1I109M",
                                   "150M", "70M2D78M2S", "40M1I109M", "145M5S", "150M"};
    Family f;
    std::mt19937 rng(3);
    for (int i = 0; i < 10; ++i) {
        std::vector<uint32_t> ops;
        const std::string text = cigars[i];
        // Each pass takes one length and its letter: q stops at the letter and p moves past it.
        // "70M2D80M" gives 70 << 4, then 2 << 4 | 2, then 80 << 4.
        for (size_t p = 0; p < text.size();) {
            size_t q = p;
            while (std::isdigit((unsigned char)text[q]))
                ++q;
            // A letter's index in this string is its BAM operation code, so the order must not
            // change; S is at index 4, which makes 3S the word 3 << 4 | 4.
            const char* letters = "MIDNSHP=X";
            ops.push_back((uint32_t)std::stoul(text.substr(p, q - p)) << 4 |
                          (uint32_t)(std::strchr(letters, text[q]) - letters));
            p = q + 1;
        }
        const uint32_t qlen = variant::cigar_query_length(ops.data(), (uint32_t)ops.size());
        const uint32_t rlen = variant::cigar_ref_length(ops.data(), (uint32_t)ops.size());
        std::string bases;
        for (uint32_t k = 0; k < qlen; ++k)
            bases.push_back("ACGT"[rng() % 4]);
        std::vector<uint8_t> quals(qlen, 30);
        const std::string name = "read" + std::to_string(i);
        variant::bam1_t b{};
        if (variant::bam1_build(&b, name.c_str(), name.size(), 0, 0, 10000 + (i % 3), 10000 + (i % 3) + rlen, 60,
                                (uint16_t)ops.size(), ops.data(), -1, -1, 0, (int32_t)qlen, bases.c_str(),
                                quals.data(), 0, nullptr) < 0)
            std::abort();
        f.owned.push_back(std::make_unique<BAMRead>(&b, nullptr, 0));
        // The record is a plain local with no destructor to release its buffer, so it is freed by
        // hand for each read, and only after the BAMRead has been made from it.
        std::free(b.data);
        Read* r = f.owned.back().get();
        f.reads.push_back(r);
        int32_t lead, trail;
        r->clipLengths(lead, trail);
        f.clips.emplace_back(lead, trail);
        // Clipped bases widen the family's range: the second read is placed at 10001 with 3
        // leading clipped bases, so it reaches back to 9998.
        f.start = std::min(f.start, (int64_t)r->pos - lead);
        f.end = std::max(f.end, (int64_t)r->end + trail);
    }
    return f;
}

void BM_FamilyEventsAndCigar(benchmark::State& state)
{
    Family f = makeFamily();
    // The working containers live outside the loop, so iterations can reuse their storage.
    std::vector<EventTally> tally;
    InsertionMap insertions;
    std::vector<uint8_t> events;
    InsertionSet chosen;
    std::vector<uint32_t> cigar;
    for (auto _ : state) {
        // Fresh copies let each iteration start from the same bounds, whatever the calls do with
        // them.
        int64_t start = f.start, end = f.end;
        // The three calls form a chain and must keep this order: the tally and insertions feed the
        // majority choice, whose events and chosen insertions feed the CIGAR.
        tally_read_events(f.reads, f.clips, start, end, tally, insertions);
        chosen.clear();
        consensus_events(f.reads, tally, insertions, start, end, events, chosen);
        cigar.clear();
        build_consensus_cigar(events, chosen, start, end, cigar);
        benchmark::DoNotOptimize(cigar.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items: families");
}
BENCHMARK(BM_FamilyEventsAndCigar);

}  // namespace

BENCHMARK_MAIN();
