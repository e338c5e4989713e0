// A test-only stage for checking duplicate marking against a peer: every
// contig is one block (so every mate is inside its block), marked at the end
// of the contig on the output thread. Engines copy the reads that start in
// their steps; results reach merge in genome order, so the output does not
// depend on threads or shard sizes. The output lists "name TAB flag" (flag
// with 0x400) for every duplicate, in block order, then "optical TAB
// library TAB count" per library. Secondary and supplementary reads are not
// keyed. Option "optical_dist" (default 100).
#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/LibraryTable.h"
#include "algo/demo/LocusStat.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

const OptionSpec dedupBlockOptions[] = {
    {"optical_dist", 1, 0, "Optical-duplicate pixel distance (default 100)"},
    {nullptr, 0, 0, nullptr},
};

class BlockPart : public Algo::Result {
public:
    std::string contig;
    std::vector<std::unique_ptr<BAMRead>> reads;
};

class DedupBlockStage : public Algo {
public:
    DedupBlockStage(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
    {
        if (ctx.runMode == RUN_HELP)
            return;
        OptionSet set;
        set.add(dedupBlockOptions);
        optind = 1;
        int c, idx;
        while ((c = set.parse(argc, argv, &idx)) != -1) {
            if (c != 0)
                throw InvalidArgument(name_ + ": Unknown option");
            opticalDist_ = std::atoi(optarg);
        }
        if (optind != argc - 1)
            throw InvalidArgument(name_ + ": Missing output file");
        output_ = argv[optind];
    }
    ~DedupBlockStage() override
    {
        if (out_)
            fclose(out_);
    }
    void init() override
    {
        Algo::init();
        std::map<std::string, int32_t> index;
        buildLibraryTable(ctx_->reads->getHeader()->readGroups, rgToLib_, libraries_, index);
        out_ = fopen(output_.c_str(), "w");
        if (!out_)
            throw RuntimeError(name_ + ": Failed to open " + output_);
    }
    void merge(const Shard&, Algo::Result* result) override
    {
        std::unique_ptr<BlockPart> part(static_cast<BlockPart*>(result));
        if (part->contig != contig_)
            markBlock();
        contig_ = part->contig;
        for (auto& r : part->reads)
            block_.push_back(std::move(r));
    }
    void done() override
    {
        markBlock();
        for (size_t lib = 0; lib < libraries_.size(); ++lib)
            fprintf(out_, "optical\t%s\t%lld\n", libraries_[lib].c_str(),
                    lib < counters_.size() ? (long long)counters_[lib][OPTICAL_DUP] : 0LL);
        if (fclose(out_) != 0)
            throw RuntimeError(name_ + ": Failed to write " + output_);
        out_ = nullptr;
    }
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

private:
    void markBlock()
    {
        std::vector<Read*> reads;
        for (auto& r : block_)
            reads.push_back(r.get());
        DupSet dups;
        impl_.markDup(*ctx_, nullptr, 0, 0, UINT32_MAX, reads, 0x900, dups, rgToLib_, counters_, opticalDist_,
                      histograms_, nullptr, nullptr, nullptr);
        for (Read* r : reads)
            if (dups.count(r))
                fprintf(out_, "%s\t%u\n", r->qname, (unsigned)(r->flag | 0x400));
        block_.clear();
    }

    DedupImpl impl_;
    int32_t opticalDist_ = 100;
    std::string output_;
    FILE* out_ = nullptr;
    std::vector<int32_t> rgToLib_;
    std::vector<std::string> libraries_;
    std::vector<DedupCounter> counters_;
    std::vector<Histogram> histograms_;
    std::string contig_;
    std::vector<std::unique_ptr<BAMRead>> block_;
};

class DedupBlockEngine : public Algo::Engine {
public:
    DedupBlockEngine(const AlgoContext& ctx, DedupBlockStage& stage) : Algo::Engine(ctx, stage) {}
    void init() override
    {
        Algo::Engine::init();
        part_ = std::make_unique<BlockPart>();
        part_->contig = ctx_->shard.contig;
    }
    // Copies the reads starting in the step: the cache frees its own.
    void exec(Locus begin, Locus end) override
    {
        std::vector<Read*> reads;
        ctx_->reads->fetch(begin, end, 0, reads);
        variant::bam1_t record{};
        for (Read* r : reads) {
            if (r->pos < begin || r->pos >= end)
                continue;
            if (!r->toBam(&record))
                throw RuntimeError("_DedupBlock: out of memory");
            part_->reads.push_back(std::make_unique<BAMRead>(&record, r->readGroup, 0));
            part_->reads.back()->marks = r->marks;
        }
        std::free(record.data);
    }
    Algo::Result* done() override { return part_.release(); }

private:
    std::unique_ptr<BlockPart> part_;
};

Algo::Engine* DedupBlockStage::createEngine(const AlgoContext& ctx) { return new DedupBlockEngine(ctx, *this); }

TemplateAlgoBuilder<DedupBlockStage> dedupBlockStageBuilder("_DedupBlock", "_DedupBlock");

}  // namespace
