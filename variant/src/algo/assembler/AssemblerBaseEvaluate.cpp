// Ranking of candidate haplotypes by the read evidence they explain.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "algo/assembler/AssemblerBase.h"
#include "base/Assert.h"

namespace {

// Working state of one ranking. A zero matrix cell means not contained, which is why entry counts
// must be at least 1, and an entry adds to distinct only when its readCovCnt is 1.
struct CoverTables {
    size_t nHap, nRead;
    std::vector<int32_t> matrix;  // haplotype-major: the entry's count where contained
    std::vector<int32_t> readCovCnt;  // remaining haplotypes containing each entry
    std::vector<int32_t> total, distinct;
    std::vector<bool> eliminated;

    int32_t at(size_t h, size_t r) const { return matrix[h * nRead + r]; }

    // Gives entry r to the first remaining haplotype that contains it.
    void creditFirstHolder(size_t r) {
        // Called only when readCovCnt[r] is 1, so the first holder found is also the sole one.
        for (size_t h = 0; h < nHap; ++h)
            if (!eliminated[h] && at(h, r) != 0) {
                distinct[h] += at(h, r);
                return;
            }
    }
};

void fillContainment(const GRAPH::ReadSequenceList& reads, const std::vector<const char*>& haps, CoverTables& t) {
    std::vector<std::string_view> hapText;
    for (const char* h : haps) hapText.emplace_back(h, strlen(h));
    const auto& entries = reads.entries();
    for (size_t r = 0; r < t.nRead; ++r) {
        const GRAPH::ReadSequence& s = entries[r].sequence;
        // An empty range gives an empty segment, which find reports at position 0, so it counts as
        // contained in every haplotype.
        const std::string_view segment(reinterpret_cast<const char*>(s.bases) + s.start,
                                       s.stop > s.start ? size_t(s.stop - s.start) : 0);
        for (size_t h = 0; h < t.nHap; ++h) {
            if (hapText[h].find(segment) == std::string_view::npos) continue;
            t.matrix[h * t.nRead + r] = s.count;
            ++t.readCovCnt[r];
            t.total[h] += s.count;
        }
    }
}

// The remaining haplotype with the fewest distinct counts, then the smallest
// total, then the lowest index.
int32_t pickWorst(const CoverTables& t) {
    // Stays -1 only when every haplotype is eliminated; the strict comparisons keep the lower
    // index on a full tie.
    int32_t worst_iH = -1;
    for (size_t h = 0; h < t.nHap; ++h) {
        if (t.eliminated[h]) continue;
        if (worst_iH < 0 || t.distinct[h] < t.distinct[(size_t)worst_iH] ||
            (t.distinct[h] == t.distinct[(size_t)worst_iH] && t.total[h] < t.total[(size_t)worst_iH]))
            worst_iH = (int32_t)h;
    }
    return worst_iH;
}

}  // namespace

void AssemblerBase::evaluateHaps(const GRAPH::ReadSequenceList& reads, const std::vector<const char*>& haps,
                                 std::vector<HapCoverInfo>& orderedHapCoverInfo) {
    orderedHapCoverInfo.clear();
    CoverTables t;
    t.nHap = haps.size();
    t.nRead = reads.entries().size();
    const int nHap = (int)t.nHap;
    t.matrix.assign(t.nHap * t.nRead, 0);
    t.readCovCnt.assign(t.nRead, 0);
    t.total.assign(t.nHap, 0);
    t.distinct.assign(t.nHap, 0);
    t.eliminated.assign(t.nHap, false);
    fillContainment(reads, haps, t);

    for (size_t r = 0; r < t.nRead; ++r)
        if (t.readCovCnt[r] == 1) t.creditFirstHolder(r);
    // Copied because the elimination below keeps raising distinct, while o_distinct reports the
    // state with all haplotypes present.
    const std::vector<int32_t> initialDistinct = t.distinct;

    // With entry a (count 3) in H0 only and b (count 2) in both H0 and H1, distinct starts as 3
    // and 0. H1 goes first with p_distinct 0, b then passes to H0, and H0 goes with p_distinct 5,
    // so after the reversal both p_cover values are 5.
    for (size_t step = 0; step < t.nHap; ++step) {
        const int32_t worst_iH = pickWorst(t);
        ALWAYS_ASSERT(worst_iH >= 0);
        const size_t w = (size_t)worst_iH;
        orderedHapCoverInfo.push_back({worst_iH, t.total[w], initialDistinct[w], t.distinct[w], 0});
        // Set before the credit loop, otherwise creditFirstHolder could hand an entry back to the
        // haplotype just removed.
        t.eliminated[w] = true;
        for (size_t r = 0; r < t.nRead; ++r)
            if (t.at(w, r) != 0 && --t.readCovCnt[r] == 1) t.creditFirstHolder(r);
    }
    ALWAYS_ASSERT((int)orderedHapCoverInfo.size() == nHap);
    const std::vector<int32_t>& readCovCnt = t.readCovCnt;
    for (size_t iR = 0; iR < t.nRead; ++iR) ALWAYS_ASSERT(readCovCnt[iR] < 2);

    std::reverse(orderedHapCoverInfo.begin(), orderedHapCoverInfo.end());
    int32_t running = 0;
    for (HapCoverInfo& info : orderedHapCoverInfo) {
        running += info.p_distinct;
        info.p_cover = running;
    }
}
