// A test-only TNhaplotyper2 ("_TNhaplotyper2Walk") that lists every region
// the engine cuts from its activity track, on standard error:
//   "region TAB contig TAB begin + 1 TAB end"
// Options and outputs are the TNhaplotyper2's.
#include <mutex>
#include <string>

#include "algo/onco/TNhaplotyper2.h"

namespace {

class WalkEngine : public TNhaplotyper2Base::Engine {
public:
    using TNhaplotyper2Base::Engine::Engine;

protected:
    void processRegion(Locus begin, Locus end) override
    {
        const std::string line = "region\t" + std::string(ctx_->shard.contig) + "\t" + std::to_string(begin + 1) +
                                 "\t" + std::to_string(end) + "\n";
        std::lock_guard<std::mutex> lock(haplotyperDebugMutex());
        fputs(line.c_str(), stderr);
    }
};

class WalkStage : public TNhaplotyper2 {
public:
    using TNhaplotyper2::TNhaplotyper2;

    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new WalkEngine(ctx, *this); }
};

TemplateAlgoBuilder<WalkStage> walkStageBuilder("_TNhaplotyper2Walk", "_TNhaplotyper2Walk");

} // namespace
