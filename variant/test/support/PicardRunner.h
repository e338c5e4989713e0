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
