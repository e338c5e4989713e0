#include "algo/assembler/GenomeLoc.h"

#include "base/Assert.h"

#include <cstdio>

std::string GenomeLoc::toString() const
{
    ALWAYS_ASSERT(contigName != nullptr);
    // Region texts name debug files and trace lines; they keep the length
    // limit they have always had.
    char text[1024];
    std::snprintf(text, sizeof text, "%s:%d-%d", contigName, start + 1, end);
    return text;
}
