// The outcome of assembling one region at one k-mer size.
#pragma once

#include <memory>

namespace GRAPH {
class SeqStringGraph;
}

struct AssemblyResult {
    enum AssemblyStatus {
        FAILED = 0,             // nothing usable
        NO_REFERENCE_ENDS = 1,  // the simplified graph lacks a reference source or sink
        ASSEMBLED = 2,          // ready for the path search
    };

    /// A result that is not FAILED carries a graph.
    AssemblyResult(AssemblyStatus status, std::unique_ptr<GRAPH::SeqStringGraph> graph);
    ~AssemblyResult();
    AssemblyResult(const AssemblyResult&) = delete;
    AssemblyResult& operator=(const AssemblyResult&) = delete;

    AssemblyStatus status;
    std::unique_ptr<GRAPH::SeqStringGraph> graph;
};
