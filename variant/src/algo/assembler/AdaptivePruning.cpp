/*
 * Decides which graph items to keep by growing outwards from a seed, strongest evidence first.
 * buildLists sorts the items by node and score threshold, and selectGoodItems feeds those lists
 * into a priority queue as nodes are reached. Items that are never reached, or still queued when
 * the branching limit is passed, stay marked as not good.
 */
#include <cfloat>
#include <cmath>
#include <queue>

#include "algo/assembler/AdaptivePruning_internal.h"

namespace GRAPH {

double quantisedErrorRate(double errorRate) {
    // An error rate of 0.002 is about 26.99 on the Phred scale, rounds to 27 and comes back as
    // about 0.001995.
    const double q = std::floor(0.5 - 10 * std::log10(errorRate));
    return std::pow(10.0, -q / 10);
}

namespace {

struct Scored {
    double score;
    int item;
};

struct Lists {
    std::vector<std::vector<Scored>> leaving, entering;
    std::vector<int> seeding;
};

Lists buildLists(const std::vector<AdaptiveItem>& items, int nodeCount, double threshold, double seedThreshold) {
    Lists l;
    l.leaving.resize((size_t)nodeCount);
    l.entering.resize((size_t)nodeCount);
    l.seeding.assign((size_t)nodeCount, 0);
    for (size_t i = 0; i < items.size(); ++i) {
        const AdaptiveItem& it = items[i];
        if (it.left >= threshold) l.leaving[(size_t)it.first].push_back({it.left, (int)i});
        if (it.right >= threshold) l.entering[(size_t)it.end].push_back({it.right, (int)i});
        if (it.left >= seedThreshold && it.right >= seedThreshold) {
            // An item that starts and ends at the same node adds 2 to that node's count.
            ++l.seeding[(size_t)it.first];
            ++l.seeding[(size_t)it.end];
        }
    }
    return l;
}

}  // namespace

std::vector<char> selectGoodItems(const std::vector<AdaptiveItem>& items, int nodeCount, int seed,
                                  int maxUnprunedVariants, double logOddsThreshold, double seedingLogOddsThreshold,
                                  const std::function<bool(int, int)>& tieFirst) {
    std::vector<char> good(items.size(), 0);
    if (items.empty()) return good;
    Lists lists = buildLists(items, nodeCount, logOddsThreshold, seedingLogOddsThreshold);

    // Lower priority first for std::priority_queue: the best score pops first.
    auto later = [&](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score < b.score;
        // The arguments are swapped because the comparator answers whether a pops after b.
        return tieFirst(b.item, a.item);
    };
    std::priority_queue<Scored, std::vector<Scored>, decltype(later)> queue(later);
    std::vector<char> processed((size_t)nodeCount, 0), hasGoodLeaving((size_t)nodeCount, 0);
    auto open = [&](int node) {
        // Each node gives its lists once, which keeps cycles from refilling the queue.
        if (processed[(size_t)node]) return;
        for (const Scored& s : lists.leaving[(size_t)node]) queue.push(s);
        for (const Scored& s : lists.entering[(size_t)node]) queue.push(s);
        processed[(size_t)node] = 1;
    };

    // The top score makes the seed pop first, whatever its own log odds are.
    queue.push({DBL_MAX, seed});
    for (int n = 0; n < nodeCount; ++n)
        if (lists.seeding[(size_t)n] >= 3) open(n);

    int variants = 0;
    while (variants <= maxUnprunedVariants && !queue.empty()) {
        const int i = queue.top().item;
        queue.pop();
        // An item can be queued from both of its nodes, and the seed once more, so repeats must
        // not count as variants.
        if (good[(size_t)i]) continue;
        good[(size_t)i] = 1;
        const AdaptiveItem& it = items[(size_t)i];
        // The first good item leaving a node is free: three of them make 2 variants. The limit is
        // tested before each pop, so the item that exceeds it is still kept.
        if (hasGoodLeaving[(size_t)it.first]) ++variants;
        hasGoodLeaving[(size_t)it.first] = 1;
        open(it.first);
        open(it.end);
    }
    return good;
}

}  // namespace GRAPH
