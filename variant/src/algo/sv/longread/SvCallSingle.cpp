// Calling one candidate: the dispatch between region calling and the two
// callers that work from the candidate's own supporting reads (long
// deletions, and candidate bases in candidate mode).
#include "algo/sv/longread/SvCaller.h"

#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace {

// Calls one structural-variant candidate from long reads and fills the caller's list with the
// records found. callSingleCanidate picks a route from the call mode and the shape of the
// candidate's two ends. The two consensus callers share one path: singleWindows sets the windows,
// collectClips loads the reads and puts supporting clips in cluster 0 and the others in cluster 1,
// and callFromConsensus turns the clusters into records. Both settle their consensuses before
// matchDanglingReadsByKmer, which compares reads against them. The engine's read cache and
// last_loc carry over from one candidate to the next.
int peakMiB() { return (int)(peakRssBytes() >> 20); }

bool isLongDeletion(const SVCandidate& c, const LongReadSV::Param& p)
{
    const int64_t L = (int64_t)c.bnds[1].pos - (int64_t)c.bnds[0].pos;
    // The last test keeps the net length that callLongDelByConsensus derives, L - c.len, from
    // going negative.
    return c.isSplit && c.bnds[0].tid == c.bnds[1].tid && c.bnds[0].ori != c.bnds[1].ori &&
           p.min_large_del_span <= L && L < p.max_indel_span && L >= c.len;
}

// The windows and supporting reads both single-candidate callers share.
struct SingleWindows {
    int64_t sExt, eExt, sExt2, eExt2;
    std::map<std::string, int64_t> diffs;   // supporting read -> |its length - the candidate's|
};

SingleWindows singleWindows(const SVCandidate& c, const SvCaller& caller, int64_t length, int64_t padSupport,
                            int64_t lo, int64_t hi)
{
    const LongReadSV::Param& p = caller.param;
    const bool dbg = p.debug >= 2;
    const int64_t contigEnd = (int64_t)caller.contigs.list[(size_t)c.bnds[0].tid].end;
    // A padSupport of 500 with a length of 300 gives 800, unless max_non_support_pad is smaller;
    // the cap stops a long deletion from widening the pad by its whole length.
    const int64_t padNon = std::min<int64_t>(padSupport + length, p.max_non_support_pad);
    SingleWindows w;
    w.sExt = std::max<int64_t>(lo - padSupport, 0);
    // The start is fixed first because it is the clamp's lower limit, which keeps the end from
    // falling before it.
    w.eExt = std::clamp<int64_t>(hi + padSupport, w.sExt, contigEnd);
    w.sExt2 = std::max<int64_t>(lo - padNon, 0);
    w.eExt2 = std::clamp<int64_t>(hi + padNon, w.sExt2, contigEnd);
    if (dbg) {
        fprintf(stderr, "pad_support %d,  pad_non_support %d, s_ext %d e_ext %d ref_ext_len %d, s_ext2 %d e_ext2 %d\n",
                (int)padSupport, (int)padNon, (int)w.sExt, (int)w.eExt, (int)(w.eExt - w.sExt), (int)w.sExt2,
                (int)w.eExt2);
        fprintf(stderr, "candidate.read_svlen %d :\n", (int)c.reads.size());
    }
    // bound and best serve only the debug line, where a read is named best only if its distance is
    // under ten times the length; diffs records every supporting read regardless.
    int64_t bound = 10 * std::abs(length);
    std::string best;
    for (const auto& [name, ev] : c.reads) {
        const int64_t diff = std::abs((int64_t)ev.svlen - length);
        w.diffs[name] = diff;
        if (diff < bound) {
            bound = diff;
            best = name;
        }
        if (dbg)
            fprintf(stderr, "%s svlen %d diff %d\n", name.c_str(), ev.svlen, (int)diff);
    }
    if (dbg)
        fprintf(stderr, "Best match rname %s, min_dist %d\n", best.c_str(), (int)bound);
    return w;
}

