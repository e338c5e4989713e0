// The input sequences of one active region's assembly: the reference
// haplotype, given haplotypes, then the usable stretches of the reads. Bases
// are never copied: sequences point into buffers the assembler keeps alive
// for the whole region.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KMerFactory;
class Read;

namespace GRAPH {

/// One input sequence: the half-open stretch [start, stop) of `bases`.
struct ReadSequence {
    const char* name = nullptr;
    const uint8_t* bases = nullptr;
    int32_t start = 0;
    int32_t stop = 0;
    /// Two positions carried along for the caller.
    int32_t anchorStart = 0;
    int32_t anchorEnd = 0;
    /// Support one traversal adds to a graph edge.
    int32_t count = 1;
    bool isRef = false;

    /// "name:start-stop:(anchorStart,anchorEnd):count:bases:" then 'r' for the
    /// reference, '-' otherwise; empty without a name.
    std::string toString() const;
};

class ReadSequenceList {
public:
    /// Sample key of the reference and of given haplotypes. Keys compare by
    /// address, so every caller must pass this pointer, not a copy of the text.
    static const char* const kUnnamedSample;

    struct Entry {
        const char* sampleKey;
        ReadSequence sequence;
        /// A read segment (added by addSegments), not a whole given sequence.
        bool readSegment = false;
    };

    /// Read segments shorter than this are dropped.
    int minSegmentLength = 0;
    /// Bases below this quality end a segment.
    uint8_t minBaseQuality = 0;

    /// Appends one entry unchanged.
    void add(const char* name, const char* sampleKey, const uint8_t* bases, int32_t start, int32_t stop,
             int32_t count, bool isRef, int32_t anchorStart, int32_t anchorEnd);

    /// Cuts [0, length) of bases into maximal stretches without 'N' and without
    /// a base whose quality is below minBaseQuality; every stretch of at least
    /// minSegmentLength bases becomes an entry (the read's name and sample,
    /// count 1, not reference) sharing the bases pointer, and counts in the
    /// segment statistics.
    void addSegments(const Read& read, const uint8_t* bases, const uint8_t* quals, int32_t length,
                     int32_t anchorStart, int32_t anchorEnd);

    /// addSegments over the read's bases and the given qualities from start to
    /// end (0 <= start <= end <= read length), anchors shifted by -start.
    void addRead(Read& read, int32_t start, int32_t end, const uint8_t* quals, int32_t anchorStart,
                 int32_t anchorEnd);

    /// Share of the non-reference bases that lie in sequences no longer than
    /// length: 0 for an empty list, 1.0 at or beyond the longest non-reference
    /// sequence (or when there is none). The histogram is built on first use
    /// and not updated by later additions.
    double lengthCdf(int length) const;

    const std::vector<Entry>& entries() const { return entries_; }
    int maxSegmentLength() const { return maxSegmentLength_; }
    int64_t totalSegmentBases() const { return totalSegmentBases_; }
    int segmentCount() const { return segmentCount_; }

    /// The sample key of a read: its sample's name as the merged header
    /// shares it between read groups; kUnnamedSample without a read group.
    static const char* sampleKeyOf(const Read& read);

private:
    int maxSegmentLength_ = 0;
    int64_t totalSegmentBases_ = 0;
    int segmentCount_ = 0;
    // A cache of lengthCdf; the list belongs to one assembly task.
    mutable std::vector<double> histogram_;
    std::vector<Entry> entries_;
};

/// One sequence with the ids of all its k-mers, for positions 0 ... stop - k of
/// the base buffer (also those before start).
struct ReadSequenceWithKmerCache {
    /// Requires stop - start >= k. A non-reference sequence steps from one id
    /// to the next through the factory's successor cache, keyed by base code,
    /// so bases of one code (IUPAC letters, lower case) share a slot; the
    /// reference and every first k-mer are hashed.
    ReadSequenceWithKmerCache(int k, const ReadSequence& sequence, KMerFactory& factory);

    const ReadSequence* sequence;
    std::vector<int64_t> ids;
};

}  // namespace GRAPH
