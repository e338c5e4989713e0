#include "algo/assembler/BestPaths.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "algo/assembler/AssemblyGraph.h"

namespace GRAPH {

namespace {

using Vertex = SeqStringGraph::Vertex;
using Edge = SeqStringGraph::Edge;

// One path from a vertex to the sink, kept as its first vertex and the rest
// (an entry of the next vertex's list), so no bases are copied until the
// source's paths are read out.
struct Path {
    double score;
    bool isRef;
    Vertex vertex;
    const Path* rest;  // null at the sink
};

struct Candidate {
    bool edgeRef;
    double edgeScore;
    const std::vector<Path>* paths;
    size_t next;
    double score;
    int64_t key() const { return (int64_t)(score * 1e8); }
};

// An array max-heap whose strict comparisons keep equal keys in heap order.
class CandidateHeap {
public:
    bool empty() const { return items_.empty(); }
    const Candidate& top() const { return items_.front(); }

    void push(const Candidate& c) {
        items_.push_back(c);
        size_t i = items_.size() - 1;
        while (i > 0) {
            size_t parent = (i - 1) / 2;
            if (!(items_[parent].key() < items_[i].key())) break;
            std::swap(items_[parent], items_[i]);
            i = parent;
        }
    }

    void pop() {
        items_.front() = items_.back();
        items_.pop_back();
        size_t i = 0;
        for (;;) {
            size_t left = 2 * i + 1, right = left + 1;
            if (left >= items_.size()) break;
            size_t child = right < items_.size() && items_[right].key() > items_[left].key() ? right : left;
            if (!(items_[child].key() > items_[i].key())) break;
            std::swap(items_[child], items_[i]);
            i = child;
        }
    }

private:
    std::vector<Candidate> items_;
};

struct Search {
    SeqStringGraph& graph;
    Vertex sink;
    int K;
    // Lists are complete before any other list points into them, and
    // unordered_map nodes never move, so the rest pointers stay valid.
    std::unordered_map<Vertex, std::vector<Path>> lists;

    // v's best paths from the finished lists of its successors.
    void finish(Vertex v) {
        std::vector<Path>& list = lists[v];
        if (graph.out_degree(v) == 0) {
            if (v == sink) list.push_back({0, true, v, nullptr});
            return;
        }
        std::vector<Candidate> candidates;
        double W = 0;
        size_t total = 0;
        for (Edge e : graph.outEdges(v)) {
            auto it = lists.find(graph.target(e));
            if (it == lists.end() || it->second.empty()) continue;
            const double w = std::max((double)graph.data(e).multiplicity, 0.5);
            const double edgeScore = std::log10(w);
            candidates.push_back({graph.data(e).isRef, edgeScore, &it->second, 0, edgeScore + it->second[0].score});
            W += w;
            total += it->second.size();
        }
        if (candidates.empty()) return;
        const double logW = std::log10(W);
        CandidateHeap heap;
        for (Candidate& c : candidates) {
            c.edgeScore -= logW;
            c.score -= logW;
            heap.push(c);
        }
        const size_t want = std::min(total, (size_t)std::max(K, 0));
        list.reserve(want);
        while (list.size() < want && !heap.empty()) {
            Candidate c = heap.top();
            heap.pop();
            const Path& p = (*c.paths)[c.next];
            list.push_back({c.edgeScore + p.score, c.edgeRef && p.isRef, v, &p});
            if (++c.next < c.paths->size()) {
                c.score = c.edgeScore + (*c.paths)[c.next].score;
                heap.push(c);
            }
        }
    }

    // Post-order over successors with an explicit stack; a successor still
    // open (a cycle) has no list yet and adds nothing.
    void expand(Vertex root) {
        std::unordered_map<Vertex, char> state;
        std::vector<std::pair<Vertex, std::vector<Vertex>>> stack;
        auto open = [&](Vertex v) {
            state[v] = 1;
            std::vector<Vertex> next;
            for (Edge e : graph.outEdges(v)) next.push_back(graph.target(e));
            std::reverse(next.begin(), next.end());
            stack.emplace_back(v, std::move(next));
        };
        open(root);
        while (!stack.empty()) {
            auto& pending = stack.back().second;
            if (pending.empty()) {
                const Vertex v = stack.back().first;
                stack.pop_back();
                finish(v);
                state[v] = 2;
                continue;
            }
            const Vertex t = pending.back();
            pending.pop_back();
            if (state[t] == 0) open(t);
        }
    }
};

}  // namespace

void findKBestPaths(SeqStringGraph& graph, int K, std::vector<HaplotypeInfo>& result) {
    result.clear();
    int32_t id = 0;
    for (Vertex v : graph.vertexList()) graph.data(v).id = id++;
    const Vertex source = graph.get_ref_source();
    if (source == SeqStringGraph::null_vertex()) return;
    Search search{graph, graph.get_ref_sink(), K, {}};
    search.expand(source);
    for (const Path& p : search.lists[source]) {
        HaplotypeInfo h;
        h.score = p.score;
        h.isRef = p.isRef;
        for (const Path* at = &p; at; at = at->rest) h.bases += graph.data(at->vertex).sequence;
        result.push_back(std::move(h));
    }
}

}  // namespace GRAPH
