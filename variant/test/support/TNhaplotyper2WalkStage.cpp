// A test-only TNhaplotyper2 ("_TNhaplotyper2Walk") that lists every region
// piece the engine cuts from its activity track and the intervals, on
// standard error:
//   "region TAB contig TAB begin + 1 TAB end"
// Options and outputs are the TNhaplotyper2's.
#include <mutex>
#include <string>

#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"

namespace {

class WalkEngine : public TNhaplotyper2Base::Engine {
public:
    using TNhaplotyper2Base::Engine::Engine;

protected:
    void processRegion(const Interval& region) override
    {
        const std::string line = "region\t" + std::string(region.contig) + "\t" + std::to_string(region.start + 1) +
                                 "\t" + std::to_string(region.end) + "\n";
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
