// The detection core's reading of outside data lines: each line of the input
// is cut into columns, its six keys are taken from INFO, and a complete line
// is packed into a point whose texts must read back as given (letters other
// than A, C, G, T aside); nothing may read outside the line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "algo/sv/SVDetect.h"
#include "readdata/vcf/VcfLine.h"

namespace {

bool plainBases(std::string_view s)
{
    return s.find_first_not_of("ACGT") == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WordArena arena(64);
    for (std::string line : splitInput(inputText(data, size), "\n")) {
        VcfEvent ev;
        if (VcfLine::parse(ev, line.data()) != 0)
            continue;
        SvDataLine d;
        if (!parseSvDataLine(ev, d))
            continue;
        if (d.type != 'L' && d.type != 'R')
            abort();
        PointMtStruct p;
        p.orient = d.type;
        if (!encodePoint(p, d.alt, d.ref, arena)) {
            if (d.alt.size() <= kMaxPointText && d.ref.size() <= kMaxPointText)
                abort();
            continue;
        }
        if (plainBases(d.alt) && pointClipText(p) != d.alt)
            abort();
        if (plainBases(d.ref) && pointAnchorText(p) != d.ref)
            abort();
    }
    return 0;
}
