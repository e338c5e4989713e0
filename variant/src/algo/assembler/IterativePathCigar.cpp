// Path CIGARs grown greedily: each path is aligned to the haplotype added
// last and carried over to the reference through that haplotype's CIGAR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "algo/assembler/AssemblyResultSet.h"
#include "algo/assembler/Assembler_internal.h"
#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/PathCigar.h"
#include "algo/assembler/PathHaplotypes.h"
#include "base/Assert.h"

using SMITHWATERMAN::SWPairwiseAlignment;
using SMITHWATERMAN::SWPairwiseAlignmentResult;

namespace {

// Dangling paths rank after every path anchored at both ends.
constexpr int32_t kDanglingPenalty = 1000000;
constexpr int32_t kMinAlignedReference = 30;

const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// The best alignment a path has had so far, and the haplotype it was against.
struct PathRecord {
    const Haplotype* target = nullptr;
    Cigar cigar;
    int32_t score = 0;
    int32_t offset = 0;
    bool done = false;
};

struct Aligners {
    SWPairwiseAlignment anchored{SMITHWATERMAN::OVERHANG_LEADING_GAP};
    SWPairwiseAlignment dangling{SMITHWATERMAN::OVERHANG_LOCAL};
};

void printHaplotype(const char* head, const Haplotype& h, const Haplotype& ref) {
    fputs(head, stderr);
    h.print(stderr, ref, false);
    fputc('\n', stderr);
}

// Aligns every open path to target; returns the index of the path whose
// record scores best (-1 when none took part).
int alignPass(const std::vector<HaplotypeInfo>& paths, std::vector<PathRecord>& records, const Haplotype& target,
              Aligners& aligners, bool trace) {
    int winner = -1;
    for (size_t t = 0; t < paths.size(); ++t) {
        PathRecord& rec = records[t];
        const HaplotypeInfo& p = paths[t];
        if (rec.done) continue;
        const bool anchored = p.is_start && p.is_end;
        Cigar cigar;
        SWPairwiseAlignmentResult r(&cigar);
        if (p.bases.empty() || target.len == 0) continue;  // nothing to align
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
            continue;
        }
        const int32_t covered = cigar.getReferenceLength();
        if (covered < kMinAlignedReference) {
            if (trace)
                fprintf(stderr, "Hap_%lu %s failed to align ue to cigar %s has too small aligned region %d\n",
                        (unsigned long)t, p.bases.c_str(), cigar.toString().c_str(), covered);
            continue;
        }
        const int32_t score = anchored ? r.score : r.score - kDanglingPenalty;
        if (!rec.target || rec.score < score) {
            rec.target = &target;
            rec.cigar = std::move(cigar);
            rec.score = score;
            rec.offset = r.offset;
        }
        if (winner < 0 || rec.score > records[(size_t)winner].score) winner = (int)t;
    }
    return winner;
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

void computeCigarIterative(const std::vector<HaplotypeInfo>& paths, AssemblyResultSet& assemblyResultSet,
                           const Haplotype& refHaplotype, int verbosity) {
    ALWAYS_ASSERT(assemblyResultSet.getHaplotypeCount() == 1);
    const bool trace = (verbosity & 4) != 0;
    std::vector<PathRecord> records(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) records[i].done = paths[i].isRef;
    std::vector<std::unique_ptr<Haplotype>> built;
    const Haplotype* target = assemblyResultSet.haplotypes.front();
    Aligners aligners;
    for (;;) {
        if (trace) printHaplotype("Align to hap :", *target, refHaplotype);
        const int w = alignPass(paths, records, *target, aligners, trace);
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
