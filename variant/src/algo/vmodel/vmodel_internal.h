// The walks over a cached record's text that the feature binding and
// readModelRecord share: both must cut the text the same way for a model
// trained on raw records to be applied to parsed ones.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "readdata/vcf/VCFCache.h"

struct AlgoContext;
class VCFHeader;

namespace vmodel {

// The stage's command line for its provenance header line: the driver's
// options, " --algo" and the stage's arguments, quoted, secrets redacted.
std::string stageCommandLine(const AlgoContext& ctx, int argc, char** argv);

// Column i (0 = ID ... 7 = first sample), or "" when the line lacks it.
inline const char* columnOrEmpty(const VCFCache::Event& ev, int i)
{
    return i < (int)ev.count ? ev.column(i) : "";
}

// take(p, n) for every piece of the NUL-terminated s cut at sep (empty ones too).
template <typename Take>
void forEachPiece(const char* s, char sep, Take take)
{
    for (;;) {
        const char* e = std::strchr(s, sep);
        if (!e) {
            take(s, std::strlen(s));
            return;
        }
        take(s, (size_t)(e - s));
        s = e + 1;
    }
}

// take(sample, j, p, n) for the fields of the sample columns, the j-th field
// of a column (j < keys) belonging to the j-th FORMAT key; stops after
// samples columns. Fields a column lacks are not visited.
template <typename Take>
void forEachSampleField(const VCFCache::Event& ev, size_t keys, size_t samples, Take take)
{
    if (ev.count < 8)
        return;
    const char* col = ev.column(7);
    for (size_t sample = 0; sample < samples; ++sample) {
        const char* colEnd = col + std::strcspn(col, "\t");
        const char* f = col;
        for (size_t j = 0; j < keys; ++j) {
            const char* e = f;
            while (e < colEnd && *e != ':')
                ++e;
            take(sample, j, f, (size_t)(e - f));
            if (e >= colEnd)
                break;
            f = e + 1;
        }
        if (!*colEnd)
            return;
        col = colEnd + 1;
    }
}

} // namespace vmodel
