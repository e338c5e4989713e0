// The diploid search over the split graph. The plain form copies both
// haplotype paths and their thread sets into every candidate; here a node
// keeps only the threads still being followed, counts of finished ones and
// a back-pointer, and the winner's paths and read sets are rebuilt at the
// end. Scores, choices and outputs are the same.
#include <algorithm>
#include <cmath>

#include "algo/phaser/FeatureThreadGraph.h"
#include "base/Assert.h"

namespace PHASER {

namespace {

using Vertex = FeatureThreadGraph::Vertex;
using ThreadPos = std::vector<std::pair<int32_t, int32_t>>;

struct HapState {
    ThreadPos threadPos;
    int32_t done = 0;  // threads finished along this haplotype
    int32_t penalty = 0;
};

struct Node {
    Vertex a = 0, b = 0;
    HapState h[2];
    int32_t doneBoth = 0;  // finished along both haplotypes (a thread ends at one locus on both)
    int32_t back = -1;     // node of the previous locus
    bool swapped = false;  // h[0] continues the previous node's h[1]
    bool valid = false;
};

// Per-thread marks that need no clearing between uses.
class Marks {
public:
    explicit Marks(size_t n) : stamp_(n, 0) {}
    void next() { ++now_; }
    void set(size_t t) { stamp_[t] = now_; }
    bool has(size_t t) const { return stamp_[t] == now_; }

private:
    std::vector<uint64_t> stamp_;
    uint64_t now_ = 0;
};

bool alleleAgrees(const Feature& tf, const Feature& f)
{
    return tf == f || tf.allele == -1;
}

} // namespace

bool FeatureThreadGraphSplit::isLinkable(Vertex p, Vertex c) const
{
    return graph->hasEdge(p, c) || graph->inDegree(c) == 0 || graph->outDegree(p) == 0;
}

bool FeatureThreadGraphSplit::fullMatch(Vertex v, const FeatureThread& t, int d) const
{
    if (d >= (int)t.features.size())
        return true;
    const Feature& curr_uid = t.features[(size_t)d];
    const Feature& graph_uid = graph->v2features[v];
    ALWAYS_ASSERT(curr_uid.locus == graph_uid.locus);
    if (curr_uid.allele >= 0 && graph_uid.allele >= 0 && curr_uid.allele != graph_uid.allele)
        return false;
    if (d + 1 == (int)t.features.size() || graph->outDegree(v) == 0)
        return true;
    for (size_t i = 0; i < graph->outDegree(v); ++i)
        if (fullMatch(graph->outTarget(v, i), t, d + 1))
            return true;
    return false;
}

namespace {

// One diploid search: the locus tables, the nodes of the previous and the
// current locus, and the path links of every locus.
struct DiploidSearch {
    explicit DiploidSearch(const FeatureThreadGraphSplit& split)
        : s(split), g(*split.graph), T(*split.threads), marks(T.size())
    {
    }

    const FeatureThreadGraphSplit& s;
    const FeatureThreadGraph& g;
    const std::vector<FeatureThread>& T;
    std::vector<uint32_t> loci;
    std::vector<int32_t> nFeatures;
    std::vector<std::vector<int32_t>> startThreads;
    std::vector<std::vector<Vertex>> locVertices;
    Marks marks;
    // Per vertex of the current locus: the threads starting here that its
    // feature admits (the penalty's k) and those attached to a haplotype there.
    std::vector<int32_t> admitted;
    std::vector<std::vector<int32_t>> attached;
    // (node, back, swapped, vertices) of every locus, for the final paths.
    std::vector<std::vector<Node>> history;
    std::vector<Node> prev, curr;
    std::vector<std::pair<size_t, size_t>> slots;  // vertex slots of each node

