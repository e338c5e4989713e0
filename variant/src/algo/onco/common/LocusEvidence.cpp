/*
 * Finds the positions of a window that look somatic by piling up reads in passes that narrow the
 * candidates. start sizes the per-position arrays, which are all indexed by position minus begin,
 * and scoreReads then alternates a pass over the reads with a check over the positions. Each check
 * sets status bits on the positions it drops, and the two tumor checks also build the sorted
 * candidate list and prefix counts that the next read pass walks. markActivity or markSpans turns
 * the positions still at status 0 into activity, so it has to run after scoring.
 */
#include "algo/onco/common/LocusEvidence.h"

#include <algorithm>
#include <cmath>

#include "algo/annotator/ContingencyTable.h"
#include "algo/ReadFragment.h"
#include "base/MathUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

constexpr uint32_t kIndelOrClip = KIND_INS | KIND_DEL | KIND_SOFTCLIP;
// Every observation is weighed at this quality, whatever the base's own;
// base qualities only decide whether a base counts.
constexpr int kEvidenceQuality = 30;
constexpr int32_t kFisherSizeCap = 2000;
constexpr double kMinSoftClipSpread = 6.0;

// Computes the row in its constructor, so that the static in evidenceRow fills it once, on first
// use.
struct ErrorTerms {
    double row[7];
    ErrorTerms() { baseErrorRow(kEvidenceQuality, row); }
};

const double* evidenceRow()
{
    static const ErrorTerms terms;
    return terms.row;
}

// An alternate observation: a base other than the reference, or one at a
// block edge next to an insertion, deletion or soft clip.
bool alternateBase(const CigarWalk& w, Locus p, uint8_t base, char ref)
{
    // refPos is one past the block, so p + 1 == refPos is its last base. A read base of N differs
    // from the reference and counts as alternate too.
    return base != (uint8_t)ref || (p == w.blockRefStart && (w.prevKind & kIndelOrClip)) ||
           (p + 1 == w.refPos && (w.nextKind & kIndelOrClip));
}

// Debug levels are stored shifted left by one, so 0x100 is level 0x80. start clears the flags, so
// levels must be set after it and before the passes.
bool traced(const LocusEvidenceScan::LocusEvidence& e) { return (e.flags & 0x100) != 0; }

void traceObservation(int pass, const Read& r, uint8_t base, int quality, bool alternate)
{
    fprintf(stderr, "lociCalcSingleRead%d %s %d %c %d %c\n", pass, r.qname ? r.qname : "", (int)r.qual, (char)base,
            quality, alternate ? 'N' : 'R');
}

// Upper case only: a lower-case reference base makes its position no candidate.
bool isAcgt(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

} // namespace

void baseErrorRow(int q, double row[7])
{
    // At q = 30, e is 0.001 and the row is about -0.0004, -0.301, -3.477, 0.999, 0.333, 0.00033,
    // -0.177. q has to be above 0, since e = 1 would take the logarithm of zero.
    const double e = std::pow(10.0, -q / 10.0);
    row[0] = std::log10(1 - e);
    row[1] = approximateLog10SumLog10(std::log10(1 - e) - std::log10(2.0),
                                      std::log10(e) - std::log10(3.0) - std::log10(2.0));
    row[2] = std::log10(e) - std::log10(3.0);
    row[3] = 1 - e;
    row[4] = (1 - e) / 3;
    row[5] = e / 3;
    row[6] = std::log10(2 * (1 - e) / 3);
}

void widenEvidenceWindow(Locus& begin, Locus& end, int32_t trackExtent, Locus contigEnd)
{
    // For [50, 1000) with a track extent of 250 on a contig of 1500, begin stops at 0 and end at
    // 1500 rather than 1850. The end is summed in 64 bits so that it cannot wrap before the
    // minimum is taken.
    const Locus margin = (Locus)std::max(100, trackExtent);
    begin = begin > margin ? begin - margin : 0;
    end = (Locus)std::min<uint64_t>(contigEnd, (uint64_t)end + 600 + margin);
}

