#include "algo/DebugLoci.h"

#include <cstdlib>

#include "base/TextUtils.h"
#include "readdata/reference/Interval.h"

DebugLoci DebugLoci::parse(const char* text)
{
    DebugLoci d;
    std::string loci = text;
    const size_t hash = loci.find('#');
    if (hash != std::string::npos) {
        // A debugging switch: the level is the number the text after '#' starts
        // with, as it has always been read (strtol), not a checked option.
        d.level = (int32_t)strtol(loci.c_str() + hash + 1, nullptr, 10);
        loci.resize(hash);
    }
    for (std::string& piece : splitByChar(loci, ',')) {
        if (piece == "*") {
            d.loci.push_back({"*", 0, Interval::kOpenEnd});
            continue;
        }
        Interval iv;
        if (piece.empty() || !iv.parse(piece.data()))
            continue;
        d.loci.push_back({iv.contig, iv.start, iv.end});
    }
    return d;
}

int32_t DebugLoci::levelOf(const char* contig, uint32_t begin, uint32_t end) const
{
    for (const Locus& l : loci)
        if (l.contig == "*" || (l.contig == contig && l.start < end && begin < l.end))
            return level;
    return 0;
}
