// A test-only LocusCollector whose engines spill a sorted chunk every few
// kilobytes, so a run writes many chunks per engine and the final merge has
// to join them all. Options and output are the stage's own.
#include "algo/dedup/LocusCollector.h"

namespace {

class LocusCollectorSpillStage : public LocusCollector {
public:
    LocusCollectorSpillStage(const AlgoContext& ctx, int argc, char** argv) : LocusCollector(ctx, argc, argv)
    {
        spillBytes_ = 4096;
    }
};

TemplateAlgoBuilder<LocusCollectorSpillStage> locusCollectorSpillBuilder("_LocusCollectorSpill",
                                                                         "_LocusCollectorSpill");

}  // namespace