void LocusEvidenceScan::start(Locus b, Locus e)
{
    begin = b;
    end = e;
    const size_t n = e - b;
    evidence.assign(n, LocusEvidence());
    status.assign(n, 0);
    // One entry more than there are positions, so that prefix[end - begin] can be read for a span
    // reaching the window's end. target is not reset here; markSpans refills it.
    prefix1.assign(n + 1, 0);
    prefix2.assign(n + 1, 0);
    candidates1.clear();
    candidates2.clear();
    candidates1.reserve(n + 1);
    candidates2.reserve(n + 1);
    activity.assign(n, 0.0);
    hqsc.assign(n, 0.0);
    sccnt.assign(n, 0);
    sc.assign(n, 0);
    depth.assign(n, 0);
}

bool LocusEvidenceScan::isTumor(const Read& r) const
{
    // A read without a read group gets -1 and so goes to the normal, unless tumorIndex is itself
    // -1.
    return (r.readGroup ? r.readGroup->sampleIndex : -1) == settings.tumorIndex;
}

bool LocusEvidenceScan::readSpan(const Read& r, Locus& from, Locus& to) const
{
    from = std::max(r.pos, begin);
    to = std::min(r.end, end);
    if (from >= to)
        return false;
    // Fragment clipping can leave nothing of the span, hence the second test. from and to are
    // meaningful only when true is returned.
    clipReadToFragment(r, from, to, 0);
    return from < to;
}

void LocusEvidenceScan::lociCalcSingleRead1(const std::vector<Read*>& reads, const char* ref)
{
    // A deletion has no base quality and is held at kEvidenceQuality: 30 lies above minBaseQual
    // exactly when that is at most 29.
    const bool countDeletions = settings.minBaseQual <= 29;
    for (Read* rp : reads) {
        Read& r = *rp;
        Locus from, to;
        if (!isTumor(r) || r.qual < settings.minMapQual || !readSpan(r, from, to))
            continue;
        int32_t leadingClip = 0, trailingClip = 0;
        // The threshold is passed as a byte; without the clamp a setting of 300 would wrap to 44.
        if (settings.softClipSpread)
            r.softClipQualCounts(leadingClip, trailingClip, (uint8_t)std::clamp(settings.minBaseQual, 0, 255));
        const uint8_t* bases = r.getBases();
        const uint8_t* quals = r.getQuals();
        CigarWalk w;
        r.initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL);
        while (r.nextCigarBlock(w)) {
            for (Locus p = w.blockRefStart; p < w.refPos; ++p) {
                const size_t i = p - begin;
                LocusEvidence& e = evidence[i];
                // Counted ahead of the deletion and quality tests, so depth can exceed tumorRefCnt
                // + tumorAltCnt.
                ++e.depth;
                if (w.kind == KIND_DEL) {
                    if (countDeletions) {
                        ++e.tumorAltCnt;
                        if (traced(e))
                            traceObservation(1, r, 'D', kEvidenceQuality, true);
                    }
                    continue;
                }
                // Query and reference advance together in a match block: with starts 10 and 100,
                // position 103 is query base 13.
                const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
                if (quals[o] <= settings.minBaseQual)
                    continue;
                const bool alt = alternateBase(w, p, bases[o], ref[i]);
                ++(alt ? e.tumorAltCnt : e.tumorRefCnt);
                if (traced(e))
                    traceObservation(1, r, bases[o], quals[o], alt);
                if (!alt || !settings.softClipSpread)
                    continue;
                // -1 means no clip touches this base. A clip with no good bases gives 0, which
                // still counts and lowers the mean.
                int32_t clip = -1;
                if (p == w.blockRefStart && w.prevKind == KIND_SOFTCLIP)
                    clip = leadingClip;
                else if (p + 1 == w.refPos && w.nextKind == KIND_SOFTCLIP)
                    clip = trailingClip;
                if (clip >= 0) {
                    ++sccnt[i];
                    // A running mean, with the count raised first so that it is never zero: clips
                    // of 4 and then 10 give 4, then 7.
                    hqsc[i] += (clip - hqsc[i]) / sccnt[i];
                }
            }
        }
    }
}

