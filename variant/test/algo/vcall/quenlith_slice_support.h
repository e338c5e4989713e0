// The mason slice that the Quenlith call and gVCF tests read, and Quenlith's
// VCF and gVCF of it at 8 threads, each made once per build tree.
#pragma once

#include <string>

#include "support/CallerSims.h"

inline SharedSimulation quenlithSlice() { return sharedMasonChr20Simulation(30000000, 200000, 7); }

// The folder holding quenlith.vcf.gz and quenlith.g.vcf.gz.
inline std::string quenlithSliceCalls(const std::string& driver)
{
    return sharedDriverRuns("quenlith-calls", driver, quenlithSlice(),
                            {{{"-t", "8", "--algo", "Quenlith"}, "quenlith.vcf.gz"},
                             {{"-t", "8", "--algo", "Quenlith", "--emit_mode", "gvcf"}, "quenlith.g.vcf.gz"}});
}
