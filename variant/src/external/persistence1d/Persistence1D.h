// Local minima of a sequence ranked by topological persistence: each minimum
// is paired with the maximum where its basin merges into a deeper one, the
// pair's persistence being the height difference. The global minimum is
// never paired. Self-contained: one sort, then one pass in value order that
// tracks components through their edge entries only.
#pragma once

#include <vector>

namespace p1d {

struct IndexValue {
    int Index;
    float Value;
};

struct Component {
    int Left;    // inclusive edges
    int Right;
    int Lowest;  // index of the component's minimum
    float LowestValue;
    bool Alive;
};

struct PairedExtrema {
    int Low;       // index of the minimum
    int High;      // index of the maximum
    float Height;  // persistence
};

class Persistence1D {
public:
    // Fills Order, Owner, Components and Pairs for values.
    void Compute(const std::vector<float>& values);
    // The minimum of the first component (asserted alive); Components must not
    // be empty.
    int GetGlobalMinimumIndex() const;
    // The pairs by Height ascending, equal heights by Low ascending.
    std::vector<PairedExtrema> GetPairedExtrema() const;

    std::vector<float> Values;
    std::vector<IndexValue> Order;
    std::vector<int> Owner;   // component number per point, -1 unassigned; exact at component edges only
    std::vector<Component> Components;
    std::vector<PairedExtrema> Pairs;

private:
    void startComponent(int i);
    void grow(int component, int i);
    void join(int i);
    void addPair(int a, int b);
};

} // namespace p1d
