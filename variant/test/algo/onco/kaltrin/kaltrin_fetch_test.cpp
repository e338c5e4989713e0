// The Kaltrin caller on real files in memory: sample resolution when one
// sample name stands for two sample ids, the engine's region fetch
// (reference window and reads through its read-cache clone), and its
// evidence windows at and past the contig end.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/AlgoReadCache.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "base/Exception.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/Interval.h"
#include "support/OpenedBams.h"
#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

namespace {

constexpr int kLength = 2000;

// A 2 kb contig chr1 and a BAM of 100-base reads in read groups t1, t2
// (sample T) and n (sample N); the read at 700 is a duplicate. With
// endReads, also tumor reads f0 to f5 at 1900 (f0 to f3 with C or G made T
// at 1990) and g at 1950, whose last 50 bases lie past the contig end.
struct Files {
    explicit Files(bool endReads = false)
    {
        std::mt19937 rng(98);
        for (int i = 0; i < kLength; ++i)
            bases += "ACGT"[rng() & 3];
        {
            FILE* f = fopen(dir.file("ref.fa").c_str(), "w");
            fprintf(f, ">chr1\n%s\n", bases.c_str());
            fclose(f);
        }
        mustRun({"/usr/bin/samtools", "faidx", dir.file("ref.fa")});
        std::string sam = "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr1\tLN:" + std::to_string(kLength) +
                          "\n@RG\tID:t1\tSM:T\n@RG\tID:t2\tSM:T\n@RG\tID:n\tSM:N\n";
        const struct {
            const char* name;
            int pos, flag;
            const char* rg;
        } reads[] = {{"a", 50, 0, "t1"},    {"b", 250, 0, "t2"},      {"c", 380, 16, "n"},
                     {"d", 700, 0x400, "t1"}, {"e", 1850, 0, "n"}};
        for (const auto& r : reads)
            sam += std::string(r.name) + "\t" + std::to_string(r.flag) + "\tchr1\t" + std::to_string(r.pos + 1) +
                   "\t60\t100M\t*\t0\t0\t" + bases.substr(size_t(r.pos), 100) + "\t" + std::string(100, 'I') +
                   "\tRG:Z:" + r.rg + "\n";
        if (endReads) {
            for (int i = 0; i < 6; ++i) {
                std::string b = bases.substr(1900, 100);
                if (i < 4)
                    b[90] = b[90] == 'T' ? 'A' : 'T';
                sam += "f" + std::to_string(i) + "\t0\tchr1\t1901\t60\t100M\t*\t0\t0\t" + b + "\t" +
                       std::string(100, 'I') + "\tRG:Z:t1\n";
            }
            sam += "g\t0\tchr1\t1951\t60\t100M\t*\t0\t0\t" + bases.substr(1950) + std::string(50, 'A') + "\t" +
                   std::string(100, 'I') + "\tRG:Z:t1\n";
        }
        samToIndexedBam(sam, dir.file("in.bam"));
        bams = std::make_unique<OpenedBams>(std::vector<std::string>{dir.file("in.bam")});
        cache = std::make_unique<ReadCache>(bams->handles, std::vector<ReadHeaderModifier*>{});
        reference = std::make_unique<FAHandle>(dir.file("ref.fa").c_str());
        ctx.reference = reference.get();
        ctx.reads = cache.get();
        ctx.tempDir = dir.path();
    }
    ScratchDir dir;
    std::string bases;
    std::unique_ptr<OpenedBams> bams;
    std::unique_ptr<ReadCache> cache;
    std::unique_ptr<FAHandle> reference;
    AlgoContext ctx;
};

struct Caller : TNhaplotyperNovoBase {
    Caller(const AlgoContext& ctx, const std::string& tumor, const std::string& normal)
        : TNhaplotyperNovoBase(ctx, "Kaltrin")
    {
        tumorSample = tumor;
        normalSample = normal;
    }
    using TNhaplotyperNovoBase::identifySamples;
    Algo::Engine* createEngine(const AlgoContext&) override { return nullptr; }
};

struct EvidenceEngine : TNhaplotyperNovoBase::Engine {
    using TNhaplotyperNovoBase::Engine::Engine;
    using TNhaplotyperNovoBase::Engine::depthTrack_;
    using TNhaplotyperNovoBase::Engine::scan_;
    using TNhaplotyperNovoBase::Engine::track_;
};

TEST(KaltrinSamples, OneSampleNameUnderTwoSampleIds)
{
    Files f;
    // The merged header gives one id per name; a header with a second id
    // under the same name is refused, for either role.
    std::vector<ReadGroup>& groups = f.cache->getHeader()->readGroups;
    ASSERT_EQ(groups.size(), 3u);
    ASSERT_EQ(groups[0].sampleIndex, groups[1].sampleIndex);
    {
        Caller c(f.ctx, "T", "N");
        c.identifySamples();
        EXPECT_EQ(c.tumorIndex, groups[0].sampleIndex);
        EXPECT_EQ(c.normalIndex, groups[2].sampleIndex);
    }
    groups[1].sampleIndex = 7;
    struct Case {
        const char *tumor, *normal, *message;
    } cases[] = {{"T", "N", "Kaltrin: multiple tumor sample id"},
                 {"N", "T", "Kaltrin: multiple normal sample id"}};
    for (const Case& k : cases) {
        Caller c(f.ctx, k.tumor, k.normal);
        try {
            c.identifySamples();
            ADD_FAILURE() << k.message;
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), k.message);
        }
    }
}

