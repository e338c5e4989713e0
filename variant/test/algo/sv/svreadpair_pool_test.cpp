// The read-pair stage on the pool, in one process: the kit's records are
// collected by TNsv, then the detection core runs on 8 pool threads with
// small scan chunks, without a pool, and again on the pool after a call over
// other samples with its own reference copy and read-cache clone (destroyed
// before the next call). Every run writes the same VCF.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/SVDetect.h"
#include "algo/sv/TNsv.h"
#include "base/thread_coop.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "support/OpenedBams.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

const std::string kKitDir = VARIANT_TEST_SOURCE_DIR + "/algo/sv";

const std::string& kit()
{
    static const std::string dir = [] {
        const std::string d = buildDir() + "/test-fixtures/sv-kit-300000-95";
        mustRun({"/bin/sh", kKitDir + "/sv_kit.sh", d, "300000", "95", "3"});
        return d;
    }();
    return dir;
}

struct PoolRun {
    PoolRun()
        : bams(std::vector<std::string>{kit() + "/sv.bam"}),
          cache(bams.handles, std::vector<ReadHeaderModifier*>{}),
          reference((kit() + "/ref.fa").c_str())
    {
        for (int i = 0; i < 8; ++i)
            pool.addThread([] {});
        ctx.reference = &reference;
        ctx.reads = &cache;
        ctx.tempDir = dir.path();
        ctx.pool = &pool;
        const std::array<std::string, TNsv::TEXT_COUNT> texts = {"NORMAL", "TUMOR", "out", dir.file("d.vcf.gz"),
                                                                 dir.file("m.vcf.gz")};
        stage = std::make_unique<TNsv>(ctx, "TNsv", TNsv::OncoSVAlgoParam(), texts);
        stage->init();
        // One shard per contig, in order.
        for (const Contig& contig : cache.getHeader()->contigs) {
            AlgoContext walker = ctx;
            walker.contig = &contig;
            walker.shard.contig = contig.name;
            walker.shard.begin = 0;
            walker.shard.end = contig.end;
            std::unique_ptr<ReadCache> reads(cache.clone(&reference));
            walker.reads = reads.get();
            reads->setContig(contig.name);
            reads->advance(0, contig.end);
            Algo::Engine* engine = stage->createEngine(walker);
            engine->init();
            for (Locus b = 0; b < contig.end; b += 100000)
                engine->exec(b, std::min<Locus>(b + 100000, contig.end));
            Algo::Result* result = engine->done();
            stage->merge(walker.shard, result);
            stage->releaseEngine(engine);
        }
        stage->done();
    }

    ~PoolRun() { pool.shutdown(); }

    // The core's VCF with the given pool and scan chunk; swap gives the scan
    // the normal sample as its tumor, through a reference copy and read-cache
    // clone of its own.
    std::string detect(const std::string& tag, thread_coop* on, Locus chunk, bool swap = false)
    {
        std::unique_ptr<FAHandle> ownReference;
        std::unique_ptr<ReadCache> ownReads;
        FAHandle* ref = &reference;
        ReadCache* reads = &cache;
        if (swap) {
            ownReference = std::make_unique<FAHandle>(reference);
            ownReads.reset(cache.clone(ownReference.get()));
            ref = ownReference.get();
            reads = ownReads.get();
        }
        const std::string out = dir.file(tag + ".vcf.gz");
        SVDetectRun run;
        run.name = "TNsv";
        run.pool = on;
        run.dataPath = stage->data_tmp_output;
        run.matePath = stage->mate_tmp_output;
        run.outputPath = out;
        run.param = run.scanParam = &stage->param;
        run.samples = {"NORMAL", "TUMOR"};
        run.referencePath = reference.path();
        run.scratchPath = dir.file(tag + ".scratch");
        run.tempDir = dir.path();
        run.contigs = cache.getHeader()->contigs;
        run.reference = ref;
        run.reads = reads;
        run.tumorSampleIndex = swap ? stage->normalSampleId : stage->tumorSampleId;
        run.pairChunkLength = chunk;
        detectStructuralVariants(run);
        return readGzipFile(out);
    }

    ScratchDir dir;
    OpenedBams bams;
    ReadCache cache;
    FAHandle reference;
    thread_coop pool;
    AlgoContext ctx;
    std::unique_ptr<TNsv> stage;
};

TEST(SvReadPairPool, SameRecordsOnThePoolInlineAndAfterAnotherCall)
{
    PoolRun run;
    const std::string pooled = run.detect("pool", &run.pool, 20000);
    ASSERT_NE(pooled.find("SVTYPE="), std::string::npos);
    EXPECT_EQ(run.detect("inline", nullptr, 20000), pooled);
    const std::string swapped = run.detect("swap", &run.pool, 50000, true);
    EXPECT_NE(swapped, pooled);
    EXPECT_EQ(run.detect("again", &run.pool, 20000), pooled);
    EXPECT_EQ(run.detect("swap2", nullptr, 1000000, true), swapped);
}

} // namespace
