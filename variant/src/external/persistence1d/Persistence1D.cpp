/*
 * Floods the sequence from its lowest value up: a point starts a component when no neighbour has
 * one, extends a single neighbouring one, or joins two and records a pair. Compute fills the
 * public vectors, and the two getters only read them. Components are numbered in the order of
 * their minima, so of two that meet, the lower number is the deeper one or, at equal depth, the
 * one further left.
 */
#include "external/persistence1d/Persistence1D.h"

#include <algorithm>
#include <cassert>

namespace p1d {

void Persistence1D::Compute(const std::vector<float>& values)
{
    Values = values;
    const int n = (int)Values.size();
    Owner.assign(n, -1);
    Order.clear();
    Order.reserve(n);
    for (int i = 0; i < n; ++i)
        Order.push_back(IndexValue{i, Values[i]});
    std::sort(Order.begin(), Order.end(), [](const IndexValue& a, const IndexValue& b) {
        return a.Value < b.Value || (a.Value == b.Value && a.Index < b.Index);
    });
    Components.clear();
    Pairs.clear();
    Components.reserve(n / 20 + 1);
    Pairs.reserve(n / 20 + 1);
    if (n == 0)
        return;
    if (n == 1) {
        startComponent(0);
        return;
    }
    for (const IndexValue& p : Order) {
        const int i = p.Index;
        // An end point has a single neighbour, so it starts or extends a component but never joins
        // two; a maximum at either end is therefore left unpaired.
        if (i == 0) {
            if (Owner[1] == -1) {
                startComponent(0);
            } else {
                grow(Owner[1], 0);
                Owner[0] = Owner[1];
            }
        } else if (i == n - 1) {
            if (Owner[n - 2] == -1) {
                startComponent(n - 1);
            } else {
                grow(Owner[n - 2], n - 1);
                Owner[n - 1] = Owner[n - 2];
            }
        } else {
            const int left = Owner[i - 1], right = Owner[i + 1];
            if (left == -1 && right == -1) {
                startComponent(i);
            } else if (left != -1 && right != -1) {
                join(i);
            } else {
                const int c = left != -1 ? left : right;
                grow(c, i);
                Owner[i] = c;
            }
        }
    }
}

void Persistence1D::startComponent(int i)
{
    Components.push_back(Component{i, i, i, Values[i], true});
    Owner[i] = (int)Components.size() - 1;
}

void Persistence1D::grow(int component, int i)
{
    Component& c = Components[component];
    if (c.Left == i + 1)
        c.Left = i;
    else if (c.Right == i - 1)
        c.Right = i;
}

// For values 3, 1, 2, 0, index 2 joins component 1 (minimum at index 1) with component 0 (minimum
// at index 3): the pair is 1 and 2 with height 1, and component 0 then spans indexes 1 to 3.
void Persistence1D::join(int i)
{
    const int left = Owner[i - 1], right = Owner[i + 1];
    const Component& l = Components[left];
    const Component& r = Components[right];
    // The younger basin (higher minimum) ends at this maximum.
    addPair(r.LowestValue < l.LowestValue ? l.Lowest : r.Lowest, i);
    int survivor, dying;
    if (l.LowestValue < r.LowestValue || (l.LowestValue == r.LowestValue && left < right)) {
        survivor = left;
        dying = right;
    } else {
        survivor = right;
        dying = left;
    }
    Component& s = Components[survivor];
    Component& d = Components[dying];
    d.Alive = false;
    // Renumbering the two edges is enough, since owners are looked up only beside a point not yet
    // assigned, and such a neighbour is a component's edge. A join thus costs the same whatever
    // the component's size.
    Owner[d.Left] = survivor;
    Owner[d.Right] = survivor;
    if (d.Lowest < s.Lowest)
        s.Left = d.Left;
    else
        s.Right = d.Right;
    // Must follow the renumbering, as i - 1 may be the dying component's right edge.
    Owner[i] = Owner[i - 1];
}

void Persistence1D::addPair(int a, int b)
{
    int low = a, high = b;
    if (Values[b] < Values[a] || (Values[b] == Values[a] && b < a)) {
        low = b;
        high = a;
    }
    Pairs.push_back(PairedExtrema{low, high, Values[high] - Values[low]});
}

int Persistence1D::GetGlobalMinimumIndex() const
{
    // Component 0 began at the lowest point, so no join ends it.
    assert(Components.front().Alive);
    return Components.front().Lowest;
}

std::vector<PairedExtrema> Persistence1D::GetPairedExtrema() const
{
    std::vector<PairedExtrema> sorted = Pairs;
    std::sort(sorted.begin(), sorted.end(), [](const PairedExtrema& a, const PairedExtrema& b) {
        return a.Height < b.Height || (a.Height == b.Height && a.Low < b.Low);
    });
    return sorted;
}

} // namespace p1d
