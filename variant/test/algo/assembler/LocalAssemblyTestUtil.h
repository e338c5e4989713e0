// Small regions for the local-assembly tests: read clips made from strings
// (with or without an alignment), a reference haplotype over a string, reads
// tiled over haplotypes, and a region with its assembly input.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Cigar.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/ReadSequenceList.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace latest {

inline const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Reads and their clips, all kept alive here.
struct ClipSet {
    std::deque<std::string> texts;
    std::deque<Read> reads;
    std::deque<Cigar> cigars;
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

    // A read aligned at pos with the given CIGAR text (soft and hard clips
    // included), mapping quality 60; its clip covers the whole read, soft
    // clips too. quals as in add.
    ReadClip& aligned(const std::string& bases, Locus pos, const std::string& cigarText, std::string quals = "",
                      const char* name = "r") {
        const Cigar& c = cigars.emplace_back(Cigar::parse(cigarText));
        uint32_t head = 0, tail = 0;
        for (size_t i = 0; i < c.size() && Cigar::getOp(c[i]) != CigarOperator::M; ++i)
            if (Cigar::getOp(c[i]) == CigarOperator::S) head += Cigar::getLen(c[i]);
        for (size_t i = c.size(); i > 0 && Cigar::getOp(c[i - 1]) != CigarOperator::M; --i)
            if (Cigar::getOp(c[i - 1]) == CigarOperator::S) tail += Cigar::getLen(c[i - 1]);
        ReadClip& clip = add(bases, pos, (int)head, (int)tail, std::move(quals), name);
        Read& r = *clip.read;
        r.cigar = reinterpret_cast<const uint8_t*>(c.data());
        r.n_cigar_op = (uint32_t)c.size();
        r.end = pos + (Locus)c.getReferenceLength();
        r.qual = 60;
        clip.refEnd = r.end + tail;
        clip.alignEnd = r.end;
        return clip;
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

// A reference over bases at start, and the assembly input of its reads.
struct AssemblyRegion {
    std::string refBases;
    Haplotype ref;
    ClipSet reads;
    std::unique_ptr<GRAPH::ReadSequenceList> list;

    explicit AssemblyRegion(std::string bases, int32_t start = 1000) : refBases(std::move(bases)) {
        makeReference(ref, refBases, start);
    }
    GRAPH::ReadSequenceList& input(AssemblerBase& assembler, int minK) {
        list = assembler.getReadSequenceList(reads.clips, ref, {}, nullptr, minK);
        return *list;
    }
};

inline std::vector<std::string> basesOf(const AssemblyResultSet& results) {
    std::vector<std::string> out;
    for (const Haplotype* h : results.haplotypes) out.emplace_back(h->bases, h->len);
    return out;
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
