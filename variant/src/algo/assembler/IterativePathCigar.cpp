// Path CIGARs grown greedily: each path is aligned to the haplotype added
// last and carried over to the reference through that haplotype's CIGAR.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Assembler_internal.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/IterativePathCigar_internal.h"
#include "algo/assembler/PathCigar.h"
#include "algo/assembler/PathHaplotypes.h"
#include "base/Assert.h"

using SMITHWATERMAN::SWPairwiseAlignment;
using SMITHWATERMAN::SWPairwiseAlignmentResult;
using iterative_cigar::Aligners;
using iterative_cigar::PathRecord;

namespace {

// Dangling paths rank after every path anchored at both ends.
constexpr int32_t kDanglingPenalty = 1000000;
constexpr int32_t kMinAlignedReference = 30;

const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

void printHaplotype(const char* head, const Haplotype& h, const Haplotype& ref) {
    fputs(head, stderr);
    h.print(stderr, ref, false);
    fputc('\n', stderr);
}

// The dangling winner without its clipped ends, aligned again against the
// stretch of its target its alignment covered; false when that alignment
// does not span the stretch from its first base.
bool realignDangling(const std::string& bases, const PathRecord& rec, uint32_t h, uint32_t e, Aligners& aligners,
                     Cigar& out, int32_t& score, int index, bool trace) {
    const Haplotype& N = *rec.target;
    const int32_t s = rec.cigar.getReferenceLength();
    const int32_t middle = (int32_t)(bases.size() - h - e);
    SWPairwiseAlignmentResult r(&out);
    if (middle > 0 && s > 0)
        aligners.anchored.align(r, bytes(N.bases) + rec.offset, s, bytes(bases.c_str()) + h, middle,
                                CigarUtils::pathAlignParameters);
    const bool ok = r.offset == 0 && out.getReferenceLength() == s;
    if (trace) {
        const std::string region = N.loc.toString();
        if (ok)
            fprintf(stderr, "DanglingHap %d %s realign to hap %s %s at range (%d, %d) and got %s, sc_s=%u sc_e=%u\n",
                    index, bases.c_str(), region.c_str(), N.cigar.toString().c_str(), rec.offset, rec.offset + s,
                    out.toString().c_str(), h, e);
        else
            fprintf(stderr,
                    "DanglingHap %d %s failed to realign to hap %s %s expected range(%d,%d), got range (%d,%d)\n",
                    index, bases.c_str(), region.c_str(), N.cigar.toString().c_str(), rec.offset, rec.offset + s,
                    r.offset, r.offset + out.getReferenceLength());
    }
    score = r.score;
    return ok;
}

// The winner completed with its target's bases where it stops short, placed
// on the reference.
std::unique_ptr<Haplotype> extendOverTarget(const std::string& bases, const PathRecord& rec, const Cigar& C,
                                            uint32_t h, uint32_t e, int32_t score, const Haplotype& ref) {
    const Haplotype& N = *rec.target;
    int32_t o = rec.offset;
    std::string hb;
    Cigar cigar;
    if (h > 0) {
        cigar.append(h, CigarOperator::S);
    } else if (o >= 1) {
        hb.assign(N.bases, (size_t)o);
        cigar.append((uint32_t)o, CigarOperator::M);
        o = 0;
    }
    hb += bases;
    for (uint32_t el : C) cigar.append(el);
    if (e > 0) {
        cigar.append(e, CigarOperator::S);
    } else {
        const int32_t u = o + cigar.getReferenceLength();
        if (u < (int32_t)N.len) {
            hb.append(N.bases + u, N.len - (size_t)u);
            cigar.append((uint32_t)(N.len - (size_t)u), CigarOperator::M);
        }
    }
    auto hap = std::make_unique<Haplotype>();
    if (N.isRef) {
        hap->loc.start = N.loc.start + o;
        hap->cigar = std::move(cigar);
    } else {
        Cigar onRef;
        hap->loc.start = N.loc.start + CigarUtils::composeCigar(cigar, N.cigar, onRef, o);
        hap->cigar = std::move(onRef);
    }
    hap->loc.end = hap->loc.start + hap->cigar.getReferenceLength();
    hap->loc.contigName = ref.loc.contigName;
    char* copy = static_cast<char*>(malloc(hb.size() + 1));
    if (!copy) throw std::bad_alloc();
    memcpy(copy, hb.c_str(), hb.size() + 1);
    hap->bases = copy;
    hap->ownsBases = true;
    hap->len = hb.size();
    hap->score = score * 0.001;
    return hap;
}

}  // namespace

