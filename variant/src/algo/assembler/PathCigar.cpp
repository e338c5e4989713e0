#include "algo/assembler/PathCigar.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/SWPairwiseAlignmentPrefix.h"

namespace CigarUtils {

const std::string_view pathAlignPadding = "NNNNNNNNNN";
const SMITHWATERMAN::Parameters pathAlignParameters(200, -150, -260, -11);

namespace {

using namespace SMITHWATERMAN;

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string padded(const char* bases, size_t len) {
    std::string s;
    s.reserve(len + 2 * pathAlignPadding.size());
    s.append(pathAlignPadding);
    s.append(bases, len);
    s.append(pathAlignPadding);
    return s;
}

bool usable(const SWPairwiseAlignmentResult& r) {
    if (r.offset > 0) return false;
    for (uint32_t e : *r.cigar)
        if (Cigar::getOp(e) == CigarOperator::S) return false;
    return true;
}

void deletionOfWholeReference(size_t refLen, Cigar& out) {
    out.clear();
    // append drops a zero length, and an empty Cigar would read as a failure.
    if (refLen == 0)
        out.pushBack(Cigar::makeElement(0, CigarOperator::D));
    else
        out.append(uint32_t(refLen), CigarOperator::D);
}

// Cuts the padding off the path side, completes the reference side with a
// trailing deletion and left-aligns. False (out emptied) when the alignment
// does not cover both sequences exactly: left alignment and the events of the
// haplotype rely on it.
bool finish(const char* ref, size_t refLen, const char* path, size_t pathLen, Cigar& out) {
    const int pad = int(pathAlignPadding.size());
    trimCigar(out, pad, pad + int(pathLen));
    // append lengthens a trailing deletion rather than adding a second one.
    const int64_t refCovered = out.getReferenceLength();
    if (refCovered < int64_t(refLen)) out.append(uint32_t(int64_t(refLen) - refCovered), CigarOperator::D);
    if (out.getReferenceLength() != int64_t(refLen) || out.getReadLength() != int64_t(pathLen)) {
        out.clear();
        return false;
    }
    leftAlignCigarSequentially(out, ref, refLen, path, pathLen, 0, 0, out, false);
    return true;
}

// The offset in path a of the first base, scanning back from both ends, that
// differs from path b (or the last base scanned when none does), as the
// engine's reuse hint in padded coordinates.
int32_t reuseHint(std::string_view a, std::string_view b) {
    const size_t shorter = std::min(a.size(), b.size());
    size_t k = 0;
    while (k < shorter && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
    const size_t stop = k < shorter ? a.size() - 1 - k : a.size() - shorter;
    return int32_t(pathAlignPadding.size() + 1 + stop);
}

// True when path has ref's length, differs from it in two bases at most, and
// both hold only A, C, G and T. The padded diagonal then outscores every other
// alignment, so the engine's CIGAR is refLen M: it falls 700 short of all
// pairs matching; two gaps fall 720 short; one gap (460) leaves a mismatch
// (350), as its shifted part pairs a padding N with a base unless it lies in
// the padding; a shifted diagonal (200) pairs N with a base at both ends.
// Three substituted bases s0 < s1 < s2 put the diagonal 1050 short. A way off
// it and back that skips them costs 720 with one-base gaps, 942 with two-base
// ones, 1164 with longer ones or 1191 with three gaps or more; one that leaves
// or joins it at an end, 810 with a one-base shift (a padding N meets a base
// too) and 1371 with more; skipping fewer than three saves 700 at most. So
// only a way along a diagonal one or two off, matching all the way from s0 to
// s2, could do as well: a mismatch on each of those four stretches rules it out.
bool matchesAsOneRun(const char* ref, size_t refLen, std::string_view path) {
    if (refLen == 0 || path.size() != refLen) return false;
    auto base = [](char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; };
    size_t differ = 0, at[3] = {0, 0, 0};
    for (size_t i = 0; i < refLen; ++i) {
        if (!base(ref[i]) || !base(path[i])) return false;
        if (ref[i] == path[i]) continue;
        if (differ == 3) return false;
        at[differ++] = i;
    }
    if (differ < 3) return true;
    // The path bases a shifted way pairs with ref[i + shift] for certain.
    auto mismatchOn = [&](int64_t shift) {
        const int64_t g = shift < 0 ? -shift : shift;
        const int64_t from = int64_t(at[0]) + (shift < 0 ? g : 0), to = int64_t(at[2]) - (shift > 0 ? g : 0);
        for (int64_t i = from; i <= to; ++i)
            if (path[size_t(i)] != ref[size_t(i + shift)]) return true;
        return false;
    };
    return mismatchOn(1) && mismatchOn(-1) && mismatchOn(2) && mismatchOn(-2);
}

// When path is ref with one run of 1 to 9 bases deleted or inserted (A, C, G
// and T only), sets out to the CIGAR the engine gives and returns true. Each
// best alignment of the padded pair is then one gap of that run with every
// other pair matching: a cost under 350 (a gap of d bases costs 260 + 11 (d -
// 1) below the all-match score, at most 348) leaves no room for a mismatch
// (350), a second gap (260 more), a base left out (200) or an end
// off its diagonal (a padding N against a base, or ten Ns left out). The
// gap's place among the ties is whatever the engine picks; left alignment
// takes each of them to the leftmost, built here.
bool singleIndelCigar(const char* ref, size_t refLen, std::string_view path, Cigar& out) {
    const bool deletion = path.size() < refLen;
    const size_t shorter = deletion ? path.size() : refLen, d = deletion ? refLen - path.size() : path.size() - refLen;
    if (d == 0 || d > 9 || shorter == 0) return false;
    auto base = [](char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; };
    for (size_t i = 0; i < refLen; ++i)
        if (!base(ref[i])) return false;
    for (char c : path)
        if (!base(c)) return false;
    size_t prefix = 0, suffix = 0;
    while (prefix < shorter && ref[prefix] == path[prefix]) ++prefix;
    while (suffix < shorter && ref[refLen - 1 - suffix] == path[path.size() - 1 - suffix]) ++suffix;
    if (prefix + suffix < shorter) return false;
    const size_t at = shorter - std::min(shorter, suffix);  // the leftmost place the run fits
    const uint32_t pad = uint32_t(pathAlignPadding.size());
    out.clear();
    out.append(pad + uint32_t(at), CigarOperator::M);
    out.append(uint32_t(d), deletion ? CigarOperator::D : CigarOperator::I);
    out.append(uint32_t(shorter - at) + pad, CigarOperator::M);
    return finish(ref, refLen, path.data(), path.size(), out);
}

}  // namespace

bool calculatePathCigar(const char* ref, size_t refLen, const char* path, size_t pathLen, Cigar& out) {
    out.clear();
    if (pathLen == 0) {
        deletionOfWholeReference(refLen, out);
        return true;
    }
    const std::string paddedRef = padded(ref, refLen), paddedPath = padded(path, pathLen);
    const int32_t nr = int32_t(paddedRef.size()), np = int32_t(paddedPath.size());

    SWPairwiseAlignmentPrefix prefix(OVERHANG_CLIP);
    prefix.alterPathSwitches[0] = prefix.alterPathSwitches[1] = prefix.alterPathSwitches[2] = 1;
    prefix.retryOnFlags = 0;
    prefix.limitPrefix = 1;
    SWPairwiseAlignmentResult result(&out);
    prefix.align(result, bytes(paddedRef), nr, bytes(paddedPath), np, pathAlignParameters);
    if (!usable(result)) {
        out.clear();
        return false;
    }
    // A CIGAR of several indels from the prefix aligner may not be the best
    // one: redo it with the full aligner.
    if (out.size() >= 4) {
        out.clear();
        SWPairwiseAlignmentResult full(&out);
        SWPairwiseAlignment(OVERHANG_CLIP).align(full, bytes(paddedRef), nr, bytes(paddedPath), np,
                                                 pathAlignParameters);
        if (!usable(full)) {
            out.clear();
            return false;
        }
    }
    return finish(ref, refLen, path, pathLen, out);
}

std::vector<Cigar> calculatePathCigars(const char* ref, size_t refLen, const std::vector<PathBases>& paths) {
    std::vector<Cigar> out(paths.size());
    if (paths.size() < 16) {
        for (size_t i = 0; i < paths.size(); ++i)
            calculatePathCigar(ref, refLen, paths[i].first, paths[i].second, out[i]);
        return out;
    }

    const std::string paddedRef = padded(ref, refLen);
    size_t maxLen = 0;
    for (const PathBases& p : paths) maxLen = std::max(maxLen, p.second);
    SWPairwiseAlignment aligner(OVERHANG_CLIP);
    aligner.setReference(bytes(paddedRef), int32_t(paddedRef.size()),
                         int32_t(maxLen + 2 * pathAlignPadding.size()), pathAlignParameters);

    auto view = [&paths](size_t i) { return std::string_view(paths[i].first, paths[i].second); };
    std::vector<size_t> order;
    order.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (matchesAsOneRun(ref, refLen, view(i)))
            out[i].append(uint32_t(refLen), CigarOperator::M);
        else
            order.push_back(i);
    }
    // Byte order (char_traits compares as unsigned); equal paths keep input order.
    std::stable_sort(order.begin(), order.end(), [&view](size_t a, size_t b) { return view(a) < view(b); });

    for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = order[k];
        const std::string_view path = view(i);
        Cigar& cigar = out[i];
        // The single-path form's answer, not an alignment of padding alone.
        if (path.empty()) {
            deletionOfWholeReference(refLen, cigar);
            continue;
        }
        // Equal paths sort together; the engine gives equal bases one answer.
        if (k > 0 && view(order[k - 1]) == path) {
            cigar = out[order[k - 1]];
            continue;
        }
        if (singleIndelCigar(ref, refLen, path, cigar)) continue;
        const std::string paddedPath = padded(path.data(), path.size());
        const int32_t hint = k + 1 < order.size() ? reuseHint(path, view(order[k + 1])) : -1;
        SWPairwiseAlignmentResult result(&cigar);
        aligner.alignToReference(bytes(paddedPath), int32_t(paddedPath.size()), result, hint);
        if (!usable(result) || !finish(ref, refLen, path.data(), path.size(), cigar)) cigar.clear();
    }
    return out;
}

}  // namespace CigarUtils
