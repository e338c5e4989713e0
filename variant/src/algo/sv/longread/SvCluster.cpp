/*
 * Turns read signatures into structural variant candidates. cluster() cuts the ordered signature
 * list into groups, and cluster_fine() splits each group by kind and normalises the positions.
 * Each kind is then merged in two passes: cluster_scan() joins sorted neighbours and
 * cluster_tree() joins the remaining close pairs, with distance() as the common measure.
 * annotate() adds depth, spread and status flags to split candidates as they leave the tree.
 * generate_sv() works afterwards on a finished list, because it uses non-split candidates as links
 * between split ones to build further variants.
 */
#include "algo/sv/longread/SvCluster.h"

#include "algo/sv/longread/longread_internal.h"
#include "base/SystemInfo.h"
#include "base/thread_coop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace {

// Takes 64-bit arguments so that unsigned 32-bit positions are widened before the subtraction and
// cannot wrap.
int64_t absDiff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Sample standard deviation (divisor count - 1) of one value of every read.
template <class Get>
double sampleSd(const std::map<std::string, SvReadEvidence>& reads, Get get)
{
    double sum = 0;
    for (const auto& r : reads)
        sum += get(r.second);
    const double mean = sum / (double)reads.size();
    double sq = 0;
    for (const auto& r : reads) {
        const double d = get(r.second) - mean;
        sq += d * d;
    }
    // At least two reads are needed, since one would give 0/0; annotate() checks this before
    // calling. Values 100, 104 and 108 have mean 104 and squares summing to 32, so the result is
    // sqrt(32 / 2) = 4.
    return std::sqrt(sq / (double)(reads.size() - 1));
}

// Walks both maps in step, advancing the one with the smaller name. This works because map keys
// are sorted by the same comparison, and it costs at most one pass over both maps.
bool shareRead(const std::map<std::string, SvReadEvidence>& a, const std::map<std::string, SvReadEvidence>& b)
{
    auto i = a.begin(), j = b.begin();
    while (i != a.end() && j != b.end()) {
        const int c = i->first.compare(j->first);
        if (c == 0)
            return true;
        if (c < 0)
            ++i;
        else
            ++j;
    }
    return false;
}

// Reads a bin with the index clamped to the last one: index 9 in a vector of 5 bins gives bin 4.
// An empty vector gives 0.
uint64_t binAt(const std::vector<uint64_t>& v, uint64_t index) { return v.empty() ? 0 : v[std::min<uint64_t>(index, v.size() - 1)]; }

} // namespace

// The parameters are held by address and the pool as a pointer, so both must outlive this object.
// A null pool is allowed and makes cluster() run its groups one after another.
SvCluster::SvCluster(const SvContigs& contigs, const LongReadSV::Param& param,
                     const std::vector<std::vector<uint64_t>>& coverage, uint64_t averageReadLength, thread_coop* pool,
                     int32_t debug)
    : contigs_(contigs), param_(&param), contig_coverage(coverage), avgReadLength_(averageReadLength), pool_(pool),
      debug_(debug)
{
}

std::string SvCluster::text(const SVCandidate& c) const
{
    std::string t;
    c.appendLine(t, contigs_);
    return t;
}

std::string SvCluster::text(const SvEdgeSignature& s) const
{
    std::string t;
    appendSignatureKey(t, contigs_, s);
    t += '\t';
    t += s.readname;
    return t;
}

// Scores how unlike two candidates are; callers merge at or below cluster_dist_thresh. A different
// contig, orientation, split flag or type gives 1000, which keeps such pairs apart only while the
// threshold is below that.
double SvCluster::distance(const SVCandidate& a, const SVCandidate& b) const
{
    for (int e = 0; e < 2; ++e)
        if (a.bnds[e].tid != b.bnds[e].tid || a.bnds[e].ori != b.bnds[e].ori)
            return 1000.0;
    if (a.isSplit != b.isSplit)
        return 1000.0;
    int32_t la = 0, lb = 0;
    const SvType ta = SVCandidate::type(a, param_->max_sv_size, la), tb = SVCandidate::type(b, param_->max_sv_size, lb);
    if (ta != tb)
        return 1000.0;
    if (ta == SIG_INS || ta == SIG_DEL) {
        const int64_t spanA = absDiff(a.bnds[1].pos, a.bnds[0].pos), spanB = absDiff(b.bnds[1].pos, b.bnds[0].pos);
        const uint32_t midA = (a.bnds[0].pos + a.bnds[1].pos) / 2, midB = (b.bnds[0].pos + b.bnds[1].pos) / 2;
        const int64_t s = std::max({(int64_t)a.len, spanA, (int64_t)b.len, spanB});
        // Zero-length events would divide 0 by 0.
        const double S = (double)std::max<int64_t>(s, 1);
        // The midpoint shift counts once and the size difference ten times, both relative to the
        // largest size. With len 0, deletions 1000-1200 and 1000-1240 have midpoints 1100 and 1120
        // and S = 240, giving 20/240 + 10 * 20/240, about 0.92. The same shift without a size
        // change would score only 0.08.
        return (double)absDiff(midA, midB) / S +
               10 * ((double)(absDiff(a.len, b.len) + absDiff(spanA, spanB)) / 2) / S;
    }
    // Other types have no natural size to scale by, so a fixed 500 is used. Both ends 50 apart and
    // lengths 10 apart give 50/500 + 10 * 10/500 = 0.3.
    return ((double)(absDiff(a.bnds[0].pos, b.bnds[0].pos) + absDiff(a.bnds[1].pos, b.bnds[1].pos)) / 2) / 500 +
           10 * (double)absDiff(a.len, b.len) / 500;
}

