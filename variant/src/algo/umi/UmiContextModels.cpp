// The context's hold on the error models, training counters and consensus
// callers.
#include "algo/umi/UmiContext_internal.h"

#include "algo/umi/LocusStat.h"
#include "algo/umi/UMIConsensusCaller.h"
#include "algo/umi/UmiBranchTreeModel.h"
#include "algo/umi/UmiModel.h"
#include "base/Assert.h"

namespace umi_models {

// Gives the rest of the context code plain functions for making, deleting and querying the model,
// counter and caller objects, so that only this file needs their full class definitions. Each
// destroy passes its pointer straight to delete, so null is accepted; each new function hands
// ownership to its caller.
void destroy(UMI_MODEL::LocusDepthCount* counts) { delete counts; }
void destroy(UMI_MODEL::LocusAlleleCount* counts) { delete counts; }
void destroy(UMI_MODEL::UMIBaseErrorModel* model) { delete model; }
void destroy(UMI_MODEL::UMIIndelErrorModel* model) { delete model; }
void destroy(UMIConsensusCaller* caller) { delete caller; }

// Starts with an empty interval list.
UMI_MODEL::LocusDepthCount* newDepthCount(int32_t modelFlags) { return new UMI_MODEL::LocusDepthCount({}, modelFlags); }
UMI_MODEL::LocusAlleleCount* newAlleleCount() { return new UMI_MODEL::LocusAlleleCount({}); }

UMIConsensusCaller* newCaller(const UMIParam& param, UMI_MODEL::UMIBaseErrorModel* base,
                              UMI_MODEL::UMIIndelErrorModel* indel)
{
    return new UMIConsensusCaller(param, base, indel);
}

// Looks at the model held for (2, 0) and reports a rate for two concrete kinds only; for anything
// else it returns false and leaves rate as the caller set it.
bool familyBaseErrorRate(const UMI_MODEL::UMIBaseErrorModel& model, double& rate)
{
    const UMI_MODEL::ErrorModel* held = model.getErrorModel(2, 0);
    if (auto* base = dynamic_cast<const UMI_MODEL::SimpleBaseErrorModelWithLookupTable*>(held)) {
        rate = base->errorRate();
        return true;
    }
    // A fitted model has a rate too, though its family likelihood ignores it.
    if (auto* tree = dynamic_cast<const UMI_MODEL::PCRAsBranchTreeBaseErrorModel*>(held)) {
        rate = tree->errorRate();
        return true;
    }
    return false;
}

// The two outputs are log priors of a one-unit insertion (+1) and deletion (-1), written only on
// true.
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
