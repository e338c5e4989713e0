// A read cut to a reference window (ReadClip): the read bases a caller looks
// at for one active region, the reference span they cover, optional padding
// at window edges, and an optional link to the overlapping clip of the
// read's mate, through which the accessors cap the qualities of bases that
// were seen twice. The builders, the edge padding, the clip order and the
// two ways of linking mates live here too.
//
// Clips live in vectors owned by the caller; mate links point into such
// vectors, so a vector holding linked clips must not reallocate while the
// links are used.
#pragma once

#include "base/Contig.h"

#include <cstdint>
#include <vector>

class Read;

struct ReadClip {
    Read* read = nullptr;          // not owned
    int32_t readStart = 0;         // first read offset of the clip
    int32_t readEnd = 0;           // read offset after the clip
    Locus refStart = 0;
    Locus refEnd = 0;              // exclusive
    ReadClip* mate = nullptr;      // the overlapping mate's clip, or null
    int32_t overlapOffset = 0;     // start of the mate overlap, from readStart
    int32_t overlapLen = 0;
    Locus alignStart = 0;          // the read's aligned part as the builder saw it
    Locus alignEnd = 0;
    uint8_t agreeCap = 20;
    uint8_t disagreeCap = 0;
    uint8_t bibdCap = 255;         // above 221: no cap
    uint8_t leftPad = 0;
    uint8_t rightPad = 0;

    // readStart - leftPad and readEnd + rightPad.
    void paddedRange(int32_t& start, int32_t& end) const;

    // The accessors write into buffer, which holds at least
    // readEnd - readStart + leftPad + rightPad bytes, or return a pointer
    // into the read when nothing needs changing. Nothing is NUL-terminated.

    // Bases; padding positions are 'Z'.
    static const uint8_t* getBases(uint8_t* buffer, const ReadClip& clip);
    // Qualities; padding positions are 127; with a mate, the overlap's
    // qualities are capped at agreeCap where the mates' bases agree and at
    // disagreeCap where they differ.
    static const uint8_t* getQuals(uint8_t* buffer, const ReadClip& clip);
    // The read's "BI" / "BD" text, or 'N' everywhere when it has none;
    // padding is 160 except "'" next to the clip; with a mate and a bibdCap
    // of 221 or less, the overlap is capped at bibdCap + 33.
    static const char* getBIQuals(char* buffer, const ReadClip& clip);
    static const char* getBDQuals(char* buffer, const ReadClip& clip);
};

// The order of clips: refStart, then forward before reverse, then read name,
// flag, mapping quality, mate contig, mate position and template length.
struct ReadClipLess {
    bool operator()(const ReadClip& a, const ReadClip& b) const;
};

// Option bits of makeReadClips.
enum : uint32_t {
    CLIP_NO_SOFTCLIP = 1,      // never use soft-clipped bases
    CLIP_PAIRED_ALIGNED = 2,   // pairs use soft clips only past the mate; adapter trimming
    CLIP_NO_SHIFT = 4          // keep reads whose kept bases lie in the leading soft clip
};

// The plain clip of every read that overlaps [begin, end), sorted.
void makeReadClipsPlain(Locus begin, Locus end, const std::vector<Read*>& reads, std::vector<ReadClip>& clips);
// makeReadClipsPlain, then mates[i] is the index of the other clip of the
// same read name, -1 when none.
void makeReadClipsWithMates(Locus begin, Locus end, const std::vector<Read*>& reads, std::vector<ReadClip>& clips,
                            std::vector<int32_t>& mates);
// The quality-trimmed clips (leading and trailing bases below minQuality
// dropped), soft clips used as the option bits allow, sorted.
void makeReadClips(Locus begin, Locus end, uint8_t minQuality, const std::vector<Read*>& reads,
                   std::vector<ReadClip>& clips, uint32_t options);
// Pads clips without mate that touch the window edges while the read goes
// on for at least minDistance bases: up to maxPad positions.
void adjustClipPads(Locus begin, Locus end, std::vector<ReadClip>& clips, int32_t minDistance, int32_t maxPad);

// Links the clips of one vector whose reads are mates and overlap.
void resolveMateOverlaps(std::vector<ReadClip>& clips, uint8_t agree, uint8_t disagree, uint8_t bibd);
// resolveMateOverlaps for primary records only, each linked to its own
// mate (same name, each at the other's mate position): a supplementary
// record never stands in for a mate, so the links of a read do not depend on
// which records of its name a window holds.
void resolvePrimaryMateOverlaps(std::vector<ReadClip>& clips, uint8_t agree, uint8_t disagree, uint8_t bibd);
// For each clip whose mate is in reads, appends a whole-read clip of the
// mate to mateClips and links the two. Entries appended by one call never
// move during it.
void resolveMateOverlapsByName(std::vector<ReadClip>& clips, const std::vector<Read*>& reads,
                               std::vector<ReadClip>& mateClips, uint8_t agree, uint8_t disagree, uint8_t bibd);
// The overlap of two clips by reference position; false when none. On
// success both are linked and get the overlap and the caps.
bool joinMateClips(ReadClip& x, ReadClip& y, uint8_t agree, uint8_t disagree, uint8_t bibd);
// The overlap of two clips by walking their reads' CIGARs; as joinMateClips.
bool joinMateClipsByCigar(ReadClip& a, ReadClip& b, uint8_t agree, uint8_t disagree, uint8_t bibd);
