// The adaptive log-odds test shared by the chain pruning of the k-mer graph
// and the edge pruning of the k-mer path graph: items (chains or path edges)
// are accepted as good from a seed outwards, strongest evidence first, until
// more than a given number of branching variants are accepted.
#pragma once

#include <functional>
#include <vector>

namespace GRAPH {

struct AdaptiveItem {
    int first;     // node index (0 ... nodeCount - 1) where the item leaves
    int end;       // node index where it arrives
    double left;   // log odds at its first node
    double right;  // log odds at its end node
};

/// The error rate rounded to a whole Phred value (half up): 10^(-q/10).
double quantisedErrorRate(double errorRate);

/// The good flag of every item. Items whose left (right) score reaches
/// logOddsThreshold join the leaving (entering) list of their first (end)
/// node; both scores reaching seedingLogOddsThreshold count a seeding item at
/// both nodes. The seed item enters first; then, in node index order, every
/// node with at least 3 seeding items gives its lists. Popping the best score
/// (ties: tieFirst(a, b) says a pops before b) marks items good and opens the
/// lists of their nodes, until more than maxUnprunedVariants good items leave a
/// node that already had one.
std::vector<char> selectGoodItems(const std::vector<AdaptiveItem>& items, int nodeCount, int seed,
                                  int maxUnprunedVariants, double logOddsThreshold, double seedingLogOddsThreshold,
                                  const std::function<bool(int, int)>& tieFirst);

}  // namespace GRAPH
