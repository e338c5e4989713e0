/*
 * Cuts one VCF data line into columns in place, then walks its INFO entries or one sample's values
 * by pointer. parse writes NULs over the tabs up to the first sample column and leaves those
 * between samples, which the iterator's init steps over to find its column. Keys and values point
 * into the line and carry lengths instead of terminators, so the line must outlive the iterator.
 * next moves on only after an init that returned 1.
 */
#include "readdata/vcf/VcfLine.h"

#include <cstdlib>
#include <cstring>

int VcfLine::parse(VcfEvent& ev, char* line, Problem* problem)
{
    auto refuse = [problem](Problem why) {
        if (problem)
            *problem = why;
        return -1;
    };
    ev.text = line;
    size_t length = std::strlen(line);
    char* tab = std::strchr(line, '\t');
    if (!tab)
        return refuse(Problem::kNoPos);
    *tab = 0;
    char* p = tab + 1;
    uint64_t value = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        // Growth stops once the value passes 32 bits, so a long run of digits cannot wrap round to
        // a valid POS; the test below then refuses it.
        if (value < 0x100000000ull)
            value = value * 10 + (uint64_t)(*p - '0');
        ++p;
    }
    // A POS of 0, without digits or beyond 32 bits has no 0-based start.
    if (*p != '\t' || p == digits || value == 0 || value > 0xFFFFFFFFull)
        return refuse(Problem::kBadPos);
    *p = 0;
    ev.pos = (uint32_t)(value - 1);
    // One past the terminating NUL, as if another tab stood there, so that columnLength also holds
    // for the last column found.
    const uint32_t missing = (uint32_t)length + 1;
    for (uint32_t& o : ev.offsets)
        o = missing;
    ev.offsets[0] = (uint32_t)(p + 1 - line);
    ev.count = 1;
    char* at = p + 1;
    while (ev.count < 8) {
        char* t = std::strchr(at, '\t');
        if (!t)
            break;
        *t = 0;
        at = t + 1;
        ev.offsets[ev.count++] = (uint32_t)(at - line);
    }
    ev.end = ev.pos;
    bool found = false;
    if (ev.count >= 6) {
        const char* info = line + ev.offsets[5];
        // The search also hits longer keys such as CIEND=, hence the test for the start of INFO or
        // a ';' before it. A 1-based last site equals the 0-based exclusive end: with POS 100 (pos
        // 99), END=100 covers one base and END=99 is refused.
        for (const char* s = std::strstr(info, "END="); s; s = std::strstr(s + 1, "END=")) {
            if (s == info || s[-1] == ';') {
                // END is the 1-based last site: a whole number not before POS.
                // Anything else (END=-1 among them) would keep the record
                // alive to the contig's end in every reader.
                uint64_t end = 0;
                const char* q = s + 4;
                for (; *q >= '0' && *q <= '9' && end <= 0xFFFFFFFFull; ++q)
                    end = end * 10 + (uint64_t)(*q - '0');
                if (q == s + 4 || (*q && *q != ';') || end <= ev.pos || end > 0xFFFFFFFFull)
                    return refuse(Problem::kBadEnd);
                ev.end = (uint32_t)end;
                found = true;
                break;
            }
        }
    }
    // The offsets differ by the REF length plus one for the tab: pos 99 with REF ACG gives 99 - 1
    // + 4 = 102. Without a REF column both are the missing offset and end stays at pos.
    if (!found && ev.offsets[2] != ev.offsets[1])
        ev.end = ev.pos - 1 + (ev.offsets[2] - ev.offsets[1]);
    return 0;
}

void VcfFieldIter::takeInfoEntry(const char* p)
{
    const char* e = p + std::strcspn(p, ";\t");
    // The first '=' splits the entry, so a value may hold more of them. "DP=" gives an empty but
    // non-null value, unlike a flag.
    const char* eq = (const char*)std::memchr(p, '=', (size_t)(e - p));
    key = p;
    if (eq) {
        keyLength = (int)(eq - p);
        value = eq + 1;
        valueLength = (int)(e - eq - 1);
    } else {
        keyLength = (int)(e - p);
        value = nullptr;
        valueLength = 0;
    }
}

void VcfFieldIter::takeSampleValue(const char* p)
{
    const char* e = p;
    while (e < sampleEnd && *e != ':')
        ++e;
    value = p;
    valueLength = (int)(e - p);
}

int VcfFieldIter::init(const VcfEvent& ev, int s)
{
    event = &ev;
    sample = s;
    index = -1;
    if (sample < 0) {
        if (ev.count < 6)
            return -1;
        const char* p = ev.column(5);
        if (*p == 0 || *p == '\t')
            return -1;
        if (*p == ';')
            ++p;
        takeInfoEntry(p);
        index = 1;
        return 1;
    }
    if (ev.count < 8)
        return -1;
    const char* fmt = ev.column(6);
    if (*fmt == 0 || *fmt == '\t')
        return -1;
    const char* col = ev.column(7);
    for (int i = 0; i < sample; ++i) {
        col = std::strchr(col, '\t');
        if (!col)
            return -1;
        ++col;
    }
    const char* t = std::strchr(col, '\t');
    sampleEnd = t ? t : col + std::strlen(col);
    if (*fmt == ':')
        ++fmt;
    key = fmt;
    keyLength = (int)std::strcspn(fmt, ":\t");
    if (col < sampleEnd && *col == ':')
        ++col;
    takeSampleValue(col);
    index = 1;
    return 1;
}

int VcfFieldIter::next()
{
    if (index < 0)
        return -1;
    if (sample < 0) {
        const char* q = value ? value + valueLength : key + keyLength;
        if (*q == 0 || *q == '\t') {
            index = -1;
            return -1;
        }
        takeInfoEntry(q + 1);
        ++index;
        return 1;
    }
    // The FORMAT keys set the number of entries; surplus values in the sample column are not
    // visited.
    const char* q = key + keyLength;
    if (*q == 0 || *q == '\t') {
        index = -1;
        return -1;
    }
    key = q + 1;
    keyLength = (int)std::strcspn(key, ":\t");
    const char* v = value + valueLength;
    // At sampleEnd the pointer stays put, so a column 0/1 under GT:DP gives DP an empty value
    // instead of running into the next sample.
    if (v < sampleEnd)
        ++v;
    takeSampleValue(v);
    ++index;
    return 1;
}
