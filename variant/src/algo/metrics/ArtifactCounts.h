// The counts of substitution artifacts by reference context: one cell per
// (reference base, alternative base, flanking bases) with pre-adapter counts
// by read orientation and bait-bias counts by context strand; the table of
// one library's cells, and the rates and scores derived from a cell.
//
// With c flanking bases on each side there are F = 16^c flank codes (left
// code * 4^c + right code, first base most significant) and 12 * F cells;
// the cell of reference code r, alternative rank k (alternatives in base
// order, r skipped) and flank code f is (3r + k) * F + f.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct ArtifactCounts {
    int64_t proRef = 0, proAlt = 0, conRef = 0, conAlt = 0;   // by read orientation
    int64_t fwdRef = 0, fwdAlt = 0, revRef = 0, revAlt = 0;   // by context strand

    void add(const ArtifactCounts& o);
    bool operator==(const ArtifactCounts& o) const = default;
};

// What a cell's counts give; rates never fall below 1e-10, so a score is at
// most 100.
struct ArtifactRates {
    double preRate = 0, preQ = 0;
    double fwdRate = 0, revRate = 0, baitRate = 0, baitQ = 0;
};
ArtifactRates computeArtifactRates(const ArtifactCounts& c);

// -10 log10(x) rounded to the nearest integer, halves away from zero.
double artifactQ(double rate);
// The rate as the tables print it: rounded through single precision to
// 1e-6, "%.6f".
std::string artifactRateText(double rate);

// 'A' 'C' 'G' 'T' -> 0..3; every other byte -> -1.
extern const std::array<int8_t, 256> kArtifactBaseCode;
extern const char kArtifactBaseLetter[4];

inline uint32_t artifactFlankCount(int contextSize) { return 1u << (4 * contextSize); }
inline uint32_t artifactCellIndex(int ref, int rank, uint32_t flank, uint32_t flanks)
{
    return (uint32_t)(3 * ref + rank) * flanks + flank;
}
// The rank of alternative alt against reference ref (alt != ref).
inline int artifactRank(int ref, int alt) { return alt < ref ? alt : alt - 1; }

// One library's cells for one engine, shard result or the merged run.
// Dense while 12 * F cells stay under 64 MB (c <= 4); a hash of the touched
// cells above, so that engines at c = 5 hold only what their shard saw.
class ArtifactTable {
public:
    explicit ArtifactTable(int contextSize);

    // The cell, created (zero) on first use and remembered as touched.
    ArtifactCounts& cell(uint32_t index);
    // The cell's counts, or null when it was never touched.
    const ArtifactCounts* find(uint32_t index) const;
    // Zeroes the touched cells only.
    void clear();
    // The touched cells in index order.
    void touched(std::vector<std::pair<uint32_t, ArtifactCounts>>& out) const;
    bool dense() const { return !dense_.empty(); }
    uint32_t cellCount() const { return cellCount_; }

private:
    uint32_t cellCount_;
    std::vector<ArtifactCounts> dense_;
    std::vector<uint8_t> marked_;
    std::vector<uint32_t> touched_;
    std::unordered_map<uint32_t, ArtifactCounts> sparse_;
};

// Records one counted base at a position whose reference base has code ref,
// with forward flank code fwdFlank and flank code revFlank of the reverse
// complement, read base code read, on the pro side or not: once in the
// forward context as read and once in the reverse-complement context with
// the substitution complemented and the side swapped. A matching base counts
// as a reference observation of all three substitutions of its context.
void recordArtifactBase(ArtifactTable& table, uint32_t flanks, int ref, uint32_t fwdFlank, uint32_t revFlank,
                        int read, bool pro);

// Flank codes of the 2c + 1 reference letters centred on the counted base:
// false when any of them is not A, C, G or T.
bool artifactFlanks(const uint8_t* window, int contextSize, uint32_t& fwdFlank, uint32_t& revFlank);
