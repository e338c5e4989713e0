// The context's hold on the error models and training counters, and a
// placeholder for the consensus caller, which is not built yet: no context
// can hold one, so reaching it is a broken invariant.
#include "algo/dedup/UmiContext_internal.h"

#include "algo/umi/LocusStat.h"
#include "algo/umi/UmiModel.h"
#include "base/Assert.h"

namespace umi_models {

void destroy(UMI_MODEL::LocusDepthCount* counts) { delete counts; }
void destroy(UMI_MODEL::LocusAlleleCount* counts) { delete counts; }
void destroy(UMI_MODEL::UMIBaseErrorModel* model) { delete model; }
void destroy(UMI_MODEL::UMIIndelErrorModel* model) { delete model; }
void destroy(UMIConsensusCaller* caller) { ALWAYS_ASSERT(caller == nullptr); }

UMI_MODEL::LocusDepthCount* newDepthCount() { return nullptr; }
UMI_MODEL::LocusAlleleCount* newAlleleCount() { return nullptr; }

UMIConsensusCaller* newCaller(const UMIParam&, UMI_MODEL::UMIBaseErrorModel* base, UMI_MODEL::UMIIndelErrorModel* indel)
{
    ALWAYS_ASSERT(base == nullptr && indel == nullptr);
    return nullptr;
}

bool familyBaseErrorRate(const UMI_MODEL::UMIBaseErrorModel& model, double& rate)
{
    auto* base = dynamic_cast<const UMI_MODEL::SimpleBaseErrorModelWithLookupTable*>(model.getErrorModel(2, 0));
    if (!base)
        return false;
    rate = base->errorRate();
    return true;
}

bool familyIndelLog10(const UMI_MODEL::UMIIndelErrorModel& model, double& insertion, double& deletion)
{
    auto* indel = dynamic_cast<const UMI_MODEL::IndelErrorModel*>(model.getErrorModel(2, 0));
    if (!indel)
        return false;
    insertion = indel->getLogPrior(1, 1);
    deletion = indel->getLogPrior(-1, 1);
    return true;
}

}  // namespace umi_models
