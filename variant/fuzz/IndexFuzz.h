// The steps every text-index target takes on a loaded index.
#pragma once

#include "readdata/index/GenomeIndex.h"

// Queries each contig, merges it into an empty index of the same kind as a
// writer merging a file would, queries and saves that. Exceptions of the
// family pass through to the caller.
void exerciseIndex(GenomeIndex& loaded, const std::string& dataPath);
