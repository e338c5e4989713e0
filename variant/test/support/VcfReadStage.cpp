// A test-only stage reading an indexed VCF through VCFCache on every walker:
// for each step [begin, end) it moves the window and writes "contig begin end
// count" with the number of records overlapping the step. "--strict" checks
// the file's contigs against the reference first and fails when they differ.
#include <getopt.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// The constructor matches these names again, through the index parse() returns.
const OptionSpec vcfReadStageOptions[] = {
    {"vcf", 1, 0, "Indexed VCF to read"},
    {"strict", 0, 0, "Check the VCF's contigs strictly against the reference"},
    {nullptr, 0, 0, nullptr},
};

// One shard's lines, kept in memory until merge() so that the file follows merge order.
class ReadResult : public Algo::Result {
public:
    std::string text;
};

// init() builds the cache and opens the output, so it must run before createEngine(), whose
// engines start from that cache, and before merge() and done(), which use out_.
class VcfReadStage : public Algo {
public:
    VcfReadStage(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
    {
        supportedModes_ = 7;
        if (ctx.runMode == RUN_HELP)
            return;
        OptionSet set;
        set.add(vcfReadStageOptions);
        // Restarts getopt, whose position is global to the process.
        optind = 1;
        int c, idx;
        while ((c = set.parse(argc, argv, &idx)) != -1) {
            if (c != 0)
                throw InvalidArgument(name_ + ": Unknown option");
            std::string opt = vcfReadStageOptions[idx].name;
            if (opt == "vcf")
                vcf_ = optarg;
            else if (opt == "strict")
                strict_ = true;
        }
        if (optind != argc - 1)
            throw InvalidArgument(name_ + ": Missing output file");
        output_ = argv[optind];
    }
    ~VcfReadStage() override
    {
        if (out_)
            fclose(out_);
    }
    void init() override
    {
        Algo::init();
        std::string problem;
        // Checked before the output is opened for writing, so a mismatch leaves an existing output
        // file as it was.
        if (strict_ && !checkVcfContigs(ctx_->reference, vcf_.c_str(), true, &problem))
            throw RuntimeError(name_ + ": incompatible contigs in " + vcf_ + ": " + problem);
        cache_ = std::make_unique<VCFCache>(vcf_, GenomeIndex::Param{"vcf"});
        out_ = fopen(output_.c_str(), "w");
        if (!out_)
            throw RuntimeError(name_ + ": Failed to open " + output_);
    }
    void done() override
    {
        fflush(out_);
    }
    void merge(const Shard&, Algo::Result* result) override
    {
        // Takes over the result that the engine's done() released and frees it on return.
        std::unique_ptr<ReadResult> r(static_cast<ReadResult*>(result));
        fputs(r->text.c_str(), out_);
    }
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    std::unique_ptr<VCFCache> cache_;

private:
    std::string vcf_;
    std::string output_;
    bool strict_ = false;
    FILE* out_ = nullptr;
};

// Keeps a VCFCache of its own, made from the stage's, since each engine seeks and moves the window
// at its own pace.
class VcfReadEngine : public Algo::Engine {
public:
    VcfReadEngine(const AlgoContext& ctx, VcfReadStage& stage) : Algo::Engine(ctx, stage), cache_(*stage.cache_) {}
    void init() override
    {
        Algo::Engine::init();
        result_ = std::make_unique<ReadResult>();
        // The calls in exec() pass positions only, so the contig has to be chosen first.
        cache_.seekContig(ctx_->shard.contig);
    }
    void exec(Locus begin, Locus end) override
    {
        cache_.setWindow(begin, end);
        // Emptied at each step so that the count covers this step alone; a record overlapping two
        // steps is counted in both.
        events_.clear();
        cache_.getEvents(begin, end, events_);
        result_->text += std::string(ctx_->shard.contig) + " " + std::to_string(begin) + " " + std::to_string(end) +
                         " " + std::to_string(events_.size()) + "\n";
    }
    // Leaves result_ empty, so init() has to make a new one before another exec().
    Algo::Result* done() override { return result_.release(); }

private:
    VCFCache cache_;
    std::unique_ptr<ReadResult> result_;
    std::vector<const VCFCache::Event*> events_;
};

// Defined down here because it needs the complete VcfReadEngine.
Algo::Engine* VcfReadStage::createEngine(const AlgoContext& ctx) { return new VcfReadEngine(ctx, *this); }

TemplateAlgoBuilder<VcfReadStage> vcfReadStageBuilder("_VcfReadStage", "_VcfReadStage");

} // namespace
