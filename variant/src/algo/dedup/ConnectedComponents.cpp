/*
 * Turns item links into numbered groups by joining them in a LowestRootSets and then handing out
 * numbers while the items are visited in ascending order.
 */
#include "algo/dedup/ConnectedComponents.h"

#include "algo/dedup/Dedup_internal.h"
#include "base/Exception.h"

#include <string>

int connectedComponents(const std::deque<std::pair<int, int>>& links, std::vector<std::vector<int>>& components)
{
    components.clear();
    int largest = -1;
    for (const auto& [a, b] : links) {
        // Checked before anything is sized, as the items become vector indexes below.
        if (a < 0 || b < 0)
            throw RuntimeError("connectedComponents: negative item " + std::to_string(a < 0 ? a : b));
        largest = std::max(largest, std::max(a, b));
    }
    if (largest < 0)
        return 0;
    // Roots stay the lowest member, so numbering roots in item order numbers
    // components by their smallest item.
    LowestRootSets sets((size_t)largest + 1);
    for (const auto& [a, b] : links)
        sets.join(a, b);
    // Links (0,2) and (3,4) give roots 0, 1, 0, 3, 3, so number maps 0 to 0, 1 to 1 and 3 to 2,
    // and the output is {0,2}, {1}, {3,4}.
    std::vector<int> number((size_t)largest + 1, -1);
    for (int i = 0; i <= largest; ++i) {
        int root = sets.find(i);
        if (number[(size_t)root] < 0) {
            number[(size_t)root] = (int)components.size();
            components.emplace_back();
        }
        components[(size_t)number[(size_t)root]].push_back(i);
    }
    return (int)components.size();
}
