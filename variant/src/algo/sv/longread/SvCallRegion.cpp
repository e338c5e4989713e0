// Region calling: a window sized from the read evidence around a group of
// candidates, its clips clustered by alignment or by length into at most two
// consensuses, one-sided clips added, and the window called.
#include "algo/sv/longread/SvCaller.h"

#include "algo/sv/longread/longread_internal.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace {

// The shift turns bytes into whole MiB, rounding down; the figure only goes into debug lines.
int peakMiB() { return (int)(peakRssBytes() >> 20); }

// Copies the clip's bases into a string of its own, so the text stays valid when the clip is moved
// later. A null sequence gives an empty text, so callers need no test of their own.
std::string clipText(AlignedClip& c)
{
    int32_t n = 0;
    const char* q = c.sequence(n);
    return q ? std::string(q, (size_t)n) : std::string();
}

// Adds w to status over [from, to) clipped to the padded window.
void mark(std::vector<int32_t>& status, int64_t sPad, int64_t from, int64_t to, int32_t w)
{
    // Clamping both ends keeps each index inside status, and a range that lies wholly outside ends
    // up empty. With sPad 1000 and 500 entries, [950, 1020) touches indexes 0 to 19.
    from = std::max(from, sPad);
    to = std::min(to, sPad + (int64_t)status.size());
    for (int64_t i = from; i < to; ++i)
        status[(size_t)(i - sPad)] += w;
}

// The matches must reach the identity share of both lengths, so neither a short clip inside a long
// consensus nor the reverse passes. At an identity of 0.8, a 100-base clip against 200 consensus
// bases would need 160 matches and cannot have them. With consensusBases 0 only the clip's own
// length counts.
bool clipMatches(const AlignedClip& c, int64_t consensusBases, const LongReadSV::Param& p)
{
    return c.maxGap <= p.max_clip_gap && c.nMatch >= p.min_clip_identity * (double)consensusBases &&
           c.nMatch >= p.min_clip_identity * (double)(c.eoff - c.soff);
}

// The fewest matches clipMatches takes from a clip of n bases against
// consensusBases (0 when that count is not known before aligning).
int64_t leastMatches(const LongReadSV::Param& p, int64_t n, int64_t consensusBases)
{
    auto least = [&](int64_t bases) {
        // Match counts are whole numbers, so rounding up keeps the bound equal to the test in
        // clipMatches: 0.7 of 15 bases is 10.5, hence 11. The cap keeps the conversion to int64_t
        // in range.
        const double x = p.min_clip_identity * (double)bases;
        return x > 0 ? (int64_t)std::ceil(std::min(x, 1e15)) : int64_t(0);
    };
    // clipMatches demands both shares, so the larger one is the bound.
    return std::max(least(n), least(consensusBases));
}

// alignToConsensus where only clipMatches reads the result: a clip that
// grams prove cannot hold least matches is left unaligned with no matches,
// which clipMatches rejects as it would its alignment.
void alignForMatching(const std::string& consensus, const ConsensusGrams& grams, AlignedClip& clip, int64_t least,
                      bool overhangAsIndel, int64_t blockCells)
{
    int32_t n = 0;
    const char* q = clip.sequence(n);
    if (!q || !grams.fewerMatches(q, n, least)) {
        alignToConsensus(consensus, clip, false, overhangAsIndel, blockCells);
        return;
    }
    // clusterConsensus passes a rejected clip on from one consensus to the next, so the results of
    // an earlier alignment must be wiped here or clipMatches would read them as this one's.
    clip.cigar.clear();
    clip.cstart = clip.cend = 0;
    clip.nMatch = clip.nMismatch = clip.nGap = clip.nExt = clip.maxGap = 0;
}

} // namespace

