/*
 * Both routines throw a RuntimeError on every call and leave the likelihood and count arrays
 * untouched, so a caller gets an exception rather than arrays still holding their initial values.
 */
#include "algo/umi/ConsensusObservationsInterim.h"

#include "base/Exception.h"

void interimAccumBaseDatum(const UMI_MODEL::RepAwareErrorModel&, int, const ReadArray&, const std::vector<const double*>*,
                           const ReadClips&, int64_t, int64_t, int, const std::vector<uint8_t>&,
                           const std::vector<uint32_t>&, const InsertionMap&, double*, int32_t*,
                           UMI_MODEL::LocusAlleleCount*, bool)
{
    throw RuntimeError("UMI consensus: the event path is not built yet\n");
}

// Throws the same text as the base routine, so the message alone does not tell which of the two
// was reached.
void interimAccumIndelDatum(const UMI_MODEL::RepAwareErrorModel&, const ReadArray&, const std::vector<const double*>*,
                            const ReadClips&, int64_t, int64_t, int, const std::vector<uint8_t>&,
                            const std::vector<uint32_t>&, const InsertionMap&, double*, int32_t*,
                            UMI_MODEL::LocusAlleleCount*, bool)
{
    throw RuntimeError("UMI consensus: the event path is not built yet\n");
}
