// The pass loop of sequence-graph simplification, apart from the passes, so
// that its stop rules can be driven by any pass.
#pragma once

#include <functional>
#include <string>

namespace GRAPH {

class SeqStringGraph;

/// One pass over the graph (its number given); true if it changed the graph.
using SimplifyPass = std::function<bool(SeqStringGraph& graph, int iteration)>;

/// Runs pass until it reports no change (true), maxCycles passes have run
/// (true), or, from the eighth pass on, a pass leaves the graph as the copy
/// taken one pass before (true); after 101 changing passes: false, with
/// debug a warning and the graph written to prefix + "debugMeMark.dot".
bool simplifyLoop(SeqStringGraph& graph, const std::string& prefix, bool debug, int maxCycles,
                  const SimplifyPass& pass);

}  // namespace GRAPH
