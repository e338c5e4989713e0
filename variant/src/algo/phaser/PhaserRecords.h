// The records of read-backed phasing: candidate sites and their admission
// from VCF records, one read's view of a region's events, the engine's
// sliding window of depth, events and read spans, and phase blocks with
// their BED stretches. Allele indices: 0 the reference base, i the i-th
// alternative base, -1 undetermined.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Contig.h"
#include "readdata/vcf/VcfLine.h"

class Read;

namespace PHASER {

struct VcfSnpEvent;

// Source bits of an event: seen in the reads' pileup, admitted from the VCF.
enum : uint8_t { SOURCE_PILEUP = 1, SOURCE_VCF = 2 };

// One candidate single-base site.
struct SNPEvent {
    std::string contig;
    uint32_t pos = 0;           // 0-based
    uint8_t ref = 0;            // reference letter
    // 0 while built, then SOURCE_PILEUP, SOURCE_VCF or both (flag bits may be added later)
    uint8_t source = 0;
    std::vector<uint8_t> alts;  // alternative letters in the order found

    // Fills e from record: false unless REF is one letter and every ALT
    // piece is one letter ("." adds none). alts keeps what it held.
    static bool assignFromVcf(VcfSnpEvent& e, const VcfEvent& record);
};

// An event together with the record it is read from.
struct VcfSnpEvent {
    SNPEvent ev;
    const VcfEvent* record = nullptr;
};

// The first sample's GT value ("" when FORMAT has no GT or the sample no value).
std::string getGtString(const VcfSnpEvent& e);
// At most two alts and a GT of two different '/'-separated numbers (each
// read up to its first non-digit, so "." is 0; '|' is no separator).
bool isHetGt(const VcfSnpEvent& e);
// The GT cut at '/', each piece as a number; a piece without digits
// (a missing allele) is -1.
void getEventGt(const VcfSnpEvent& e, std::vector<int>& gt);
// Cuts text[0, length) at every ':' (empty pieces kept).
void splitColonFields(const char* text, size_t length, std::vector<std::string>& out);

// An admitted VCF event waiting to be cut into a region.
struct PendingVcfEvent {
    SNPEvent ev;
    uint32_t span_start = 0;  // smallest start of the reads covering pos
    uint32_t span_end = 0;    // largest end of the reads covering pos
    int32_t link_reads = 0;   // reads covering this and the previous pending event
};

struct ReadSpan {
    uint32_t start = 0;
    uint32_t end = 0;
};

// Read depth per position, two bytes a position: a region linked by long
// reads keeps its whole shard's. A depth past them is kept apart, exactly.
class DepthTrack {
public:
    size_t size() const { return low_.size(); }
    bool empty() const { return low_.empty(); }
    int32_t operator[](size_t i) const { return low_[i] != kApart ? low_[i] : high_.at(first_ + i); }
    void set(size_t i, int32_t v);
    // New positions have depth 0.
    void resize(size_t n);
    void assign(size_t n, int32_t v);
    void dropFront(size_t n);
    void clear();

private:
    static constexpr uint16_t kApart = 0xffff;
    std::deque<uint16_t> low_;
    std::map<uint64_t, int32_t> high_;  // by index since the last clear
    uint64_t first_ = 0;                // that index of low_[0]
};

// The engine's window: per-position read depth from start, candidate
// events and the spans of loaded reads.
class ReadVariantTracker {
public:
    uint32_t getStart() const { return start; }
    // One past the last position with a depth entry.
    uint32_t coveredEnd() const { return start + (uint32_t)depth.size(); }
    // Drops everything before p; nothing when p <= start; past the covered
    // end the tracker is emptied.
    void advanceTo(Locus p);
    // Removes every event, read span and depth entry; start becomes s.
    void clear(Locus s);
    int32_t depthAt(Locus p) const { return p >= start && p < coveredEnd() ? depth[p - start] : 0; }

    uint32_t start = 0;
    DepthTrack depth;
    std::deque<SNPEvent> events;
    std::deque<ReadSpan> reads;
};

// The reference stretches a read covers for the BED coverage: its aligned
// blocks and its deletions of at most a given length, joined where they touch.
using Stretches = std::vector<std::pair<uint32_t, uint32_t>>;

struct HeldRead;

// One read's bases at the events of a region.
struct ReadEvtThread {
    Read* read = nullptr;              // null for a held read
    const HeldRead* held = nullptr;
    const char* name = nullptr;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t len = 0;
    // 32 bits: a region of a whole shard has a thread per short read.
    uint32_t iEvt_s = 0;  // first event at or after start
    uint32_t iEvt_e = 0;  // first event at or after end
    // Its index among the region's reads, quiet ones counted: debug lines
    // and the order of mates name it so.
    uint32_t id = 0;
    std::vector<std::pair<uint8_t, uint8_t>> basequals;  // (letter, quality) per covered event
};

// Fills readthread from read over the region's event positions totLocus (ascending);
// an event in a deletion or skipped stretch gets ('N', 10).
void getReadEvtThread(Read* read, const std::vector<uint32_t>& totLocus, ReadEvtThread& readthread);
// Appends the (letter, quality) of read at loci[0, n) (ascending, inside its
// span) as getReadEvtThread takes them, up to its last aligned block; returns
// how many it appended.
size_t readBasesAt(Read* read, const uint32_t* loci, size_t n, std::vector<std::pair<uint8_t, uint8_t>>& out);
// Replaces out with the stretches of read, deletions longer than
// ignoreDelLen left out (none when it is negative).
void coveredStretches(const Read& read, int32_t ignoreDelLen, Stretches& out);

// A read name kept in place up to 22 bytes, on the heap beyond, in 24
// bytes: a shard's held short reads are names of 16 to 20 bytes. The last
// byte says where it is.
class HeldName {
public:
    HeldName() = default;
    HeldName(const HeldName&) = delete;
    HeldName& operator=(const HeldName&) = delete;
    ~HeldName() { delete[] heap(); }
    HeldName& operator=(const char* text);
    const char* c_str() const { return inline_[kWhere] ? heap() : inline_; }

private:
    static constexpr size_t kWhere = 23;
    char* heap() const
    {
        char* p = nullptr;
        if (inline_[kWhere])
            std::memcpy(&p, inline_, sizeof p);
        return p;
    }
    char inline_[24] = {};
};

// One letter and quality of a held read at a tracked event.
struct HeldBase {
    uint32_t pos = 0;
    uint8_t letter = 0;
    uint8_t qual = 0;
};

// What region phasing takes of a read, kept by the engine while a pending
// region can reach it: a region linked by long reads may wait for a whole
// shard, and the decoded reads kept for it cost ten times as much. Most
// short reads of a shard cover their span in one and no event, so their
// stretches and bases live apart, made when there are any.
struct HeldRead {
    HeldName name;
    uint32_t start = 0, end = 0;
    uint32_t len = 0;
    bool whole = false;  // covers [start, end), no stretches kept

