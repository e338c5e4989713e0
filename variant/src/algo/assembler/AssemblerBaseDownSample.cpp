// Down-sampling of a region's reads before assembly.
#include <algorithm>
#include <cstring>
#include <random>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "algo/assembler/AssemblerBase.h"
#include "base/Assert.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace {

// state' = state * 48271 mod 2^31 - 1, state 1 at every call: a region
// always gets the same selection.
using Generator = std::minstd_rand;

// Fisher-Yates from the back; draws below 2^31 - 2 mod (i + 1) are rejected
// so that every j is equally likely.
template <class T>
void shuffle(T* v, size_t n, Generator& g) {
    for (size_t i = n; i-- > 1;) {
        const uint64_t range = i + 1, reject = 2147483646u % range;
        uint64_t u;
        do u = uint64_t(g()) - 1;
        while (u < reject);
        std::swap(v[i], v[u % range]);
    }
}

std::string_view nameOf(const ReadClip& c) {
    const char* q = c.read ? c.read->qname : nullptr;
    return q ? std::string_view(q) : std::string_view();
}

struct NameHash {
    size_t operator()(std::string_view s) const {
        size_t h = 0;
        for (char c : s) h = h * 131 + uint8_t(c);
        return h;
    }
};

// mate[i]: the other read of i's pair, -1 when none; pairs are the 1st and 2nd
// read of a name, the 3rd and 4th, and so on.
std::vector<int32_t> pairByName(const std::vector<ReadClip>& reads) {
    std::vector<int32_t> mate(reads.size(), -1);
    std::unordered_map<std::string_view, int32_t, NameHash> open;
    for (size_t i = 0; i < reads.size(); ++i) {
        auto [it, entered] = open.emplace(nameOf(reads[i]), int32_t(i));
        if (entered) continue;
        mate[i] = it->second;
        mate[size_t(it->second)] = int32_t(i);
        open.erase(it);
    }
    return mate;
}

// The span of a clip inside [lo, hi), as offsets from lo; empty when none.
std::pair<uint32_t, uint32_t> clipInRegion(const ReadClip& c, uint32_t lo, uint32_t hi) {
    const uint32_t a = std::max(c.refStart, lo), b = std::min(c.refEnd, hi);
    return a < b ? std::make_pair(a - lo, b - lo) : std::make_pair(0u, 0u);
}

}  // namespace

void AssemblerBase::downSample2(const std::vector<ReadClip>& reads, std::vector<bool>& sampledReadFlag,
                                const GenomeLoc& region, int targetCov, bool pairAware) {
    const size_t n = reads.size();
    sampledReadFlag.assign(n, false);
    // Compared as unsigned 64-bit: a negative target keeps everything.
    if (uint64_t(n) <= uint64_t(int64_t(targetCov))) {
        sampledReadFlag.assign(n, true);
        return;
    }
    const uint32_t lo = uint32_t(region.start), hi = uint32_t(region.end);
    const uint32_t width = hi > lo ? hi - lo : 0;

    std::vector<int32_t> depth(width, 0);
    for (const ReadClip& c : reads) {
        auto [a, b] = clipInRegion(c, lo, hi);
        for (uint32_t p = a; p < b; ++p) ++depth[p];
    }
    if (width == 0 || std::none_of(depth.begin(), depth.end(), [targetCov](int32_t d) { return d > targetCov; })) {
        sampledReadFlag.assign(n, true);
        return;
    }
    std::vector<int32_t> cap(width);
    for (uint32_t p = 0; p < width; ++p) cap[p] = std::min(depth[p], int32_t(targetCov));

    // The reads covering each position, in read order (one flat array).
    std::vector<size_t> first(size_t(width) + 1, 0);
    for (uint32_t p = 0; p < width; ++p) first[p + 1] = first[p] + size_t(depth[p]);
    std::vector<int32_t> covering(first[width]);
    {
        std::vector<size_t> fill(first.begin(), first.end() - 1);
        for (size_t i = 0; i < n; ++i) {
            auto [a, b] = clipInRegion(reads[i], lo, hi);
            for (uint32_t p = a; p < b; ++p) covering[fill[p]++] = int32_t(i);
        }
    }
    const std::vector<int32_t> mate = pairAware ? pairByName(reads) : std::vector<int32_t>();

    Generator g;
    std::vector<std::pair<uint32_t, int32_t>> order(width);
    for (uint32_t p = 0; p < width; ++p) order[p] = {p, depth[p]};
    shuffle(order.data(), order.size(), g);
    // Stable, so that ties keep the shuffled order on every platform.
    std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.second < y.second; });

    std::vector<int32_t> kept(width, 0);
    auto select = [&](size_t i) {
        sampledReadFlag[i] = true;
        auto [a, b] = clipInRegion(reads[i], lo, hi);
        for (uint32_t p = a; p < b; ++p) ++kept[p];
    };
    for (const auto& [p, d] : order) {
        if (d <= 0 || kept[p] >= cap[p]) continue;
        int32_t* list = covering.data() + first[p];
        const size_t count = first[p + 1] - first[p];
        shuffle(list, count, g);
        for (size_t k = 0; k < count && kept[p] < cap[p]; ++k) {
            const size_t i = size_t(list[k]);
            if (sampledReadFlag[i]) continue;
            select(i);
            if (pairAware && mate[i] >= 0) {
                // Pairs are disjoint, so an unselected read's mate is unselected too.
                const std::vector<bool>& keep_reads = sampledReadFlag;
                const size_t ir_mate = size_t(mate[i]);
                ALWAYS_ASSERT(!keep_reads[ir_mate]);
                select(ir_mate);
            }
        }
    }
    ALWAYS_ASSERT(sampledReadFlag.size() == reads.size());
}

