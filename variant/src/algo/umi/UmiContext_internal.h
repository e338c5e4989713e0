// What the UMI context needs of the error models, the training counters and
// the consensus caller.
#pragma once

#include "algo/umi/UmiContext.h"
#include "algo/umi/UmiTraining.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace umi_models {

void destroy(UMI_MODEL::LocusDepthCount* counts);
void destroy(UMI_MODEL::LocusAlleleCount* counts);
void destroy(UMI_MODEL::UMIBaseErrorModel* model);
void destroy(UMI_MODEL::UMIIndelErrorModel* model);
void destroy(UMIConsensusCaller* caller);
// New empty counters (no intervals) for an engine copy; modelFlags are the
// two low bits of err_model_mode.
UMI_MODEL::LocusDepthCount* newDepthCount(int32_t modelFlags);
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

// The work split and the steps of the training pass, exposed for tests.
namespace umi_training {

// Consecutive ranges of 20,000 reads, the last taking the rest.
std::vector<std::pair<size_t, size_t>> depthTaskRanges(size_t reads);
using UMI_MODEL::familyTaskRanges;
// The quality above which 90% of the histogram's bases lie (walking down
// from 255 until the remainder turns negative); -1 for an empty histogram.
int32_t qualityCutoff(const uint64_t histogram[256]);
using UMI_MODEL::trainingFamilies;
// Runs of positions of depth (base counts) at least minDepth on contig tid
// lasting at least minRun, clipped to [begin, end).
std::vector<UMI_MODEL::TidInterval> deepRuns(const UMI_MODEL::LocusDepthCount& depth, int32_t tid, uint32_t begin,
                                             uint32_t end, int32_t minDepth, int32_t minRun);

}  // namespace umi_training