// Appends candidates to out and leaves what is already there. The signatures must arrive sorted,
// because group borders are found only by comparing neighbours.
void SvCluster::cluster(const std::deque<SvEdgeSignature>& signatures, std::deque<SVCandidate>& out)
{
    const size_t n = signatures.size();
    // An empty list has no group, whatever min_sv_cluster says.
    if (n == 0 || (int64_t)n < param_->min_sv_cluster)
        return;
    std::vector<std::pair<size_t, size_t>> groups;
    size_t s = 0;
    const double jump = param_->group_split_dist;
    for (size_t i = 1; i < n; ++i) {
        // No border is looked for until the group holds group_min_size signatures. With a minimum
        // of 3 and s = 0, the first possible cut is at i = 3. A group may therefore span a large
        // jump or two contigs, which distance() later keeps apart; the last group may be smaller
        // than the minimum.
        if ((int64_t)i < (int64_t)s + param_->group_min_size)
            continue;
        const SvEdgeSignature &a = signatures[i - 1], &b = signatures[i];
        if (a.bnds[0].tid != b.bnds[0].tid || a.bnds[1].tid != b.bnds[1].tid || a.isSplit != b.isSplit ||
            std::fabs((double)a.bnds[0].pos - (double)b.bnds[0].pos) > jump ||
            std::fabs((double)a.bnds[1].pos - (double)b.bnds[1].pos) > jump) {
            groups.emplace_back(s, i);
            s = i;
        }
    }
    groups.emplace_back(s, n);
    if (debug_ >= 1)
        fprintf(stderr, "SvCluster::cluster : %d groups\n", (int)groups.size());
    // A value of zero or more restricts the run to that one group; a negative value processes them
    // all.
    if (param_->debug_group >= 0) {
        if ((size_t)param_->debug_group >= groups.size()) {
            fprintf(stderr, "WARN: LongReadSV: debug_group %d is beyond the last of %d groups; nothing is clustered\n",
                    param_->debug_group, (int)groups.size());
            return;
        }
        const auto& g = groups[(size_t)param_->debug_group];
        cluster_fine((size_t)param_->debug_group, signatures, g.first, g.second, out);
        return;
    }
    if (!pool_ || pool_->threadCount() <= 1) {
        for (size_t g = 0; g < groups.size(); ++g)
            cluster_fine(g, signatures, groups[g].first, groups[g].second, out);
        return;
    }
    // Each task writes only to its own slot, so no lock is needed. Joining the slots in group
    // order gives the same output order as the serial loop, whichever task ends first.
    std::vector<std::deque<SVCandidate>> results(groups.size());
    runTasks(pool_, groups.size(),
             [&](size_t g) { cluster_fine(g, signatures, groups[g].first, groups[g].second, results[g]); });
    for (std::deque<SVCandidate>& r : results)
        for (SVCandidate& c : r)
            out.push_back(std::move(c));
}

void SvCluster::sortCandidates(std::deque<SVCandidate>& list) const
{
    // Stable, so equal keys keep their order on every library build.
    std::stable_sort(list.begin(), list.end());
}

// The list must already be sorted, because the scan looks only at neighbours. Running it first
// also shrinks the input of the tree pass, which compares every pair.
void SvCluster::scanAndTree(std::deque<SVCandidate>& list, std::deque<SVCandidate>& out) const
{
    std::deque<SVCandidate> scanned;
    cluster_scan(list, scanned);
    cluster_tree(scanned, out);
}