void LocusEvidenceScan::lociCheckAlleleFraction(const char* ref)
{
    const size_t n = evidence.size();
    for (size_t i = 0; i < n; ++i) {
        // Stored before the position itself is added, so it counts the candidates strictly before
        // i. Candidates at offsets 2 and 5 of 6 give 0 0 0 1 1 1 2, and a span [a, b) holds the
        // list entries prefix[a] up to prefix[b].
        prefix1[i] = (uint32_t)candidates1.size();
        LocusEvidence& e = evidence[i];
        const uint32_t c = e.tumorRefCnt + e.tumorAltCnt;
        if (!isAcgt(ref[i])) {
            status[i] |= LOCUS_REF_NOT_ACGT;
        } else if (c == 0) {
            status[i] |= LOCUS_NO_COVERAGE;
        } else {
            e.tumorf = (double)e.tumorAltCnt / (double)c;
            // A fraction equal to the threshold passes, so a threshold of 0 keeps every covered
            // ACGT position, even one without alternates.
            if (e.tumorf < settings.minTumorAlleleFrac)
                status[i] |= LOCUS_LOW_AF;
            else
                candidates1.push_back(begin + (Locus)i);
        }
    }
    prefix1[n] = (uint32_t)candidates1.size();
    // The sentinel goes in after the last prefix entry, so no prefix range reaches it.
    candidates1.push_back(end);
}

template <class Observe>
void LocusEvidenceScan::forCandidates(Read& r, const std::vector<uint32_t>& prefix,
                                      const std::vector<Locus>& candidates, int pass, const char* ref,
                                      Observe observe)
{
    Locus from, to;
    // Equal prefix counts mean no candidate in the span, which drops most of the work before bases
    // and qualities are fetched.
    if (!readSpan(r, from, to) || prefix[from - begin] == prefix[to - begin])
        return;
    const bool countDeletions = settings.minBaseQual <= 29;
    const uint8_t* bases = r.getBases();
    const uint8_t* quals = r.getQuals();
    CigarWalk w;
    r.initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL);
    while (r.nextCigarBlock(w)) {
        // The sorted candidates, walked in step with the block.
        for (uint32_t c = prefix[w.blockRefStart - begin]; c < prefix[w.refPos - begin]; ++c) {
            const Locus p = candidates[c];
            LocusEvidence& e = evidence[p - begin];
            if (w.kind == KIND_DEL) {
                if (countDeletions && pass == 2 && settings.traceDeletions && traced(e))
                    traceObservation(pass, r, 'D', kEvidenceQuality, true);
                // Uncounted observations are still reported, as -1, because the normal pass needs
                // to know that a read covers the position.
                observe(e, countDeletions ? 1 : -1);
                continue;
            }
            const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
            if (quals[o] <= settings.minBaseQual) {
                observe(e, -1);
                continue;
            }
            const bool alt = alternateBase(w, p, bases[o], ref[p - begin]);
            if (alt && traced(e))
                traceObservation(pass, r, bases[o], quals[o], true);
            observe(e, alt ? 1 : 0);
        }
    }
}

void LocusEvidenceScan::lociCalcSingleRead2(const std::vector<Read*>& reads, const char* ref)
{
    const double* R = evidenceRow();
    for (Read* r : reads) {
        // Must be the same filter as in the counting pass, or tumorf would not describe the
        // observations scored here.
        if (!isTumor(*r) || r->qual < settings.minMapQual)
            continue;
        forCandidates(*r, prefix1, candidates1, 2, ref, [R](LocusEvidence& e, int alt) {
            const double f = e.tumorf;
            // At f = 0.1 an alternate moves tumorLogLikF - tumorLogLik0 by about +3.08 and a
            // reference base by about -0.046, so 3 alternates among 30 reads reach about 8.0. An
            // observation of -1 changes neither sum.
            if (alt == 1) {
                e.tumorLogLik0 += R[2];
                // Entry 4, (1 - e) / 3, where e / 3 would be the error term:
                // kept so that both tumor/normal callers score alike.
                e.tumorLogLikF += std::log10(f * R[3] + (1 - f) * R[4]);
            } else if (alt == 0) {
                e.tumorLogLik0 += R[0];
                e.tumorLogLikF += std::log10(f * R[5] + (1 - f) * R[3]);
            }
        });
    }
}