namespace iterative_cigar {

namespace {

// Score bounds from shared q-grams. In any alignment, a q-gram of the path
// is kept when its q bases match q consecutive target bases; kept q-grams
// start at target positions increasing with their path positions, so there
// are at most as many as the longest such chain of equal q-grams
// (chainedQgrams), itself at most the count the two sequences share
// (sharedQgrams, the cheaper bound, tried first). Letters count as equal
// when the engines could match them (qgramCodes), which only raises these.
//
// Anchored paths (leading-gap strategy: the whole path is aligned) score
// w_match * |path| less the cost of their events. A mismatch breaks at most
// q q-grams for w_match - w_mismatch, k inserted bases at most k + q - 1 for
// k * w_match - w_open - (k - 1) * w_extend, a deletion at most q - 1 for at
// least -w_open; a leading deletion breaks none. Where anchoredQ accepts the
// parameters, each broken q-gram thus costs at least -w_open / (q - 1), and
// a path keeping all but m of its q-grams scores at most
// w_match * |path| - m * -w_open / (q - 1).
//
// Dangling paths (local strategy): the matches form runs separated by
// events of cost at least c = min(-w_mismatch, -w_open); a run of l bases
// keeps max(0, l - q + 1) q-grams, so with w_match * (q - 1) <= c a local
// alignment keeping k q-grams scores at most w_match * k + c.
constexpr int kAnchoredQ = 10;
// Three bits a letter in a 64-bit code.
constexpr int kMaxQ = 21;

int anchoredQ(const SMITHWATERMAN::Parameters& p) {
    const int64_t q = kAnchoredQ, open = -int64_t(p.w_open);
    const bool ok = !p.w_matrix && p.w_open <= 0 && p.w_extend <= 0 && p.w_match * (q - 1) >= open &&
                    (int64_t(p.w_match) - p.w_mismatch) * (q - 1) >= open * q;
    return ok ? kAnchoredQ : 0;
}

int32_t separationCost(const SMITHWATERMAN::Parameters& p) { return std::min(-p.w_mismatch, -p.w_open); }

int localQ(const SMITHWATERMAN::Parameters& p) {
    if (p.w_matrix || p.w_match <= 0 || p.w_extend > 0 || separationCost(p) < 0) return 0;
    return std::min(kMaxQ, 1 + separationCost(p) / p.w_match);
}

int gramKind(const HaplotypeInfo& p) { return p.is_start && p.is_end ? 0 : 1; }

const SMITHWATERMAN::Parameters& parametersOf(int kind) {
    return kind == 0 ? CigarUtils::pathAlignParameters : DANGLING_SW_PARAMETERS;
}

}  // namespace

bool alignToTarget(const HaplotypeInfo& p, size_t t, PathRecord& rec, const Haplotype& target, Aligners& aligners,
                   bool trace) {
    if (p.bases.empty() || target.len == 0) return false;  // nothing to align
    const bool anchored = p.is_start && p.is_end;
    Cigar cigar;
    SWPairwiseAlignmentResult r(&cigar);
    (anchored ? aligners.anchored : aligners.dangling)
        .align(r, bytes(target.bases), (int32_t)target.len, bytes(p.bases.c_str()), (int32_t)p.bases.size(),
               anchored ? CigarUtils::pathAlignParameters : DANGLING_SW_PARAMETERS);
    if (trace)
        fprintf(stderr, "%s %lu %s align at %d, cigar %s, matching score (%d)\n", anchored ? "Hap" : "Dangling Hap",
                (unsigned long)t, p.bases.c_str(), r.offset, cigar.toString().c_str(), r.score);
    if (r.offset < 0 || r.score < 0) {
        if (trace)
            fprintf(stderr, "Hap_%lu %s failed to aligned due to negtive start (%d) or bad matching score(%d)\n",
                    (unsigned long)t, p.bases.c_str(), r.offset, r.score);
        return false;
    }
    const int32_t covered = cigar.getReferenceLength();
    if (covered < kMinAlignedReference) {
        if (trace)
            fprintf(stderr, "Hap_%lu %s failed to align ue to cigar %s has too small aligned region %d\n",
                    (unsigned long)t, p.bases.c_str(), cigar.toString().c_str(), covered);
        return false;
    }
    const int32_t score = anchored ? r.score : r.score - kDanglingPenalty;
    if (!rec.target || rec.score < score) {
        rec.target = &target;
        rec.cigar = std::move(cigar);
        rec.score = score;
        rec.offset = r.offset;
    }
    return true;
}

std::vector<uint64_t> qgramCodes(const char* s, size_t n, int q) {
    std::vector<uint64_t> out;
    if (q < 1 || q > kMaxQ || n < (size_t)q) return out;
    out.reserve(n - (size_t)q + 1);
    const uint64_t mask = q == kMaxQ ? ~uint64_t(0) >> 1 : (uint64_t(1) << (3 * q)) - 1;
    uint64_t code = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t letter = 4;
        switch (s[i]) {
        case 'A': case 'a': letter = 0; break;
        case 'C': case 'c': letter = 1; break;
        case 'G': case 'g': letter = 2; break;
        case 'T': case 't': letter = 3; break;
        default: break;
        }
        code = ((code << 3) | letter) & mask;
        if (i + 1 >= (size_t)q) out.push_back(code);
    }
    return out;
}

