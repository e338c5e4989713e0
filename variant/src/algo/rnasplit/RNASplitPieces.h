// Cutting spliced RNA reads into one record per exon piece, for the
// RNASplitReadsAtJunction stage. A read is cut at every N of its CIGAR; each
// piece gets the read's name, flag, mapping quality, mate fields, insert size
// and tags unchanged, and hard clips that measure the reference span (plus
// soft clips) of the input alignment outside the piece, so that a piece keeps
// the input's unclipped start or end. Unless turned off, the overhang fixer
// then hard-clips a short piece end that reaches into another read's intron
// when it mismatches the reference there.
//
// A ReadSplitter belongs to one engine (one thread); it keeps its junctions
// and pieces for one splitReads call only.
#pragma once

#include "base/Contig.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

class Read;

namespace variant {
struct bam1_t;
}

// The reference interval [start, end) of one N operation of a read.
struct Junction {
    int64_t start = 0;
    int64_t end = 0;
    bool operator<(const Junction& o) const { return start != o.start ? start < o.start : end < o.end; }
};

// One candidate output record. owned holds the read when it was made here;
// the input read itself belongs to the read cache and is never owned.
struct SplitPiece {
    Read* read = nullptr;
    std::unique_ptr<Read> owned;
    int64_t unclippedStart = 0;   // position - leading soft clips
    int64_t unclippedEnd = 0;     // end + trailing soft clips
    int64_t clipStart = 0;        // the part of the unclipped span to keep
    int64_t clipEnd = 0;
    int32_t readLength = 0;
};

// A piece handed back by splitReads: owned is set when the caller must free it
// (dropping the entry does).
struct SplitOutput {
    Read* read = nullptr;
    std::unique_ptr<Read> owned;
};

// Reference bases of [start, end) as fetched (upper case), for overhang checks.
struct ReferenceWindow {
    const char* bases = nullptr;
    int64_t start = 0;
    int64_t end = 0;
};

struct SplitSettings {
    int32_t readahead = 300;
    bool ignoreOverhang = false;
    int32_t overhangMaxBases = 40;
    int32_t overhangMaxMismatches = 1;
};

class ReadSplitter {
public:
    // The sizes a splitReads call adds to the per-step histograms.
    struct Counts {
        int32_t pieces = 0;
        int32_t junctions = 0;
    };

    ReadSplitter();
    ~ReadSplitter();
    ReadSplitter(const ReadSplitter&) = delete;
    ReadSplitter& operator=(const ReadSplitter&) = delete;

    // Splits every read (each a BAMRead, in list order) over the window
    // [begin - readahead, end + readahead) and appends to out the pieces that
    // overlap [begin, end) (a zero-length read covers one base), stably
    // sorted by record order. Pieces without a reference span are left out.
    // Counts are 0 with ignoreOverhang. Throws
    // RuntimeError when memory runs out or a read is not a BAMRead.
    Counts splitReads(Locus begin, Locus end, const std::vector<Read*>& reads, const SplitSettings& settings,
                      const ReferenceWindow& reference, std::vector<SplitOutput>& out);

private:
    void reset(const SplitSettings& settings, const ReferenceWindow& reference);
    // A pending piece that a junction of the given start (its end reaching
    // into the intron) or end (its start inside) would clip, while the piece
    // has the given generation (bumped whenever its read is replaced).
    struct ClipPoint {
        uint32_t piece;
        uint32_t generation;
    };
    using ClipPoints = std::unordered_map<int64_t, std::vector<ClipPoint>>;

    void splitReadAtN(Read& read, int64_t wb, int64_t we);
    void addPiece(SplitPiece piece);
    void addJunction(const Junction& j);
    void clipAtKnownJunctions(SplitPiece& piece);
    void takeClipPoints(ClipPoints& points, int64_t at, bool byStart, const Junction& j, std::vector<uint32_t>& out);
    void findClipPoints(const SplitPiece& p, std::vector<int64_t>& starts, std::vector<int64_t>& ends) const;
    void indexPending(uint32_t piece);
    const char* overhangReference(const SplitPiece& p, bool rightSide, int64_t o) const;
    bool tooManyMismatches(int64_t o, int64_t mismatches) const;
    bool checkOverhang(const Junction& j, SplitPiece& p);
    bool applyClip(SplitPiece& p);
    std::unique_ptr<Read> clipPiece(const SplitPiece& p);
    std::unique_ptr<Read> makePiece(Read& read, uint32_t first, uint32_t stop);
    std::unique_ptr<Read> newPieceRead(Read& read, int64_t position, const std::vector<uint32_t>& cigar,
                                       int64_t queryOffset, int64_t queryLength);

    SplitSettings settings_;
    ReferenceWindow reference_;
    std::map<int64_t, std::set<Junction>> junctionsByStart_;
    std::map<int64_t, std::set<Junction>> junctionsByEnd_;
    size_t junctionCount_ = 0;
    std::vector<SplitPiece> pending_;   // pieces given to the fixer, in order
    std::vector<uint32_t> generation_;  // of each pending piece
    // Only junctions at these points can clip a pending piece: a new junction
    // looks up its two ends rather than every pending piece.
    ClipPoints clipAtIntronStart_;
    ClipPoints clipAtIntronEnd_;
    std::vector<SplitPiece> queue_;     // pieces in output order before the filter
    variant::bam1_t* scratch_;          // the record a new piece is built in
};

// Removes D and N operations next to a hard clip at either end, adding their
// lengths to the clip; returns the length folded into the leading clip (by
// which a piece's position moves right).
int64_t foldClipAdjacentGaps(std::vector<uint32_t>& cigar);
