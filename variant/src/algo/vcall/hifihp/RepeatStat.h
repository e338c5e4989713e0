// Copy-count histograms per repeat context, as RepeatModel collects them,
// and the model built from them.
#pragma once

#include "algo/vcall/hifihp/RepeatUtils.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace RepeatUtils {

class Model;

class Stat {
public:
    using Histogram = std::vector<uint32_t>;

    // Bin G gains the reads that showed G copies; the code's histogram has
    // 3 * count bins (made when absent or empty) and larger G are dropped.
    void addCounts(Code code, const std::map<int32_t, int32_t>& counts);
    // Adds hist bin by bin; an absent or empty histogram of the code takes
    // hist over (hist is left empty then). Histograms of one code have one
    // length (asserted).
    void add(Code code, Histogram& hist);
    // One line per code in textOrder: context, "\t" count, then "j:bin" for
    // every non-zero bin (a tab before the first, commas between).
    void writeDetail(std::string& out) const;
    // Consumes the statistics level by level from the codes' flank down to
    // 0: a code gets an entry when its histogram extends on both sides of
    // the reference count (bins of at least 10 reads, each at most 1/decay
    // of its inner neighbour) and the bins taken hold at least minGroup
    // reads; entries are -10 log10 of each bin's share in that range and -1
    // elsewhere. Every histogram of flank n >= 1 is pooled into its parent.
    void buildModel(Model& model, int32_t minGroup, double decay);

    bool empty() const { return hists.empty(); }

    std::unordered_map<Code, Histogram> hists;
};

}  // namespace RepeatUtils
