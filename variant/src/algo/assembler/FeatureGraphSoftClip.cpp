// Soft-clip extension of the feature-graph assembler: each distinct clip is
// aligned to the reference beside it and its aligned bases become alleles.
#include <algorithm>
#include <functional>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/FeatureGraph_internal.h"
#include "algo/assembler/SWPairwiseAlignmentWithAlterPath.h"
#include "base/Assert.h"

namespace {

const SMITHWATERMAN::Parameters softClipAlignParameters(25, -50, -110, -6);

// Folds every clip text that is a prefix of a longer one into the first
// such longer text, in map order.
ClipReads mergePrefixes(const ClipReads& clips) {
    ClipReads merged;
    for (const auto& [text, reads] : clips) {
        auto into = merged.end();
        for (auto it = merged.begin(); it != merged.end() && it->first.size() > text.size(); ++it) {
            if (it->first.compare(0, text.size(), text) == 0) {
                into = it;
                break;
            }
        }
        if (into != merged.end())
            into->second.insert(into->second.end(), reads.begin(), reads.end());
        else
            merged.emplace(text, reads);
    }
    return merged;
}

// The pending allele of a clip's walk; a flush credits the clip's reads.
class ClipAlleles {
public:
    ClipAlleles(Locus begin, int32_t reads, std::vector<LocusFeatureSet>& features, SoftClipExtension& x)
        : begin_(begin), reads_(reads), features_(features), x_(x) {}

    void flush() {
        if (!set_) return;
        features_[q_ - begin_].add(a_, reads_);
        x_.generated.emplace_back(q_, a_);
    }
    void base(Locus i, const char* allele, size_t n) {
        flush();
        set_ = true;
        q_ = i;
        a_.assign(allele, n);
    }
    // Inserted bases follow the base before them (the reference's, when the
    // clip starts with them and there is one).
    void insertion(Locus i, const char* refBases, const char* bases, size_t n) {
        if (!set_) {
            set_ = true;
            if (i > begin_) {
                q_ = i - 1;
                a_.assign(1, refBases[i - 1 - begin_]);
            } else {
                q_ = i;
                a_.clear();
            }
        }
        a_.append(bases, n);
    }

private:
    Locus begin_;
    int32_t reads_;
    std::vector<LocusFeatureSet>& features_;
    SoftClipExtension& x_;
    bool set_ = false;
    Locus q_ = 0;
    std::string a_;
};

// Walks an accepted alignment in reference order from position start over
// the clip bases in read order; returns the position after the last one.
Locus walkAlignment(const std::vector<uint32_t>& elements, const std::string& bases, Locus start, const char* refBases,
                    ClipAlleles& alleles) {
    Locus i = start;
    size_t used = 0;
    for (uint32_t e : elements) {
        const CigarOperator op = Cigar::getOp(e);
        const uint32_t n = Cigar::getLen(e);
        if (op == CigarOperator::M || op == CigarOperator::D) {
            for (uint32_t j = 0; j < n; ++j, ++i) {
                if (op == CigarOperator::M)
                    alleles.base(i, bases.data() + used++, 1);
                else
                    alleles.base(i, "", 0);
            }
        } else if (op == CigarOperator::I) {
            alleles.insertion(i, refBases, bases.data() + used, n);
            used += n;
        } else {
            ALWAYS_ASSERT(0);
        }
    }
    alleles.flush();
    return i;
}

// One distinct clip at window offset k: aligned outwards from the position,
// and when good enough, walked into alleles.
void extendClip(Locus begin, Locus end, const char* refBases, const std::string& revRef, size_t k, bool leading,
                int32_t threshold, std::vector<LocusFeatureSet>& features, SoftClipExtension& x) {
    const Locus pos = begin + (Locus)k;
    const int32_t n = (int32_t)(end - begin);
    const uint8_t* ref;
    int32_t refLen;
    if (leading) {
        ref = reinterpret_cast<const uint8_t*>(revRef.data()) + (n - (int32_t)k);
        refLen = (int32_t)k;
    } else {
        ref = reinterpret_cast<const uint8_t*>(refBases) + k;
        refLen = n - (int32_t)k;
    }
    // The aligner needs a base on both sides: a leading clip at the window's
    // first position has no reference to its left.
    if (refLen < 1 || x.seq.empty()) return;
    Cigar cigar;
    SMITHWATERMAN::SWPairwiseAlignmentResult result(&cigar);
    SMITHWATERMAN::SWPairwiseAlignmentWithAlterPath aligner(SMITHWATERMAN::OVERHANG_LEADING_GAP);
    aligner.align(result, ref, refLen, reinterpret_cast<const uint8_t*>(x.seq.data()), (int32_t)x.seq.size(),
                  softClipAlignParameters);
    if (cigar.empty() || (int64_t)result.score < (int64_t)threshold * (int64_t)x.seq.size()) return;

    ClipAlleles alleles(begin, (int32_t)x.reads.size(), features, x);
    std::vector<uint32_t> elements(cigar.begin(), cigar.end());
    if (!leading) {
        walkAlignment(elements, x.seq, pos, refBases, alleles);
        return;
    }
    // The clip was aligned outwards: walk it back in reference order.
    std::reverse(elements.begin(), elements.end());
    const std::string readOrder(x.seq.rbegin(), x.seq.rend());
    const Locus s = begin;
    const Locus i = walkAlignment(elements, readOrder, pos - (Locus)cigar.getReferenceLength(), refBases, alleles) - s;
    ALWAYS_ASSERT((Locus)pos == s + i);
}

void extendClips(Locus begin, Locus end, const char* refBases, const std::string& revRef, size_t k, bool leading,
                 const ClipReads& clips, int32_t threshold, std::vector<LocusFeatureSet>& features,
                 std::vector<SoftClipExtension>& out) {
    if (clips.empty()) return;
    for (auto& [text, reads] : mergePrefixes(clips)) {
        SoftClipExtension& x = out.emplace_back();
        x.seq = text;
        x.reads = reads;
        std::sort(x.reads.begin(), x.reads.end(), std::less<Read*>());
        extendClip(begin, end, refBases, revRef, k, leading, threshold, features, x);
    }
}

}  // namespace

void handleSoftClips(Locus begin, Locus end, const char* refBases, const std::vector<LocusSoftClip>& softClips,
                     std::vector<LocusFeatureSet>& features, std::vector<LocusSoftClipInfo>& info,
                     int32_t extendSoftclipThresh) {
    info.clear();
    if (begin >= end) return;
    const std::string revRef(std::make_reverse_iterator(refBases + (end - begin)),
                             std::make_reverse_iterator(refBases));
    info.resize(end - begin);
    for (size_t k = 0; k < info.size() && k < softClips.size(); ++k) {
        extendClips(begin, end, refBases, revRef, k, true, softClips[k].leading, extendSoftclipThresh, features,
                    info[k].leading);
        extendClips(begin, end, refBases, revRef, k, false, softClips[k].trailing, extendSoftclipThresh, features,
                    info[k].trailing);
    }
}
