// What the VCF writers share.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "readdata/index/GenomeIndex.h"
#include "readdata/io/IOHandle.h"

// One line with its '\n' (none at the end of data) into line, whatever its
// length: 1, 0 at the end, -1 on a read error.
int readTextLine(IOHandle* in, std::string& line);
// Whether a loaded index holds any contig index.
bool hasContigData(GenomeIndex& loaded);

// A file being merged: its index, and the file positioned after its header.
struct VCFMergeInput {
    std::unique_ptr<GenomeIndex> loaded;
    std::unique_ptr<IOHandle> in;
    int64_t headerEnd = 0;
};
