/*
 * Pools copy-count histograms by repeat context and turns them into phred-scaled scores per copy
 * count. addCounts and add fill hists, writeDetail only reads it and buildModel empties it, so
 * detail text has to be written before the model is built. Contexts with shorter flanks gain data
 * from longer ones as buildModel works down the flank lengths.
 */
#include "algo/vcall/hifihp/RepeatStat.h"

#include "algo/vcall/hifihp/RepeatModel.h"
#include "base/Assert.h"
#include "base/NumberFormat.h"

#include <algorithm>
#include <cmath>

namespace RepeatUtils {

namespace {

constexpr uint32_t kMinBinReads = 10;

// Whether bin k joins next to its inner neighbour.
bool joins(const Stat::Histogram& hist, size_t k, size_t inner, double decay)
{
    return hist[k] >= kMinBinReads && (double)hist[k] * decay <= (double)hist[inner];
}

}  // namespace

void Stat::addCounts(Code code, const std::map<int32_t, int32_t>& counts)
{
    Histogram& c = hists[code];
    if (c.empty())
        c.assign(3 * (size_t)code.count(), 0);
    for (const auto& [g, reads] : counts)
        if (g >= 0 && (size_t)g < c.size())
            c[(size_t)g] += (uint32_t)reads;
}

void Stat::add(Code code, Histogram& hist)
{
    Histogram& c = hists[code];
    if (c.empty()) {
        c.swap(hist);
        return;
    }
    // parent() keeps the count, so histograms sized by addCounts still match in length when they
    // are pooled.
    ALWAYS_ASSERT(c.size() == hist.size());
    for (size_t j = 0; j < c.size(); ++j)
        c[j] += hist[j];
}

void Stat::writeDetail(std::string& out) const
{
    std::vector<Code> codes;
    codes.reserve(hists.size());
    for (const auto& h : hists)
        codes.push_back(h.first);
    // The map's iteration order is unspecified; sorting makes the text reproducible.
    std::sort(codes.begin(), codes.end(), textOrder);
    for (const Code& code : codes) {
        out += code.context();
        appendFormat(out, "\t%d", (int)code.count());
        bool first = true;
        const Histogram& hist = hists.at(code);
        for (size_t j = 0; j < hist.size(); ++j) {
            if (!hist[j])
                continue;
            out += first ? '\t' : ',';
            first = false;
            appendFormat(out, "%d:%u", (int)j, hist[j]);
        }
        out += '\n';
    }
}

void Stat::buildModel(Model& model, int32_t minGroup, double decay)
{
    std::unordered_map<Code, Histogram> level;
    level.swap(hists);
    while (!level.empty()) {
        Stat next;
        for (auto& [code, hist] : level) {
            const size_t c = code.count(), n = hist.size();
            if (c >= n)
                continue;
            uint64_t total = hist[c];
            size_t lo = c, hi = c;
            // Each bin is compared with the one just inside it, not with the centre, and the range
            // stops at the first bin that fails.
            if (c > 0 && joins(hist, c - 1, c, decay)) {
                for (lo = c - 1, total += hist[lo]; lo > 0 && joins(hist, lo - 1, lo, decay);)
                    total += hist[--lo];
            }
            if (c + 1 < n && joins(hist, c + 1, c, decay)) {
                for (hi = c + 1, total += hist[hi]; hi + 1 < n && joins(hist, hi + 1, hi, decay);)
                    total += hist[++hi];
            }
            // With count 5, decay 2 and bins 4:20, 5:100, 6:25 the total is 145 and the entries
            // are 8.60, 1.61 and 7.63. Shares never exceed 1, so a real entry cannot be mistaken
            // for the -1 filler.
            if (lo < c && c < hi && total >= (uint64_t)std::max(minGroup, 0)) {
                std::vector<double>& v = model.entries[code];
                v.assign(n, -1.0);
                for (size_t j = lo; j <= hi; ++j)
                    v[j] = -10.0 * std::log10((double)hist[j] / (double)total);
            }
            // Pooling comes last because add may swap the histogram away. Codes that earned no
            // entry are pooled too, so sparse contexts still count towards their parent.
            if (code.flank() >= 1)
                next.add(code.parent(), hist);
        }
        level.swap(next.hists);
    }
}

}  // namespace RepeatUtils