void LocusEvidenceScan::lociCheckTumorLod()
{
    const size_t n = evidence.size();
    size_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        prefix2[i] = (uint32_t)candidates2.size();
        // candidates1 is sorted, so one cursor keeps step with i; stopping one short of the size
        // leaves the sentinel out.
        if (c + 1 >= candidates1.size() || candidates1[c] != begin + (Locus)i)
            continue;
        ++c;
        if (status[i] != 0)
            continue;
        LocusEvidence& e = evidence[i];
        e.tumorLOD = e.tumorLogLikF - e.tumorLogLik0;
        // Strictly above: a LOD equal to the threshold is dropped.
        if (e.tumorLOD > settings.minInitTumorLod)
            candidates2.push_back(begin + (Locus)i);
        else
            status[i] = LOCUS_LOW_TLOD;
    }
    prefix2[n] = (uint32_t)candidates2.size();
    candidates2.push_back(end);
}

void LocusEvidenceScan::lociCalcSingleRead3(const std::vector<Read*>& reads, const char* ref)
{
    const double* R = evidenceRow();
    for (Read* r : reads) {
        // Normal reads get no mapping-quality test, so poorly mapped ones can still speak against
        // a position.
        if (isTumor(*r))
            continue;
        forCandidates(*r, prefix2, candidates2, 3, ref, [R](LocusEvidence& e, int alt) {
            // Depth and the coverage bit are set for uncounted observations too. Depth therefore
            // includes normal reads at the tumor-LOD candidates and tumor reads alone elsewhere.
            ++e.depth;
            e.flags |= 1;
            // A reference base raises normalLOD by about 0.30 and an alternate lowers it by about
            // 3.30. Ten reference reads give about 3.0, and a single alternate added to them
            // brings it to about -0.3, below the default floor of 1.0.
            if (alt == 1) {
                ++e.normalAltCnt;
                e.normalLogLikRef += R[2];
                e.normalLogLikHet += R[6];
            } else if (alt == 0) {
                ++e.normalRefCnt;
                e.normalLogLikRef += R[0];
                e.normalLogLikHet += R[1];
            }
        });
    }
}

void LocusEvidenceScan::lociCheckNormal()
{
    const double maxPv = settings.maxFisherPvActive;
    const bool fisher = maxPv > 0 && maxPv < 1;
    for (size_t c = 0; c + 1 < candidates2.size(); ++c) {
        const size_t i = candidates2[c] - begin;
        if (status[i] != 0)
            continue;
        LocusEvidence& e = evidence[i];
        // With maxPv at its default of 0 this 0 satisfies p >= maxPv below, so the alternate count
        // decides alone.
        double p = 0;
        if (fisher) {
            ContingencyTable t;
            // The strand fields carry samples here: forward is the tumor, reverse the normal. A
            // large p then means that the two alternate shares do not clearly differ.
            t.refForward = (int32_t)e.tumorRefCnt;
            t.refReverse = (int32_t)e.normalRefCnt;
            t.altForward = (int32_t)e.tumorAltCnt;
            t.altReverse = (int32_t)e.normalAltCnt;
            p = fisherExactTest(&kFisherSizeCap, t, false);
        }
        e.normalLOD = e.normalLogLikRef - e.normalLogLikHet;
        const bool rejects = e.normalLOD <= settings.minNormalLodActive ||
                             ((int64_t)e.normalAltCnt >= settings.maxNormalAltActive && p >= maxPv);
        // Without normal coverage the position stays active.
        if (rejects && settings.hasNormal && (e.flags & 1))
            status[i] |= LOCUS_NORMAL_EVIDENCE;
    }
}

