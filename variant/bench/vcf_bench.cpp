// VCF record writing and index building speed (not run in CI).
#include "readdata/vcf/GQBlock.h"
#include "readdata/io/IOHandle.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/TabixIndex.h"
#include "readdata/vcf/VariantContext.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const uint8_t kRef[] = "ACGT";
const uint8_t kAlt[] = "T";

// A typical called site with two samples.
void fillSite(VariantContext& vc, int i)
{
    vc.clear();
    vc.CHROM = "chr20";
    vc.POS = 1000 + i * 37;
    // Length 1 takes just the A of kRef, so the site reads A to T, plus the non-reference allele.
    vc.REF = Allele{kRef, 1, 0};
    vc.ALT = {Allele{kAlt, 1, 0}, kNonRefAllele};
    vc.QUAL = 45.25 + (i % 100);
    vc.setInfo("DP", (int32_t)(30 + i % 20));
    vc.setInfoDouble("MQ", 59.87);
    vc.setInfoF("AC", "%d", 1);
    for (const char* s : {"S1", "S2"}) {
        vc.setFormatF(s, "GT", "0/1");
        vc.setFormat(s, "DP", (int32_t)(15 + i % 10));
        vc.setFormat(s, "GQ", (int32_t)(i % 99));
        vc.setFormat(s, "AD", (int32_t)8);
        vc.setFormat(s, "AD", (int32_t)7);
        // Six values fit a diploid genotype over three alleles (A, T and non-reference): 3 * 4 / 2
        // = 6.
        for (int pl : {120, 0, 150, 140, 160, 300})
            vc.setFormat(s, "PL", (int32_t)pl);
    }
}

void BM_VariantContextWrite(benchmark::State& state)
{
    std::unique_ptr<IOHandle> out(IOHandle::create("/dev/null", "w"));
    std::vector<std::string> samples{"S1", "S2"};
    VariantContext vc;
    // Filled once, ahead of the loop, so the timing covers write alone; i = 7 gives POS 1259 and
    // INFO DP 37.
    fillSite(vc, 7);
    for (auto _ : state)
        vc.write(out.get(), samples);
    state.SetItemsProcessed(state.iterations());
    (void)out->close();
}
BENCHMARK(BM_VariantContextWrite);

// Building and writing a site from scratch, as a caller does per record.
void BM_VariantContextBuildAndWrite(benchmark::State& state)
{
    std::unique_ptr<IOHandle> out(IOHandle::create("/dev/null", "w"));
    std::vector<std::string> samples{"S1", "S2"};
    VariantContext vc;
    int i = 0;
    for (auto _ : state) {
        // Filling is inside the timed loop here, so the gap to BM_VariantContextWrite is the cost
        // of building the record.
        fillSite(vc, i++);
        vc.write(out.get(), samples);
    }
    state.SetItemsProcessed(state.iterations());
    (void)out->close();
}
BENCHMARK(BM_VariantContextBuildAndWrite);

// Index add per gVCF record: base-resolution blocks of 1 to 20 sites,
// about 60 bytes per line. Arg 0: tabix, 1: linear, 2: interval tree.
void BM_IndexAddGvcfRecord(benchmark::State& state)
{
    std::unique_ptr<GenomeIndex> idx;
    if (state.range(0) == 0) {
        idx.reset(new Tabix({}));
    } else {
        auto* l = new LinearIndex({});
        l->type = state.range(0) == 2 ? 2 : 1;
        idx.reset(l);
    }
    std::unique_ptr<GenomeIndex::ContigIndex> ci(idx->newContigIndex("chr1"));
    ci->setOffset(0);
    uint32_t pos = 0;
    int64_t offset = 0;
    for (auto _ : state) {
        // The length comes from the position, which varies it without a random generator: from 0
        // the lengths run 1, 2, 4, 8, then 16, 12, 4, 8 over and over.
        uint32_t len = 1 + pos % 20;
        // For tabix the step is 3932160 / 1000 = 3932 in integers. The low 16 bits of a virtual
        // offset are the place inside a block, so the part above them moves on about every 17
        // records.
        offset += state.range(0) == 0 ? (60 << 16) / 1000 : 60; // a virtual offset grows by blocks
        ci->add(pos, pos + len, offset);
        pos += len;
        if (pos > 200000000) { // stay within one contig's range
            // Swapping in a new contig index is not timed. Position and offset go back to 0
            // together, to match the setOffset(0) of the new index.
            state.PauseTiming();
            ci.reset(idx->newContigIndex("chr1"));
            ci->setOffset(0);
            pos = 0;
            offset = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexAddGvcfRecord)->Arg(0)->Arg(1)->Arg(2);

void BM_GQBlockWrite(benchmark::State& state)
{
    std::unique_ptr<IOHandle> out(IOHandle::create("/dev/null", "w"));
    GQBlock b;
    b.bandLow = 20;
    b.bandHigh = 30;
    b.start = 1000;
    b.end = 1500;
    // One entry per base of the block, 1500 - 1000 = 500. GQ cycles through 20, 21, 22, inside the
    // band from 20 to 30, and DP climbs from 30 to 39.
    for (int i = 0; i < 500; ++i) {
        b.GQs.push_back(20 + i % 3);
        b.DPs.push_back(30 + i / 50);
        b.bases.push_back("ACGT"[i % 4]);
    }
    b.minPL = {0, 30, 300};
    for (auto _ : state)
        benchmark::DoNotOptimize(b.write(out.get(), "chr1"));
    state.SetItemsProcessed(state.iterations());
    (void)out->close();
}
BENCHMARK(BM_GQBlockWrite);

} // namespace

BENCHMARK_MAIN();
