// The strand-artifact posterior of one record (SA_POST_PROB and SA_MAP_AF):
// strandArtifactPosterior over 250 counted tumor reads, 100 of them ALT on
// both strands, with the quadrature rules already cached: records per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/tnhaplotyper2/StrandArtifactAnnotator.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

void BM_strandArtifactPosterior(benchmark::State& state)
{
    const int reads = (int)state.range(0);
    ReadGroup tumor;
    tumor.sampleIndex = 0;
    std::vector<std::unique_ptr<BAMRead>> owned;
    std::vector<ReadClip> clips;
    std::vector<double> rows;
    // A BAM CIGAR word holds the length above a four-bit operation code, and code 0 is M, so this
    // is 50M.
    const uint32_t cigar = 50u << 4;
    const std::string bases(50, 'A');
    const std::vector<uint8_t> quals(50, 30);
    for (int i = 0; i < reads; ++i) {
        variant::bam1_t* b = variant::bam1_init();
        if (variant::bam1_build(b, "r", 1, (uint16_t)(i % 2 ? 0x10 : 0), 0, 100, 0, 60, 1, &cigar, -1, -1, 0, 50,
                                bases.data(), quals.data(), 0, nullptr) != 0)
            abort();
        owned.emplace_back(new BAMRead(b, &tumor, 0));
        variant::bam1_destroy(b);
        ReadClip c;
        // The clip holds a bare pointer; owned keeps the read alive, and its address stays put
        // when the vector grows.
        c.read = owned.back().get();
        clips.push_back(c);
        // Two of every five reads are ALT while strands alternate, so each ten reads hold ALT
        // reads 0 and 6 forward, 1 and 5 reverse. With 250 reads that is 50 on each strand.
        const bool alt = i % 5 < 2;
        // Each read adds one row of two values, reference first and then the single ALT, with the
        // higher value on the allele it supports.
        rows.insert(rows.end(), {alt ? -3.0 : -0.1, alt ? -0.1 : -3.0});
    }
    const std::vector<Allele> alts = {Allele{(const uint8_t*)"T", 1, 0}};
    for (auto _ : state) {
        VariantContext record;
        strandArtifactPosterior(record, clips, rows.data(), alts, 0, "TUMOR");
        benchmark::DoNotOptimize(record.FORMAT.size());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_strandArtifactPosterior)->Arg(20)->Arg(250)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
