// Short tandem repeats of the reference (a unit of one to four bases repeated
// a minimum number of times) as the repeat-length stages see them: the 64-bit
// context code, the repeat table of one engine step, known-site exclusion,
// the noise profile of a step's reads, the per-read repeat-length measurement
// and the read-support test of a site.
//
// Terms for one repeat: the first copy starts at reference position i
// (0-based), the anchor base is at i - 1, Z is the unit length, h the number
// of copies, R = Z * h and e = i + R.
#pragma once

#include "base/Contig.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class FAHandle;
class Read;
class VCFCache;

namespace RepeatUtils {

// Base codes A 0, C 1, G 2, T 3 in either case, 4 for every other byte;
// entries 256 to 259 are the letters "ACGT" (code to letter).
inline constexpr std::array<uint8_t, 260> kBaseCode = [] {
    std::array<uint8_t, 260> t{};
    for (size_t i = 0; i < 256; ++i)
        t[i] = 4;
    const char* letters = "ACGT";
    for (uint8_t k = 0; k < 4; ++k) {
        t[(uint8_t)letters[k]] = k;
        t[(uint8_t)(letters[k] | 0x20)] = k;
        t[256 + k] = (uint8_t)letters[k];
    }
    return t;
}();

inline constexpr uint32_t kMaxCount = 1023;
inline constexpr int kMaxUnit = 4;
inline constexpr int kMaxFlank = 10;

// The code of a repeat context. Bits 0-9 count, 10-11 unit length - 1,
// 12-19 unit bases (2 bits each, first base lowest), 20-23 flank length n,
// 24-43 right flank (bits 24+2m: 3 - code of the base at e + n - 1 - m),
// 44-63 left flank (bits 44+2k: code of the base at i - n + k). 0: no code.
struct Code {
    uint64_t value = 0;

    Code() = default;
    explicit Code(uint64_t v) : value(v) {}

    // The code of the repeat whose first copy is at offset in bases[0, size):
    // unit length unitLength, count copies, flank bases on each side. 0 when
    // a base is not A, C, G or T, a field does not fit (count above 1023, a
    // unit of more than four bases, a flank above ten) or the bases are not
    // all inside the buffer.
    static Code encode(const char* bases, size_t size, size_t offset, int unitLength, uint32_t count,
                       uint32_t flank);
    // The code of a unit key (bits 10-19 as a number) with count and flank 0.
    static Code fromUnitKey(uint32_t unitKey, uint32_t count)
    {
        return Code((uint64_t)unitKey << 10 | (count & 0x3FF));
    }

    uint32_t count() const { return (uint32_t)(value & 0x3FF); }
    int unitLength() const { return (int)((value >> 10) & 3) + 1; }
    uint32_t unitBits() const { return (uint32_t)((value >> 12) & 0xFF); }
    uint32_t flank() const { return (uint32_t)((value >> 20) & 0xF); }
    uint32_t rightBits() const { return (uint32_t)((value >> 24) & 0xFFFFF); }
    uint32_t leftBits() const { return (uint32_t)(value >> 44); }
    // Bits 10-19 as a number: the unit regardless of count and flank.
    uint32_t unitKey() const { return (uint32_t)((value >> 10) & 0x3FF); }
    // The same code with another count (taken modulo 1024).
    Code withCount(uint32_t c) const { return Code((value & ~(uint64_t)0x3FF) | (c & 0x3FF)); }
    // One flank base less on each side (the outermost ones); flank >= 1.
    Code parent() const;
    // Lower-case left flank, upper-case unit, lower-case right flank, each
    // in reference order (gtCAtt); the unit alone for flank 0.
    std::string context() const;