void AssemblerBase::downSampleReads(const std::vector<ReadClip>& reads, std::vector<ReadClip>& out,
                                    const GenomeLoc& region, int targetCov, bool pairAware) {
    std::vector<bool> keep;
    downSample2(reads, keep, region, targetCov, pairAware);
    for (size_t i = 0; i < reads.size(); ++i)
        if (keep[i]) out.push_back(reads[i]);
}

void AssemblerBase::downSampleByStart(const std::vector<ReadClip>& reads, std::vector<ReadClip>& out,
                                      const GenomeLoc& region, int factor, int& medianDepth,
                                      std::pair<int32_t, int32_t> depthWindow, bool mateRescue) {
    out.clear();
    const int64_t n = int64_t(reads.size());
    if (n == 0) return;
    // A factor below 1 would divide by zero or ask for a negative number of reads.
    const int64_t target = factor >= 1 ? n / factor : n;
    if (target >= n) {
        out = reads;
        return;
    }

    uint32_t minStart = UINT32_MAX;
    for (const ReadClip& c : reads) minStart = std::min(minStart, c.read->pos);
    // A region ending at or before every start would give no bin: one bin then.
    const int64_t bins = std::max<int64_t>(1, int64_t(uint32_t(region.end)) - int64_t(minStart));

    // Reads grouped by start bin, each bin in input order.
    std::vector<int64_t> count(size_t(bins), 0);
    std::vector<int64_t> binOf(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        binOf[size_t(i)] = std::clamp<int64_t>(int64_t(reads[size_t(i)].read->pos) - minStart, 0, bins - 1);
        ++count[size_t(binOf[size_t(i)])];
    }
    std::vector<size_t> first(size_t(bins) + 1, 0);
    for (int64_t b = 0; b < bins; ++b) first[size_t(b) + 1] = first[size_t(b)] + size_t(count[size_t(b)]);
    std::vector<int32_t> byBin(static_cast<size_t>(n));
    {
        std::vector<size_t> fill(first.begin(), first.end() - 1);
        for (int64_t i = 0; i < n; ++i) byBin[fill[size_t(binOf[size_t(i)])]++] = int32_t(i);
    }

    // Water-filling: the cap that lets the sparse bins keep everything while
    // the others share what is left of the target.
    std::vector<int64_t> sorted = count;
    std::sort(sorted.begin(), sorted.end());
    int64_t per = target / bins;
    if (sorted[0] < per) {
        int64_t remaining = target - sorted[0];
        for (int64_t k = 1; k < bins; ++k) {
            per = remaining / (bins - k);
            if (per <= sorted[size_t(k)]) break;
            remaining -= sorted[size_t(k)];
        }
    }

    Generator g;
    for (int64_t b = 0; b < bins; ++b) {
        int32_t* bin = byBin.data() + first[size_t(b)];
        const int64_t size = count[size_t(b)];
        if (size > per) shuffle(bin, size_t(size), g);
        for (int64_t k = 0; k < std::min(size, per); ++k) out.push_back(reads[size_t(bin[k])]);
    }

    if (mateRescue) {
        std::unordered_set<std::string_view, NameHash> names;
        for (const ReadClip& c : out) names.insert(nameOf(c));
        out.clear();
        for (const ReadClip& c : reads)
            if (names.count(nameOf(c))) out.push_back(c);
    }

    const int64_t wlo = depthWindow.first, whi = depthWindow.second;
    if (whi <= wlo) {
        medianDepth = 0;
        return;
    }
    std::vector<int32_t> depth(size_t(whi - wlo) + 1, 0);
    for (const ReadClip& c : out) {
        const int64_t a = std::max<int64_t>(c.read->pos, wlo), b = std::min<int64_t>(c.read->end, whi);
        if (a >= b) continue;
        ++depth[size_t(a - wlo)];
        --depth[size_t(b - wlo)];
    }
    for (size_t p = 1; p < depth.size(); ++p) depth[p] += depth[p - 1];
    depth.pop_back();
    std::sort(depth.begin(), depth.end());
    medianDepth = depth[depth.size() / 2];
}
