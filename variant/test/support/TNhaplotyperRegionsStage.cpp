// A test-only TNhaplotyper ("_TNhaplotyperRegions") that lists every piece of
// an active region the engine accepts, on standard error:
//   "piece TAB contig TAB begin + 1 TAB end TAB depth"
// Options and output are the TNhaplotyper's.
#include <mutex>
#include <string>

#include "algo/onco/tnhaplotyper/TNhaplotyper.h"

namespace {

class RegionsEngine : public TNhaplotyper::Engine {
public:
    using TNhaplotyper::Engine::Engine;

protected:
    void calcPiece(const Interval& piece, int32_t depth) override
    {
        const std::string line = "piece\t" + std::string(piece.contig) + "\t" + std::to_string(piece.start + 1) +
                                 "\t" + std::to_string(piece.end) + "\t" + std::to_string(depth) + "\n";
        std::lock_guard<std::mutex> lock(haplotyperDebugMutex());
        fputs(line.c_str(), stderr);
    }
};

class RegionsStage : public TNhaplotyper {
public:
    using TNhaplotyper::TNhaplotyper;

    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new RegionsEngine(ctx, *this); }
};

TemplateAlgoBuilder<RegionsStage> regionsStageBuilder("_TNhaplotyperRegions", "_TNhaplotyperRegions");

} // namespace
