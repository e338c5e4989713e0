// The state of one read while a target is realigned (AlignedRead): its soft
// clips, its mismatch scores, the start and cigar found for it, and once the
// move is accepted its new mapping quality, MD text, edit distance and the
// rebuilt record.
//
// Used by one thread; the read is borrowed from the walker's read cache.
#pragma once

#include "algo/assembler/Cigar.h"

#include <cstdint>
#include <string>

namespace variant {
struct bam1_t;
}
class Read;

class AlignedRead {
public:
    // newStart -1, empty cigar, realignedMappingQual = the read's mapping quality.
    AlignedRead(Read* read, int32_t leadingClip, int32_t trailingClip);
    virtual ~AlignedRead();
    AlignedRead(const AlignedRead&) = delete;
    AlignedRead& operator=(const AlignedRead&) = delete;

    // newStart, or the read's start while it is -1.
    int32_t start() const;
    // Read length minus both soft clips.
    int32_t unclippedLength() const;

    // cigar = the read's cigar without its leading S, H and P elements, up
    // to (not including) the next S, H or P element.
    void takeReadCigar();
    // cigar = core, with the read's leading and trailing S, H and P elements
    // around it when the read has soft clips.
    void setCigar(const Cigar& core);
    // Accepts the new alignment: false when the cigar is empty or equal to the
    // read's, or the start moved by more than maxMove; newStart -1 becomes the
    // read's start. Drops a record built before.
    bool finalizeUpdate(int32_t maxMove);
    // md and nm of the new alignment against window (its first base at
    // reference position left); bases past the window's end compare as 'N'.
    void computeMdNm(const std::string& window, int32_t left);
    // The read's record with the new alignment: pos, bin, mapping quality,
    // cigar, OC (old cigar), OP (old start + 1, only when the start moved),
    // MD removed, NM replaced when present (type C below 256, else i).
    // Without a new cigar the record is the read's. Built once; with release
    // the caller owns it (and a later call builds a new one). Throws
    // RuntimeError when memory runs out.
    variant::bam1_t* toRecord(bool release);
    // "ns=%d mismatchScore=%d alignedScore=%d realignedMappingQual=%d\t"
    // name, bases, qualities + 33, cigar (the read's when none), newline.
    std::string debugLine();

    Read* read;
    int32_t leadingClip;
    int32_t trailingClip;
    variant::bam1_t* record = nullptr;
    std::string md;
    int32_t nm = 0;
    int32_t newStart = -1;
    Cigar cigar;
    int32_t realignedMappingQual;
    int64_t mismatchScore = 0;
    int64_t alignedScore = 0;
};

// The read's own cigar.
Cigar readCigar(const Read& read);