// Takes the half-open range [s, e) and needs s <= e, as the difference becomes an unsigned size. A
// negative result from fetch throws, while a short one only shrinks the string; a caller that
// needs the full window has to compare the length, as callRegionBases does.
std::string fetchWindow(FAHandle& reference, const Contig& contig, int64_t s, int64_t e)
{
    std::string bases((size_t)(e - s), 'N');
    const int64_t got = reference.fetch(contig.name, (uint32_t)s, (uint32_t)e, bases.data());
    if (got < 0)
        throw RuntimeError("LongReadSV: cannot fetch the reference of " + std::string(contig.name) + ":" +
                           std::to_string(s) + "-" + std::to_string(e));
    bases.resize((size_t)got);
    return bases;
}

// Groups clips by net length change: clip length minus window length, positive for inserted and
// negative for deleted bases. With a window of 1000, an identity of 0.9 and clips of 1000, 1003,
// 1300 and 1310 bases, the changes are 0, 3, 300 and 310. The step from 3 to 300 is the only cut,
// which gives two clusters with medians 0 and 300. No alignment is made here.
void clusterByLength(const std::vector<AlignedClip>& clips, int64_t windowLength, double minIdentity, bool debug,
                     std::vector<ClipCluster>& clusters)
{
    std::vector<int64_t> sizes;
    for (const AlignedClip& c : clips)
        sizes.push_back((int64_t)(c.eoff - c.soff) - windowLength);
    std::vector<int64_t> sorted = sizes;
    std::sort(sorted.begin(), sorted.end());
    std::vector<size_t> lasts;
    for (size_t i = 0; i < sorted.size(); ++i) {
        // The largest size always closes a group, so any non-empty input has at least one; with no
        // clips the loop never runs and no cluster is added.
        if (i + 1 == sorted.size()) {
            lasts.push_back(i);
            break;
        }
        const int64_t a = sorted[i], b = sorted[i + 1], d = std::abs(a - b);
        // Only neighbours in sorted order are compared, so a chain of small steps can join sizes
        // that lie further apart than the tolerance. The fixed limit matters near zero, where the
        // relative tolerance almost vanishes: 0 and 5 stay together although 10 percent of 5 is
        // 0.5.
        const bool together = (double)d <= (double)std::max(std::abs(a), std::abs(b)) * (1 - minIdentity) || d < 6;
        if (!together)
            lasts.push_back(i);
    }
    std::vector<int64_t> maxes, medians;
    for (size_t g = 0, first = 0; g < lasts.size(); first = lasts[g] + 1, ++g) {
        maxes.push_back(sorted[lasts[g]]);
        // For an even group this is the lower of the two middle sizes, never an average, so at
        // least one clip has exactly this size. The naming step below relies on that.
        medians.push_back(sorted[(first + lasts[g]) / 2]);
    }
    if (debug) {
        fprintf(stderr, "sv_sizes(%d) : ", (int)sorted.size());
        for (int64_t x : sorted)
            fprintf(stderr, "%d ", (int)x);
        fprintf(stderr, "\nboundaries(%d) : ", (int)lasts.size());
        for (size_t x : lasts)
            fprintf(stderr, "%d ", (int)x);
        fprintf(stderr, "\nmax_median(%d) : ", (int)lasts.size());
        for (size_t g = 0; g < lasts.size(); ++g)
            fprintf(stderr, "%d/%d ", (int)maxes[g], (int)medians[g]);
        fputc('\n', stderr);
    }
    // New clusters go behind those the caller already holds, so group g is found at first + g.
    const size_t first = clusters.size();
    clusters.resize(first + lasts.size());
    std::vector<bool> named(lasts.size(), false);
    for (size_t i = 0; i < clips.size(); ++i) {
        // maxes rises from group to group, so the first one that is not below the clip's size
        // names its group. The search cannot fail because the last entry is the largest size, and
        // equal sizes never straddle a cut as their difference is 0.
        const size_t g = (size_t)(std::find_if(maxes.begin(), maxes.end(), [&](int64_t m) { return m >= sizes[i]; }) -
                                  maxes.begin());
        ClipCluster& c = clusters[first + g];
        c.second.push_back(clips[i]);
        // The first clip in input order with the median size lends its bases as the consensus;
        // later clips of that size only add support.
        if (!named[g] && sizes[i] == medians[g]) {
            c.first = clipText(c.second.back());
            named[g] = true;
        }
    }
}