    // Its stretches when not whole (else none).
    const Stretches& stretches() const;
    // Its bases at the tracked events it covers, in order.
    const std::vector<HeldBase>& bases() const;
    void setStretches(const Stretches& s);
    void addBase(const HeldBase& b);
    // The end the read cache selects by: past start.
    uint32_t fetchEnd() const { return end == start ? start + 1 : end; }

private:
    struct Apart {
        Stretches stretches;
        std::vector<HeldBase> bases;
    };
    Apart& apart();
    std::unique_ptr<Apart> apart_;
};

// Fills readthread from held as getReadEvtThread would from its read; every
// event of totLocus in its span must be among its bases.
void heldReadThread(const HeldRead& held, const std::vector<uint32_t>& totLocus, ReadEvtThread& readthread);

// A read of a region that overlaps none of its cluster windows, so covers
// none of its events: the region takes only its span, its event index and
// its name (a (0, 0) entry of the output block), and gives it no thread. A
// region linked by long reads holds most short reads of its shard so.
struct QuietRead {
    const HeldRead* held = nullptr;
    uint32_t id = 0;   // as ReadEvtThread::id
    uint32_t evt = 0;  // first event at or after its start
};

// The letter of a base code (upperBaseCode of base/BaseCodes.h).
constexpr char kBaseLetters[] = "ACGTN";
// 10^(min(q, 40) / 10); entry 255, the missing quality, is 0.
extern const std::array<double, 256> qualToOdds;

// One supporting read of a block.
struct ReadPhase {
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<double> scores;  // log10 likelihood per haplotype
};

// Flag bits of a BED stretch.
enum : uint8_t {
    REGION_PHASED = 1,
    REGION_LOWCOV = 2,
    REGION_PHASEBIAS = 4,
    REGION_POOR = 8,
    REGION_EXT_LOWCOV = 16,
};

struct PhaseRegion {
    const char* contig = nullptr;
    uint32_t start = 0;
    uint32_t end = 0;
    uint8_t flags = 0;
};

// Tag bits of a block variant.
enum : uint8_t { TAG_P = 8, TAG_B = 16 };

// A block's supporting reads in name order, packed as the engine hands
// them over: a block of a region linked by long reads carries every short
// read of its shard, and as a read map they weigh four times as much. The
// map is made when a join takes the block.
struct PackedReads {
    struct Entry {
        uint32_t at = 0, len = 0;  // the name in names
        uint32_t start = 0, end = 0;
        // Whole: less one per mismatch. 24 bytes, not 32, as doubles.
        int32_t scores[2] = {0, 0};
    };
    std::string names;
    std::vector<Entry> entries;

    size_t size() const { return entries.size(); }
    std::string_view name(const Entry& e) const { return std::string_view(names).substr(e.at, e.len); }
    void clear()
    {
        std::string().swap(names);
        std::vector<Entry>().swap(entries);
    }
};

struct PhaseBlock {
    const char* chr = nullptr;
    uint32_t evt_s = 0, evt_e = 0;
    uint32_t s = 0, e = 0;          // the phased stretch
    uint32_t rs = 0, re = 0;        // spanned by the supporting reads
    uint32_t ext_s = 0, ext_e = 0;  // the output stretch the block writes
    std::vector<SNPEvent> variants;
    std::vector<uint8_t> variant_tags;
    std::vector<std::vector<int32_t>> haps;
    // Ordered by name: sums of read scores do not depend on a hash.
    // Transparent: a name is looked up without a string made for it.
    std::map<std::string, ReadPhase, std::less<>> reads;
    PackedReads packed;  // reads not yet in the map

    // Moves the packed reads into the map.
    void unpackReads();

    // The block invariants, as assertions.
    void check() const;
    void swap(PhaseBlock& other);
    // Keeps the variants from the first at or after ext_s up to the first
    // later one at or after ext_e.
    void trimToExt();
    // Keeps only reads starting before s or ending after e, or none.
    void pruneReads(bool keepOverhanging);
};

// Appends r to q, trimmed against q's last region and merged into it when
// the flags agree.
void addPhaseRegion(std::deque<PhaseRegion>& q, PhaseRegion r);
// Debug print of a block to stderr.
void debugoutPhaseBlock(const PhaseBlock& pb, int level);

} // namespace PHASER
