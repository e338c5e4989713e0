// Placeholders until the error models and the consensus caller exist: no
// context can hold a model yet, so reaching any of these is a broken
// invariant.
#include "algo/dedup/UmiContext_internal.h"

#include "base/Assert.h"

namespace umi_models {

void destroy(UMI_MODEL::LocusDepthCount* counts) { ALWAYS_ASSERT(counts == nullptr); }
void destroy(UMI_MODEL::LocusAlleleCount* counts) { ALWAYS_ASSERT(counts == nullptr); }
void destroy(UMI_MODEL::UMIBaseErrorModel* model) { ALWAYS_ASSERT(model == nullptr); }
void destroy(UMI_MODEL::UMIIndelErrorModel* model) { ALWAYS_ASSERT(model == nullptr); }
void destroy(UMIConsensusCaller* caller) { ALWAYS_ASSERT(caller == nullptr); }

UMI_MODEL::LocusDepthCount* newDepthCount() { return nullptr; }
UMI_MODEL::LocusAlleleCount* newAlleleCount() { return nullptr; }

UMIConsensusCaller* newCaller(const UMIParam&, UMI_MODEL::UMIBaseErrorModel* base, UMI_MODEL::UMIIndelErrorModel* indel)
{
    ALWAYS_ASSERT(base == nullptr && indel == nullptr);
    return nullptr;
}

bool familyBaseErrorRate(const UMI_MODEL::UMIBaseErrorModel&, double&)
{
    ALWAYS_ASSERT(!"UMI error models are not built yet");
    return false;
}

bool familyIndelLog10(const UMI_MODEL::UMIIndelErrorModel&, double&, double&)
{
    ALWAYS_ASSERT(!"UMI error models are not built yet");
    return false;
}

}  // namespace umi_models