namespace {

// The clusters by falling support, equals in their order.
std::vector<size_t> bySupport(const std::vector<ClipCluster>& clusters)
{
    std::vector<size_t> order(clusters.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return clusters[a].second.size() > clusters[b].second.size(); });
    return order;
}

} // namespace

// Keeps the two best supported clusters, best first, and hands the clips of the others to
// unsupporting. Supports of 3, 7 and 3 keep the second and then the first cluster, as equals hold
// their order. A single cluster is left alone, but two may swap places.
void selectTwoLargest(std::vector<ClipCluster>& clusters, std::vector<AlignedClip>& unsupporting)
{
    if (clusters.size() <= 1)
        return;
    // The order has to be fixed before the loop, because moving a cluster out empties the sizes it
    // is built from.
    const std::vector<size_t> order = bySupport(clusters);
    std::vector<ClipCluster> kept;
    for (size_t i = 0; i < order.size(); ++i) {
        ClipCluster& c = clusters[order[i]];
        if (i < 2)
            kept.push_back(std::move(c));
        else
            for (AlignedClip& a : c.second)
                unsupporting.push_back(std::move(a));
    }
    clusters = std::move(kept);
}

// Works in three steps: cut each one-sided read once per cluster, align all the cuts, then let
// decide place each read. Only the alignment runs on the pool; cutting and deciding stay serial
// because they fetch reads and change the shared clusters.
void SvCaller::Engine::matchOneSidedClips(const std::map<std::string, ReadSvClip>& clipMap,
                                          std::vector<ClipCluster>& clusters, std::vector<AlignedClip>& unsupporting)
{
    const LongReadSV::Param& p = caller.param;
    const bool dbg = p.debug >= 2;
    // This exit also protects the code below, where decide takes made[0] and the task index is
    // divided by the number of clusters.
    if (clusters.empty())
        return;
    // The longest consensus tells how many bases past its clip point a read should offer.
    int64_t maxLen = 0;
    for (const ClipCluster& c : clusters)
        maxLen = std::max<int64_t>(maxLen, (int64_t)c.first.size());
    // One read's clip cut for every cluster, aligned to its consensus.
    struct Pending {
        // Points at an element of clipMap, which is const here and so keeps its elements in place
        // while pending is in use.
        const ReadSvClip* entry;
        std::vector<AlignedClip> made;
    };
    std::vector<Pending> pending;
    // The read joins the one cluster it matches, else the unsupporting clips.
    auto decide = [&](Pending& one) {
        std::vector<AlignedClip>& made = one.made;
        std::vector<size_t> matched;
        for (size_t j = 0; j < made.size(); ++j) {
            const AlignedClip& c = made[j];
            // Counts the consensus bases under the alignment. A one-sided clip may end before the
            // consensus does, so it is measured against the stretch it covers: 290 matches from a
            // 300-base clip over 310 covered bases pass an identity of 0.9, even if the consensus
            // has 1000 bases.
            int64_t covered = 0;
            for (uint32_t x : c.cigar)
                if (Cigar::consumesReference(Cigar::getOp(x)))
                    covered += Cigar::getLen(x);
            // An end below the start marks a clip without bases, which must not count as a match.
            if (c.eoff >= c.soff && clipMatches(c, covered, p))
                matched.push_back(j);
        }
        if (dbg) {
            fputs("Test left/right-only clips ", stderr);
            one.entry->print(stderr);
            fprintf(stderr, " matched %d clusters : ", (int)matched.size());
            for (size_t j : matched)
                fprintf(stderr, " %d", (int)j);
            fputc('\n', stderr);
        }
        // A read that fits two consensuses cannot tell them apart, so it supports neither, just
        // like one that fits none. Its first cut stands for it among the unsupporting clips.
        if (matched.size() == 1)
            clusters[matched[0]].second.push_back(std::move(made[matched[0]]));
        else
            unsupporting.push_back(std::move(made[0]));
    };
    for (const auto& [name, entry] : clipMap) {
        // Reads with both ends or neither end set are passed over; this function is only for those
        // with exactly one.
        const bool head = entry.bnds[0].read && !entry.bnds[1].read;
        const bool tail = !entry.bnds[0].read && entry.bnds[1].read;
        if (!head && !tail)
            continue;
        const SvClipEnd& side = entry.bnds[head ? 0 : 1];
        Read* R = side.read;
        int32_t H = 0, T = 0;
        R->hardClipLengths(H, T);
        Read* X = R;
        // Bases are missing only if the record is hard clipped on the side the cut runs toward:
        // the tail for a left anchor, the head for a right one.
        if (head ? T > 0 : H > 0) {
            if (dbg) {
                for (size_t j = 0; j < clusters.size(); ++j)
                    fprintf(stderr, "H%d hap_len=%d ", (int)j, (int)clusters[j].first.size());
                fprintf(stderr, "max_hap_len=%d ", (int)maxLen);
            }
            // Bases the record itself still has past the clip point. If they cover the longest
            // consensus, the record will do and no other read is fetched.
            const int64_t beyond = head ? (int64_t)R->len - side.off : side.off;
            if (beyond < maxLen) {
                if (dbg)
                    fprintf(stderr,
                            "Anchor %s off %d read %s (%d,%d) %c len %d hc_head %d hc_tail %d Max_hap_len %d, need to "
                            "fetch main read ",
                            head ? "L" : "R", side.off, R->qname, (int)R->pos, (int)R->end,
                            R->isReverse() ? '-' : '+', R->len, H, T, (int)maxLen);
                X = fetchMainRead(R);
                if (!X) {
                    if (dbg)
                        fputs("failed \n", stderr);
                    // Without the main read the clip is dropped altogether: it joins neither a
                    // cluster nor the unsupporting clips.
                    continue;
                }
                if (dbg)
                    fprintf(stderr, "%s (%d,%d) %c len=%d\n", X->qname, (int)X->pos, (int)X->end,
                            X->isReverse() ? '-' : '+', X->len);
            }
        }
        int32_t hx = 0, tx = 0;
        X->hardClipLengths(hx, tx);
        // Turns apos, counted along the full read with its hard-clipped bases, into an index into
        // the bases X stores. A reverse record is mirrored first. With X reverse, 900 bases long,
        // hard clips of 60 and 40 and apos 200, the mirrored place is 999 - 200 = 799, and less
        // the leading 60 the index is 739.
        const int64_t at = (X->isReverse() ? (int64_t)hx + tx + X->len - 1 - side.apos : (int64_t)side.apos) - hx;
        // When X lies on the other strand than R, the cut runs the opposite way from the clip
        // point, and the clip is flagged so.
        const bool rev = X->isReverse() != R->isReverse();
        pending.push_back({&entry, std::vector<AlignedClip>(clusters.size())});
        std::vector<AlignedClip>& made = pending.back().made;
        for (size_t j = 0; j < clusters.size(); ++j) {
            // Cuts up to n bases, as many as the consensus has, limited by the ends of the record.
            // A left anchor includes the base at the clip point and a right anchor excludes it; on
            // the opposite strand the direction turns round. With at 739 and n 500, a left anchor
            // takes [739, 1239) on the same strand and [240, 740) on the other, while a right
            // anchor takes [239, 739) or [740, 1240).
            const int64_t n = (int64_t)clusters[j].first.size();
            int64_t s = 0, e = 0;
            if (head && !rev) {
                s = at;
                e = std::min<int64_t>(at + n, X->len);
            } else if (head) {
                s = std::max<int64_t>(at + 1 - n, 0);
                e = at + 1;
            } else if (!rev) {
                s = std::max<int64_t>(at - n, 0);
                e = at;
            } else {
                s = at + 1;
                e = std::min<int64_t>(at + 1 + n, X->len);
            }
            AlignedClip& c = made[j];
            c.read = X;
            c.rev = rev;
            // A clip point outside the record gives a clip without bases.
            const bool inside = s >= 0 && e <= X->len;
            c.soff = inside ? (int32_t)s : 0;
            c.eoff = inside ? (int32_t)e : -1;
            int32_t m = 0;
            const char* q = c.sequence(m);
            if (dbg) {
                fprintf(stderr, "H%d hap_len=%d rev:%c off_r(%d, %d) \n", (int)j, (int)n, rev ? '-' : '+', c.soff,
                        c.eoff);
                fprintf(stderr, "alt_seq %d : %s\n", m, q ? std::string(q, (size_t)m).c_str() : "NULL");
                alignToConsensus(clusters[j].first, c, dbg, false, traceBlockCells(caller.pool));
            }
        }
        // The debug lines keep their order: each read is decided as it comes.
        if (dbg)
            decide(pending.back());
    }
    // In debug mode each read was aligned and decided inside the loop, and its clips have been
    // moved from; deciding again would use emptied clips.
    if (dbg)
        return;
    // The alignments do not depend on each other (consensuses stay as they
    // are). decide reads only the matching ones; of the rest it keeps at
    // most the bases of the first.
    const size_t n = clusters.size();
    const int64_t blockCells = traceBlockCells(caller.pool);
    std::vector<ConsensusGrams> grams;
    for (const ClipCluster& c : clusters)
        grams.emplace_back(c.first);
    // One flat index covers all read and cluster pairs: with two clusters, task 5 is read 2
    // against cluster 1. Each task writes only its own clip and shares the consensuses and grams
    // for reading. The consensus length is passed as 0 because the covered stretch is known only
    // after aligning.
    runEach(caller.pool, pending.size() * n, [&](size_t i) {
        AlignedClip& c = pending[i / n].made[i % n];
        alignForMatching(clusters[i % n].first, grams[i % n], c, leastMatches(p, c.eoff - c.soff, 0), false,
                         blockCells);
    });
    // Serial on purpose: decide appends to shared lists, and going through pending in clipMap
    // order gives the same result for any number of threads.
    for (Pending& one : pending)
        decide(one);
}