// Supporting clips to cluster 0, the others to cluster 1; cluster 0's
// consensus is its clip closest to the candidate's length. False when no
// clip supports.
bool splitSupporting(std::vector<AlignedClip>& clips, const std::map<std::string, int64_t>& diffs, bool dbg,
                     std::vector<ClipCluster>& clusters)
{
    // Both clusters exist from here on, even without clips, because the callers index clusters[1]
    // directly.
    clusters.assign(2, ClipCluster());
    for (AlignedClip& c : clips)
        clusters[diffs.count(c.read->qname) ? 0 : 1].second.push_back(c);
    if (dbg)
        fprintf(stderr, "cluster_acs has (%d,%d) reads\n", (int)clusters[0].second.size(),
                (int)clusters[1].second.size());
    if (clusters[0].second.empty())
        return false;
    std::vector<AlignedClip>& s = clusters[0].second;
    // diffs.at finds every name here, since only names in diffs entered cluster 0. The strict
    // comparison keeps the earliest clip on a tie: distances 12, 5, 5 pick index 1.
    size_t best = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (diffs.at(s[i].read->qname) < diffs.at(s[best].read->qname))
            best = i;
    int32_t n = 0;
    const char* q = s[best].sequence(n);
    clusters[0].first.assign(q ? q : "", q ? (size_t)n : 0);
    if (dbg)
        fprintf(stderr, "Best supporting for cluster_acs[0] %s diff %d\n", s[best].read->qname,
                (int)diffs.at(s[best].read->qname));
    return true;
}

// The last steps of a call still need what getReadClips produced: clipMap for matching reads
// clipped on one side, reads for callFromConsensus.
struct SingleClips {
    std::vector<Read*> reads;
    std::map<std::string, ReadSvClip> clipMap;
    std::vector<ClipCluster> clusters;
};

// The clips of the outer window, supporting reads named and read ends of
// the others dropped by the inner window, split into the two clusters: 2
// for too few clips, 1 when no clip supports, else 0.
int collectClips(SvCaller::Engine& engine, const SVCandidate& c, const SingleWindows& w, const char* advanceTimer,
                 SingleClips& out)
{
    const LongReadSV::Param& p = engine.caller.param;
    {
        TimerScope timed(advanceTimer ? getTimer(advanceTimer) : nullptr);
        // getReadClips expects the cache to hold the window already, so the contig and then the
        // range are set before it runs.
        engine.reads->setContig(engine.caller.contigs.list[(size_t)c.bnds[0].tid].name);
        engine.reads->advance((Locus)w.sExt, (Locus)w.eExt);
    }
    std::vector<AlignedClip> clips;
    engine.getReadClips(*engine.reads, (Locus)w.sExt, (Locus)w.eExt, true, c.reads, (Locus)w.sExt2, (Locus)w.eExt2,
                        out.reads, out.clipMap, clips);
    // The empty test stands apart from the depth test because a min_dp of 0 would let an empty
    // list through.
    if (clips.empty() || (int64_t)clips.size() < p.min_dp)
        return 2;
    return splitSupporting(clips, w.diffs, p.debug >= 2, out.clusters) ? 0 : 1;
}

void printCandidate(const char* what, const SVCandidate& c, const SvContigs& contigs)
{
    std::string text = what;
    c.appendLine(text, contigs);
    fprintf(stderr, "%s, peakmem=%d\n", text.c_str(), peakMiB());
}

} // namespace

// Sorts indices rather than clips, so the result indexes the caller's own vector. Lengths 50, 30,
// 40, 40 sort to indices 1, 2, 3, 0, and element 4 / 2 = 2 gives index 3.
size_t medianLengthClip(const std::vector<AlignedClip>& clips)
{
    std::vector<size_t> order(clips.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return clips[a].eoff - clips[a].soff < clips[b].eoff - clips[b].soff;
    });
    return order[order.size() / 2];
}