void LocusEvidenceScan::scoreReads(const std::vector<Read*>& reads, const char* ref, bool skipNormal)
{
    // The order is fixed: the second pass needs tumorf and candidates1 from the fraction check,
    // and the third needs candidates2 from the LOD check. With skipNormal the normal counts stay 0
    // and the tumor-LOD candidates keep status 0.
    lociCalcSingleRead1(reads, ref);
    lociCheckAlleleFraction(ref);
    lociCalcSingleRead2(reads, ref);
    lociCheckTumorLod();
    if (skipNormal)
        return;
    lociCalcSingleRead3(reads, ref);
    lociCheckNormal();
}

void LocusEvidenceScan::markSpans(const std::vector<std::pair<Locus, Locus>>& spans)
{
    target.assign(evidence.size(), 0);
    // Spans are cut to the window, and overlapping ones just set the same mask bytes again.
    for (const auto& [b, e] : spans)
        for (Locus p = std::max(b, begin); p < std::min(e, end); ++p)
            target[p - begin] = 1;
    markActivity(target.data());
}

void LocusEvidenceScan::markActivity(const uint8_t* mask)
{
    for (size_t i = 0; i < evidence.size(); ++i) {
        // Activity is set but not cleared here, so calls with different masks add up until the
        // next start.
        if (mask[i] && status[i] == 0) {
            activity[i] = 1.0;
            // The mean clip count has to exceed 6 and is then truncated: 6.0 gives 0, 7.9 gives 7.
            sc[i] = settings.softClipSpread && hqsc[i] > kMinSoftClipSpread ? (int32_t)hqsc[i] : 0;
        }
        depth[i] = (int32_t)evidence[i].depth;
    }
}

void LocusEvidenceScan::printTraces(FILE* out, const char* contig, const uint8_t* mask) const
{
    for (size_t i = 0; i < evidence.size(); ++i) {
        const LocusEvidence& e = evidence[i];
        const uint32_t s = status[i];
        // 0x80 is debug level 0x40 after the shift. Positions dropped before the likelihood pass
        // have no LOD to show.
        if (!mask[i] || !(e.flags & 0x80) || (s & (LOCUS_REF_NOT_ACGT | LOCUS_LOW_AF | LOCUS_NO_COVERAGE)))
            continue;
        // Printed positions are 1-based, while begin + i is 0-based.
        const unsigned long pos = (unsigned long)(begin + i + 1);
        if (settings.longTrace)
            fprintf(out,
                    "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f hqsc=%f "
                    "sccnt=%d sc=%d\n",
                    contig, pos, (int)e.tumorRefCnt, (int)e.tumorAltCnt, e.tumorf, e.tumorLogLikF, e.tumorLogLik0,
                    e.tumorLOD, hqsc[i], sccnt[i], sc[i]);
        else
            fprintf(out, "At locus %s:%lu tumorRefCnt=%d tumorAltCnt=%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n",
                    contig, pos, (int)e.tumorRefCnt, (int)e.tumorAltCnt, e.tumorf, e.tumorLogLikF, e.tumorLogLik0,
                    e.tumorLOD);
        // The trace stops at the test that dropped the position, so the normal line appears only
        // where the tumor LOD passed.
        if (s & LOCUS_LOW_TLOD)
            continue;
        fprintf(out, "At locus %s:%lu normalRefCnt=%d normalAltCnt=%d normalLOD=%.6f - %.6f=%.6f\n", contig, pos,
                (int)e.normalRefCnt, (int)e.normalAltCnt, e.normalLogLikRef, e.normalLogLikHet, e.normalLOD);
        if (s & LOCUS_NORMAL_EVIDENCE)
            continue;
        fprintf(out, (e.flags & 1) ? "Locus %s:%lu is active after check normal.\n"
                                   : "Locus %s:%lu is active without normal.\n",
                contig, pos);
    }
}
