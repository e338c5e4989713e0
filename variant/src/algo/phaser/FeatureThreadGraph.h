// The feature-thread graph of one region: vertices are site alleles
// ("features"), edges say that reads carry one allele followed by another at
// the next site, weighted by read counts. The split object untangles every
// x shape (a chain several paths enter and several leave) along the paths
// the reads follow, then searches the split graph for the best diploid pair
// of paths.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PHASER {

struct Feature {
    uint32_t locus = 0;
    int32_t allele = 0;

    bool operator==(const Feature& o) const { return locus == o.locus && allele == o.allele; }
    bool operator!=(const Feature& o) const { return !(*this == o); }
    bool operator<(const Feature& o) const { return locus != o.locus ? locus < o.locus : allele < o.allele; }
};

// No name: a region linked by long reads threads every short read of its
// shard, and the graph never asks.
struct FeatureThread {
    std::vector<Feature> features;  // consecutive sites, allele -1 when undetermined
};

// A bidirectional adjacency list whose vertices and edges are numbered in
// creation order; each vertex keeps its in- and out-edges in the order they
// were added, and the edge list keeps creation order across removals.
class FeatureThreadGraph {
public:
    using Vertex = size_t;
    using EdgeId = size_t;

    Vertex addNode(const Feature& f);
    // Adds w to the edge u -> v (created when missing) and to the totals;
    // returns the edge's new weight.
    int32_t addEdge(Vertex u, Vertex v, int32_t w);
    // Removes the edge u -> v and its weight; the totals stay.
    void removeEdge(Vertex u, Vertex v);
    bool hasEdge(Vertex u, Vertex v) const { return findEdge(u, v) != kNone; }
    // 0 when there is no edge.
    int32_t weight(Vertex u, Vertex v) const;

    size_t numVertices() const { return in_.size(); }
    size_t inDegree(Vertex v) const { return in_[v].size(); }
    size_t outDegree(Vertex v) const { return out_[v].size(); }
    // Source of the i-th in-edge and target of the i-th out-edge.
    Vertex inSource(Vertex v, size_t i) const { return edges_[in_[v][i]].u; }
    Vertex outTarget(Vertex v, size_t i) const { return edges_[out_[v][i]].v; }
    // Every live edge in edge-list order as (u, v, weight).
    template <class F>
    void forEachEdge(F&& f) const
    {
        for (const Edge& e : edges_)
            if (e.alive)
                f(e.u, e.v, e.w);
    }

    // Copies the vertices into the empty out and adds the edges that carry at
    // least pruneFactor reads or pruneRatio of either total of their source.
    void pruneInto(int32_t pruneFactor, FeatureThreadGraph& out, double pruneRatio) const;
    void writeDot(FILE* f) const;

    std::vector<Feature> v2features;
    std::vector<int32_t> inWeight;
    std::vector<int32_t> outWeight;

private:
    static constexpr EdgeId kNone = (EdgeId)-1;
    struct Edge {
        Vertex u, v;
        int32_t w;
        bool alive;
    };
    EdgeId findEdge(Vertex u, Vertex v) const;
    void grow(Vertex v);

    std::vector<Edge> edges_;
    std::vector<std::vector<EdgeId>> in_, out_;
};

class FeatureThreadGraphSplit {
public:
    using Vertex = FeatureThreadGraph::Vertex;

    struct XShape {
        std::vector<Vertex> vs;
        std::vector<Feature> features;
        uint64_t len = 0;
        int32_t stage = 0;
        double priority = 0;
        uint64_t inCount = 0, outCount = 0;
        std::vector<Vertex> in_vs, out_vs;
        // Row-major in_vs × out_vs cells: reads through (in, out) and the keep flag.
        std::vector<uint32_t> in_out_cnt;
        std::vector<uint8_t> in_out_link;
    };

    FeatureThreadGraphSplit(const std::vector<Feature>* features_, const std::vector<FeatureThread>* threads_,
                            int32_t pruneFactor_, double pruneRatio_, bool debug_, std::string name_);
    ~FeatureThreadGraphSplit();

    void initFtGraph();
    void buildFeatureIndex();
    void splitByReadThread();
    // The best balanced pair of paths; false (haps left empty) when there is none.
    // readSets: the threads each path follows, when not null.
    bool callDipoldyByDP(std::vector<std::vector<Feature>>& haps, std::vector<uint8_t>& homFlags,
                         std::vector<std::set<int32_t>>* readSets);
    bool callDipoldyByDP(std::vector<std::vector<Feature>>& haps, std::vector<uint8_t>& homFlags,
                         std::vector<std::set<int32_t>>& readSets)
    {
        return callDipoldyByDP(haps, homFlags, &readSets);
    }
    void writeDot(FILE* f) const { graph->writeDot(f); }

    // May a haplotype step from p to c: an edge, or c without in-edges, or p
    // without out-edges.
    bool isLinkable(Vertex p, Vertex c) const;
    // Can thread t from its position d on be laid along the graph from v.
    bool fullMatch(Vertex v, const FeatureThread& t, int d) const;

    bool findXShape(Vertex v, XShape& xs) const;
    bool prepareXShape(XShape& xs) const;
    void countReadLinks(XShape& xs) const;
    // The in-out pairs an x shape keeps from its read counts; false when
    // some in or out vertex would keep none (small totals only).
    bool chooseLinks(XShape& xs) const;
    // The x shape's middle cut out, a copy of it (the first: itself) per
    // kept in-out pair.
    void rewireXShape(const XShape& xs);

    const std::vector<Feature>* features;
    const std::vector<FeatureThread>* threads;
    // The number of each thread in debug lines; null: its index.
    const std::vector<uint32_t>* threadIds = nullptr;
    int threadId(size_t t) const { return (int)(threadIds ? (*threadIds)[t] : t); }
    int32_t pruneFactor;
    double pruneRatio;
    bool debug;
    std::string name;
    std::map<Feature, size_t> featureIndex;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> occurrences;
    std::unique_ptr<FeatureThreadGraph> graph;

private:
    // The one side of a read's path next to the chain; -1 unless exactly one
    // edge of the chain's end on that side leads along the read.
    int64_t matchSide(Vertex end, const std::vector<Feature>& r, int64_t pos, bool forward) const;
    void printXShape(const XShape& xs) const;
};

// Writes the graph to "split_<name><suffix>.dot" in the working directory;
// a file that cannot be opened is skipped.
void writeDotFile(const FeatureThreadGraphSplit& split, const std::string& suffix);

} // namespace PHASER