std::vector<uint64_t> sortedQgrams(const char* s, size_t n, int q) {
    std::vector<uint64_t> out = qgramCodes(s, n, q);
    std::sort(out.begin(), out.end());
    return out;
}

size_t sharedQgrams(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b, size_t limit) {
    size_t i = 0, j = 0, shared = 0;
    while (i < a.size() && j < b.size() && shared <= limit) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            ++shared, ++i, ++j;
        }
    }
    return shared;
}

size_t chainedQgrams(const std::vector<uint64_t>& a, const std::vector<std::pair<uint64_t, int32_t>>& b,
                     size_t limit) {
    // Longest chain by patience sorting: tails[k] is the least b start ending
    // a chain of k + 1. The starts of one q-gram of a go in descending order
    // so that two of them never chain.
    std::vector<int32_t> tails;
    for (uint64_t code : a) {
        if (tails.size() > limit) break;
        auto lo = std::lower_bound(b.begin(), b.end(), std::make_pair(code, INT32_MIN));
        auto hi = std::lower_bound(lo, b.end(), std::make_pair(code + 1, INT32_MIN));
        for (auto it = hi; it != lo;) {
            const int32_t j = (--it)->second;
            auto at = std::lower_bound(tails.begin(), tails.end(), j);
            if (at == tails.end())
                tails.push_back(j);
            else
                *at = j;
        }
    }
    return tails.size();
}

Passes::Passes(const std::vector<HaplotypeInfo>& paths)
    : records(paths.size()), paths_(paths), pathGrams_(paths.size()), sortedPathGrams_(paths.size()) {
    const int q[2] = {anchoredQ(parametersOf(0)), localQ(parametersOf(1))};
    for (size_t i = 0; i < paths.size(); ++i) {
        records[i].done = paths[i].isRef;
        if (records[i].done) continue;
        pathGrams_[i] = qgramCodes(paths[i].bases.data(), paths[i].bases.size(), q[gramKind(paths[i])]);
        sortedPathGrams_[i] = pathGrams_[i];
        std::sort(sortedPathGrams_[i].begin(), sortedPathGrams_[i].end());
    }
}