// Greedy clustering: the first clip left becomes a consensus, the clips that match it leave the
// list, and the rest go round again. Which clusters arise therefore depends on the order of the
// clips. The list is taken by value because it is used up.
void SvCaller::Engine::clusterConsensus(std::vector<AlignedClip> clips, std::vector<ClipCluster>& clusters)
{
    const LongReadSV::Param& p = caller.param;
    const bool dbg = p.debug >= 2;
    while (!clips.empty()) {
        ClipCluster c;
        c.first = clipText(clips.front());
        if (dbg)
            fprintf(stderr, "Align to consensus %d %s\n", (int)clusters.size(), c.first.c_str());
        if (dbg) {
            alignClipsToConsensus(c.first, clips, dbg, true, caller.pool);
        } else {
            // Only whether a clip matches counts here: the clips that do are
            // aligned again by the passes below, the rest to a later
            // consensus.
            prepareClips(clips);
            // Built once per consensus and only read by the tasks, which each write to their own
            // clip.
            const ConsensusGrams grams(c.first);
            const int64_t n = (int64_t)c.first.size(), blockCells = traceBlockCells(caller.pool);
            // The first clip is the consensus: it matches whatever its
            // alignment says, and the passes below align it again.
            runEach(caller.pool, clips.size(), [&](size_t i) {
                AlignedClip& a = clips[i];
                if (i > 0)
                    alignForMatching(c.first, grams, a, leastMatches(p, a.eoff - a.soff, n), true, blockCells);
            });
        }
        std::vector<AlignedClip> rest;
        for (size_t i = 0; i < clips.size(); ++i) {
            // The first clip is its own consensus: every pass takes at least it.
            const bool match = i == 0 || clipMatches(clips[i], (int64_t)c.first.size(), p);
            if (dbg)
                fputc(match ? '*' : '.', stderr);
            (match ? c.second : rest).push_back(std::move(clips[i]));
        }
        if (dbg)
            fprintf(stderr, "\nMatched %d unMatched %d\n", (int)c.second.size(), (int)rest.size());
        clusters.push_back(std::move(c));
        // The first clip always leaves with its cluster, so the list shrinks every round and the
        // loop ends. The remaining clips keep their order.
        clips = std::move(rest);
    }
    TimerScope timed(getTimer("callRegionBases_consensus"));
    // Refining leaves each cluster's clips as they are, so selectTwoLargest
    // keeps the same two; the others' consensuses and alignments are never
    // read (their clips keep only their bases), except in the debug lines.
    std::vector<bool> refine(clusters.size(), true);
    if (!dbg && clusters.size() > 2) {
        // Must use the same ranking as selectTwoLargest, or a cluster kept there could be left
        // unrefined here. Supports of 5, 2 and 9 skip only the second cluster.
        const std::vector<size_t> order = bySupport(clusters);
        for (size_t i = 2; i < order.size(); ++i)
            refine[order[i]] = false;
    }
    for (size_t k = 0; k < clusters.size(); ++k) {
        if (!refine[k])
            continue;
        if (dbg)
            fprintf(stderr, "align/update consensus for cluster %d mem=%d\n", (int)k, peakMiB());
        // Each pass aligns the cluster's clips to the present consensus and then lets
        // updateConsensus revise it from those alignments, so the order matters. It ends as soon
        // as an update reports no change, and after five passes at the latest.
        for (int pass = 0; pass < 5; ++pass) {
            if (dbg)
                fprintf(stderr, "align/update consensus iter %d mem=%d\n", pass, peakMiB());
            alignClipsToConsensus(clusters[k].first, clusters[k].second, dbg, false, caller.pool);
            if (!updateConsensus(clusters[k].first, clusters[k].second, dbg))
                break;
        }
    }
}

