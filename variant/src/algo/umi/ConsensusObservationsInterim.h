// Stand-ins for the family observation routines until they are built.
#pragma once

#include "algo/umi/umi.h"

#include <cstdint>
#include <vector>

namespace UMI_MODEL {
// Forward declarations are enough because both types appear below only by reference or pointer.
struct RepAwareErrorModel;
class LocusAlleleCount;
}  // namespace UMI_MODEL

// The parameters follow the order in which callByEvents passes its arguments to accumBaseDatum.
// rows may be null there, when no strand data exists.
void interimAccumBaseDatum(const UMI_MODEL::RepAwareErrorModel& ctx, int minBaseQual, const ReadArray& reads,
                           const std::vector<const double*>* rows, const ReadClips& clips, int64_t start, int64_t end,
                           int n, const std::vector<uint8_t>& events, const std::vector<uint32_t>& cigar,
                           const InsertionMap& insertions, double* likelihoods, int32_t* counts,
                           UMI_MODEL::LocusAlleleCount* alleleCount, bool forTraining);
// Unlike the base routine it takes no minimum base quality. It has a single alleleCount pointer,
// whereas callByEvents passes three pointers after the counts to accumIndelDatum, so the two
// signatures are not interchangeable.
void interimAccumIndelDatum(const UMI_MODEL::RepAwareErrorModel& ctx, const ReadArray& reads,
                            const std::vector<const double*>* rows, const ReadClips& clips, int64_t start, int64_t end,
                            int n, const std::vector<uint8_t>& events, const std::vector<uint32_t>& cigar,
                            const InsertionMap& insertions, double* likelihoods, int32_t* counts,
                            UMI_MODEL::LocusAlleleCount* alleleCount, bool forTraining);