// Handles the half-open range [first, last), which must not be empty because the trace reads both
// end elements. Results are appended as insertions, deletions, non-split segments, then the other
// split types. It changes no member, so groups can run in parallel.
void SvCluster::cluster_fine(size_t g, const std::deque<SvEdgeSignature>& signatures, size_t first, size_t last,
                             std::deque<SVCandidate>& out) const
{
    const LongReadSV::Param& p = *param_;
    const double start = wallSeconds();
    if (debug_ >= 1)
        fprintf(stderr, "cluster_fine group %d begin, %d signatures : %s ===> %s\n", (int)g, (int)(last - first),
                text(signatures[first]).c_str(), text(signatures[last - 1]).c_str());
    if ((int64_t)(last - first) < p.min_sv_cluster) {
        if (debug_ >= 2)
            fprintf(stderr, "Skip due to low cov\n");
        return;
    }
    // Signatures are gathered per read so that the pieces of one event can be joined within a
    // read. The pointers stay valid because the source list is not changed, and the name order of
    // the map makes later ties repeatable.
    std::map<std::string, std::vector<const SvEdgeSignature*>> byRead;
    for (size_t i = first; i < last; ++i)
        byRead[signatures[i].readname].push_back(&signatures[i]);
    std::vector<SvEdgeSignature> X, Y, Z;
    for (const auto& [name, list] : byRead) {
        std::vector<SvEdgeSignature> A, B, C;
        for (const SvEdgeSignature* sp : list) {
            const SvEdgeSignature& s = *sp;
            if (!s.isSplit) {
                // Non-split signatures no longer than indel_merge_gap are dropped here and reach
                // no later step.
                if (s.len > p.indel_merge_gap)
                    A.push_back(s);
                continue;
            }
            int32_t size = 0;
            const SvType t = SVCandidate::type(s, p.max_sv_size, size);
            if (t != SIG_INS && t != SIG_DEL) {
                C.push_back(s);
                continue;
            }
            // Joins an indel to the previous one of the same read when it starts less than
            // indel_merge_gap past that one's end. This relies on the signatures of a read being
            // in position order.
            if (!B.empty() && s.bnds[0].pos < B.back().bnds[1].pos + (uint32_t)p.indel_merge_gap) {
                SvEdgeSignature& b = B.back();
                if (debug_ >= 2)
                    fprintf(stderr, "Merge %s and %s", text(b).c_str(), text(s).c_str());
                // The bases between the two pieces are added to len, so the net size is kept.
                // Deletions 1000-1100 and 1130-1200 with len 0 become 1000-1200 with len 30, and
                // 200 - 30 equals 100 + 70. In unsigned arithmetic an overlap of 20 simply counts
                // as -20.
                b.len = (int32_t)((uint32_t)b.len + (uint32_t)s.len + (s.bnds[0].pos - b.bnds[1].pos));
                b.bnds[1] = s.bnds[1];
                if (debug_ >= 2)
                    fprintf(stderr, "\nGet %s\n", text(b).c_str());
                continue;
            }
            B.push_back(s);
        }
        X.insert(X.end(), A.begin(), A.end());
        Y.insert(Y.end(), C.begin(), C.end());
        Z.insert(Z.end(), B.begin(), B.end());
    }
    // Stable sorting leaves equal signatures in the read-name order in which they were collected.
    std::stable_sort(Z.begin(), Z.end());
    if (debug_ >= 2) {
        fprintf(stderr, "After filtering/merge  %d indels\n", (int)Z.size());
        for (const SvEdgeSignature& s : Z)
            fprintf(stderr, "%s\n", text(s).c_str());
    }
    std::deque<SVCandidate> ins, del;
    for (const SvEdgeSignature& s : Z) {
        int32_t L = 0;
        // The type is worked out again because joining pieces changed both span and length. A
        // signature that is now neither insertion nor deletion goes into neither list.
        const SvType t = SVCandidate::type(s, p.max_sv_size, L);
        SVCandidate c;
        static_cast<SvSignatureKey&>(c) = s;
        c.cnt = 1;
        const uint32_t p0 = s.bnds[0].pos, p1 = s.bnds[1].pos;
        // The evidence keeps the positions as the read gave them, before normalisation, so that
        // annotate() can measure their real spread.
        c.reads[s.readname] = {(int32_t)p0, (int32_t)p1, s.len, L};
        if (t == SIG_INS) {
            // Both ends of an insertion move to the midpoint, so reads that place it slightly
            // differently compare well. Ends 1000 and 1010 become 1005 twice, while lo and hi keep
            // 1000 and 1010.
            const uint32_t m = (p0 + p1) / 2;
            c.bnds[0].pos = c.bnds[1].pos = m;
            c.lo[0] = c.lo[1] = std::min(p0, p1);
            c.hi[0] = c.hi[1] = std::max(p0, p1);
            c.len = L;
            ins.push_back(std::move(c));
        } else if (t == SIG_DEL) {
            // The inserted bases are taken out of the span, half at each end, so len can become 0.
            // For 1000-1200 with len 30 the ends become 1015 and 1185, a span of 170, with ranges
            // 1000-1030 and 1170-1200. An odd len leaves the span one base longer, as the half is
            // rounded down.
            const int32_t h = s.len / 2;
            c.bnds[0].pos = p0 + (uint32_t)h;
            c.bnds[1].pos = p1 - (uint32_t)h;
            c.lo[0] = p0;
            c.hi[0] = p0 + (uint32_t)s.len;
            c.lo[1] = p1 - (uint32_t)s.len;
            c.hi[1] = p1;
            c.len = 0;
            del.push_back(std::move(c));
        }
    }
    // Normalising moved the positions, so each list is sorted again before the scan. Insertions
    // and deletions go through separately.
    for (auto [list, name] : {std::pair<std::deque<SVCandidate>*, const char*>{&ins, "ins"}, {&del, "del"}}) {
        sortCandidates(*list);
        if (debug_ >= 2) {
            fprintf(stderr, "After normalize  %d %s\n", (int)list->size(), name);
            for (const SVCandidate& c : *list)
                fprintf(stderr, "%s\n", text(c).c_str());
        }
        scanAndTree(*list, out);
    }
    std::deque<SVCandidate> segments;
    for (const SvEdgeSignature& s : X) {
        SVCandidate c;
        static_cast<SvSignatureKey&>(c) = s;
        c.cnt = 1;
        // The ranges start with zero width; generate_sv() widens them by bnd_window_pad when it
        // searches.
        for (int k = 0; k < 2; ++k)
            c.lo[k] = c.hi[k] = s.bnds[k].pos;
        c.reads[s.readname] = {(int32_t)s.bnds[0].pos, (int32_t)s.bnds[1].pos, s.len, 0};
        segments.push_back(std::move(c));
    }
    sortCandidates(segments);
    scanAndTree(segments, out);
    std::deque<SVCandidate> others;
    for (const SvEdgeSignature& s : Y) {
        SVCandidate c;
        static_cast<SvSignatureKey&>(c) = s;
        c.cnt = 1;
        // Signed and clamped to the contig: a negative len (pieces
        // overlapping on the read) must not wrap to absurd ranges.
        for (int k = 0; k < 2; ++k) {
            // The range of the first end reaches len bases forward and that of the second end len
            // bases back. With len 40, ends 5000 and 9000 get 5000-5040 and 8960-9000.
            const int64_t pos = s.bnds[k].pos, moved = k == 0 ? pos + s.len : pos - s.len;
            const int32_t tid = s.bnds[k].tid;
            const int64_t end = tid >= 0 && (size_t)tid < contigs_.list.size() ? contigs_.list[(size_t)tid].end : UINT32_MAX;
            c.lo[k] = (uint32_t)std::clamp<int64_t>(std::min(pos, moved), 0, end);
            c.hi[k] = (uint32_t)std::clamp<int64_t>(std::max(pos, moved), 0, end);
        }
        c.reads[s.readname] = {(int32_t)s.bnds[0].pos, (int32_t)s.bnds[1].pos, s.len, 0};
        others.push_back(std::move(c));
    }
    sortCandidates(others);
    scanAndTree(others, out);
    if (debug_ >= 1)
        fprintf(stderr, "cluster_fine group %d end, elapsed %.1fs\n", (int)g, wallSeconds() - start);
}

