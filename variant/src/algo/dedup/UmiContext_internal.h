// What the UMI context needs of the error models, the training counters and
// the consensus caller. The training pass that gives engine copies their
// counters is not built yet: its placeholders are never reached.
#pragma once

#include "algo/dedup/UmiContext.h"

namespace umi_models {

void destroy(UMI_MODEL::LocusDepthCount* counts);
void destroy(UMI_MODEL::LocusAlleleCount* counts);
void destroy(UMI_MODEL::UMIBaseErrorModel* model);
void destroy(UMI_MODEL::UMIIndelErrorModel* model);
void destroy(UMIConsensusCaller* caller);
// New counters for an engine copy.
UMI_MODEL::LocusDepthCount* newDepthCount();
UMI_MODEL::LocusAlleleCount* newAlleleCount();
// A consensus caller over the models (either may be null).
UMIConsensusCaller* newCaller(const UMIParam& param, UMI_MODEL::UMIBaseErrorModel* base,
                              UMI_MODEL::UMIIndelErrorModel* indel);
// The base error rate of the model of family size 2, read flag 0; false
// when there is none.
bool familyBaseErrorRate(const UMI_MODEL::UMIBaseErrorModel& model, double& rate);
// log10 probabilities of a one-base insertion and deletion of the model of
// family size 2, read flag 0; false when there is none.
bool familyIndelLog10(const UMI_MODEL::UMIIndelErrorModel& model, double& insertion, double& deletion);

}  // namespace umi_models
