// Segment files of arbitrary bytes over a fixed target list: either a
// RuntimeError or segments that lie inside the list, one after the other.
#include "algo/cnv/Segments.h"
#include "base/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string_view>

// Parses the input twice over the same six targets, with and without values, and aborts if an
// accepted result has a gap, an overlap or an empty segment.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The targets point into this deque, whose push_back leaves earlier elements in place; a
    // growing vector could move them.
    static std::deque<IntervalList::Target> records;
    static Segments::Targets targets;
    static const double values[6] = {0.1, 0.2, 0.3, -0.1, -0.2, 0.0};
    if (targets.empty())
        for (uint32_t k = 0; k < 6; ++k) {
            IntervalList::Target t;
            t.contig = k < 4 ? "chr1" : "chr2";
            t.start = 100 * k;
            t.end = 100 * k + 50;
            t.name = "T" + std::to_string(k);
            records.push_back(t);
            targets.push_back(&records.back());
        }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const double* v : {values, (const double*)nullptr}) {
        std::unique_ptr<Segments> s;
        try {
            s = parseSegments("S", text, targets, v);
        } catch (const RuntimeError&) {
            continue;
        }
        // End of the previous segment, exclusive: after one covering 0 to 4, the next must begin
        // at exactly 4 and end at 5 or 6.
        int32_t at = 0;
        for (const auto& piece : s->segments) {
            if (piece->begin != at || piece->end <= piece->begin || piece->end > 6)
                abort();
            if (v && (int32_t)piece->values.size() != piece->count)
                abort();
            at = piece->end;
        }
    }
    return 0;
}
