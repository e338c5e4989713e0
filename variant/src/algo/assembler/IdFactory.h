// The vertex id counter shared by the graphs of one assembly, so that ids
// stay unique across the k-mer graph, the sequence graph and their copies.
#pragma once

#include <cstdint>

namespace GRAPH {

class IdFactory {
public:
    explicit IdFactory(int32_t first = 0) : next_(first) {}
    /// Hands out the current value and advances.
    int32_t next() { return next_++; }
    /// The value next() will hand out.
    int32_t peek() const { return next_; }

private:
    int32_t next_;
};

}  // namespace GRAPH