void SvCaller::Engine::callSingleCanidate(const SVCandidate& c, std::deque<SVCalledCandidate>& out)
{
    out.clear();
    const LongReadSV::Param& p = caller.param;
    // A nonzero call_mode does not use region calling: whatever is not a long deletion, breakends
    // included, goes to the candidate-bases caller.
    if (p.call_mode != 0) {
        if (isLongDeletion(c, p))
            callLongDelByConsensus(c, out);
        else
            callCandidateBasesByConsensus(c, out);
        return;
    }
    const bool sameContig = c.bnds[0].tid == c.bnds[1].tid, opposite = c.bnds[0].ori != c.bnds[1].ori;
    const int64_t L = (int64_t)c.bnds[1].pos - (int64_t)c.bnds[0].pos;
    // Holds back split candidates from region calling when their ends are on two contigs, share an
    // orientation, or lie far apart. For opposite ends on one contig, with min_large_del_span
    // 10000, max_indel_span 100000 and a small len, a distance of 20000 goes to the long-deletion
    // caller, 150000 is left uncalled and 3000 falls through to region calling.
    if (c.isSplit && (!sameContig || !opposite || (L >= p.min_large_del_span && L >= c.len))) {
        if (sameContig && opposite && L < p.max_indel_span) {
            callLongDelByConsensus(c, out);
            return;
        }
        // Left uncalled; the run goes on.
        fputs("Not support bnd yet!\n", stderr);
        return;
    }
    // This is the wider of the two ends' own position ranges, not the distance between the ends.
    // Unless indel_ignore_bnd is set, a candidate whose ranges are both min_sv_size or narrower
    // gives no records.
    const int64_t span = std::max((int64_t)c.hi[0] - c.lo[0], (int64_t)c.hi[1] - c.lo[1]);
    if (p.indel_ignore_bnd || span > p.min_sv_size)
        callRegionBases(c.bnds[0].tid, std::min(c.lo[0], c.lo[1]), c.hi[1], out);
}

int SvCaller::Engine::callLongDelByConsensus(const SVCandidate& c, std::deque<SVCalledCandidate>& out)
{
    TimerScope timed(getTimer("callLongDelByConsensus"));
    out.clear();
    const LongReadSV::Param& p = caller.param;
    const bool dbg = p.debug >= 2;
    if (dbg)
        printCandidate("callLongDelByConsensus ", c, caller.contigs);
    // A candidate of another shape is not an error: it returns 0 with out already cleared.
    if (!isLongDeletion(c, p))
        return 0;
    // The length each supporting read's svlen is measured against: ends 20000 apart with a len of
    // 50 give 19950.
    const int64_t n = (int64_t)c.bnds[1].pos - (int64_t)c.bnds[0].pos - c.len;
    const int64_t lo = std::min({c.lo[0], c.lo[1], c.hi[0], c.hi[1]});
    const int64_t hi = std::max({c.lo[0], c.lo[1], c.hi[0], c.hi[1]});
    const SingleWindows w = singleWindows(c, caller, n, 5 * (int64_t)p.support_pad, lo, hi);
    const int32_t tid = c.bnds[0].tid;
    const Contig& contig = caller.contigs.list[(size_t)tid];

    SingleClips sc;
    // Code 1, no supporting clip, becomes a plain 0 with no records; only 2, too few clips, is
    // passed on.
    if (const int rc = collectClips(*this, c, w, nullptr, sc))
        return rc == 1 ? 0 : rc;
    std::vector<ClipCluster>& clusters = sc.clusters;
    std::vector<Read*>& clipReads = sc.reads;
    std::map<std::string, ReadSvClip>& clipMap = sc.clipMap;
    {
        TimerScope t(getTimer("callLongDelByConsensus_consensus"));
        if (dbg)
            fprintf(stderr, "align/update consensus for cluster %d mem=%d\n", 0, peakMiB());
        // Only cluster 0 is refined. Cluster 1 takes the reference window as its consensus below,
        // which would overwrite the result of a vote.
        refineConsensusOnce(caller, clusters[0]);
    }
    const std::string bases = fetchWindow(*reference, contig, w.sExt, w.eExt);
    {
        // The other reads stand for the reference allele.
        TimerScope t(getTimer("callLongDelByConsensus_select"));
        clusters[1].first = bases;
    }
    {
        TimerScope t(getTimer("callLongDelByConsensus_matchextra"));
        std::vector<AlignedClip> extra;
        // Runs once both consensuses are set, because reads are assigned by the k-mers they share
        // with them. The clips it adds come too late to vote on either consensus.
        matchDanglingReadsByKmer(clipMap, clusters, extra);
    }
    if (dbg) {
        printSelected(clusters, 0);
        fputc('\n', stderr);
    }
    TimerScope t(getTimer("callLongDelByConsensus_call"));
    // The end is computed from the bases fetched, so the coordinates agree with the sequence
    // passed along.
    callFromConsensus(tid, w.sExt, w.sExt + (int64_t)bases.size(), bases, clipReads, clusters, {}, false, true, true,
                      out);
    // Set only after a window has gone through calling; the early returns above leave the previous
    // value.
    last_loc = (uint32_t)w.eExt;
    return 0;
}

