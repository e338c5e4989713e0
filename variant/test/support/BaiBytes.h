// BAI files compared across writers.
#pragma once

#include "support/RunCommand.h"

#include <string>

// Ascending-bin BAI bytes of an index file written by anyone: samtools
// writes its bins in hash order, ours in bin order, so both are compared
// after a round trip through the loader (bin by bin, chunk by chunk).
std::string canonicalBai(const std::string& path, const ScratchDir& dir);
