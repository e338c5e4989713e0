// What the model stages' files share and no other folder needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AlgoContext;

namespace vmodel {

// The stage's command line for its provenance header line: the driver's
// options, " --algo" and the stage's arguments, quoted, secrets redacted.
std::string stageCommandLine(const AlgoContext& ctx, int argc, char** argv);

// A forest split's category subset: one bit a category, set for the
// categories that go left.
inline bool goesLeft(const std::vector<uint32_t>& subset, size_t category)
{
    return (subset[category >> 5] >> (category & 31)) & 1;
}

inline void setLeft(std::vector<uint32_t>& subset, size_t category)
{
    subset[category >> 5] |= 1u << (category & 31);
}

} // namespace vmodel