// Joins runs of neighbours, each compared with the one before it and not with the merged result. A
// run can thus drift until its first and last members are further apart than the threshold. Reads
// shared between members are not checked here, unlike in cluster_tree().
void SvCluster::cluster_scan(const std::deque<SVCandidate>& in, std::deque<SVCandidate>& out) const
{
    if (debug_ >= 2)
        fprintf(stderr, "cluster_scan\n");
    const size_t n = in.size(), before = out.size();
    for (size_t i = 0; i < n;) {
        size_t k = i + 1;
        while (k < n && distance(in[k - 1], in[k]) <= param_->cluster_dist_thresh)
            ++k;
        SVCandidate c = in[i];
        for (size_t j = i + 1; j < k; ++j)
            c.merge(in[j]);
        out.push_back(std::move(c));
        i = k;
    }
    if (debug_ >= 2) {
        fprintf(stderr, "After merge, tot candidates %d, results %d : \n", (int)n, (int)(out.size() - before));
        for (size_t i = before; i < out.size(); ++i)
            fprintf(stderr, "%s\n", text(out[i]).c_str());
    }
}

// Merges bottom-up, closest pairs first. Each merge appends a new node to candidates, so the input
// list is changed and grows, and nodes that are still their own parent at the end are the results.
// If 0 and 1 merge into node 3 of a list of three, a later pair (1, 2) compares nodes 3 and 2 and
// may create node 4.
void SvCluster::cluster_tree(std::deque<SVCandidate>& candidates, std::deque<SVCandidate>& out) const
{
    const bool trace = debug_ >= 2;
    if (trace)
        fprintf(stderr, "cluster_tree\n");
    const size_t n = candidates.size();
    std::vector<size_t> tree(n);
    for (size_t i = 0; i < n; ++i)
        tree[i] = i;
    const double thresh = param_->cluster_dist_thresh;
    std::vector<std::tuple<double, size_t, size_t>> pairs;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const double d = distance(candidates[i], candidates[j]);
            if (d <= thresh)
                pairs.emplace_back(d, i, j);
        }
    // (d, i, j): equal distances in one order on every build.
    std::sort(pairs.begin(), pairs.end());
    // The parent table keeps its links unshortened; the search goes through
    // a copy that halves its paths, which finds the same roots.
    std::vector<size_t> up = tree;
    auto root = [&up](size_t x) {
        while (up[x] != x) {
            up[x] = up[up[x]];
            x = up[x];
        }
        return x;
    };
    // Remembers root pairs refused for a shared read, so the name walk is not repeated. Both
    // orders are stored because a later pair can reach the same roots the other way round. A
    // merged root has a new number and is checked afresh.
    std::set<std::pair<size_t, size_t>> blacklist;
    for (size_t k = 0; k < pairs.size(); ++k) {
        const auto [d, i, j] = pairs[k];
        if (trace)
            fprintf(stderr, "SigDist %d : id0 %d id1 %d org-dist %f ", (int)k, (int)i, (int)j, d);
        const size_t r0 = root(i), r1 = root(j);
        if (trace)
            fprintf(stderr, " root0 %d root1 %d ", (int)r0, (int)r1);
        if (r0 == r1) {
            if (trace)
                fprintf(stderr, "already merged \n");
            continue;
        }
        if (blacklist.count({r0, r1})) {
            if (trace)
                fprintf(stderr, "in blacklist\n");
            continue;
        }
        // The pair was close as single candidates, but its roots may have moved through earlier
        // merges, so they must pass the threshold themselves.
        const double d2 = distance(candidates[r0], candidates[r1]);
        if (trace)
            fprintf(stderr, " root-dist %f ", d2);
        if (d2 > thresh) {
            if (trace)
                fprintf(stderr, " >Thresh \n");
            continue;
        }
        if (trace)
            fprintf(stderr, "\nMerge %s and %s", text(candidates[r0]).c_str(), text(candidates[r1]).c_str());
        const SVCandidate &a = candidates[r0], &b = candidates[r1];
        // Two clusters holding the same read stay separate, so one read cannot support a merged
        // candidate from both sides.
        if (!a.reads.empty() && !b.reads.empty() && shareRead(a.reads, b.reads)) {
            blacklist.insert({r0, r1});
            blacklist.insert({r1, r0});
            if (trace)
                fprintf(stderr, " failed due to readname check\n");
            continue;
        }
        // r0 and r1 are never roots again, and only roots are read after
        // this: their read maps can move into the merge.
        SVCandidate c = std::move(candidates[r0]);
        c.merge(b);
        candidates[r1].reads.clear();
        // The new node's number is the size before the push. candidates, tree and up must grow
        // together, or node numbers would no longer match between them.
        const size_t m = candidates.size();
        if (trace)
            fprintf(stderr, " to %s by dist %f\n", text(c).c_str(), d);
        candidates.push_back(std::move(c));
        tree[r0] = tree[r1] = m;
        tree.push_back(m);
        up[r0] = up[r1] = m;
        up.push_back(m);
    }
    if (trace)
        fprintf(stderr, "After merge, tot candidates %d, tree node %d\n", (int)candidates.size(), (int)tree.size());
    const size_t before = out.size();
    std::vector<size_t> ids;
    for (size_t x = 0; x < candidates.size(); ++x) {
        // Only roots are written out: untouched inputs come first, then merged nodes in the order
        // they were made.
        if (tree[x] != x)
            continue;
        SVCandidate& c = candidates[x];
        if (trace && c.cnt > 5) {
            std::vector<int32_t> sizes;
            for (size_t i = 0; i < n; ++i)
                if (root(i) == x) {
                    int32_t L = 0;
                    SVCandidate::type(candidates[i], param_->max_sv_size, L);
                    sizes.push_back(L);
                }
            std::sort(sizes.begin(), sizes.end());
            int32_t L = 0;
            SVCandidate::type(c, param_->max_sv_size, L);
            fprintf(stderr, "root %d %s svlen %d, exp_svlen %d\n", (int)x, text(c).c_str(), L,
                    sizes.empty() ? 0 : sizes[sizes.size() / 2]);
        }
        annotate(c);
        out.push_back(c);
        ids.push_back(x);
    }
    if (trace) {
        fprintf(stderr, "%d org candidates, %d dist, %d tree nodes and %d final candidates\n", (int)n,
                (int)pairs.size(), (int)tree.size(), (int)(out.size() - before));
        for (size_t k = 0; k < ids.size(); ++k)
            fprintf(stderr, "%s id=%d\n", text(out[before + k]).c_str(), (int)ids[k]);
    }
}

