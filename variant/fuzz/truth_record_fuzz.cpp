// Truth records of the long-read SV training tables from one VCF data line:
// nothing may read outside the line, and a kept record's sizes are those of
// its REF and ALT columns.
#include "algo/sv/longread/SvTruth.h"
#include "readdata/vcf/VcfLine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> line(data, data + size);
    // One line without its line feed, as the reader hands it on.
    line.erase(std::find(line.begin(), line.end(), '\n'), line.end());
    line.push_back(0);
    VcfEvent e;
    if (VcfLine::parse(e, line.data()) != 0)
        return 0;
    TruthSv sv;
    if (!truthSvFromRecord(e, "1", sv))
        return 0;
    const int32_t ref = (int32_t)e.columnLength(1), alt = (int32_t)e.columnLength(2);
    if (sv.pos != (int32_t)e.pos || sv.end != sv.pos + ref || sv.sizeDiff != alt - ref || sv.gt0 < 0 || sv.gt0 > 9 ||
        sv.gt1 < 0 || sv.gt1 > 9)
        abort();
    return 0;
}
