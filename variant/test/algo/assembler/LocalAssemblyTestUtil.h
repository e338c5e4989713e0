// Small regions for the local-assembly tests: read clips made from strings,
// a reference haplotype over a string, and reads tiled over haplotypes.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace latest {

inline const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Reads and their clips, all kept alive here.
struct ClipSet {
    std::deque<std::string> texts;
    std::deque<Read> reads;
    std::vector<ReadClip> clips;

    // A read of bases whose aligned part starts at alignStart after head
    // soft-clipped bases and is followed by tail soft-clipped ones; the clip
    // covers the whole read. quals: one quality per base, or empty for 30.
    ReadClip& add(const std::string& bases, Locus alignStart, int head = 0, int tail = 0, std::string quals = "",
                  const char* name = "r") {
        if (quals.empty()) quals.assign(bases.size(), 30);
        texts.push_back(bases);
        const uint8_t* b = bytes(texts.back());
        texts.push_back(quals);
        Read& r = reads.emplace_back();
        r.qname = name;
        r.bases = b;
        r.quals = bytes(texts.back());
        r.len = (int32_t)bases.size();
        r.pos = alignStart;
        r.end = alignStart + (Locus)(bases.size() - head - tail);
        ReadClip c;
        c.read = &r;
        c.readStart = 0;
        c.readEnd = r.len;
        c.refStart = alignStart - (Locus)head;
        c.refEnd = r.end + (Locus)tail;
        c.alignStart = alignStart;
        c.alignEnd = r.end;
        clips.push_back(c);
        return clips.back();
    }

    // Reads of length len every step bases over hap (the last one flush with
    // its end), placed as if hap started at offset.
    void tile(const std::string& hap, int len, int step, Locus offset = 0, int copies = 1) {
        std::vector<size_t> starts;
        for (size_t p = 0; p + (size_t)len <= hap.size(); p += (size_t)step) starts.push_back(p);
        if (hap.size() >= (size_t)len) starts.push_back(hap.size() - (size_t)len);
        for (int c = 0; c < copies; ++c)
            for (size_t p : starts) add(hap.substr(p, (size_t)len), offset + (Locus)p);
    }
};

// The reference haplotype over bases (borrowed) at [start, start + length).
inline void makeReference(Haplotype& h, const std::string& bases, int32_t start = 1000, const char* contig = "chr1") {
    h.bases = bases.data();
    h.len = bases.size();
    h.loc = GenomeLoc{start, start + (int32_t)bases.size(), contig};
    h.isRef = true;
    h.cigar.clear();
    h.cigar.append((uint32_t)bases.size(), CigarOperator::M);
}

// "pos:ref>alt" for every event of h against ref, in Cigar order.
inline std::vector<std::string> eventsOf(const Haplotype& h, const Haplotype& ref) {
    std::vector<Event> events;
    h.getEvents(ref, events, 0);
    std::vector<std::string> out;
    for (const Event& e : events)
        out.push_back(std::to_string(e.loc.start) + ":" +
                      std::string(ref.bases + (e.loc.start - ref.loc.start), (size_t)(e.loc.end - e.loc.start)) + ">" +
                      std::string(h.bases + e.offset, (size_t)e.length));
    return out;
}

}  // namespace latest