TEST(KaltrinEngine, RegionFetchOfBasesAndReads)
{
    Files f;
    Caller caller(f.ctx, "T", "N");
    // The duplicate bit masked, as the stage's mask does.
    caller.readCache = std::make_unique<AlgoReadCache>("Kaltrin", &f.ctx, 0x400);
    const Contig contig{"chr1", 0, (Locus)kLength};
    AlgoContext walker = f.ctx;
    walker.contig = &contig;
    std::unique_ptr<ReadCache> reads(f.cache->clone(f.reference.get()));
    reads->setContig("chr1");
    reads->advance(0, kLength);
    walker.reads = reads.get();
    TNhaplotyperNovoBase::Engine engine(walker, caller);

    auto names = [](const std::vector<Read*>& list) {
        std::string s;
        for (const Read* r : list)
            s += r->qname;
        return s;
    };
    std::vector<Read*> list;
    EXPECT_EQ(engine.fetchRegion({"chr1", 300, 800}, list), 2);
    EXPECT_EQ(names(list), "bc");
    EXPECT_EQ(std::string(engine.refBases.begin(), engine.refBases.end()), f.bases.substr(300, 500));
    EXPECT_EQ(engine.refStart, 300u);
    EXPECT_EQ(engine.refEnd, 800u);

    // Cut at the contig's end; the list is refilled, not appended to.
    EXPECT_EQ(engine.fetchRegion({"chr1", 1900, 2100}, list), 1);
    EXPECT_EQ(names(list), "e");
    EXPECT_EQ(engine.refEnd, 2000u);
    EXPECT_EQ(std::string(engine.refBases.begin(), engine.refBases.end()), f.bases.substr(1900));

    // No base fetched: the window and the list stay as they were.
    for (const Interval& none : {Interval{"chr1", 500, 500}, Interval{"chr1", 2100, 2200}}) {
        SCOPED_TRACE(none.start);
        EXPECT_LE(engine.fetchRegion(none, list), 0);
        EXPECT_EQ(names(list), "e");
        EXPECT_EQ(engine.refStart, 1900u);
        EXPECT_EQ(engine.refEnd, 2000u);
    }

    // Without a read cache the caller's engine fetches only the bases.
    Caller bare(f.ctx, "T", "N");
    TNhaplotyperNovoBase::Engine plain(walker, bare);
    EXPECT_EQ(plain.fetchRegion({"chr1", 0, 100}, list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(plain.refEnd, 100u);
}

TEST(KaltrinEngine, EvidenceWindowsAtAndPastTheContigEnd)
{
    Files f(true);
    Caller caller(f.ctx, "T", "N");
    caller.identifySamples();
    caller.readCache = std::make_unique<AlgoReadCache>("Kaltrin", &f.ctx, 0x400);
    const Contig contig{"chr1", 0, (Locus)kLength};
    AlgoContext walker = f.ctx;
    walker.contig = &contig;
    walker.shard.contig = "chr1";
    walker.shard.begin = 0;
    walker.shard.end = kLength;
    std::unique_ptr<ReadCache> reads(f.cache->clone(f.reference.get()));
    reads->setContig("chr1");
    reads->advance(0, kLength);
    walker.reads = reads.get();
    EvidenceEngine engine(walker, caller);
    engine.init();

    // A window reaching past the end is cut to the bases fetched; g's bases
    // past the end are walked nowhere.
    engine.lociCalc(1900, 2100);
    EXPECT_EQ(engine.refStart, 1900u);
    EXPECT_EQ(engine.refEnd, 2000u);
    EXPECT_EQ(std::string(engine.refBases.begin(), engine.refBases.end()), f.bases.substr(1900));
    const LocusEvidenceScan& scan = engine.scan_;
    ASSERT_EQ(scan.end, 2000u);
    ASSERT_EQ(scan.evidence.size(), 100u);
    EXPECT_EQ(scan.evidence[99].tumorRefCnt, 7u);
    EXPECT_EQ(scan.evidence[99].depth, 7u);
    EXPECT_EQ(scan.evidence[90].tumorAltCnt, 4u);
    EXPECT_EQ(scan.evidence[90].tumorRefCnt, 3u);
    EXPECT_EQ(scan.status[90], 0u);
    EXPECT_EQ(scan.activity[90], 1.0);
    EXPECT_EQ(scan.activity[89], 0.0);
    EXPECT_EQ(scan.candidates2.back(), 2000u);
    EXPECT_EQ(engine.track_.addedTo, 2000u);
    EXPECT_EQ(engine.depthTrack_.start() + engine.depthTrack_.stored(), 2000u);
    const std::vector<int32_t> depths = scan.depth;

    // Windows at and wholly past the end do nothing: the reference window,
    // the evidence and both tracks stay as the last window left them.
    for (const auto& [b, e] : {std::pair<Locus, Locus>{2000, 2050}, {2100, 2200}}) {
        SCOPED_TRACE(b);
        engine.lociCalc(b, e);
        EXPECT_EQ(engine.refStart, 1900u);
        EXPECT_EQ(engine.refEnd, 2000u);
        EXPECT_EQ(std::string(engine.refBases.begin(), engine.refBases.end()), f.bases.substr(1900));
        EXPECT_EQ(scan.end, 2000u);
        EXPECT_EQ(scan.depth, depths);
        EXPECT_EQ(engine.track_.addedTo, 2000u);
        EXPECT_EQ(engine.depthTrack_.start() + engine.depthTrack_.stored(), 2000u);
    }
}

} // namespace
