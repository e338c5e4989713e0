/*
 * Untangles a graph of locus and allele features by splitting stretches where several paths merge
 * and later fork again. initFtGraph turns neighbouring features of the read threads into weighted
 * edges and buildFeatureIndex records where features occur in the threads; both must run before
 * splitByReadThread. That method takes the merging stretches from a queue, counts the reads that
 * run through each from one entry to one exit, and gives each supported entry and exit pair its
 * own copy of the stretch. A split changes the degrees of the vertices around it, so these are
 * searched again for new stretches until the queue is empty.
 */
#include "algo/phaser/FeatureThreadGraph.h"

#include <algorithm>
#include <deque>
#include <queue>

#include "base/Assert.h"
#include "base/SystemInfo.h"

namespace PHASER {

namespace {

constexpr uint32_t kSmallTotal = 10;  // below this many reads every read counts

} // namespace

// A vertex id is a position shared by in_, out_, v2features and the two weight vectors. The
// assertion fails if grow has already made vertices past the end of v2features, because grow adds
// no feature for them.
FeatureThreadGraph::Vertex FeatureThreadGraph::addNode(const Feature& f)
{
    const Vertex v = in_.size();
    in_.emplace_back();
    out_.emplace_back();
    ALWAYS_ASSERT(v == v2features.size());
    v2features.push_back(f);
    inWeight.push_back(0);
    outWeight.push_back(0);
    return v;
}

void FeatureThreadGraph::grow(Vertex v)
{
    if (v < in_.size())
        return;
    in_.resize(v + 1);
    out_.resize(v + 1);
    if (inWeight.size() <= v) {
        inWeight.resize(v + 1, 0);
        outWeight.resize(v + 1, 0);
    }
}

// An id u beyond the graph gives kNone, and v needs no check because no edge can match it. addEdge
// looks here first, so an ordered pair has at most one live edge.
FeatureThreadGraph::EdgeId FeatureThreadGraph::findEdge(Vertex u, Vertex v) const
{
    if (u >= out_.size())
        return kNone;
    for (EdgeId e : out_[u])
        if (edges_[e].v == v)
            return e;
    return kNone;
}

int32_t FeatureThreadGraph::weight(Vertex u, Vertex v) const
{
    const EdgeId e = findEdge(u, v);
    return e == kNone ? 0 : edges_[e].w;
}

int32_t FeatureThreadGraph::addEdge(Vertex u, Vertex v, int32_t w)
{
    grow(std::max(u, v));
    EdgeId e = findEdge(u, v);
    if (e == kNone) {
        e = edges_.size();
        edges_.push_back({u, v, 0, true});
        out_[u].push_back(e);
        in_[v].push_back(e);
    }
    // A new edge starts at weight 0, so these additions serve both cases: two calls with w = 1
    // leave the edge at 2 and have added 2 to each vertex total.
    edges_[e].w += w;
    outWeight[u] += w;
    inWeight[v] += w;
    return edges_[e].w;
}

void FeatureThreadGraph::removeEdge(Vertex u, Vertex v)
{
    const EdgeId e = findEdge(u, v);
    if (e == kNone)
        return;
    // The record stays in edges_ so that the ids of later edges remain valid. outWeight and
    // inWeight are not lowered and still include the weight of removed edges.
    edges_[e].alive = false;
    out_[u].erase(std::find(out_[u].begin(), out_[u].end(), e));
    in_[v].erase(std::find(in_[v].begin(), in_[v].end(), e));
}

void FeatureThreadGraph::pruneInto(int32_t pruneFactor, FeatureThreadGraph& out, double pruneRatio) const
{
    // Vertices are copied in id order, even those that end up without edges. The ids u and v are
    // reused below, which is right only if out starts empty.
    for (const Feature& f : v2features)
        out.addNode(f);
    forEachEdge([&](Vertex u, Vertex v, int32_t w) {
        if (w >= pruneFactor || (double)w >= pruneRatio * (double)outWeight[u] ||
            (double)w >= pruneRatio * (double)inWeight[u])
            out.addEdge(u, v, w);
    });
}

void FeatureThreadGraph::writeDot(FILE* f) const
{
    std::fprintf(f, "digraph FeatureThread{");
    for (size_t i = 0; i < v2features.size(); ++i)
        std::fprintf(f, "\tV%d [%s label=\"V%d_%d_%d\"];\n", (int)i, v2features[i].allele == 0 ? "shape=box" : "",
                     (int)i, (int)v2features[i].locus, v2features[i].allele);
    forEachEdge([&](Vertex u, Vertex v, int32_t w) {
        const bool ref = v2features[u].allele == 0 && v2features[v].allele == 0;
        std::fprintf(f, "\tV%d -> V%d [color=%s label=\"%d\"];\n", (int)u, (int)v, ref ? "red" : "blue", w);
    });
    std::fprintf(f, "}");
}

void writeDotFile(const FeatureThreadGraphSplit& split, const std::string& suffix)
{
    const std::string path = "split_" + split.name + suffix + ".dot";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return;
    split.writeDot(f);
    std::fclose(f);
}

// The features and threads are held by pointer, so both vectors must outlive this object.
FeatureThreadGraphSplit::FeatureThreadGraphSplit(const std::vector<Feature>* features_,
                                                 const std::vector<FeatureThread>* threads_, int32_t pruneFactor_,
                                                 double pruneRatio_, bool debug_, std::string name_)
    : features(features_), threads(threads_), pruneFactor(pruneFactor_), pruneRatio(pruneRatio_), debug(debug_),
      name(std::move(name_))
{
}

FeatureThreadGraphSplit::~FeatureThreadGraphSplit() = default;

// Can run only once, as the graph must not exist yet. Features with a negative allele get no
// vertex.
void FeatureThreadGraphSplit::initFtGraph()
{
    ALWAYS_ASSERT(graph == __null);
    graph = std::make_unique<FeatureThreadGraph>();
    std::map<Feature, Vertex> vertexOf;
    for (const Feature& f : *features)
        if (f.allele >= 0)
            vertexOf[f] = graph->addNode(f);
    for (const FeatureThread& t : *threads) {
        for (size_t i = 0; i + 1 < t.features.size(); ++i) {
            const Feature &a = t.features[i], &b = t.features[i + 1];
            // An uncalled feature breaks the chain and is not bridged: a thread 1/0, 2/-1, 3/1
            // adds no edge from 1/0 to 3/1.
            if (a.allele < 0 || b.allele < 0)
                continue;
            const auto ia = vertexOf.find(a), ib = vertexOf.find(b);
            if (ia != vertexOf.end() && ib != vertexOf.end())
                graph->addEdge(ia->second, ib->second, 1);
        }
    }
}

// Fills occurrences with (thread, position) pairs for each feature. countReadLinks starts from
// these lists instead of scanning the threads, and counts nothing for a feature that is not
// indexed.
void FeatureThreadGraphSplit::buildFeatureIndex()
{
    featureIndex.clear();
    for (size_t i = 0; i < features->size(); ++i)
        featureIndex[(*features)[i]] = i;
    occurrences.assign(features->size(), {});
    for (size_t t = 0; t < threads->size(); ++t) {
        const std::vector<Feature>& r = (*threads)[t].features;
        for (size_t j = 0; j < r.size(); ++j) {
            const auto it = featureIndex.find(r[j]);
            if (it != featureIndex.end())
                occurrences[it->second].emplace_back(t, j);
        }
    }
}

// Walks from v, which needs at least two in-edges, along single out-edges to the first vertex with
// at least two. With edges A>C, B>C, C>D, D>E and D>F, starting at C gives vs = {C, D}. A vertex
// that both merges and forks is a shape by itself.
bool FeatureThreadGraphSplit::findXShape(Vertex v, XShape& xs) const
{
    const FeatureThreadGraph& g = *graph;
    if (g.inDegree(v) < 2)
        return false;
    xs.vs.clear();
    if (g.outDegree(v) == 0)
        return false;
    Vertex c = v;
    for (;;) {
        xs.vs.push_back(c);
        if (g.outDegree(c) >= 2)
            break;
        c = g.outTarget(c, 0);
        // Later path vertices must have one in-edge, otherwise another path joins midway and the
        // shape begins there instead. This also means the walk can loop only by returning to v,
        // which is tested, so it ends.
        if (g.outDegree(c) == 0 || c == v || g.inDegree(c) != 1)
            return false;
    }
    xs.features.clear();
    for (Vertex u : xs.vs)
        xs.features.push_back(g.v2features[u]);
    xs.stage = 0;
    xs.len = (uint32_t)(xs.features.back().locus - xs.features.front().locus);
    xs.priority = (double)xs.len;
    return true;
}

// Reads the neighbours afresh, because splits made since the shape was queued may have removed
// edges at its ends. False means that it no longer merges and forks. Must run before
// countReadLinks, which needs the zeroed table of inCount rows by outCount columns.
bool FeatureThreadGraphSplit::prepareXShape(XShape& xs) const
{
    const FeatureThreadGraph& g = *graph;
    const Vertex c0 = xs.vs.front(), ck = xs.vs.back();
    xs.inCount = g.inDegree(c0);
    xs.outCount = g.outDegree(ck);
    if (xs.inCount < 2 || xs.outCount < 2)
        return false;
    xs.in_out_cnt.assign(xs.inCount * xs.outCount, 0);
    xs.in_out_link.assign(xs.inCount * xs.outCount, 0);
    xs.in_vs.clear();
    xs.out_vs.clear();
    for (size_t i = 0; i < xs.inCount; ++i)
        xs.in_vs.push_back(g.inSource(c0, i));
    for (size_t i = 0; i < xs.outCount; ++i)
        xs.out_vs.push_back(g.outTarget(ck, i));
    return true;
}

// Finds which neighbour of end the read goes on to, as an index in the order of in_vs or out_vs.
// Copies made by rewireXShape carry equal features, so several neighbours can match r[pos]; the
// read is then followed further until one is left. If two neighbours are 9/1 but only the second
// leads on to the read's next feature 12/0, the result is 1. No match, or a tie at the end of the
// read, gives -1. pos must lie within r.
int64_t FeatureThreadGraphSplit::matchSide(Vertex end, const std::vector<Feature>& r, int64_t pos,
                                           bool forward) const
{
    const FeatureThreadGraph& g = *graph;
    auto degree = [&](Vertex v) { return forward ? g.outDegree(v) : g.inDegree(v); };
    auto next = [&](Vertex v, size_t i) { return forward ? g.outTarget(v, i) : g.inSource(v, i); };
    std::vector<std::pair<size_t, std::vector<Vertex>>> paths;
    for (size_t j = 0; j < degree(end); ++j)
        if (g.v2features[next(end, j)] == r[(size_t)pos])
            paths.push_back({j, {next(end, j)}});
    const int64_t step = forward ? 1 : -1;
    for (int64_t q = pos + step; q >= 0 && q < (int64_t)r.size() && paths.size() >= 2; q += step) {
        std::vector<std::pair<size_t, std::vector<Vertex>>> kept;
        for (auto& [j, frontier] : paths) {
            // One candidate may itself branch into several equal copies, so a set of vertices is
            // kept per candidate, without repeats.
            std::vector<Vertex> moved;
            for (Vertex v : frontier)
                for (size_t i = 0; i < degree(v); ++i) {
                    const Vertex w = next(v, i);
                    if (g.v2features[w] == r[(size_t)q] && std::find(moved.begin(), moved.end(), w) == moved.end())
                        moved.push_back(w);
                }
            if (!moved.empty())
                kept.push_back({j, std::move(moved)});
        }
        paths.swap(kept);
    }
    return paths.size() == 1 ? (int64_t)paths[0].first : -1;
}

void FeatureThreadGraphSplit::countReadLinks(XShape& xs) const
{
    const auto it = featureIndex.find(xs.features.front());
    if (it == featureIndex.end())
        return;
    const size_t L = xs.vs.size();
    if (debug)
        std::fputc('\n', stderr);
    for (const auto& [t, p] : occurrences[it->second]) {
        const std::vector<Feature>& r = (*threads)[t].features;
        // The read needs a feature on both sides of the path, which also keeps the comparison
        // below in range. With L = 2 and p = 1 a read needs at least 4 features: r[0] picks the
        // entry and r[3] the exit.
        if (p + L >= r.size() || p == 0)
            continue;
        if (!std::equal(xs.features.begin(), xs.features.end(), r.begin() + (ptrdiff_t)p))
            continue;
        const int64_t out = matchSide(xs.vs.back(), r, (int64_t)(p + L), true);
        if (out < 0)
            continue;
        const int64_t pos = (int64_t)p - 1;
        ALWAYS_ASSERT((pos>=0) && (pos < (int)r.size()));
        const int64_t in = matchSide(xs.vs.front(), r, pos, false);
        if (in < 0)
            continue;
        if (debug) {
            std::fprintf(stderr, "rid_pos (%d,%d), thread :", threadId(t), (int)p);
            for (const Feature& f : r)
                std::fprintf(stderr, " %d/%d", (int)f.locus, f.allele);
            std::fprintf(stderr, " in %d out %d\n", (int)in, (int)out);
        }
        // Cells are stored row by row: with 2 exits, entry 1 and exit 0 is cell 2.
        ++xs.in_out_cnt[(size_t)in * xs.outCount + (size_t)out];
    }
}

void FeatureThreadGraphSplit::printXShape(const XShape& xs) const
{
    std::fputc('V', stderr);
    for (size_t i = 0; i < xs.vs.size(); ++i)
        std::fprintf(stderr, "%s%d", i ? "," : "", (int)xs.vs[i]);
    std::fprintf(stderr, " P");
    for (size_t i = 0; i < xs.features.size(); ++i)
        std::fprintf(stderr, "%s%d/%d", i ? "," : "", (int)xs.features[i].locus, xs.features[i].allele);
    std::fprintf(stderr, " len=%d stage=%d priority=%f", (int)xs.len, xs.stage, xs.priority);
}

namespace {

// Lowest stage first, then the shortest span.
struct XShapeAfter {
    // priority_queue puts the greatest element on top, so true means that a is served after b:
    // stage 0 with length 50 comes before stage 1 with length 5.
    bool operator()(const FeatureThreadGraphSplit::XShape* a, const FeatureThreadGraphSplit::XShape* b) const
    {
        return a->stage != b->stage ? a->stage > b->stage : a->priority > b->priority;
    }
};

} // namespace

// Decides which entry and exit pairs stay joined; false leaves the graph untouched. From
// kSmallTotal reads on, the answer is true and weak pairs are dropped: with 20 reads and a ratio
// of 0.1, 2 reads are enough for a link, whatever pruneFactor is.
bool FeatureThreadGraphSplit::chooseLinks(XShape& xs) const
{
    const size_t rows = xs.in_vs.size(), cols = xs.out_vs.size();
    uint64_t tot = 0;
    for (uint32_t c : xs.in_out_cnt)
        tot += c;
    bool split = true;
    if (tot >= kSmallTotal) {
        for (size_t c = 0; c < xs.in_out_cnt.size(); ++c) {
            const uint32_t n = xs.in_out_cnt[c];
            xs.in_out_link[c] = (int64_t)n >= pruneFactor || (double)tot * pruneRatio <= (double)n;
        }
    } else {
        // With few reads one read makes a link, but each entry and each exit must have one, or the
        // split would cut it off. Counts 3 0 0 2 split into two links; 3 0 0 0 are refused, as is
        // a table without reads.
        for (size_t c = 0; c < xs.in_out_cnt.size(); ++c)
            xs.in_out_link[c] = xs.in_out_cnt[c] > 0;
        for (size_t i = 0; i < rows && split; ++i)
            split = std::any_of(xs.in_out_link.begin() + (ptrdiff_t)(i * cols),
                                xs.in_out_link.begin() + (ptrdiff_t)((i + 1) * cols), [](uint8_t f) { return f; });
        for (size_t o = 0; o < cols && split; ++o) {
            bool any = false;
            for (size_t i = 0; i < rows; ++i)
                any = any || xs.in_out_link[i * cols + o];
            split = any;
        }
    }
    if (debug) {
        std::fprintf(stderr, " in_out_cnt:");
        for (uint32_t c : xs.in_out_cnt)
            std::fprintf(stderr, " %d", (int)c);
        std::fprintf(stderr, " tot_cnt:%d spliited:%c ", (int)tot, split ? 't' : 'f');
        std::fprintf(stderr, " in_out_link:");
        for (uint8_t f : xs.in_out_link)
            std::fprintf(stderr, " %d", (int)f);
        std::fputc('\n', stderr);
    }
    return split;
}

// Afterwards each linked pair has its own path with one entry and one exit, so this shape is gone.
// Needs the neighbours, counts and links of xs to be filled in, as in_vs and out_vs are the only
// record of the edges once they are removed.
void FeatureThreadGraphSplit::rewireXShape(const XShape& xs)
{
    FeatureThreadGraph& g = *graph;
    const Vertex c0 = xs.vs.front(), ck = xs.vs.back();
    const size_t rows = xs.in_vs.size(), cols = xs.out_vs.size();
    for (Vertex u : xs.in_vs)
        g.removeEdge(u, c0);
    for (Vertex u : xs.out_vs)
        g.removeEdge(ck, u);
    if (debug) {
        std::fprintf(stderr, "Split result : ");
        for (uint8_t f : xs.in_out_link)
            std::fprintf(stderr, " %d", (int)f);
        std::fputc(' ', stderr);
    }
    const XShape* xshape = &xs;
    bool first = true;
    for (size_t in = 0; in < rows; ++in) {
        for (size_t out = 0; out < cols; ++out) {
            const size_t cell = in * cols + out;
            if (!xs.in_out_link[cell])
                continue;
            const int32_t n = (int32_t)xs.in_out_cnt[cell];
            Vertex s = c0, t = ck;
            // The first link keeps the original vertices and each further link gets a full copy,
            // so two links add one copy. Inner edges of a copy weigh n, while the original ones
            // keep their weight.
            if (!first) {
                Vertex prev = 0;
                for (size_t k = 0; k < xs.features.size(); ++k) {
                    const Vertex copy = g.addNode(xs.features[k]);
                    if (k == 0)
                        s = copy;
                    else
                        g.addEdge(prev, copy, n);
                    prev = copy;
                }
                t = prev;
            }
            first = false;
            g.addEdge(xs.in_vs[in], s, n);
            ALWAYS_ASSERT((xshape->in_vs[in] != t) && (s != xshape->out_vs[out]));
            g.addEdge(t, xs.out_vs[out], n);
            if (debug)
                std::fprintf(stderr, " V%d=>(V%d..V%d)=>V%d", (int)xs.in_vs[in], (int)s, (int)t,
                             (int)xs.out_vs[out]);
        }
    }
    if (debug)
        std::fputc('\n', stderr);
}

void FeatureThreadGraphSplit::splitByReadThread()
{
    FeatureThreadGraph& g = *graph;
    std::priority_queue<XShape*, std::deque<XShape*>, XShapeAfter> queue;
    std::set<Vertex> xshape_vs;
    auto push = [&](Vertex v, const char* what) {
        auto xs = std::make_unique<XShape>();
        if (!findXShape(v, *xs))
            return;
        if (debug) {
            std::fprintf(stderr, "%s in %d out %d : ", what, (int)g.inDegree(v), (int)g.outDegree(xs->vs.back()));
            printXShape(*xs);
            std::fputc('\n', stderr);
        }
        // The queue holds owning raw pointers, taken back into a unique_ptr when popped. xshape_vs
        // holds the first vertex of each queued shape, so that rediscover does not queue it twice.
        queue.push(xs.release());
        xshape_vs.insert(v);
    };
    // Finds the x shape that a changed vertex may now belong to.
    auto rediscover = [&](const std::set<Vertex>& touched, bool singleOutOnly) {
        for (Vertex a : touched) {
            Vertex w = a;
            if (g.inDegree(a) == 1) {
                w = g.inSource(a, 0);
                // Goes back to where the paths merge, since a changed vertex may be the far end of
                // a shape. With singleOutOnly it stops at a fork, because no shape's path runs on
                // through one.
                while (g.inDegree(w) == 1 && w != a && (!singleOutOnly || g.outDegree(w) == 1))
                    w = g.inSource(w, 0);
            }
            if (g.inDegree(w) >= 2 && !xshape_vs.count(w))
                push(w, "Find a new x shape");
        }
    };
    for (Vertex v = 0; v < g.numVertices(); ++v)
        push(v, "Find a x shape");

    int dotCounter = 0;
    while (!queue.empty()) {
        std::unique_ptr<XShape> xs(queue.top());
        queue.pop();
        const Vertex c0 = xs->vs.front();
        if (!prepareXShape(*xs)) {
            if (debug) {
                std::fprintf(stderr, "Remove a invalid x shape : ");
                printXShape(*xs);
                std::fputc('\n', stderr);
            }
            xshape_vs.erase(c0);
            continue;
        }
        if (debug) {
            std::fprintf(stderr, "Split a x shape : ");
            printXShape(*xs);
            std::fputc(' ', stderr);
        }
        if (xs->stage == 1) {
            if (debug)
                std::fprintf(stderr, "can't split for stage 1\n");
            xshape_vs.erase(c0);
            continue;
        }
        countReadLinks(*xs);
        const bool split = chooseLinks(*xs);
        if (!split) {
            if (debug)
                std::fprintf(stderr, "Can't be splitted.\n");
            // Stage 1 puts the shape behind every stage 0 shape. When it comes up again no split
            // can follow, so it is dropped without a new count.
            ++xs->stage;
            queue.push(xs.release());
            continue;
        }

        rewireXShape(*xs);
        xshape_vs.erase(c0);
        // The neighbours are copied because xs is freed before they are searched.
        std::set<Vertex> touched(xs->in_vs.begin(), xs->in_vs.end());
        touched.insert(xs->out_vs.begin(), xs->out_vs.end());
        xs.reset();
        rediscover(touched, true);

        if (debug) {
            // Shapes made invalid by a split stay queued until popped, so the queue can be longer
            // than the fresh count.
            const size_t queued = queue.size();
            std::fprintf(stderr, "Double check %d xshapes : ", (int)queued);
            int found = 0;
            XShape probe;
            for (Vertex v = 0; v < g.numVertices(); ++v)
                if (findXShape(v, probe)) {
                    ++found;
                    printXShape(probe);
                    std::fputc(' ', stderr);
                }
            std::fprintf(stderr, " peakmem=%d\n", (int)(peakRssBytes() >> 20));
            if ((size_t)found != queued || (size_t)found != xshape_vs.size()) {
                std::fprintf(stderr, "Mismatch exp %d real %d xshape_vs %d :", found, (int)queued,
                             (int)xshape_vs.size());
                for (Vertex v : xshape_vs)
                    std::fprintf(stderr, " V%d_P%d/%d", (int)v, (int)g.v2features[v].locus, g.v2features[v].allele);
                std::fputc('\n', stderr);
                rediscover(touched, false);
            }
            writeDotFile(*this, "_" + std::to_string(dotCounter++));
        }
    }
}

} // namespace PHASER