// Fills in depth, spread and status from the current positions and reads, so it must run again
// whenever these change. Non-split candidates are left untouched.
void SvCluster::annotate(SVCandidate& c) const
{
    if (!c.isSplit)
        return;
    int32_t L = 0;
    const SvType T = SVCandidate::type(c, param_->max_sv_size, L);
    static const std::vector<uint64_t> kNone;
    auto bins = [this](int32_t tid) -> const std::vector<uint64_t>& {
        return tid >= 0 && (size_t)tid < contig_coverage.size() ? contig_coverage[(size_t)tid] : kNone;
    };
    // The lower limits avoid a division by zero and a negative flank turning into a huge unsigned
    // number.
    const uint64_t B = (uint64_t)std::max(param_->coverage_bin, 1), F = (uint64_t)std::max(param_->coverage_flank_bins, 0);
    for (int e = 0; e < 2; ++e) {
        const std::vector<uint64_t>& V = bins(c.bnds[e].tid);
        // An empty vector gives depth 0; every index is clamped to the last bin.
        const uint64_t N = V.empty() ? 0 : V.size() - 1, pos = c.bnds[e].pos;
        uint64_t near = 0, far = 0;
        uint64_t i = 0;
        // When ori is set, depth is read at and below the breakend, otherwise above it. With bins
        // of 100 and position 250, the first case gives 249 / 100 = bin 2 and the second 350 / 100
        // = bin 3.
        if (c.bnds[e].ori)
            i = pos == 0 ? 0 : (pos - 1) / B;
        else
            i = (pos + B) / B;
        if (i > N && debug_ != 0)
            fprintf(stderr, "fail to annotate bnd[%d] idx %d, contig_coverage[c.bnds[ib].tid].size() %d : %s\n", e,
                    (int)i, (int)V.size(), text(c).c_str());
        const uint64_t j = std::min(i, N);
        if (c.bnds[e].ori) {
            near = binAt(V, pos == 0 ? 0 : j);
            // The comparison comes before the subtraction because these are unsigned: j = 7 with a
            // flank of 5 reads bin 2, while j = 3 falls back to bin 0.
            far = pos != 0 && F < j ? binAt(V, j - F) : binAt(V, 0);
        } else {
            near = binAt(V, j);
            far = binAt(V, std::min(j + F, N));
        }
        c.cov_near[e] = near;
        c.cov_far[e] = far;
    }
    uint64_t n = 0, s = 0, m = 0;
    // Zero depths are left out of the mean, so 30, 0, 28 and 32 average 90 / 3 = 30.
    auto take = [&](uint64_t v) {
        if (v == 0)
            return;
        ++n;
        s += v;
        m = std::max(m, v);
    };
    for (int e = 0; e < 2; ++e) {
        take(c.cov_near[e]);
        take(c.cov_far[e]);
    }
    // A deletion also counts the depth at the middle of the deleted span, so this must come before
    // the mean is taken.
    if (T == SIG_DEL) {
        const uint32_t mid = (c.bnds[0].pos + c.bnds[1].pos) / 2;
        c.cov_mid = binAt(bins(c.bnds[0].tid), mid / B);
        take(c.cov_mid);
    }
    if (c.reads.size() >= 2) {
        c.var_pos0 = sampleSd(c.reads, [](const SvReadEvidence& r) { return (double)r.pos0; });
        c.var_pos1 = sampleSd(c.reads, [](const SvReadEvidence& r) { return (double)r.pos1; });
        c.var_svlen = sampleSd(c.reads, [](const SvReadEvidence& r) { return (double)r.svlen; });
    }
    // Status is a set of bits: 1 for a depth at or above max_depth, 2 for no depth or a mean below
    // min_dp, 4 for too few supporting reads. It starts from 0 because a candidate can be
    // annotated more than once.
    c.status = 0;
    const uint64_t mean = n > 0 ? s / n : 0;
    if (n == 0 || mean < (uint64_t)std::max(param_->min_dp, 0))
        c.status = 2;
    if ((int64_t)m >= param_->max_depth)
        c.status |= 1;
    // The support needed grows with depth: a mean of 30 asks for 4.5, so 4 reads set the flag and
    // 5 do not. Insertions need less as they approach the read length. With L = 3000 and an
    // average read of 10000 the factor is 0.5 and the limit 2.25; at L + 2000 >= average it is 0
    // and the flag is not set.
    double threshold = 1.5 + 0.1 * (double)mean;
    if (T == SIG_INS)
        threshold *= std::max(0.0, 1 - ((double)L + 2000) / (double)avgReadLength_);
    if (c.cnt < threshold)
        c.status |= 4;
}