void SvCaller::Engine::printSelected(const std::vector<ClipCluster>& clusters, size_t unsupporting)
{
    fprintf(stderr, "Selected %d clusters : \n", (int)clusters.size());
    for (size_t k = 0; k < clusters.size(); ++k)
        fprintf(stderr, "cluster %d surpporting reads %d consensus=%s \n", (int)k, (int)clusters[k].second.size(),
                clusters[k].first.c_str());
    fprintf(stderr, "unsupporting reads : %d ", (int)unsupporting);
}

// Returns 0 when the window was called, 1 when the region is skipped because it is too deep or
// already covered, and 2 when there is too little to work with. callClusterShard relies on the
// difference: after 2 it calls the candidates one by one, after 1 it does not.
int SvCaller::Engine::callRegionBases(int32_t tid, int64_t start, int64_t end, std::deque<SVCalledCandidate>& out)
{
    TimerScope timed(getTimer("callRegionBases"));
    out.clear();
    const LongReadSV::Param& p = caller.param;
    const bool dbg = p.debug >= 2;
    ALWAYS_ASSERT(tid >= 0 && (size_t)tid < caller.contigs.list.size() && reads && reference);
    const Contig& contig = caller.contigs.list[(size_t)tid];
    const int64_t contigEnd = (int64_t)contig.end;
    if (p.debug)
        fprintf(stderr, "Call region %s:%d-%d , peakmem=%d\n", contig.name, (int)start, (int)end, peakMiB());
    // start comes first because it is the lower bound for end, which keeps start <= end. With a
    // contig end of 5000, -20 and 6000 become 0 and 5000.
    start = std::clamp<int64_t>(start, 0, contigEnd);
    end = std::clamp<int64_t>(end, start, contigEnd);

    // The padded window and its reads.
    const int64_t sPad = std::max<int64_t>(start - p.batch_margin, 0);
    const int64_t ePad = std::min<int64_t>(end + p.batch_margin, contigEnd);
    if (ePad <= sPad)
        return 2;
    {
        TimerScope advance(getTimer("callRegionBases_advance"));
        reads->setContig(contig.name);
        reads->advance((Locus)sPad, (Locus)ePad);
    }
    std::vector<Read*> window;
    reads->fetch((Locus)sPad, (Locus)ePad, p.read_flag_mask, window);
    // Done before the depth test below, so reads under the mapping quality limit do not count
    // toward max_depth.
    window.erase(std::remove_if(window.begin(), window.end(),
                                [&](const Read* r) { return (int32_t)r->qual < p.min_map_qual; }),
                 window.end());

    // Evidence: indels of 5 bases or more, and long clips toward the region.
    std::vector<int32_t> status((size_t)(ePad - sPad), 0);
    for (const Read* r : window) {
        // Follows the reference position through the CIGAR. An insertion does not move it, so both
        // kinds of indel are marked around the place where they begin; a 50-base deletion at 2000
        // marks [1900, 2150).
        int64_t at = r->pos;
        for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
            const uint32_t w = r->cigarWord(i);
            const CigarOperator op = Cigar::getOp(w);
            const int64_t n = Cigar::getLen(w);
            if ((op == CigarOperator::I || op == CigarOperator::D) && n >= 5 && at >= sPad && at < ePad)
                mark(status, sPad, at - 100, (op == CigarOperator::D ? at + n : at) + 100, 1);
            if (Cigar::consumesReference(op))
                at += n;
        }
        // Only a read end inside the window is looked at. A long clip there marks the stretch
        // between that end, plus 100 bases, and the region, with ten times the weight of an indel,
        // so the widening below is pushed beyond it.
        const bool startsIn = (int64_t)r->pos > sPad, endsIn = (int64_t)r->end < ePad;
        if (startsIn || endsIn) {
            int32_t hH = 0, hT = 0, sH = 0, sT = 0;
            r->hardClipLengths(hH, hT);
            r->clipLengths(sH, sT);
            if (startsIn && hH + sH >= p.min_sv_size)
                mark(status, sPad, std::max<int64_t>((int64_t)r->pos - 100, sPad), start, 10);
            if (endsIn && hT + sT >= p.min_sv_size)
                mark(status, sPad, end, std::min<int64_t>((int64_t)r->end + 100, ePad), 10);
        }
    }
    if (dbg) {
        fprintf(stderr, "locus_status %d-%d: ", (int)sPad, (int)ePad);
        for (int32_t x : status)
            fprintf(stderr, " %d", x);
        fputc('\n', stderr);
    }
    // Returns before any clips are cut or aligned, so a very deep window costs no more than the
    // scan above.
    if ((int64_t)window.size() > p.max_depth) {
        if (dbg)
            fprintf(stderr, "skip due to high depth %d\n", (int)window.size());
        return 1;
    }

    // Widened to the quietest position on each side.
    int64_t sExt = std::max<int64_t>(start - 100, sPad);
    int64_t eExt = std::min<int64_t>(end + 100, ePad);
    auto count = [&](int64_t i) { return status[(size_t)(i - sPad)]; };
    // The lowest count on each side is found first, so each walk below must meet it and stop
    // inside the window, at the nearest such position. With left counts 0 0 3 3 1 and sExt on the
    // last, the minimum is 0 and sExt moves back three places.
    int32_t minH = INT32_MAX, minT = INT32_MAX;
    for (int64_t i = sPad; i <= sExt && i < ePad; ++i)
        minH = std::min(minH, count(i));
    for (int64_t i = eExt; i < ePad; ++i)
        minT = std::min(minT, count(i));
    while (sExt > sPad && count(sExt) > minH)
        --sExt;
    while (eExt < ePad && count(eExt) > minT)
        ++eExt;
    if (dbg)
        fprintf(stderr, "s_padding=%d e_padding=%d min_h=%d min_t=%d s_ext=%d e_ext=%d\n", (int)sPad, (int)ePad,
                minH == INT32_MAX ? 0 : minH, minT == INT32_MAX ? 0 : minT, (int)sExt, (int)eExt);
    // last_loc is the end of the last window called, so this one adds nothing new. It holds no
    // contig, which works because makeClusterShards never mixes contigs in a shard and each shard
    // has its own Engine.
    if (eExt <= (int64_t)last_loc) {
        if (dbg)
            fprintf(stderr, "skip due to e_ext(%d) <= last_loc(%d)\n", (int)eExt, (int)last_loc);
        return 1;
    }
    // Limits the overlap with the previous window to last_loc_margin. With last_loc 5000 and a
    // margin of 100, a start of 4700 becomes 4900. The end is already known to lie beyond
    // last_loc, so the window keeps some length.
    if (sExt + p.last_loc_margin < (int64_t)last_loc) {
        sExt = (int64_t)last_loc - p.last_loc_margin;
        if (dbg)
            fprintf(stderr, "adjust s_ext to last_loc(%d)\n", (int)sExt);
    }

    std::vector<Read*> clipReads;
    std::map<std::string, ReadSvClip> clipMap;
    std::vector<AlignedClip> clips;
    getReadClips(*reads, (Locus)sExt, (Locus)eExt, false, {}, (Locus)sExt, (Locus)eExt, clipReads, clipMap, clips);
    if (dbg) {
        fprintf(stderr, "Read clips matched SV : mem=%d\n", peakMiB());
        for (const AlignedClip& c : clips)
            fprintf(stderr, "%s len=%d Off:%d-%d\n", c.read->qname, c.read->len, c.soff, c.eoff);
    }
    if (clips.empty() || (int64_t)clips.size() < p.min_dp)
        return 2;

    std::vector<ClipCluster> clusters;
    std::vector<AlignedClip> unsupporting;
    {
        TimerScope t(getTimer("callRegionBases_cluster"));
        // Mode 0 clusters by alignment and refines as it goes. Any other mode clusters by length,
        // and only mode 2 then refines those consensuses.
        if (p.group_mode == 0) {
            clusterConsensus(clips, clusters);
        } else {
            clusterByLength(clips, eExt - sExt, p.min_clip_identity, dbg, clusters);
            if (p.group_mode == 2) {
                TimerScope c(getTimer("callRegionBases_consensus"));
                for (size_t k = 0; k < clusters.size(); ++k) {
                    if (dbg)
                        fprintf(stderr, "align/update consensus for cluster %d mem=%d\n", (int)k, peakMiB());
                    refineConsensusOnce(caller, clusters[k]);
                }
            }
        }
    }
    {
        TimerScope t(getTimer("callRegionBases_select"));
        // Selection comes before the one-sided clips are added, so they cannot influence which two
        // consensuses are kept.
        selectTwoLargest(clusters, unsupporting);
    }
    {
        TimerScope t(getTimer("callRegionBases_matchextra"));
        if (p.group_mode == 0) {
            matchOneSidedClips(clipMap, clusters, unsupporting);
        } else {
            std::vector<AlignedClip> extra;
            matchDanglingReadsByKmer(clipMap, clusters, extra);
        }
    }
    if (dbg)
        printSelected(clusters, unsupporting.size());

    TimerScope t(getTimer("callRegionBases_call"));
    const std::string bases = fetchWindow(*reference, contig, sExt, eExt);
    // fetchWindow may return fewer bases than asked, and positions in the window only map onto the
    // reference if the length is exact.
    if ((int64_t)bases.size() != eExt - sExt)
        throw RuntimeError("LongReadSV: short reference fetch of " + std::string(contig.name) + ":" +
                           std::to_string(sExt) + "-" + std::to_string(eExt));
    callFromConsensus(tid, sExt, eExt, bases, clipReads, clusters, unsupporting, true, false, false, out);
    // Moved only after a completed call; the returns of 1 and 2 leave it, so a skipped window does
    // not block later ones.
    last_loc = (uint32_t)eExt;
    return 0;
}
