/*
 * Turns region text into half-open 32-bit intervals and reduces them to sorted, disjoint runs per
 * contig. Parsing cuts the text in place, so parsed intervals borrow the caller's buffer; filing
 * them in the map repoints them at its keys, which frees them from that buffer. Parsing appends
 * without sorting, so merging is a separate step for after the regions are in.
 */
#include "readdata/reference/Interval.h"

#include "base/Contig.h"
#include "base/ErrorFormat.h"
#include "base/ParseUtils.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Changing the fields of one struct without the other stops the build here.
static_assert(sizeof(Interval) == sizeof(Contig) && offsetof(Interval, contig) == offsetof(Contig, name)
                  && offsetof(Interval, start) == offsetof(Contig, start)
                  && offsetof(Interval, end) == offsetof(Contig, end),
              "Interval and Contig share one layout");

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

enum class Scan { Read, NotRead, Bad };

// One "%u" of scanf: blanks, an optional '+', decimal digits. A '-' sign or a
// value beyond 32 bits is Bad rather than wrapped as scanf would.
Scan scanNumber(const char*& p, uint32_t& value)
{
    // Scans on a copy, so p moves past blanks and sign only when a number was read.
    const char* q = p;
    while (isBlank(*q))
        ++q;
    if (*q == '-')
        return Scan::Bad;
    if (*q == '+')
        ++q;
    if (*q < '0' || *q > '9')
        return Scan::NotRead;
    uint64_t v = 0;
    for (; *q >= '0' && *q <= '9'; ++q) {
        v = v * 10 + static_cast<uint64_t>(*q - '0');
        // Checking after each digit keeps v within 32 bits before the next multiplication, so no
        // digit count can overflow it.
        if (v > Interval::kOpenEnd)
            return Scan::Bad;
    }
    value = static_cast<uint32_t>(v);
    p = q;
    return Scan::Read;
}

bool lessByStartEnd(const Interval& a, const Interval& b)
{
    return a.start != b.start ? a.start < b.start : a.end < b.end;
}

} // namespace

bool Interval::parse(char* text)
{
    char* colon = strrchr(text, ':');
    if (!colon) {
        contig = text;
        start = 0;
        end = kOpenEnd;
        return true;
    }
    uint32_t first = 0, last = kOpenEnd;
    uint32_t from = 0, to = kOpenEnd;
    // Whatever follows "NO_COOR:" is ignored and the range stays whole.
    bool noCoor = colon - text == 7 && strncmp(text, "NO_COOR", 7) == 0;
    if (!noCoor) {
        const char* p = colon + 1;
        const char* rest = p;
        while (isBlank(*rest))
            ++rest;
        if (*rest) {
            if (scanNumber(p, first) != Scan::Read || first < 1)
                return false;
            // Only the start shifts: a 1-based inclusive end equals the 0-based exclusive one, so
            // "chr1:100-200" becomes [99, 200).
            from = first - 1;
            if (*p == 0) {
                to = first;
            } else {
                char sep = *p++;
                Scan second = scanNumber(p, last);
                if (second == Scan::Bad)
                    return false;
                // Without a second number the region stays open; with one, "chr1:100+10" gives
                // [99, 109).
                bool read = second == Scan::Read;
                if (sep == '-')
                    to = read ? last : kOpenEnd;
                else if (sep == '+')
                    // Saturates: a length past the 32-bit end means "to the end".
                    to = read ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t(from) + last, kOpenEnd)) : kOpenEnd;
                else
                    return false;
            }
            if (to <= from)
                return false;
        }
    }
    *colon = 0;
    // The cut waits for the last check, so callers can print a rejected item whole.
    contig = text;
    start = from;
    end = to;
    return true;
}

std::string Interval::toString() const
{
    if (strcmp(contig, "NO_COOR") == 0)
        return "NO_COOR";
    char buf[256];
    snprintf(buf, sizeof buf, "%s:%u-%u", contig, start + 1, end);
    return buf;
}

bool parseRegionList(char* text, std::vector<Interval>& out)
{
    std::vector<char*> items;
    splitInPlace(text, ",", items);
    for (char* item : items) {
        Interval iv;
        if (!iv.parse(item)) {
            fputs(formatError("Failed to parse interval string %s\n", item), stderr);
            return false;
        }
        // An empty item parses as a whole contig with an empty name and is dropped here without an
        // error.
        if (*iv.contig)
            out.push_back(iv);
    }
    return true;
}

bool parseIntervalString(char* text, std::map<std::string, std::vector<Interval>>& map)
{
    if (!text)
        return true;
    std::vector<Interval> regions;
    bool ok = parseRegionList(text, regions);
    for (Interval iv : regions) {
        // Map nodes never move, so the key's characters stay valid until that entry is erased.
        auto it = map.try_emplace(iv.contig).first;
        iv.contig = it->first.c_str();
        it->second.push_back(iv);
    }
    return ok;
}

uint64_t mergeIntervalMap(std::map<std::string, std::vector<Interval>>& map)
{
    uint64_t total = 0;
    for (auto it = map.begin(); it != map.end();) {
        std::vector<Interval>& v = it->second;
        if (v.empty()) {
            it = map.erase(it);
            continue;
        }
        std::sort(v.begin(), v.end(), lessByStartEnd);
        std::vector<Interval> out;
        for (const Interval& iv : v) {
            if (iv.start >= iv.end)
                continue;
            // Sorting makes comparing with the last run enough. [0, 10) and [10, 20) join; max
            // keeps [0, 100) from shrinking when [10, 20) follows.
            if (!out.empty() && iv.start <= out.back().end)
                out.back().end = std::max(out.back().end, iv.end);
            else
                out.push_back(iv);
        }
        v.swap(out);
        total += v.size();
        ++it;
    }
    return total;
}