// Collects the split candidates with a breakend of the given orientation in [from, to]. The bounds
// are 64-bit so that a padded upper end cannot wrap, and from is checked before it is narrowed.
// The set keeps a candidate once even when both its ends match.
void SvCluster::queryBreakends(const BreakendIndex& index, const std::deque<SVCandidate>& candidates, int32_t tid,
                               uint64_t from, uint64_t to, bool ori, std::set<size_t>& result)
{
    result.clear();
    if (tid < 0 || (size_t)tid >= index.size() || from > to || from > UINT32_MAX)
        return;
    const auto& m = index[(size_t)tid];
    for (auto it = m.lower_bound((uint32_t)from); it != m.end() && it->first <= to; ++it)
        for (const auto& [k, side] : it->second)
            if (candidates[k].isSplit && candidates[k].bnds[side].ori == ori)
                result.insert(k);
}

// For each non-split candidate with enough support, finds the best split candidate at either end
// and, if their far ends meet, creates a variant there. New variants are held back until all links
// are done, so C does not change while references into it are in use. A second pass then merges or
// adds them.
void SvCluster::generate_sv(std::deque<SVCandidate>& C) const
{
    const LongReadSV::Param& p = *param_;
    const bool trace = debug_ >= 2;
    BreakendIndex index(contigs_.list.size());
    auto enter = [&index](const SVCandidate& c, size_t k) {
        for (int side = 0; side < 2; ++side) {
            const int32_t tid = c.bnds[side].tid;
            if (tid >= 0 && (size_t)tid < index.size())
                index[(size_t)tid][c.bnds[side].pos].emplace_back(k, side);
        }
    };
    for (size_t k = 0; k < C.size(); ++k)
        enter(C[k], k);
    const uint64_t pad = (uint64_t)std::max(p.bnd_window_pad, 0);
    std::vector<SVCandidate> created;
    const size_t count = C.size();
    for (size_t l = 0; l < count; ++l) {
        const SVCandidate& L = C[l];
        if (L.isSplit || L.cnt < p.min_sv_cluster)
            continue;
        if (trace)
            fprintf(stderr, "generate_sv for link:%s\n", text(L).c_str());
        std::set<size_t> sets[2];
        size_t chosen[2] = {0, 0};
        for (int e = 0; e < 2; ++e) {
            const uint64_t from = L.lo[e] > pad ? L.lo[e] - pad : 0;
            queryBreakends(index, C, L.bnds[e].tid, from, (uint64_t)L.hi[e] + pad, L.bnds[e].ori, sets[e]);
            // The candidate with the highest cnt wins. The set is ordered and the test strict, so
            // a tie goes to the lowest index.
            int32_t best = 0;
            bool any = false;
            for (size_t k : sets[e])
                if (!any || C[k].cnt > best) {
                    any = true;
                    best = C[k].cnt;
                    chosen[e] = k;
                }
        }
        if (trace)
            for (int e = 0; e < 2; ++e) {
                fprintf(stderr, e == 0 ? "left bnds %d:\n" : "right bnds %d:\n", (int)sets[e].size());
                for (size_t k : sets[e])
                    fprintf(stderr, "%s%s\n", text(C[k]).c_str(), k == chosen[e] ? " *" : "");
            }
        if (sets[0].empty() || sets[1].empty()) {
            if (trace)
                fprintf(stderr, "Skip due to bnd sizes\n");
            continue;
        }
        const SVCandidate &A = C[chosen[0]], &Bc = C[chosen[1]];
        const int32_t linkTid = L.bnds[0].tid;
        // Picks the end on the contig of the link's first breakend, or end 0 when both ends lie
        // there. The other end is the far side, where the new variant is placed.
        auto nearSide = [linkTid](const SVCandidate& x) { return x.bnds[0].tid == linkTid ? 0 : 1; };
        const SvBnd &nearA = A.bnds[nearSide(A)], &farA = A.bnds[1 - nearSide(A)];
        const SvBnd &nearB = Bc.bnds[nearSide(Bc)], &farB = Bc.bnds[1 - nearSide(Bc)];
        if (farA.tid != farB.tid) {
            if (trace)
                fprintf(stderr, "Skip due to left/right bnd chrome check\n");
            continue;
        }
        // The two far ends must face opposite ways, which also lets P always be the one with ori
        // set and M the one without.
        if (farA.ori == farB.ori) {
            if (trace)
                fprintf(stderr, "Skip due to left/right bnd orientaiton check\n");
            continue;
        }
        const bool aPlus = farA.ori;
        const SvBnd &P = aPlus ? farA : farB, &M = aPlus ? farB : farA;
        const SVCandidate &CP = aPlus ? A : Bc, &CM = aPlus ? Bc : A;
        // Signed 32 bits, wrapping as the format's arithmetic does.
        const uint32_t sum = (nearB.pos - nearA.pos) + (L.bnds[0].pos - L.bnds[1].pos) + (uint32_t)A.len +
                             (uint32_t)Bc.len + (uint32_t)L.len + (P.pos - M.pos);
        // With near ends 1000 and 6000, link ends 1010 and 5990, lengths 0, 0 and 5000, and P - M
        // = 10, the sum is 5000 - 4980 + 5000 + 10 = 5030. Negative parts wrap in the unsigned sum
        // and come out right here.
        const int32_t size = (int32_t)sum;
        if (!(p.min_sv_size < size && size < p.max_sv_size))
            continue;
        SVCandidate N;
        // Both ends sit on the midpoint, the same layout cluster_fine() gives insertions, so
        // distance() can compare the two.
        const uint32_t m = (P.pos + M.pos) / 2;
        N.bnds[0] = {P.tid, m, P.ori};
        N.bnds[1] = {M.tid, m, M.ori};
        N.len = size;
        N.isSplit = true;
        // Support comes from the link's reads alone, and cnt is the number of distinct read names.
        N.reads = L.reads;
        N.cnt = (int32_t)N.reads.size();
        auto farRange = [linkTid](const SVCandidate& x) { return x.bnds[0].tid == linkTid ? 1 : 0; };
        const int fp = farRange(CP), fm = farRange(CM);
        N.lo[0] = N.lo[1] = std::min({m, CP.lo[fp], CM.lo[fm]});
        N.hi[0] = N.hi[1] = std::max({m, CP.hi[fp], CM.hi[fm]});
        if (trace)
            fprintf(stderr, "new sv : %s\n", text(N).c_str());
        created.push_back(std::move(N));
    }
    fprintf(stderr, "Recovered sv : %d\n", (int)created.size());
    for (SVCandidate& N : created) {
        if (trace)
            fprintf(stderr, "Merge : %s", text(N).c_str());
        std::set<size_t> S;
        const int32_t tid = N.bnds[0].tid;
        if (tid >= 0 && (size_t)tid < index.size()) {
            const auto& m = index[(size_t)tid];
            const uint32_t to = std::max(N.hi[0], N.hi[1]);
            // Looks for split candidates with an end inside the new variant's range. Orientation
            // is not tested, since distance() rejects a mismatch below.
            for (auto it = m.lower_bound(N.lo[1]); it != m.end() && it->first <= to; ++it)
                for (const auto& entry : it->second)
                    if (C[entry.first].isSplit)
                        S.insert(entry.first);
        }
        bool found = false;
        size_t best = 0;
        double bestDist = 0;
        for (size_t k : S) {
            const double d = distance(N, C[k]);
            if (d <= p.cluster_dist_thresh && (!found || d < bestDist)) {
                found = true;
                best = k;
                bestDist = d;
            }
        }
        if (!found) {
            if (trace)
                fprintf(stderr, " failed, insert\n");
            annotate(N);
            C.push_back(N);
            // Entering the new candidate in the index lets later variants of this loop merge into
            // it instead of adding a near copy.
            enter(C.back(), C.size() - 1);
            continue;
        }
        SVCandidate& b = C[best];
        if (trace)
            fprintf(stderr, " to : %s\n", text(b).c_str());
        // The side with more reads sets the position and length; on a tie the existing candidate
        // keeps its own. This must be decided before the read maps are joined.
        if (b.reads.size() < N.reads.size()) {
            b.bnds[0] = N.bnds[0];
            b.bnds[1] = N.bnds[1];
            b.len = N.len;
        }
        for (int k = 0; k < 2; ++k) {
            b.lo[k] = std::min(b.lo[k], N.lo[k]);
            b.hi[k] = std::max(b.hi[k], N.hi[k]);
        }
        // A read already present keeps its old evidence. Counting names instead of adding counts
        // avoids double support: 5 and 4 reads with 2 in common give 7.
        for (const auto& r : N.reads)
            b.reads.insert(r);
        b.cnt = (int32_t)b.reads.size();
        annotate(b);
    }
}
