// Test-only stages over the tumor/normal haplotype callers:
//   "_Kaltrin2Frame", a Kaltrin2 that prints, on standard error, its engine
//   window per shard ("window TAB begin TAB end", 0-based, end exclusive) and
//   every region piece with its extended bounds instead of calling it
//   ("region TAB begin + 1 TAB end TAB extended begin + 1 TAB extended end");
//   "_TNhaplotyper2StrandArtifact", a TNhaplotyper2 that also writes the
//   strand-artifact keys SA_POST_PROB and SA_MAP_AF.
#include <mutex>
#include <string>

#include "algo/onco/tnhaplotyper2/Kaltrin2.h"
#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"

namespace {

class FrameEngine : public TNhaplotyper2Base::Engine {
public:
    using TNhaplotyper2Base::Engine::Engine;

    void init() override
    {
        TNhaplotyper2Base::Engine::init();
        print("window\t" + std::to_string(windowBegin()) + "\t" + std::to_string(windowEnd()) + "\n");
    }

protected:
    void processRegion(const Interval& region) override
    {
        const Interval x = extendRegion(region, region_extension, (Locus)ctx_->contig->end);
        print("region\t" + std::to_string(region.start + 1) + "\t" + std::to_string(region.end) + "\t" +
              std::to_string(x.start + 1) + "\t" + std::to_string(x.end) + "\n");
    }

private:
    static void print(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(haplotyperDebugMutex());
        fputs(line.c_str(), stderr);
    }
};

class FrameStage : public Kaltrin2 {
public:
    using Kaltrin2::Kaltrin2;

    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new FrameEngine(ctx, *this); }
};

class StrandArtifactStage : public TNhaplotyper2 {
public:
    StrandArtifactStage(const AlgoContext& ctx, int argc, char** argv) : TNhaplotyper2(ctx, argc, argv)
    {
        addFormatAnnotation("SA_POST_PROB");
        addFormatAnnotation("SA_MAP_AF");
    }
};

TemplateAlgoBuilder<FrameStage> frameStageBuilder("_Kaltrin2Frame", "_Kaltrin2Frame");
TemplateAlgoBuilder<StrandArtifactStage> strandArtifactStageBuilder("_TNhaplotyper2StrandArtifact",
                                                                    "_TNhaplotyper2StrandArtifact");

} // namespace