bool Passes::cannotImprove(size_t t, const Haplotype& target) {
    const HaplotypeInfo& p = paths_[t];
    const int kind = gramKind(p);
    const SMITHWATERMAN::Parameters& w = parametersOf(kind);
    const int q = kind == 0 ? anchoredQ(w) : localQ(w);
    if (q == 0) return false;
    if (gramsOf_[kind] != &target) {
        const std::vector<uint64_t> codes = qgramCodes(target.bases, target.len, q);
        targetStarts_[kind].clear();
        for (size_t j = 0; j < codes.size(); ++j) targetStarts_[kind].emplace_back(codes[j], (int32_t)j);
        std::sort(targetStarts_[kind].begin(), targetStarts_[kind].end());
        targetGrams_[kind].clear();
        for (const auto& g : targetStarts_[kind]) targetGrams_[kind].push_back(g.first);
        gramsOf_[kind] = &target;
    }
    // The most q-grams an alignment may keep and still score at most the
    // record (negative: none).
    const int64_t score = records[t].score, grams = (int64_t)pathGrams_[t].size();
    int64_t most;
    if (kind == 1) {
        const int64_t room = score + kDanglingPenalty - separationCost(w);
        most = room < 0 ? -1 : room / w.w_match;
    } else {
        const int64_t open = -int64_t(w.w_open);
        const int64_t need = (int64_t(w.w_match) * (int64_t)p.bases.size() - score) * (q - 1);
        most = need <= 0 ? grams : open == 0 ? -1 : grams - (need + open - 1) / open;
    }
    if (most >= grams) return true;
    if (most < 0) return false;
    return sharedQgrams(sortedPathGrams_[t], targetGrams_[kind], (size_t)most) <= (size_t)most ||
           chainedQgrams(pathGrams_[t], targetStarts_[kind], (size_t)most) <= (size_t)most;
}

int Passes::pass(const Haplotype& target, bool trace) {
    // Target grams are cached by address only within one pass.
    gramsOf_[0] = gramsOf_[1] = nullptr;
    int winner = -1;
    std::vector<size_t> kept;
    for (size_t t = 0; t < paths_.size(); ++t) {
        PathRecord& rec = records[t];
        if (rec.done) continue;
        // The trace lists every alignment.
        if (!trace && rec.target && cannotImprove(t, target)) {
            kept.push_back(t);
            continue;
        }
        if (alignToTarget(paths_[t], t, rec, target, aligners, trace) &&
            (winner < 0 || rec.score > records[(size_t)winner].score))
            winner = (int)t;
    }
    // A path not aligned keeps its record but takes part only if its
    // alignment passes; the first, in winning order, that would beat the
    // winner and passes is the winner.
    auto before = [this](size_t a, size_t b) {
        return records[a].score != records[b].score ? records[a].score > records[b].score : a < b;
    };
    std::sort(kept.begin(), kept.end(), before);
    for (size_t t : kept) {
        if (winner >= 0 && !before(t, (size_t)winner)) break;
        if (alignToTarget(paths_[t], t, records[t], target, aligners, false)) {
            winner = (int)t;
            break;
        }
    }
    return winner;
}

}  // namespace iterative_cigar

