// One VCF data line used in place: columns cut by NULs over its tabs, and an
// iterator over its INFO entries or one sample's FORMAT values. Nothing here
// allocates.
#pragma once

#include <cstdint>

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
// Fills event from a writable line without its newline, changing it in place.
// 0, or -1 when CHROM has no tab after it, POS is not digits followed by a
// tab, or POS is 0.
[[nodiscard]] int parse(VcfEvent& event, char* line);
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
