// What the model stages' files share and no other folder needs.
#pragma once

#include <string>

struct AlgoContext;

namespace vmodel {

// The stage's command line for its provenance header line: the driver's
// options, " --algo" and the stage's arguments, quoted, secrets redacted.
std::string stageCommandLine(const AlgoContext& ctx, int argc, char** argv);

} // namespace vmodel