void computeCigarIterative(const std::vector<HaplotypeInfo>& paths, AssemblyResultSet& assemblyResultSet,
                           const Haplotype& refHaplotype, int verbosity) {
    ALWAYS_ASSERT(assemblyResultSet.getHaplotypeCount() == 1);
    const bool trace = (verbosity & 4) != 0;
    iterative_cigar::Passes passes(paths);
    std::vector<PathRecord>& records = passes.records;
    Aligners& aligners = passes.aligners;
    std::vector<std::unique_ptr<Haplotype>> built;
    const Haplotype* target = assemblyResultSet.haplotypes.front();
    for (;;) {
        if (trace) printHaplotype("Align to hap :", *target, refHaplotype);
        const int w = passes.pass(*target, trace);
        if (w < 0) break;
        PathRecord& rec = records[(size_t)w];
        const HaplotypeInfo& p = paths[(size_t)w];
        rec.done = true;
        Cigar C = rec.cigar;
        int32_t score = rec.score;
        uint32_t h = 0, e = 0;
        if (!(p.is_start && p.is_end)) {
            h = leadingSoftClip(rec.cigar);
            e = trailingSoftClip(rec.cigar);
            C.clear();
            if (!realignDangling(p.bases, rec, h, e, aligners, C, score, w, trace)) continue;
        }
        std::unique_ptr<Haplotype> hap = extendOverTarget(p.bases, rec, C, h, e, score, refHaplotype);
        normalizeHapCigar(refHaplotype, *hap);
        // A path that fell wholly inside its target's clip or insertion keeps
        // no reference base: none of its events would have an anchor.
        if (hap->cigar.getReferenceLength() == 0) {
            if (trace)
                fprintf(stderr, "Hap_%d %s has no reference base through hap %s %s\n", w, p.bases.c_str(),
                        rec.target->loc.toString().c_str(), rec.target->cigar.toString().c_str());
            continue;
        }
        assemblyResultSet.add(hap.get());
        if (trace) {
            fprintf(stderr, "Add haplotype %d : ", w);
            hap->print(stderr, refHaplotype, false);
            fputc('\n', stderr);
        }
        target = hap.get();
        built.push_back(std::move(hap));
    }
}

void normalizeHapCigar(const Haplotype& ref, Haplotype& hap) {
    int32_t r = hap.loc.start - ref.loc.start, q = 0, n = 0;
    bool open = false;
    int32_t qa = 0, ra = 0;
    int32_t start = hap.loc.start;
    Cigar out;
    auto openAt = [&]() {
        if (open) return;
        open = true;
        qa = q;
        ra = r;
    };
    auto close = [&]() {
        const int32_t dq = q - qa, dr = r - ra;
        if (qa == 0) {
            out.append((uint32_t)dq, CigarOperator::S);
            start = ref.loc.start + r;
        } else if (dr == dq) {
            out.append((uint32_t)dr, CigarOperator::M);
        } else if (dr < dq) {
            out.append((uint32_t)dr, CigarOperator::M);
            out.append((uint32_t)(dq - dr), CigarOperator::I);
        } else {
            out.append((uint32_t)dq, CigarOperator::M);
            out.append((uint32_t)(dr - dq), CigarOperator::D);
        }
        open = false;
    };
    for (uint32_t el : hap.cigar) {
        const CigarOperator op = Cigar::getOp(el);
        const int32_t L = (int32_t)Cigar::getLen(el);
        switch (op) {
        case CigarOperator::M:
        case CigarOperator::EQ:
        case CigarOperator::X:
            for (int32_t j = 0; j < L; ++j, ++q, ++r) {
                ALWAYS_ASSERT(q >= 0 && (size_t)q < hap.len && r >= 0 && (size_t)r < ref.len);
                if (hap.bases[q] == ref.bases[r]) {
                    if (open) {
                        close();
                        n = 1;
                    } else {
                        ++n;
                    }
                } else if (!open) {
                    openAt();
                    out.append((uint32_t)n, CigarOperator::M);
                    n = 0;
                }
            }
            out.append((uint32_t)n, CigarOperator::M);
            n = 0;
            break;
        case CigarOperator::I:
        case CigarOperator::S:
            openAt();
            q += L;
            break;
        case CigarOperator::D:
            openAt();
            r += L;
            break;
        default:
            fprintf(stderr, "invalid orgCigar op %d in haplotype\n", (int)op);
            ALWAYS_ASSERT(!"invalid orgCigar op");
        }
    }
    if (open) out.append((uint32_t)(q - qa), CigarOperator::S);
    hap.cigar = std::move(out);
    hap.loc.start = start;
    hap.loc.end = start + hap.cigar.getReferenceLength();
}
