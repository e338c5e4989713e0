// Bounded barcode distances on arbitrary texts (any length, any bytes), and
// the whitelist search against a full scan. Input: four parameter bytes,
// then lines; the first line is the barcode, the others the whitelist.
#include "readdata/filters/BarcodeDistance.h"
#include "readdata/filters/BarcodeWhitelist.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    BarcodeDistanceParams p{data[0] % 6, (int32_t)(data[1] % 6) - 1, data[2] & 1, (data[2] >> 1) & 1};
    const bool dual = (data[3] & 1) != 0;
    std::vector<std::string> lines(1);
    for (size_t i = 4; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back() += (char)data[i];
    }
    const std::string& barcode = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        int32_t d = dualBarcodeDistance(p, lines[i].data(), (int32_t)lines[i].size(), barcode.data(),
                                        (int32_t)barcode.size(), dual);
        if (d < 0)
            abort();
    }
    std::vector<std::string> entries(lines.begin() + 1, lines.end());
    BarcodeWhitelist list(entries);
    // The correction's parameters: the composition bound follows the edit bound.
    if (p.eccLevDist > 0)
        p.eccDist = p.eccLevDist;
    auto fast = list.nearest(p, barcode.data(), (int32_t)barcode.size());
    auto scan = list.nearestByScan(p, barcode.data(), (int32_t)barcode.size());
    if (fast.distance != scan.distance)
        abort();
    if (scan.distance <= p.eccLevDist && (fast.count != scan.count || fast.entry != scan.entry))
        abort();
    return 0;
}
