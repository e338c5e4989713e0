// The passes of computeCigarIterative: every open path aligned to the
// haplotype added last, each path keeping its best alignment so far, and the
// path whose best alignment scores highest becoming the next haplotype.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/HaplotypeInfo.h"
#include "algo/assembler/SWPairwiseAlignment.h"

namespace iterative_cigar {

/// The best alignment a path has had so far, and the haplotype it was against.
struct PathRecord {
    const Haplotype* target = nullptr;
    Cigar cigar;
    int32_t score = 0;
    int32_t offset = 0;
    bool done = false;
};

struct Aligners {
    SMITHWATERMAN::SWPairwiseAlignment anchored{SMITHWATERMAN::OVERHANG_LEADING_GAP};
    SMITHWATERMAN::SWPairwiseAlignment dangling{SMITHWATERMAN::OVERHANG_LOCAL};
};

/// Aligns path p (index t, for the trace) to target and keeps the alignment
/// in rec when rec has none or scores lower. Returns whether the alignment
/// takes part in the pass: it starts inside target, scores at least 0 and
/// covers enough of target; false without aligning for empty bases or target.
bool alignToTarget(const HaplotypeInfo& p, size_t t, PathRecord& rec, const Haplotype& target, Aligners& aligners,
                   bool trace);

/// Codes of the q-grams of s[0, n) in order of their starts; A, C, G, T of
/// either case are four letters and every other byte one fifth letter.
std::vector<uint64_t> qgramCodes(const char* s, size_t n, int q);
/// qgramCodes sorted.
std::vector<uint64_t> sortedQgrams(const char* s, size_t n, int q);

/// The q-grams the two sorted lists share, counted with multiplicity; the
/// count stops past limit.
size_t sharedQgrams(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b, size_t limit = SIZE_MAX);

/// The most q-grams of a (codes in order) that equal q-grams of b at starts
/// increasing with theirs; b holds (code, start) pairs sorted. The count
/// stops past limit.
size_t chainedQgrams(const std::vector<uint64_t>& a, const std::vector<std::pair<uint64_t, int32_t>>& b,
                     size_t limit = SIZE_MAX);

/// The passes over one set of paths. A path whose score to the new target is
/// bounded by what it already has is not aligned unless it could win the
/// pass; winners and records are those of aligning every open path.
class Passes {
public:
    explicit Passes(const std::vector<HaplotypeInfo>& paths);

    /// Aligns the open paths to target as above (every one with trace) and
    /// returns the path taking part whose record scores highest, the first
    /// of equals, or -1 when none takes part.
    int pass(const Haplotype& target, bool trace);

    std::vector<PathRecord> records;
    Aligners aligners;

private:
    bool cannotImprove(size_t t, const Haplotype& target);

    const std::vector<HaplotypeInfo>& paths_;
    std::vector<std::vector<uint64_t>> pathGrams_, sortedPathGrams_;
    std::vector<uint64_t> targetGrams_[2];
    std::vector<std::pair<uint64_t, int32_t>> targetStarts_[2];
    const Haplotype* gramsOf_[2] = {nullptr, nullptr};
};

}  // namespace iterative_cigar
