// A test-only Haplotyper ("_HaplotyperInactive") whose finished tasks also
// cover their inactive stretch with reference-confidence blocks, so that
// gVCF runs show the inactive-stretch computation before region calling
// exists. Options and output are the Haplotyper's.
#include "algo/vcall/Haplotyper.h"

namespace {

class InactiveEngine : public Haplotyper::Engine {
public:
    using Haplotyper::Engine::Engine;

    void finishTask(Haplotyper::AssemblyTask& task) override
    {
        Haplotyper::Engine::finishTask(task);
        if (task.gvcf)
            calcInactiveStretch(task.inactive.begin, task.inactive.end);
    }
};

class InactiveStage : public Haplotyper {
public:
    using Haplotyper::Haplotyper;

    Algo::Engine* createEngine(const AlgoContext& ctx) override { return new InactiveEngine(ctx, *this); }
};

TemplateAlgoBuilder<InactiveStage> inactiveStageBuilder("_HaplotyperInactive", "_HaplotyperInactive");

} // namespace