int SvCaller::Engine::callCandidateBasesByConsensus(const SVCandidate& c, std::deque<SVCalledCandidate>& out)
{
    TimerScope timed(getTimer("callCandidateBasesByConsensus"));
    out.clear();
    const LongReadSV::Param& p = caller.param;
    const bool dbg = p.debug >= 2;
    if (dbg)
        printCandidate("callCandidateBasesByConsensus ", c, caller.contigs);
    // Stays 0 for a candidate that is not split, so its reads are then ranked by the absolute
    // value of their svlen.
    int32_t m = 0;
    if (c.isSplit)
        SVCandidate::type(c, p.max_sv_size, m);
    const int64_t lo = std::min(c.lo[0], c.lo[1]), hi = std::max(c.hi[0], c.hi[1]);
    const SingleWindows w = singleWindows(c, caller, m, p.support_pad, lo, hi);
    const int32_t tid = c.bnds[0].tid;
    const Contig& contig = caller.contigs.list[(size_t)tid];

    SingleClips sc;
    if (const int rc = collectClips(*this, c, w, "callBasesByConsensus_advance", sc))
        return rc == 1 ? 0 : rc;
    std::vector<ClipCluster>& clusters = sc.clusters;
    std::vector<Read*>& clipReads = sc.reads;
    std::map<std::string, ReadSvClip>& clipMap = sc.clipMap;
    // A reference into clusters[1]: it must not be used after the pop_back below, which destroys
    // that cluster when it is empty.
    std::vector<AlignedClip>& others = clusters[1].second;
    if (!others.empty()) {
        // These reads have no candidate length to be measured against, so their starting consensus
        // is the clip of median length, which a few very long or short clips hardly shift.
        AlignedClip& median = others[medianLengthClip(others)];
        int32_t n = 0;
        const char* q = median.sequence(n);
        clusters[1].first.assign(q ? q : "", q ? (size_t)n : 0);
        if (dbg)
            fprintf(stderr, "Best supporting for cluster_acs[1] %s length %d diff %d\n", median.read->qname,
                    median.eoff - median.soff, (int)(median.eoff - median.soff - (w.eExt - w.sExt)));
    }
    {
        TimerScope t(getTimer("callBasesByConsensus_consensus"));
        for (size_t k = 0; k < clusters.size(); ++k) {
            if (clusters[k].second.empty())
                continue;
            if (dbg)
                fprintf(stderr, "align/update consensus for cluster %d mem=%d\n", (int)k, peakMiB());
            // Both clusters are refined, unlike in the long-deletion caller, because here cluster
            // 1's consensus is also built from reads.
            refineConsensusOnce(caller, clusters[k]);
            if (caller.caseFile) {
                // One write per cluster keeps tasks' clusters apart in the shared file.
                std::string text = ">" + std::string(contig.name) + ":" + std::to_string(w.sExt) + "_" +
                                   std::to_string(w.eExt) + ":" + std::to_string(k) + "\n";
                // The clips follow the header one per line, and the refined consensus comes last;
                // clips without bases are left out.
                for (AlignedClip& a : clusters[k].second) {
                    int32_t n = 0;
                    if (const char* q = a.sequence(n)) {
                        text.append(q, (size_t)n);
                        text += '\n';
                    }
                }
                text += clusters[k].first;
                text += '\n';
                fputs(text.c_str(), caller.caseFile);
            }
        }
    }
    {
        TimerScope t(getTimer("callRegionBases_select"));
        // An empty second cluster also has an empty consensus. It is dropped before matching and
        // calling so that it does not stand as a haplotype.
        if (clusters[1].second.empty())
            clusters.pop_back();
    }
    {
        TimerScope t(getTimer("callBasesByConsensus_matchextra"));
        std::vector<AlignedClip> extra;
        matchDanglingReadsByKmer(clipMap, clusters, extra);
    }
    if (dbg)
        printSelected(clusters, 0);
    TimerScope t(getTimer("callBasesByConsensus_call"));
    const std::string bases = fetchWindow(*reference, contig, w.sExt, w.eExt);
    // The three flags are the reverse of those in the long-deletion call: haplotypes are combined,
    // and the other two options are off.
    callFromConsensus(tid, w.sExt, w.sExt + (int64_t)bases.size(), bases, clipReads, clusters, {}, true, false, false,
                      out);
    last_loc = (uint32_t)w.eExt;
    return 0;
}
