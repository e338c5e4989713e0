// Appending a shard's part file to a stage's VCF output.
#pragma once

#include <unistd.h>

#include <string>

#include "readdata/vcf/VCFWriter.h"

// Merges the part into the writer's output (VCFWriter::mergeTemp) and
// removes the part file, also when the merge fails.
inline void mergeAndRemovePart(VCFWriter& writer, VCFWriter::Result* r, const std::string& part)
{
    try {
        writer.mergeTemp(r, part);
    } catch (...) {
        unlink(part.c_str());
        throw;
    }
    unlink(part.c_str());
}
