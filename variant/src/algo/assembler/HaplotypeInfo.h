// One assembled source-to-sink path of a graph, before it becomes a Haplotype.
#pragma once

#include <string>

struct HaplotypeInfo {
    /// log10 score of the path (0 where the graph gives none).
    double score = 0;
    /// The path's bases.
    std::string bases;
    /// Every edge of the path is a reference edge.
    bool isRef = false;
    /// The path starts at the reference source.
    bool is_start = true;
    /// The path ends at the reference sink.
    bool is_end = true;
};
