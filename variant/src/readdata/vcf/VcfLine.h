// One VCF data line used in place: columns cut by NULs over its tabs, walks
// over its pieces, and an iterator over its INFO entries or one sample's
// FORMAT values. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// One parsed record; the text belongs to whoever holds the line. The record
// type the cached VCF reader hands out (as VCFCache::Event).
struct VcfEvent {
    char* text = nullptr; // the line; text itself is CHROM, NUL-terminated
    uint32_t pos = 0;     // 0-based start
    uint32_t end = 0;     // exclusive end: INFO END= when present, else pos + REF length
    // Starts of ID, REF, ALT, QUAL, FILTER, INFO, FORMAT, the first sample, and
    // a closing offset; missing ones (and the closing one) are length + 1.
    uint32_t offsets[9] = {};
    uint32_t count = 0; // how many of the first eight offsets were found (1 to 8)

    const char* column(int i) const { return text + offsets[i]; }
    uint32_t columnLength(int i) const { return offsets[i + 1] - offsets[i] - 1; }
};

namespace VcfLine {
// Why parse refused a line.
enum class Problem { kNone, kNoPos, kBadPos, kBadEnd };

// Fills event from a writable line without its newline, changing it in place.
// 0, or -1 when CHROM has no tab after it, POS is not digits followed by a
// tab, or POS is 0, or an INFO END is not a whole number at or after POS;
// problem, when given, says which.
[[nodiscard]] int parse(VcfEvent& event, char* line, Problem* problem = nullptr);

// The walks over a record's text that the model features and the readers of
// whole records share: both must cut the text the same way for a model
// trained on raw records to be applied to parsed ones.

// Column i (0 = ID ... 7 = first sample), or "" when the line lacks it.
inline const char* columnOrEmpty(const VcfEvent& ev, int i)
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
void forEachSampleField(const VcfEvent& ev, size_t keys, size_t samples, Take take)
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

} // namespace VcfLine

// Walks INFO (sample -1) or the FORMAT keys with one sample's values.
// Loop while index >= 0.
struct VcfFieldIter {
    const VcfEvent* event = nullptr;
    int sample = -1;
    int index = -1; // 1-based entry number; -1 once ended
    const char* sampleEnd = nullptr;
    const char* key = nullptr;
    int keyLength = 0;
    const char* value = nullptr; // null for an INFO flag
    int valueLength = 0;

    // 1 when positioned on a first entry, -1 when there is none.
    int init(const VcfEvent& event, int sample);
    // -1 at the end (index becomes -1).
    int next();

private:
    void takeInfoEntry(const char* p);
    void takeSampleValue(const char* p);
};
