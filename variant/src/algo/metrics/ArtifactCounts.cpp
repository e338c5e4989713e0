/*
 * Counts substitutions by reference context and derives artifact rates and scores from the counts.
 * For a base to be counted, artifactFlanks first turns the surrounding reference letters into two
 * flank codes, and recordArtifactBase then uses them to update the cells of both strands in an
 * ArtifactTable. Tables can be read back in index order, and computeArtifactRates works on the
 * counts of a single cell.
 */
#include "algo/metrics/ArtifactCounts.h"

#include "base/NumberFormat.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kRateFloor = 1e-10;
constexpr size_t kDenseLimitBytes = (size_t)64 << 20;

double flooredRatio(int64_t part, int64_t whole)
{
    return whole > 0 ? std::max(kRateFloor, (double)part / (double)whole) : kRateFloor;
}

}  // namespace

// The order makes the complement of a code 3 minus that code, which artifactFlanks and
// recordArtifactBase rely on. Lower-case letters map to -1.
const std::array<int8_t, 256> kArtifactBaseCode = [] {
    std::array<int8_t, 256> code;
    code.fill(-1);
    code['A'] = 0;
    code['C'] = 1;
    code['G'] = 2;
    code['T'] = 3;
    return code;
}();
const char kArtifactBaseLetter[4] = {'A', 'C', 'G', 'T'};

void ArtifactCounts::add(const ArtifactCounts& o)
{
    proRef += o.proRef;
    proAlt += o.proAlt;
    conRef += o.conRef;
    conAlt += o.conAlt;
    fwdRef += o.fwdRef;
    fwdAlt += o.fwdAlt;
    revRef += o.revRef;
    revAlt += o.revAlt;
}

// Adding 0 turns the -0 of a rate of 1 into 0.
double artifactQ(double rate) { return std::round(-10.0 * std::log10(rate)) + 0.0; }

ArtifactRates computeArtifactRates(const ArtifactCounts& c)
{
    ArtifactRates r;
    const int64_t total = c.proRef + c.proAlt + c.conRef + c.conAlt;
    // A con count above the pro count makes the difference negative, and the floor catches it
    // before the logarithm. With proAlt 30, conAlt 10 and a total of 1000, the rate is 0.02 and
    // the score 17.
    r.preRate = total > 0 ? std::max(kRateFloor, (double)(c.proAlt - c.conAlt) / (double)total) : kRateFloor;
    r.preQ = artifactQ(r.preRate);
    r.fwdRate = flooredRatio(c.fwdAlt, c.fwdRef + c.fwdAlt);
    r.revRate = flooredRatio(c.revAlt, c.revRef + c.revAlt);
    r.baitRate = std::max(kRateFloor, r.fwdRate - r.revRate);
    r.baitQ = artifactQ(r.baitRate);
    return r;
}

std::string artifactRateText(double rate)
{
    const float scaled = std::round((float)(rate * 1e6));
    return formatText("%.6f", (double)scaled / 1e6);
}

// ---- table

ArtifactTable::ArtifactTable(int contextSize) : cellCount_(12 * artifactFlankCount(contextSize))
{
    // A cell takes 64 bytes, so c = 4 needs 12 * 65536 * 64, about 50 million bytes, and stays
    // dense. An empty dense_ is what tells the other methods to use the hash.
    if ((size_t)cellCount_ * sizeof(ArtifactCounts) <= kDenseLimitBytes) {
        dense_.resize(cellCount_);
        marked_.resize(cellCount_);
    }
}

ArtifactCounts& ArtifactTable::cell(uint32_t index)
{
    if (dense_.empty())
        return sparse_[index];
    // The mark keeps an index from entering touched_ twice, which would repeat it in the output of
    // touched().
    if (!marked_[index]) {
        marked_[index] = 1;
        touched_.push_back(index);
    }
    return dense_[index];
}

const ArtifactCounts* ArtifactTable::find(uint32_t index) const
{
    if (!dense_.empty())
        return marked_[index] ? &dense_[index] : nullptr;
    auto it = sparse_.find(index);
    return it == sparse_.end() ? nullptr : &it->second;
}

void ArtifactTable::clear()
{
    // The cost follows the number of touched cells, not the table size, and dense_ keeps its
    // storage for reuse.
    for (uint32_t i : touched_) {
        dense_[i] = ArtifactCounts();
        marked_[i] = 0;
    }
    touched_.clear();
    sparse_.clear();
}

void ArtifactTable::touched(std::vector<std::pair<uint32_t, ArtifactCounts>>& out) const
{
    out.clear();
    if (!dense_.empty()) {
        out.reserve(touched_.size());
        for (uint32_t i : touched_)
            out.emplace_back(i, dense_[i]);
    } else {
        out.reserve(sparse_.size());
        for (const auto& entry : sparse_)
            out.emplace_back(entry.first, entry.second);
    }
    // Cells arrive in order of first use or in hash order; sorting makes the result independent of
    // both.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// ---- counting

bool artifactFlanks(const uint8_t* window, int c, uint32_t& fwdFlank, uint32_t& revFlank)
{
    // With c = 1 and the window ACG, the forward flanks A and G give 0 * 4 + 2 = 2. The reverse
    // complement is CGT, whose flanks C and T give 1 * 4 + 3 = 7.
    uint32_t fwd = 0, rev = 0;
    for (int i = 0; i <= 2 * c; ++i) {
        const int code = kArtifactBaseCode[window[i]];
        if (code < 0)
            return false;
        if (i != c)
            fwd = fwd * 4 + (uint32_t)code;
    }
    // The reverse complement reads the complemented flanks right to left.
    for (int i = 2 * c; i >= 0; --i)
        if (i != c)
            rev = rev * 4 + (uint32_t)(3 - kArtifactBaseCode[window[i]]);
    // Written only on success, so the caller's values stay untouched when a letter is rejected.
    fwdFlank = fwd;
    revFlank = rev;
    return true;
}

void recordArtifactBase(ArtifactTable& table, uint32_t flanks, int ref, uint32_t fwdFlank, uint32_t revFlank,
                        int read, bool pro)
{
    const int refRc = 3 - ref;
    if (read == ref) {
        // A match updates six cells, three in each context.
        for (int k = 0; k < 3; ++k) {
            ArtifactCounts& f = table.cell(artifactCellIndex(ref, k, fwdFlank, flanks));
            ++(pro ? f.proRef : f.conRef);
            ++f.fwdRef;
            ArtifactCounts& r = table.cell(artifactCellIndex(refRc, k, revFlank, flanks));
            ++(pro ? r.conRef : r.proRef);
            ++r.revRef;
        }
        return;
    }
    // Example: reference C read as T on the pro side has rank 2 and adds to proAlt and fwdAlt. Its
    // complement, G read as A, has rank 0 and adds to conAlt and revAlt.
    ArtifactCounts& f = table.cell(artifactCellIndex(ref, artifactRank(ref, read), fwdFlank, flanks));
    ++(pro ? f.proAlt : f.conAlt);
    ++f.fwdAlt;
    ArtifactCounts& r = table.cell(artifactCellIndex(refRc, artifactRank(refRc, 3 - read), revFlank, flanks));
    ++(pro ? r.conAlt : r.proAlt);
    ++r.revAlt;
}
