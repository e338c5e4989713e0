// Runs a picard tool for peer comparisons. The chart-making tools refuse to
// start without R; a stub "Rscript" that exits 0 comes first on PATH, so they
// write their metrics and skip the chart.
#pragma once

#include "support/RunCommand.h"

#include <string>
#include <vector>

// PicardCommandLine tool args..., in a scratch directory of its own holding
// the stub. Throws std::runtime_error when picard fails.
void runPicard(const std::string& tool, const std::vector<std::string>& args);

// The command line of PicardCommandLine tool args... with the JVM settings
// runPicard uses, for callers that run it themselves.
std::vector<std::string> picardCommand(const std::string& tool, const std::vector<std::string>& args);

// JVM options for the short picard runs of tests: a JVM left to its defaults
// on a large machine reserves a quarter of the memory and starts a garbage
// collector and compiler threads per core, which costs more than the small
// inputs do (MarkDuplicates of 10,000 pairs: 3.3 s and 7 s of CPU, against
// 1.5 s and 2 s).
extern const char* const kTestJvmOptions;