    void tabulate(const std::vector<Feature>& features);
    void advance(const HapState& h, const Feature& f, ThreadPos* out, int32_t& newlyDone, bool markDone);
    void continuing(const HapState& h, const Feature& f, bool mark, bool countMarked, int32_t& count);
    void printNode(size_t locus, size_t idx, const Node& n, int32_t tm, int32_t score) const;
    int32_t unionSize(const ThreadPos& x, const ThreadPos& y);
    int32_t totalMatch(const Node& n);
    void startLocus(size_t li);
    void linkNode(size_t ni);
    void endLocus(size_t li);
    int32_t winner();
    void tracePaths(int32_t bestNode, std::vector<Vertex> path[2]) const;
    // Sorted, without repeats: a region linked by long reads has every
    // short read of a shard on its paths.
    void replay(const std::vector<Vertex>& path, std::vector<int32_t>& set) const;
};

// Locus tables: each locus's threads that start there and its vertices.
void DiploidSearch::tabulate(const std::vector<Feature>& features)
{
    std::map<uint32_t, size_t> loc2Varidx;
    for (const Feature& f : features) {
        if (loci.empty() || loci.back() != f.locus) {
            loc2Varidx[f.locus] = loci.size();
            loci.push_back(f.locus);
            nFeatures.push_back(0);
        }
        ++nFeatures.back();
    }
    const size_t nLoc = loci.size();
    startThreads.assign(nLoc, {});
    locVertices.assign(nLoc, {});
    for (size_t t = 0; t < T.size(); ++t) {
        if (T[t].features.empty())
            continue;
        const uint32_t loc = T[t].features[0].locus;
        ALWAYS_ASSERT(loc2Varidx.find(loc) != loc2Varidx.end());
        startThreads[loc2Varidx[loc]].push_back((int32_t)t);
    }
    for (Vertex v = 0; v < g.numVertices(); ++v) {
        const auto it = loc2Varidx.find(g.v2features[v].locus);
        if (it != loc2Varidx.end())
            locVertices[it->second].push_back(v);
    }
    if (s.debug)
        for (size_t i = 0; i < nLoc; ++i) {
            std::fprintf(stderr, "idx %d loc %d nFeature %d nThread %d nV %d : ", (int)i, (int)loci[i], nFeatures[i],
                         (int)startThreads[i].size(), (int)locVertices[i].size());
            for (int32_t t : startThreads[i])
                std::fprintf(stderr, " R%d", s.threadId((size_t)t));
            std::fputc('\n', stderr);
        }
}

// Advances h by one vertex of feature f: finished threads counted, the
// rest kept when they agree. Only counts unless out is given.
void DiploidSearch::advance(const HapState& h, const Feature& f, ThreadPos* out, int32_t& newlyDone, bool markDone)
{
    newlyDone = 0;
    for (const auto& [t, pos] : h.threadPos) {
        const std::vector<Feature>& ft = T[(size_t)t].features;
        ALWAYS_ASSERT(pos < (int)ft.size());
        if (pos + 1 == (int)ft.size()) {
            ++newlyDone;
            if (markDone)
                marks.set((size_t)t);
        } else if (alleleAgrees(ft[(size_t)pos + 1], f) && out) {
            out->emplace_back(t, pos + 1);
        }
    }
}

void DiploidSearch::continuing(const HapState& h, const Feature& f, bool mark, bool countMarked, int32_t& count)
{
    count = 0;
    for (const auto& [t, pos] : h.threadPos) {
        const std::vector<Feature>& ft = T[(size_t)t].features;
        if (pos + 1 == (int)ft.size() || !alleleAgrees(ft[(size_t)pos + 1], f))
            continue;
        if (mark)
            marks.set((size_t)t);
        if (!countMarked || !marks.has((size_t)t))
            ++count;
    }
}

void DiploidSearch::printNode(size_t locus, size_t idx, const Node& n, int32_t tm, int32_t score) const
{
    std::fprintf(stderr, "Node %d : ", (int)idx);
    std::fprintf(stderr, "(V%d M%d T%d P%d, V%d M%d T%d P%d) TotalMatch=%d, Score=%d ", (int)n.a, n.h[0].done,
                 (int)n.h[0].threadPos.size(), n.h[0].penalty, (int)n.b, n.h[1].done,
                 (int)n.h[1].threadPos.size(), n.h[1].penalty, tm, score);
    std::vector<std::pair<Vertex, Vertex>> path(locus + 1);
    const Node* x = &n;
    bool flip = false;
    for (size_t i = locus + 1; i-- > 0;) {
        path[i] = flip ? std::make_pair(x->b, x->a) : std::make_pair(x->a, x->b);
        if (i > 0) {
            flip = flip != x->swapped;
            x = &history[i - 1][(size_t)x->back];
        }
    }
    for (size_t i = 0; i <= locus; ++i)
        std::fprintf(stderr, "%d/%d/%d,", (int)loci[i], g.v2features[path[i].first].allele,
                     g.v2features[path[i].second].allele);
    std::fprintf(stderr, " \nThread_pos0:");
    for (size_t k = 0; k < n.h[0].threadPos.size(); ++k)
        std::fprintf(stderr, " %d:R%d:%d", (int)k, s.threadId((size_t)n.h[0].threadPos[k].first),
                     n.h[0].threadPos[k].second);
    std::fprintf(stderr, "\nThread_pos1:");
    for (size_t k = 0; k < n.h[1].threadPos.size(); ++k)
        std::fprintf(stderr, " %d:R%d:%d", (int)k, s.threadId((size_t)n.h[1].threadPos[k].first),
                     n.h[1].threadPos[k].second);
    std::fprintf(stderr, " \n");
}

int32_t DiploidSearch::unionSize(const ThreadPos& x, const ThreadPos& y)
{
    marks.next();
    for (const auto& tp : x)
        marks.set((size_t)tp.first);
    int32_t n = (int32_t)x.size();
    for (const auto& tp : y)
        n += !marks.has((size_t)tp.first);
    return n;
}

int32_t DiploidSearch::totalMatch(const Node& n)
{
    return n.h[0].done + n.h[1].done - n.doneBoth + unionSize(n.h[0].threadPos, n.h[1].threadPos);
}

// The threads each vertex of locus li admits and attaches, and one node per
// unordered pair of its vertices.
void DiploidSearch::startLocus(size_t li)
{
    const std::vector<Vertex>& V = locVertices[li];
    const size_t nV = V.size();
    admitted.assign(nV, 0);
    attached.assign(nV, {});
    for (size_t i = 0; i < nV; ++i) {
        const Feature& f = g.v2features[V[i]];
        for (int32_t t : startThreads[li]) {
            const FeatureThread& th = T[(size_t)t];
            if (!alleleAgrees(th.features[0], f))
                continue;
            ++admitted[i];
            if (th.features.size() == 1 || s.fullMatch(V[i], th, 0))
                attached[i].push_back(t);
        }
    }
    if (s.debug)
        std::fprintf(stderr, "Dynamic programming for varidx %d Loc %d nV %d Node %d\n", (int)li, (int)loci[li],
                     (int)nV, (int)(nV * (nV + 1) / 2));
    curr.clear();
    slots.clear();
    for (size_t i = 0; i < nV; ++i)
        for (size_t j = i; j < nV; ++j) {
            Node n;
            n.a = V[i];
            n.b = V[j];
            curr.push_back(std::move(n));
            slots.emplace_back(i, j);
        }
}

// Links node ni of a locus after the first to its best node of the previous
// locus, in either orientation; left invalid when none links.
void DiploidSearch::linkNode(size_t ni)
{
    Node& N = curr[ni];
    const Feature &fa = g.v2features[N.a], &fb = g.v2features[N.b];
    if (s.debug)
        std::fprintf(stderr, "Update node %d (V%d %d/%d,V%d %d/%d) :\n ", (int)ni, (int)N.a, (int)fa.locus,
                     fa.allele, (int)N.b, (int)fb.locus, fb.allele);
    int32_t best = -1;
    int32_t bestBack = -1;
    bool bestSwapped = false;
    for (size_t pi = 0; pi < prev.size(); ++pi) {
        const Node& P = prev[pi];
        if (!P.valid)
            continue;
        for (int o = 0; o < 2; ++o) {
            const bool swapped = o == 0;
            const Vertex p1 = swapped ? P.b : P.a, p2 = swapped ? P.a : P.b;
            const HapState& H1 = P.h[swapped ? 1 : 0];
            const HapState& H2 = P.h[swapped ? 0 : 1];
            if (!s.isLinkable(p1, N.a) || !s.isLinkable(p2, N.b))
                continue;
            int32_t d1, d2, c1, c2;
            marks.next();
            advance(H1, fa, nullptr, d1, true);
            int32_t both = 0;
            for (const auto& [t, pos] : H2.threadPos)
                if (pos + 1 == (int)T[(size_t)t].features.size() && marks.has((size_t)t))
                    ++both;
            advance(H2, fb, nullptr, d2, false);
            marks.next();
            continuing(H1, fa, true, false, c1);
            continuing(H2, fb, false, true, c2);
            const int32_t m = (int32_t)std::min(H1.threadPos.size(), H2.threadPos.size());
            int32_t pen1 = H1.penalty, pen2 = H2.penalty;
            if (!g.hasEdge(p1, N.a))
                pen1 += std::min(admitted[slots[ni].first], m);
            if (!g.hasEdge(p2, N.b))
                pen2 += std::min(admitted[slots[ni].second], m);
            const int32_t match = H1.done + d1 + H2.done + d2 - (P.doneBoth + both) + c1 + c2;
            const int32_t score = match - pen1 - pen2;
            const bool accept = bestBack < 0 || score > best;
            if (s.debug)
                std::fprintf(stderr, "check linked node %d%c (V%d ,V%d) matches=%d, penalty=%d/%d, score=%d%s",
                             (int)pi, swapped ? '*' : ' ', (int)p1, (int)p2, match, pen1, pen2, score,
                             accept ? " accept\n" : " skip\n");
            if (accept) {
                best = score;
                bestBack = (int32_t)pi;
                bestSwapped = swapped;
                N.h[0].penalty = pen1;
                N.h[1].penalty = pen2;
                N.h[0].done = H1.done + d1;
                N.h[1].done = H2.done + d2;
                N.doneBoth = P.doneBoth + both;
            }
        }
    }
    if (bestBack < 0)
        return;
    N.valid = true;
    N.back = bestBack;
    N.swapped = bestSwapped;
    const Node& P = prev[(size_t)bestBack];
    int32_t unused;
    advance(P.h[bestSwapped ? 1 : 0], fa, &N.h[0].threadPos, unused, false);
    advance(P.h[bestSwapped ? 0 : 1], fb, &N.h[1].threadPos, unused, false);
}

// Attaches the threads starting at locus li, keeps its path links and makes
// its nodes the previous ones.
void DiploidSearch::endLocus(size_t li)
{
    for (size_t ni = 0; ni < curr.size(); ++ni) {
        Node& N = curr[ni];
        for (int32_t t : attached[slots[ni].first])
            N.h[0].threadPos.emplace_back(t, 0);
        for (int32_t t : attached[slots[ni].second])
            N.h[1].threadPos.emplace_back(t, 0);
    }
    if (s.debug) {
        std::fprintf(stderr, "After update vardix %d Loc %d node %d: \n", (int)li, (int)loci[li], (int)curr.size());
        history[li] = curr;
        for (size_t ni = 0; ni < curr.size(); ++ni) {
            const int32_t tm = totalMatch(curr[ni]);
            printNode(li, ni, curr[ni], tm, tm - curr[ni].h[0].penalty - curr[ni].h[1].penalty);
        }
    }
    // Only the path links are kept for earlier loci.
    history[li].resize(curr.size());
    for (size_t ni = 0; ni < curr.size(); ++ni) {
        history[li][ni].a = curr[ni].a;
        history[li][ni].b = curr[ni].b;
        history[li][ni].back = curr[ni].back;
        history[li][ni].swapped = curr[ni].swapped;
        history[li][ni].h[0].threadPos.clear();
        history[li][ni].h[1].threadPos.clear();
    }
    prev.swap(curr);
}

// The last locus's best node scoring at least 1; -1 when there is none.
int32_t DiploidSearch::winner()
{
    int32_t bestScore = 0;
    int32_t bestNode = -1;
    for (size_t ni = 0; ni < prev.size(); ++ni) {
        if (!prev[ni].valid)
            continue;
        const int32_t score = totalMatch(prev[ni]) - prev[ni].h[0].penalty - prev[ni].h[1].penalty;
        if (score >= 1 && (bestNode < 0 || score > bestScore)) {
            bestScore = score;
            bestNode = (int32_t)ni;
        }
    }
    return bestNode;
}

// The winner's two vertex paths.
void DiploidSearch::tracePaths(int32_t bestNode, std::vector<Vertex> path[2]) const
{
    const size_t nLoc = loci.size();
    const Node* x = &prev[(size_t)bestNode];
    bool flip = false;
    for (size_t i = nLoc; i-- > 0;) {
        path[0][i] = flip ? x->b : x->a;
        path[1][i] = flip ? x->a : x->b;
        if (i > 0) {
            flip = flip != x->swapped;
            x = &history[i - 1][(size_t)x->back];
        }
    }
}

// The threads a path finished or still follows, replayed along it.
void DiploidSearch::replay(const std::vector<Vertex>& path, std::vector<int32_t>& set) const
{
    set.clear();
    ThreadPos pos, next;
    for (size_t li = 0; li < loci.size(); ++li) {
        const Vertex v = path[li];
        const Feature& f = g.v2features[v];
        next.clear();
        for (const auto& [t, p] : pos) {
            const std::vector<Feature>& ft = T[(size_t)t].features;
            if (p + 1 == (int)ft.size())
                set.push_back(t);
            else if (alleleAgrees(ft[(size_t)p + 1], f))
                next.emplace_back(t, p + 1);
        }
        pos.swap(next);
        for (int32_t t : startThreads[li]) {
            const FeatureThread& th = T[(size_t)t];
            if (alleleAgrees(th.features[0], f) && (th.features.size() == 1 || s.fullMatch(v, th, 0)))
                pos.emplace_back(t, 0);
        }
    }
    for (const auto& tp : pos)
        set.push_back(tp.first);
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
}

// Are the reads only one path follows split evenly enough between the two
// (within three standard deviations of a fair split).
bool balanced(const std::vector<int32_t> sets[2])
{
    // Both sorted: the shared ones are counted in one walk.
    int64_t shared = 0;
    for (size_t i = 0, j = 0; i < sets[0].size() && j < sets[1].size();) {
        if (sets[0][i] < sets[1][j]) {
            ++i;
        } else if (sets[1][j] < sets[0][i]) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    const int64_t x = (int64_t)sets[0].size() - shared, y = (int64_t)sets[1].size() - shared;
    const int64_t n = x + y;
    if (n == 0)
        return false;
    const double z = 2.0 * (double)(n / 2 - std::min(x, y)) / std::sqrt((double)n);
    return z < 3.0;
}

} // namespace

bool FeatureThreadGraphSplit::callDipoldyByDP(std::vector<std::vector<Feature>>& haps, std::vector<uint8_t>& homFlags,
                                              std::vector<std::set<int32_t>>* readSets)
{
    DiploidSearch dp(*this);
    dp.tabulate(*features);
    const size_t nLoc = dp.loci.size();
    if (nLoc == 0)
        return false;
    dp.history.resize(nLoc);
    for (size_t li = 0; li < nLoc; ++li) {
        dp.startLocus(li);
        for (size_t ni = 0; ni < dp.curr.size(); ++ni) {
            if (li == 0)
                dp.curr[ni].valid = true;
            else
                dp.linkNode(ni);
        }
        dp.endLocus(li);
    }

    haps.clear();
    const int32_t bestNode = dp.winner();
    if (bestNode < 0)
        return false;
    std::vector<Vertex> path[2] = {std::vector<Vertex>(nLoc), std::vector<Vertex>(nLoc)};
    dp.tracePaths(bestNode, path);
    std::vector<int32_t> sets[2];
    for (int h = 0; h < 2; ++h)
        dp.replay(path[h], sets[h]);
    if (!balanced(sets))
        return false;

    homFlags.assign(nLoc, 0);
    haps.assign(2, std::vector<Feature>(nLoc));
    for (size_t i = 0; i < nLoc; ++i) {
        homFlags[i] = path[0][i] == path[1][i];
        haps[0][i] = dp.g.v2features[path[0][i]];
        haps[1][i] = dp.g.v2features[path[1][i]];
    }
    if (readSets) {
        readSets->clear();
        for (const std::vector<int32_t>& set : sets)
            readSets->emplace_back(set.begin(), set.end());
    }
    return true;
}

} // namespace PHASER
