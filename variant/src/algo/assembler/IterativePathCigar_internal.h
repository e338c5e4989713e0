// The passes of computeCigarIterative: every open path aligned to the
// haplotype added last, each path keeping its best alignment so far, and the
// path whose best alignment scores highest becoming the next haplotype.
#pragma once

#include <cstddef>
#include <cstdint>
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

/// Sorted codes of the q-grams of s[0, n), one code per start; A, C, G, T of
/// either case are four letters and every other byte one fifth letter.
std::vector<uint64_t> sortedQgrams(const char* s, size_t n, int q);

/// The q-grams the two sorted lists share, counted with multiplicity.
size_t sharedQgrams(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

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
    std::vector<std::vector<uint64_t>> pathGrams_;
    std::vector<uint64_t> targetGrams_[2];
    const Haplotype* gramsOf_[2] = {nullptr, nullptr};
};

}  // namespace iterative_cigar
