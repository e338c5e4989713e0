// The simplification loop of the sequence graph and its linear-chain zipping.
#include <cstdio>
#include <sstream>
#include <unordered_map>

#include "algo/assembler/AssemblyGraph.h"
#include "algo/assembler/SeqGraphSimplify_internal.h"
#include "algo/assembler/SplitSharedSequence.h"
#include "base/Logger.h"

namespace GRAPH {

namespace {

using Vertex = SeqStringGraph::Vertex;
using Edge = SeqStringGraph::Edge;

Logger& simplifyLogger() {
    static Logger logger("SeqGraphUtil");
    return logger;
}
// Made before main, as the other static loggers are.
[[maybe_unused]] const Logger& kLoggerAtStartUp = simplifyLogger();

// A pass that changes the graph 101 times in a row is taken for a loop.
constexpr int kLoopGuard = 101;
// From this pass on, each pass is compared with the one before.
constexpr int kFirstComparedPass = 6;

std::string dotText(const SeqStringGraph& graph) {
    std::ostringstream text;
    printDot(graph, text, 0, true);
    return text.str();
}

void dumpSimplificationStep(const SeqStringGraph& graph, const std::string& fileName, bool debug) {
    if (!debug) return;
    const std::string text = fileName + "\n" + dotText(graph);
    fwrite(text.data(), 1, text.size(), stderr);
}

// Prefix "g.", pass 3 and step "2.tails" give "g.simplifyGraph.3.2.tails.dot". The name only heads
// the dump on stderr; no such file is opened.
std::string stepName(const std::string& prefix, int iteration, const char* step) {
    return prefix + "simplifyGraph." + std::to_string(iteration) + "." + step + ".dot";
}

// Follows single out-edges from start for as long as the next vertex has no other in-edge. A
// change of isRef ends the chain, so reference and other vertices are not zipped together.
std::vector<Vertex> traceChain(const SeqStringGraph& graph, Vertex start) {
    std::vector<Vertex> chain{start};
    const bool ref = graph.data(start).isRef;
    // A chain never holds more vertices than the graph, whatever its shape.
    while (graph.out_degree(chain.back()) == 1 && chain.size() < graph.vertexCount()) {
        const Vertex t = graph.target(*graph.outEdges(chain.back()).begin());
        // The comparison with chain.back() stops at a vertex whose only edge leads to itself.
        if (graph.in_degree(t) != 1 || t == chain.back() || graph.data(t).isRef != ref) break;
        chain.push_back(t);
    }
    return chain;
}

bool zipChain(SeqStringGraph& graph, const std::vector<Vertex>& chain) {
    if (chain.size() < 2) return false;
    std::string sequence;
    for (Vertex v : chain) sequence += graph.data(v).sequence;
    const Vertex n = graph.addVertex(std::move(sequence));
    // Edge ends and data are copied out before the graph changes, because removing the chain's
    // vertices takes their edges along. The new vertex then gets the edges that entered the front
    // and left the back, with their data.
    std::vector<std::pair<Vertex, SimpleEdge>> outs, ins;
    for (Edge e : graph.outEdges(chain.back())) outs.emplace_back(graph.target(e), graph.data(e));
    for (Edge e : graph.inEdges(chain.front())) ins.emplace_back(graph.source(e), graph.data(e));
    for (const auto& [t, d] : outs) graph.addOrUpdateEdge(n, t, d);
    for (const auto& [s, d] : ins) graph.addOrUpdateEdge(s, n, d);
    for (Vertex v : chain) graph.removeVertex(v);
    return true;
}

}  // namespace

bool SeqStringGraph::zipLinearChains(SeqStringGraph& graph) {
    // Starts are collected first, since zipping adds and removes vertices. With edges A to B, B to
    // C and A to D, B is a start because A forks; C and D have no out-edge. A later member of a
    // chain never qualifies as a start, so zipping one chain does not remove the start of another.
    std::vector<Vertex> starts;
    for (Vertex v : graph.vertexList()) {
        if (graph.out_degree(v) != 1) continue;
        if (graph.in_degree(v) != 1 || graph.out_degree(graph.source(*graph.inEdges(v).begin())) >= 2)
            starts.push_back(v);
    }
    bool zipped = false;
    // zipChain stands left of the || so that it runs for every start, not just until the first
    // success.
    for (Vertex s : starts) zipped = zipChain(graph, traceChain(graph, s)) || zipped;
    return zipped;
}

bool SeqStringGraph::simplifyOnce(SeqStringGraph& graph, int iteration, const std::string& prefix, bool debug) {
    if (!debug) {
        // The first step that changes the graph ends the pass, and the next pass begins again at
        // mergeDiamonds. With debug all five steps run in each pass, so pass numbers differ
        // between the two modes.
        return mergeDiamonds(graph) || mergeTails(graph) || splitSuffixes(graph) || mergeSuffixes(graph) ||
               zipLinearChains(graph);
    }
    bool changed = false;
    dumpSimplificationStep(graph, stepName(prefix, iteration, "1"), debug);
    changed = mergeDiamonds(graph) || changed;
    dumpSimplificationStep(graph, stepName(prefix, iteration, "2.diamonds"), debug);
    changed = mergeTails(graph) || changed;
    dumpSimplificationStep(graph, stepName(prefix, iteration, "2.tails"), debug);
    changed = splitSuffixes(graph) || changed;
    dumpSimplificationStep(graph, stepName(prefix, iteration, "3.split_suffix"), debug);
    changed = mergeSuffixes(graph) || changed;
    dumpSimplificationStep(graph, stepName(prefix, iteration, "4.merge_suffix"), debug);
    changed = zipLinearChains(graph) || changed;
    return changed;
}

bool simplifyLoop(SeqStringGraph& graph, const std::string& prefix, bool debug, int maxCycles,
                  const SimplifyPass& pass) {
    // With no cycles allowed the pass is not run at all.
    if (maxCycles < 1) return true;
    std::unique_ptr<SeqStringGraph> previous;
    for (int i = 0;;) {
        if (!pass(graph, i)) return true;
        if (i >= kFirstComparedPass) {
            // Passes that swap between two states never settle otherwise.
            if (previous && SeqStringGraph::sameStructure(*previous, graph)) return true;
            // The first copy is taken after pass index 6, so the first comparison follows index 7.
            // It catches a pass that reports a change but leaves the same structure.
            previous = SeqStringGraph::copyGraph(graph);
        }
        ++i;
        // Tested before the loop guard: maxCycles = 101 still returns true after 101 changing
        // passes, while 102 returns false there.
        if (i == maxCycles) return true;
        if (i == kLoopGuard) {
            if (debug) {
                simplifyLogger().log(Logger::kWarn,
                                     "Infinite loop detected in simpliciation routines.  Writing current graph to "
                                     "debugMeMark.dot");
                writeGraphFile(prefix + "debugMeMark.dot", dotText(graph));
            }
            return false;
        }
    }
}

bool SeqStringGraph::simplifyGraph(bool debug, SeqStringGraph& graph, const std::string& prefix, int maxCycles) {
    // This zip is not counted as a cycle, so it happens even when maxCycles is 0.
    zipLinearChains(graph);
    return simplifyLoop(graph, prefix, debug, maxCycles,
                        [&](SeqStringGraph& g, int i) { return simplifyOnce(g, i, prefix, debug); });
}

// Pairs vertices and edges by their position in the lists, so equal graphs listed in another order
// count as different. Vertices are matched by id; their sequences are not compared.
bool SeqStringGraph::sameStructure(const SeqStringGraph& a, const SeqStringGraph& b) {
    // Equal counts also keep the iterators over b from running past its end.
    if (a.kmerSize() != b.kmerSize() || a.vertexCount() != b.vertexCount() || a.edgeCount() != b.edgeCount())
        return false;
    std::unordered_map<Vertex, Vertex> partner;
    auto bv = b.vertexList().begin();
    for (Vertex v : a.vertexList()) {
        if (a.data(v).id != b.data(*bv).id) return false;
        partner[v] = *bv++;
    }
    auto be = b.edgeList().begin();
    for (Edge e : a.edgeList()) {
        const Edge f = *be++;
        if (a.data(e).multiplicity != b.data(f).multiplicity || a.data(e).isRef != b.data(f).isRef) return false;
        // Handles of two graphs cannot be compared directly, so the ends of a's edge are first
        // mapped to their partners in b.
        if (b.source(f) != partner.at(a.source(e)) || b.target(f) != partner.at(a.target(e))) return false;
    }
    return true;
}

std::unique_ptr<SeqStringGraph> SeqStringGraph::copyGraph(const SeqStringGraph& graph) {
    auto copy = std::make_unique<SeqStringGraph>(graph.kmerSize(), graph.idFactory());
    std::unordered_map<Vertex, Vertex> partner;
    for (Vertex v : graph.vertexList()) {
        const Vertex c = copy->addVertex();
        copy->data(c).sequence = graph.data(v).sequence;
        copy->data(c).marker = graph.data(v).marker;
        // sameStructure matches vertices by id, so the copy must carry the original's.
        copy->data(c).id = graph.data(v).id;
        partner[v] = c;
    }
    // Edges come after all vertices, so that both ends already have a partner.
    for (Edge e : graph.edgeList())
        copy->addOrUpdateEdge(partner.at(graph.source(e)), partner.at(graph.target(e)), graph.data(e));
    return copy;
}

}  // namespace GRAPH