    bool operator==(const Code& o) const { return value == o.value; }
    bool operator!=(const Code& o) const { return value != o.value; }
    explicit operator bool() const { return value != 0; }
};

// The order of the model text: unit length, unit bases, count, flank, left
// flank, right flank, each compared as an unsigned number.
bool textOrder(const Code& a, const Code& b);

// The repeat anchored at one position of a step: the unit as the reference
// holds it and the number of copies. An empty unit: no repeat.
struct RepeatSite {
    std::string unit;
    int32_t count = 0;
};

// The fetched reference [start, end) of a step, upper case.
struct RefWindow {
    const char* bases = nullptr;
    Locus start = 0;
    Locus end = 0;
    char at(Locus p) const { return bases[p - start]; }
};

// The reference window of the step [begin, end): from begin - (flank +
// maxUnit) (clamped at 0) to end + flank + maxUnit * maxCount.
void stepWindow(Locus begin, Locus end, uint32_t flank, int maxUnit, uint32_t maxCount, Locus& refStart,
                Locus& refEnd);

// Fetches the reference of [start, stop) on contig into bases under the
// "fetch_ref" timer and points window at what was fetched; false when
// nothing was (a window past the contig's end). A FASTA that cannot be read
// there throws RuntimeError naming stage, the FASTA and the window.
bool fetchStepReference(FAHandle& reference, const std::string& stage, const char* contig, Locus start, Locus stop,
                        std::vector<char>& bases, RefWindow& window);

// The repeats of the step [begin, end): entry k describes the repeat whose
// anchor base is begin + k. At every position the shortest unit with at
// least minCount (and two) copies wins and the scan goes on at its last
// copy; a repeat is kept when its first copy is in (begin, end], and the
// window holds flank bases before it and after it. ref must reach past begin.
std::vector<RepeatSite> findRepeats(const RefWindow& ref, Locus begin, Locus end, int maxUnit, uint32_t minCount,
                                    uint32_t flank);

// Opens every known-sites VCF; with a reference, InvalidArgument "<stage>:
// contigs in vcf <path> are not compatible with the reference" when their
// contigs differ.
std::vector<std::unique_ptr<VCFCache>> openKnownSites(const std::string& stage, const std::vector<std::string>& paths,
                                                      FAHandle* reference);

// Drops the repeats anchored at the first base of a record of any cache
// (records starting in [begin, end)); the caches move their window there.
void excludeKnownSites(const std::vector<VCFCache*>& caches, Locus begin, Locus end,
                       std::vector<RepeatSite>& table);

// Whether the read's bases can be walked with its CIGAR (bases present, as
// many as the CIGAR consumes).
bool hasWalkableBases(const Read& read);

// Per position of ref: the number of the reads (walkable ones) showing a
// mismatch there, an insertion before it or a deletion of it. noise is
// resized to the window.
void noiseProfile(const RefWindow& ref, const std::vector<Read*>& reads, std::vector<uint32_t>& noise);

// A repeat as measured: first copy at start, the unit text, copies.
struct RepeatSpan {
    Locus start = 0;
    const char* unit = nullptr;
    int unitLength = 0;
    int32_t count = 0;
    Locus end() const { return start + (Locus)(unitLength * count); }
};

enum class Measure { kNotSpanning, kAccepted, kRejected };

// The repeat length one read supports: kNotSpanning unless the read starts
// before the first copy and ends after e; kRejected for an event the rules
// do not trust (a mismatch at a noisy position, an insertion at i that is
// not whole copies of the unit, other insertions of a unit or more or at a
// noisy position, deletions of the anchor base or past e, other deletions
// of a unit or more or over noisy positions); else kAccepted with length =
// R plus insertions minus deletions, in bases. Only walkable reads.
Measure measureRepeatLength(Read& read, const RefWindow& ref, const RepeatSpan& site,
                            const std::vector<uint32_t>& noise, int32_t& length);

// A site is usable with accepted reads A and rejected X when A >= 1,
// A >= 2X and (exempt or A >= 10X).
bool siteSupported(int64_t accepted, int64_t rejected, bool exempt);

// Whether the copy counts of a site (copies -> reads) agree with the
// reference count h: a single count equal to h, or a top count (the most
// reads, ties to the smaller count) equal to h whose runner-up is one copy
// away with reads * decay at most the top's reads.
bool countsAgree(const std::map<int32_t, int32_t>& counts, int32_t h, double decay);

}  // namespace RepeatUtils

template <>
struct std::hash<RepeatUtils::Code> {
    size_t operator()(const RepeatUtils::Code& c) const noexcept
    {
        uint64_t x = c.value;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return (size_t)x;
    }
};
