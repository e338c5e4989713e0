// A test-only stage ("_SVDetect") that runs the structural-variant core the
// way the tumor/normal callers will: a TNsv built through its caller
// constructor collects the data and mate files into the run's temporary
// directory, and at the end detectStructuralVariants turns them into the
// output VCF (no pileups, no mapper). Options: --tumor_sample,
// --normal_sample, --syn_mode, --pairend_mode, --sv_type, --debug, then the
// output path; --mapper CMD realigns through a mapper command and
// --pair_chunk N sets the read-pair scan's chunk length. For the pool and
// clone checks: --no_pool runs the core without the pool; --swap_pair_samples
// gives the read-pair scan the normal sample as its tumor; --first_call OUT
// first runs the core into OUT with swapped samples, a read-pair chunk of
// 50,000 and its own reference copy and read-cache clone, destroyed before
// the real call. --pair_counts prints the read-pair stage's counts (records
// indexed, largest pair cache of a chunk, candidates the read pairs proposed)
// to standard error, for the benchmark.
#include <getopt.h>

#include <array>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "algo/Algo.h"
#include "algo/sv/SVDetect.h"
#include "algo/sv/SVReadPair.h"
#include "algo/sv/TNsv.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/OptionValue.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"

namespace {

const OptionSpec kOptions[] = {
    {"tumor_sample", 1, 0, nullptr}, {"normal_sample", 1, 0, nullptr}, {"syn_mode", 1, 0, nullptr},
    {"pairend_mode", 1, 0, nullptr}, {"sv_type", 1, 0, nullptr},       {"debug", 0, 0, nullptr},
    {"mapper", 1, 0, nullptr},       {"pair_chunk", 1, 0, nullptr},     {"no_pool", 0, 0, nullptr},
    {"swap_pair_samples", 0, 0, nullptr}, {"first_call", 1, 0, nullptr}, {"pair_counts", 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

class SVDetectStage : public Algo {
public:
    SVDetectStage(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
    {
        supportedModes_ = 1u << RUN_TRAVERSAL;
        if (ctx.runMode == RUN_HELP)
            return;
        OptionSet set;
        set.add(kOptions);
        optind = 1;
        opterr = 0;
        int c, idx = 0;
        while ((c = set.parse(argc, argv, &idx)) != -1) {
            if (c != 0)
                throw InvalidArgument(name_ + ": unknown option");
            const std::string opt = kOptions[idx].name;
            if (opt == "tumor_sample")
                tumor_ = optarg;
            else if (opt == "normal_sample")
                normal_ = optarg;
            else if (opt == "syn_mode")
                param_.syn_mode = optionInt(name_, opt, optarg, INT_MIN, INT_MAX);
            else if (opt == "pairend_mode")
                param_.pairend_mode = optionInt(name_, opt, optarg, INT_MIN, INT_MAX);
            else if (opt == "sv_type")
                param_.sv_type = optarg;
            else if (opt == "debug")
                debug_ = 1;
            else if (opt == "mapper")
                mapper_ = optarg;
            else if (opt == "pair_chunk")
                pairChunk_ = Locus(optionInt(name_, opt, optarg, 1, INT_MAX));
            else if (opt == "no_pool")
                noPool_ = true;
            else if (opt == "swap_pair_samples")
                swap_ = true;
            else if (opt == "first_call")
                firstCall_ = optarg;
            else if (opt == "pair_counts")
                pairCounts_ = true;
        }
        if (optind != argc - 1)
            throw InvalidArgument(name_ + ": missing output file");
        output_ = argv[optind];
    }

    void init() override
    {
        Algo::init();
        const std::string& dir = ctx_->tempDir;
        const std::array<std::string, TNsv::TEXT_COUNT> texts = {
            normal_, tumor_, output_, Algo::tempfile(dir, "svdetect.data.vcf.gz", 7),
            Algo::tempfile(dir, "svdetect.mat.vcf.gz", 7)};
        tnsv_ = std::make_unique<TNsv>(*ctx_, "TNsv", param_, texts);
        tnsv_->init();
    }

    Algo::Engine* createEngine(const AlgoContext& ctx) override { return tnsv_->createEngine(ctx); }
    void releaseEngine(Algo::Engine* engine) override { tnsv_->releaseEngine(engine); }
    void merge(const Shard& shard, Algo::Result* result) override { tnsv_->merge(shard, result); }

    void done() override
    {
        tnsv_->done();
        if (!firstCall_.empty()) {
            std::unique_ptr<FAHandle> reference(ctx_->reference ? new FAHandle(*ctx_->reference) : nullptr);
            std::unique_ptr<ReadCache> reads(ctx_->reads->clone(reference.get()));
            detectCore(firstCall_, reference.get(), reads.get(), !swap_, 50000);
        }
        detectCore(output_, ctx_->reference, ctx_->reads, swap_, pairChunk_);
    }

private:
    void detectCore(const std::string& output, FAHandle* reference, ReadCache* reads, bool swap, Locus chunk)
    {
        const std::string scratch = Algo::tempfile(ctx_->tempDir, "svdetect_scratch", 0);
        const std::vector<Contig>& contigs = ctx_->reads->getHeader()->contigs;
        ClusterPairsCounts counts;
        SVDetectRun run;
        run.name = name_;
        run.pool = noPool_ ? nullptr : ctx_->pool;
        run.dataPath = tnsv_->data_tmp_output;
        run.matePath = tnsv_->mate_tmp_output;
        run.outputPath = output;
        run.param = run.scanParam = &tnsv_->param;
        run.samples = {normal_, tumor_};
        run.mapperCommand = mapper_.empty() ? nullptr : mapper_.c_str();
        run.referencePath = ctx_->reference ? ctx_->reference->path() : std::string();
        run.scratchPath = scratch;
        run.tempDir = ctx_->tempDir;
        run.contigs = contigs;
        run.debug = debug_;
        run.reference = reference;
        run.reads = reads;
        run.tumorSampleIndex = swap ? tnsv_->normalSampleId : tnsv_->tumorSampleId;
        run.pairChunkLength = chunk;
        run.pairCounts = &counts;
        detectStructuralVariants(run);
        if (pairCounts_)
            fprintf(stderr,
                    "read-pair stage: indexed records %llu, peak pair cache %llu, read-pair breakends %llu, "
                    "read-pair insertions %llu\n",
                    (unsigned long long)counts.indexed, (unsigned long long)counts.peakPairCache,
                    (unsigned long long)counts.localBreakends, (unsigned long long)counts.localInsertions);
    }

    TNsv::OncoSVAlgoParam param_;
    std::string tumor_, normal_, output_, mapper_, firstCall_;
    Locus pairChunk_ = 1000000;
    bool noPool_ = false, swap_ = false, pairCounts_ = false;
    uint8_t debug_ = 0;
    std::unique_ptr<TNsv> tnsv_;
};

TemplateAlgoBuilder<SVDetectStage> svDetectBuilder("_SVDetect", "_SVDetect");

} // namespace
