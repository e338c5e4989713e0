// Region phasing by read clustering: reads reduced to allele rows per
// cluster window and clustered into local haplotypes; reads become threads
// through the windows' centres; the thread graph is pruned, split and
// searched for the best diploid pair; the confident runs become event
// phase blocks that are extended, linked into one and turned into the
// output phase block with its BED stretches.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string_view>

#include "algo/phaser/RegionPhasing.h"
#include "algo/phaser/VariantPhaser.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/Timer.h"

using namespace PHASER;

namespace {

constexpr uint32_t kWindowSpan = 2000;
constexpr uint8_t kMinQual = 10;
constexpr int32_t kPoorDistance = 2;
constexpr double kPoorShare = 0.1;
constexpr double kPoorLink = 0.05;
constexpr size_t kMaxCenters = 3;  // more makes the window a poor region

int32_t rowEntry(const SNPEvent& ev, const std::pair<uint8_t, uint8_t>& bq)
{
    if (bq.second < kMinQual)
        return -1;
    if (bq.first == ev.ref)
        return 0;
    for (size_t i = 0; i < ev.alts.size(); ++i)
        if (bq.first == ev.alts[i])
            return (int32_t)i + 1;
    return -1;
}

void printCenters(uint32_t ws, uint32_t we, const std::vector<ReadEvtThread>& threads, const std::vector<size_t>& valid,
                  const std::vector<FeatureRow>& rows, const std::vector<FeatureRow>& centers,
                  const std::vector<int32_t>& assignment, const std::vector<int32_t>& distances)
{
    const int64_t poorReads =
        std::count_if(distances.begin(), distances.end(), [](int32_t d) { return d >= kPoorDistance; });
    std::fprintf(stderr, "Centers for %d-%d: %d\n", (int)ws, (int)we, (int)centers.size());
    for (size_t c = 0; c < centers.size(); ++c) {
        for (int32_t a : centers[c])
            std::fprintf(stderr, "%d ", a);
        std::fprintf(stderr, " x%d\n", (int)std::count(assignment.begin(), assignment.end(), (int32_t)c));
    }
    std::fprintf(stderr, "Reads : %d\n", (int)rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        std::fprintf(stderr, "R%d %d %d :", (int)threads[valid[i]].id, assignment[i], distances[i]);
        for (int32_t a : rows[i])
            std::fprintf(stderr, " %d", a);
        std::fputc('\n', stderr);
    }
    std::fprintf(stderr, "\nnCenter %d, nPoorRead %d, totRead %d, %s\n", (int)centers.size(), (int)poorReads,
                 (int)rows.size(), (double)poorReads >= kPoorShare * (double)rows.size() ? "PoorRegion" : "");
}

} // namespace

namespace PHASER {

std::vector<FeatureRow> windowRows(const EvtDeque& events, size_t k, size_t l, const std::vector<ReadEvtThread>& threads,
                                   const std::vector<size_t>& valid)
{
    std::vector<FeatureRow> rows;
    for (size_t r : valid) {
        const ReadEvtThread& t = threads[r];
        FeatureRow row(l - k, -1);
        for (size_t m = std::max<uint64_t>(k, t.iEvt_s); m < l && m < t.iEvt_e; ++m)
            row[m - k] = rowEntry(events[m], t.basequals[m - t.iEvt_s]);
        rows.push_back(std::move(row));
    }
    return rows;
}

void clusterWindowRows(const std::vector<FeatureRow>& rows, size_t width, std::vector<FeatureRow>& centers,
                       std::vector<int32_t>& assignment, std::vector<int32_t>& distances)
{
    if (rows.empty()) {
        centers.assign(1, FeatureRow(width, 0));
        assignment.clear();
        distances.clear();
        return;
    }
    clusterReads(ClusterParam{4, 10}, rows, centers, assignment, distances);
}

ClusterWindow windowBlock(const char* chr, const EvtDeque& events, size_t k, size_t l,
                          const std::vector<ReadEvtThread>& threads, const std::vector<size_t>& valid,
                          const std::vector<FeatureRow>& rows, std::vector<FeatureRow> centers,
                          const std::vector<int32_t>& distances, bool keepReads)
{
    const int64_t poorReads =
        std::count_if(distances.begin(), distances.end(), [](int32_t d) { return d >= kPoorDistance; });
    ClusterWindow w;
    if (centers.size() > kMaxCenters || (double)poorReads >= kPoorShare * (double)rows.size()) {
        centers.assign(1, FeatureRow(l - k, -1));
        w.cls = WINDOW_POOR | WINDOW_SINGLE;
    } else {
        w.cls = centers.size() == 1 ? WINDOW_SINGLE : 0;
    }
    w.block = std::make_unique<PhaseBlock>();
    PhaseBlock& b = *w.block;
    b.chr = chr;
    b.evt_s = (uint32_t)k;
    b.evt_e = (uint32_t)l;
    b.s = events[k].pos;
    b.e = events[l - 1].pos + 1;
    for (size_t m = k; m < l; ++m) {
        b.variants.push_back(events[m]);
        b.variant_tags.push_back(events[m].source);
    }
    for (size_t i = 0; i < rows.size() && keepReads; ++i) {
        ReadPhase& rp = b.reads[threads[valid[i]].name ? threads[valid[i]].name : ""];
        rp = ReadPhase{};
        for (const FeatureRow& c : centers)
            rp.scores.push_back(-(double)mismatchCount(rows[i], c));
    }
    b.haps = std::move(centers);
    return w;
}

std::vector<int32_t> rowAlleles(const std::vector<FeatureRow>& rows, const std::vector<FeatureRow>& centers,
                                const std::vector<ReadEvtThread>& threads, const std::vector<size_t>& valid)
{
    std::vector<int32_t> out(rows.size(), 0);
    std::vector<int32_t> m(centers.size());
    for (size_t i = 0; i < rows.size() && !centers.empty(); ++i) {
        for (size_t c = 0; c < centers.size(); ++c)
            m[c] = mismatchCount(rows[i], centers[c]);
        const size_t best = (size_t)(std::min_element(m.begin(), m.end()) - m.begin());
        out[i] = std::count(m.begin(), m.end(), m[best]) == 1 ? (int32_t)best : -1;
    }
    auto name = [&](uint32_t i) {
        const char* n = threads[valid[i]].name;
        return std::string_view(n ? n : "");
    };
    std::vector<uint32_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return name(a) < name(b); });
    for (size_t i = 0; i < order.size();) {
        size_t j = i + 1;
        while (j < order.size() && name(order[j]) == name(order[i]))
            ++j;
        for (size_t k = i; k + 1 < j; ++k)
            out[order[k]] = out[order[j - 1]];
        i = j;
    }
    return out;
}

void combineWindows(const std::vector<ClusterWindow>& windows, const std::vector<std::vector<Feature>>& haps,
                    std::vector<std::vector<int32_t>>& combined, std::vector<std::pair<int32_t, int32_t>>& ranges)
{
    combined.assign(2, {});
    ranges.clear();
    int32_t open = -1;
    for (size_t k = 0; k < windows.size(); ++k) {
        const PhaseBlock& b = *windows[k].block;
        int32_t a0 = haps[0][k].allele, a1 = haps[1][k].allele;
        fillUnphased(a0, a1);
        const size_t width = b.evt_e - b.evt_s;
        if (windows[k].cls & WINDOW_HOM) {
            if (open >= 0)
                ranges.emplace_back(open, (int32_t)combined[0].size());
            open = -1;
            combined[0].insert(combined[0].end(), width, -1);
            combined[1].insert(combined[1].end(), width, -1);
            continue;
        }
        if (open < 0)
            open = (int32_t)combined[0].size();
        combined[0].insert(combined[0].end(), b.haps[(size_t)a0].begin(), b.haps[(size_t)a0].end());
        combined[1].insert(combined[1].end(), b.haps[(size_t)a1].begin(), b.haps[(size_t)a1].end());
    }
    if (open >= 0)
        ranges.emplace_back(open, (int32_t)combined[0].size());
}

BlockLink linkEvtBlock(EvtPhaseBlock& cb, EvtPhaseBlock& b)
{
    BlockLink link;
    const size_t R = std::min(cb.read_phase.size(), b.read_phase.size());
    for (size_t r = 0; r < R; ++r) {
        if (cb.read_phase[r] == 0 || b.read_phase[r] == 0)
            continue;
        const double w = std::min(cb.read_wt[r], b.read_wt[r]);
        (cb.read_phase[r] == b.read_phase[r] ? link.k_wt : link.f_wt) += w;
    }
    link.flip = link.f_wt > link.k_wt;
    if (link.flip)
        cb.flip();
    const double minority = link.flip ? link.k_wt : link.f_wt;
    link.poor = minority >= kPoorLink * std::max(link.k_wt, link.f_wt);
    if (link.poor) {
        // Neither keeps what it gained by extension towards the other.
        cb.hc_evte = cb.e;
        b.hc_evts = b.s;
        cb.trimToHighConf();
        b.trimToHighConf();
    }
    for (int32_t j = b.hc_evts; j < b.hc_evte; ++j) {
        const size_t J = (size_t)j;
        if (b.haps[0][J] == -1)
            continue;
        if (cb.haps[0][J] == -1) {
            cb.haps[0][J] = b.haps[0][J];
            cb.haps[1][J] = b.haps[1][J];
        } else if (cb.haps[0][J] != b.haps[0][J] || cb.haps[1][J] != b.haps[1][J]) {
            cb.haps[0][J] = cb.haps[1][J] = -1;
        }
    }
    for (size_t r = 0; r < R; ++r) {
        if (b.read_phase[r] == 0)
            continue;
        if (cb.read_phase[r] == 0) {
            cb.read_phase[r] = b.read_phase[r];
            cb.read_wt[r] = b.read_wt[r];
        } else if (cb.read_phase[r] == b.read_phase[r]) {
            cb.read_wt[r] = std::max(cb.read_wt[r], b.read_wt[r]);
        } else {
            cb.read_phase[r] = 0;
        }
    }
    cb.e = b.e;
    cb.ext_e = b.ext_e;
    cb.hc_evte = b.hc_evte;
    return link;
}

} // namespace PHASER

namespace {

// A region's events and the reads over them as threads through the events,
// but for the quiet ones; both in read order.
struct RegionReads {
    EvtDeque events;
    std::vector<ReadEvtThread> threads;
    std::vector<QuietRead> quiet;

    size_t count() const { return threads.size() + quiet.size(); }
};

// The cluster windows as event ranges [k, l): each takes the events within
// kWindowSpan of its first one.
std::vector<std::pair<size_t, size_t>> windowRanges(const EvtDeque& events)
{
    std::vector<std::pair<size_t, size_t>> out;
    const size_t N = events.size();
    for (size_t k = 0; k < N;) {
        size_t l = k + 1;
        while (l < N && (uint64_t)events[l].pos <= (uint64_t)events[k].pos + kWindowSpan)
            ++l;
        out.emplace_back(k, l);
        k = l;
    }
    return out;
}

// The reads of the window [ws, we): lo moves past the reads that end before
// it (the windows come in order); with the threads sorted by start the scan
// stops at the first read that starts after the window.
std::vector<size_t> windowReads(const std::vector<ReadEvtThread>& threads, bool byStart, uint32_t ws, uint32_t we,
                                size_t& lo)
{
    while (lo < threads.size() && threads[lo].end <= ws)
        ++lo;
    std::vector<size_t> valid;
    for (size_t r = lo; r < threads.size(); ++r) {
        const ReadEvtThread& t = threads[r];
        if (t.start >= we) {
            if (byStart)
                break;
            continue;
        }
        if (t.end > ws)
            valid.push_back(r);
    }
    return valid;
}

void printWindowReads(const RegionReads& region, size_t k, size_t l, const std::vector<size_t>& valid)
{
    const EvtDeque& events = region.events;
    std::fprintf(stderr, "Region %d-%d, total reads %d, valid reads %d : ", (int)events[k].pos,
                 (int)(events[l - 1].pos + 1), (int)region.count(), (int)valid.size());
    for (size_t r : valid)
        std::fprintf(stderr, " %d", (int)region.threads[r].id);
    std::fprintf(stderr, "\nFeatures %d : ", (int)(l - k));
    for (size_t m = k; m < l; ++m)
        std::fprintf(stderr, "%d ", (int)events[m].pos);
    std::fputc('\n', stderr);
}

// Each window's reads are clustered into centres, which become the window's
// block; each read's feature thread takes its allele in every window it
// overlaps, in order. The windows keep their read scores only to print them.
std::vector<ClusterWindow> clusterWindows(const char* chr, const RegionReads& region, int debug,
                                          std::vector<FeatureThread>& readThreads)
{
    static Timer* tClustering = getTimer("clustering");
    static Timer* tPrepare = getTimer("cluster_prepare");
    static Timer* tClusterRun = getTimer("cluster_clustering");
    static Timer* tAfter = getTimer("cluster_after");
    TimerScope scope(tClustering);
    const EvtDeque& events = region.events;
    const std::vector<ReadEvtThread>& threads = region.threads;
    const bool byStart = std::is_sorted(threads.begin(), threads.end(),
                                        [](const ReadEvtThread& a, const ReadEvtThread& b) { return a.start < b.start; });
    std::vector<ClusterWindow> windows;
    readThreads.assign(threads.size(), {});
    size_t lo = 0;
    for (const auto& [k, l] : windowRanges(events)) {
        const uint32_t ws = events[k].pos, we = events[l - 1].pos + 1;
        std::vector<size_t> valid;
        std::vector<FeatureRow> rows;
        {
            TimerScope s1(tPrepare);
            valid = windowReads(threads, byStart, ws, we, lo);
            rows = windowRows(events, k, l, threads, valid);
        }
        if (debug & 4)
            printWindowReads(region, k, l, valid);
        std::vector<FeatureRow> centers;
        std::vector<int32_t> assignment, distances;
        {
            TimerScope s2(tClusterRun);
            clusterWindowRows(rows, l - k, centers, assignment, distances);
        }
        ClusterWindow w;
        {
            TimerScope s3(tAfter);
            if (debug & 4)
                printCenters(ws, we, threads, valid, rows, centers, assignment, distances);
            w = windowBlock(chr, events, k, l, threads, valid, rows, std::move(centers), distances, (debug & 8) != 0);
            const std::vector<int32_t> alleles = rowAlleles(rows, w.block->haps, threads, valid);
            for (size_t i = 0; i < valid.size(); ++i)
                readThreads[valid[i]].features.push_back(Feature{w.block->s, alleles[i]});
        }
        if (debug & 8) {
            std::fprintf(stderr, "PhaseBlock for clustered evts %d-%d\n:", (int)ws, (int)we);
            debugoutPhaseBlock(*w.block, debug);
            std::fputc('\n', stderr);
        }
        windows.push_back(std::move(w));
    }
    return windows;
}

// One feature per window centre; each read's thread holds its allele in
// every window it overlaps. The graph needs no read names, so the threads
// carry none: copies of them weigh megabytes in a region of a whole shard.
struct FeatureThreads {
    std::vector<Feature> features;
    std::vector<FeatureThread> threads;
    std::vector<uint32_t> ids;  // of the threads, for debug lines only
};

// Every read of the region in order, a quiet one with no features.
void printFeatureThreads(const FeatureThreads& ft, const RegionReads& region)
{
    std::fprintf(stderr, "Features : %d\n", (int)ft.features.size());
    for (const Feature& f : ft.features)
        std::fprintf(stderr, "%d_%d ", (int)f.locus, f.allele);
    std::fprintf(stderr, "\nReadThreds : %d\n", (int)region.count());
    size_t r = 0, q = 0;
    for (uint32_t id = 0; id < region.count(); ++id) {
        if (q < region.quiet.size() && region.quiet[q].id == id) {
            std::fprintf(stderr, "R%d %s :\n", (int)id, region.quiet[q++].held->name.c_str());
            continue;
        }
        const ReadEvtThread& t = region.threads[r];
        std::fprintf(stderr, "R%d %s :", (int)id, t.name ? t.name : "");
        for (const Feature& f : ft.threads[r++].features)
            std::fprintf(stderr, " %d/%d", (int)f.locus, f.allele);
        std::fputc('\n', stderr);
    }
}

FeatureThreads featureThreads(const std::vector<ClusterWindow>& windows, const RegionReads& region,
                              std::vector<FeatureThread>&& readThreads, int debug)
{
    const std::vector<ReadEvtThread>& threads = region.threads;
    static Timer* tThreads = getTimer("get_read_thead");
    TimerScope scope(tThreads);
    FeatureThreads ft;
    ft.threads = std::move(readThreads);
    for (const ClusterWindow& w : windows)
        for (size_t c = 0; c < w.block->haps.size(); ++c)
            ft.features.push_back(Feature{w.block->s, (int32_t)c});
    if (debug & 4) {
        for (const ReadEvtThread& t : threads)
            ft.ids.push_back(t.id);
        printFeatureThreads(ft, region);
    }
    return ft;
}

// The thread graph built, pruned and split by the read threads.
void splitThreadGraph(FeatureThreadGraphSplit& split)
{
    static Timer* tGraph = getTimer("graph_split");
    TimerScope scope(tGraph);
    const bool graphDebug = split.debug;
    split.initFtGraph();
    split.buildFeatureIndex();
    if (graphDebug)
        writeDotFile(split, "_init");
    auto pruned = std::make_unique<FeatureThreadGraph>();
    split.graph->pruneInto(split.pruneFactor, *pruned, split.pruneRatio);
    split.graph = std::move(pruned);
    if (graphDebug)
        writeDotFile(split, "_prune");
    split.splitByReadThread();
    if (graphDebug)
        writeDotFile(split, "_done");
}

// The best diploid pair of paths through the windows, one feature per
// window on each; windows both paths agree on are marked homozygous.
// False when there is no pair.
bool searchDiploid(FeatureThreadGraphSplit& split, int32_t ploidy, const std::string& stage, int debug,
                   std::vector<ClusterWindow>& windows, std::vector<std::vector<Feature>>& haps)
{
    static Timer* tDP = getTimer("callDipoldyByDP");
    std::vector<uint8_t> homFlags;
    {
        TimerScope scope(tDP);
        if (ploidy != 2) {
            std::fprintf(stderr, "Not support yet!\n");
            throw RuntimeError(stage + ": only ploidy 2 is supported");
        }
        // The sets of threads are not asked for: a set node per short read
        // of a shard, at the region's peak.
        if (!split.callDipoldyByDP(haps, homFlags, nullptr))
            return false;
    }
    ALWAYS_ASSERT(haps.size() == 2);
    ALWAYS_ASSERT(haps[0].size() == haps[1].size());
    ALWAYS_ASSERT(haps[0].size() == windows.size());
    if (debug != 0) {
        for (size_t k = 0; k < windows.size(); ++k)
            std::fprintf(stderr, "%d%s%s%s ", (int)homFlags[k], (windows[k].cls & WINDOW_POOR) ? "P" : "",
                         (windows[k].cls & WINDOW_SINGLE) ? "" : "#",
                         haps[0][k].allele != haps[1][k].allele ? "*" : "");
        std::fputc('\n', stderr);
    }
    for (size_t k = 0; k < windows.size(); ++k)
        if (homFlags[k])
            windows[k].cls |= WINDOW_HOM;
    return true;
}

// One event block per high-confidence range, extended over the events up to
// its neighbours' ranges.
std::vector<EvtPhaseBlock> eventBlocks(const RegionReads& region,
                                       const std::vector<std::pair<int32_t, int32_t>>& ranges,
                                       const std::vector<std::vector<int32_t>>& combined, int debug)
{
    const int32_t N = (int32_t)region.events.size();
    std::vector<EvtPhaseBlock> blocks;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const int32_t ext_s = i == 0 ? 0 : ranges[i - 1].second;
        const int32_t ext_e = i + 1 == ranges.size() ? N : ranges[i + 1].first;
        blocks.emplace_back(ranges[i].first, ranges[i].second, ext_s, ext_e);
        blocks.back().extend(region.events, region.threads, combined, debug);
    }
    return blocks;
}

// The blocks linked in order into the first (trimmed to its high-confidence
// range); blocks is not empty.
EvtPhaseBlock linkBlocks(std::vector<EvtPhaseBlock>& blocks, const std::vector<ReadEvtThread>& threads, int debug)
{
    EvtPhaseBlock cb = blocks[0];
    cb.trimToHighConf();
    if (debug >= 2) {
        std::fprintf(stderr, "Init combinedBlock:\n");
        cb.debugPrint(stderr, threads);
    }
    for (size_t i = 1; i < blocks.size(); ++i) {
        EvtPhaseBlock& b = blocks[i];
        if (debug >= 2) {
            std::fprintf(stderr, "Link %d Block:\n", (int)i);
            b.debugPrint(stderr, threads);
        }
        const BlockLink link = linkEvtBlock(cb, b);
        if (debug >= 2) {
            std::fprintf(stderr, "Link block %d k_wt %f f_wt %f %s %s\n", (int)i, link.k_wt, link.f_wt,
                         link.flip ? "FLIP" : "KEEP", link.poor ? "POOR" : "");
            std::fprintf(stderr, "CombinedBlock %d:\n", (int)i);
            cb.debugPrint(stderr, threads);
        }
    }
    return cb;
}

void printOutputBlock(const PhaseBlock& pb, const std::deque<PhaseRegion>& regions, Locus P0, Locus P1, int debug)
{
    std::fprintf(stderr, "PhaseBlock for %d-%d  \n", (int)P0, (int)P1);
    debugoutPhaseBlock(pb, debug);
    if (debug < 2)
        return;
    std::fprintf(stderr, "PhaseBlock beds %d:\n", (int)regions.size());
    for (const PhaseRegion& r : regions)
        std::fprintf(stderr, "%s:%d-%d %s %s %s %s %s\n", r.contig, (int)r.start, (int)r.end,
                     (r.flags & REGION_PHASED) ? "Phased" : "", (r.flags & REGION_LOWCOV) ? "Lowcov" : "",
                     (r.flags & REGION_PHASEBIAS) ? "Bias" : "", (r.flags & REGION_POOR) ? "Poor" : "",
                     (r.flags & REGION_EXT_LOWCOV) ? "ExtLowcov" : "");
}

// The events of [start, end) and the reads over the phase events phaseEvts
// ([P0, P1)). The phase events with at least two reads over them are counted
// in tally; those of them over which fewer than two reads have the weight to
// take a phase go to weak.
RegionReads regionReads(const std::deque<HeldRead>& held, Locus P0, Locus P1, const std::vector<SNPEvent>& phaseEvts,
                        const EvtDeque& tracked, Locus start, Locus end, VariantPhaser::ReadQualityTally& tally,
                        std::vector<uint32_t>& weak)
{
    RegionReads region;
    // As the read cache would hand them out over [P0, P1).
    std::vector<const HeldRead*> reads;
    for (const HeldRead& h : held) {
        if (h.start >= P1)
            break;
        if (P0 < h.fetchEnd())
            reads.push_back(&h);
    }
    std::vector<uint32_t> totLocus;
    for (const SNPEvent& ev : tracked)
        if (ev.pos >= start && ev.pos < end) {
            region.events.push_back(ev);
            totLocus.push_back(ev.pos);
        }
    // A read that overlaps no window is quiet: no window's rows, no feature
    // thread, and (covering no event) no phase nor weight in any block.
    using Span = std::pair<uint32_t, uint32_t>;
    std::vector<Span> spans;
    for (const auto& [k, l] : windowRanges(region.events))
        spans.emplace_back(region.events[k].pos, region.events[l - 1].pos + 1);
    auto quiet = [&](const HeldRead* h) {
        const auto w =
            std::partition_point(spans.begin(), spans.end(), [&](const Span& x) { return x.second <= h->start; });
        return w == spans.end() || w->first >= h->end;
    };
    const size_t nQuiet = (size_t)std::count_if(reads.begin(), reads.end(), quiet);
    region.threads.reserve(reads.size() - nQuiet);
    region.quiet.reserve(nQuiet);
    std::vector<uint32_t> over(region.events.size()), capable(region.events.size());
    for (size_t r = 0; r < reads.size(); ++r) {
        if (quiet(reads[r])) {
            const uint32_t evt =
                (uint32_t)(std::lower_bound(totLocus.begin(), totLocus.end(), reads[r]->start) - totLocus.begin());
            region.quiet.push_back(QuietRead{reads[r], (uint32_t)r, evt});
            continue;
        }
        ReadEvtThread& t = region.threads.emplace_back();
        heldReadThread(*reads[r], totLocus, t);
        t.id = (uint32_t)r;
        const bool can = t.iEvt_s < t.iEvt_e && canTakePhase(t);
        for (uint64_t k = t.iEvt_s; k < t.iEvt_e && k < over.size(); ++k) {
            ++over[k];
            capable[k] += can;
        }
    }
    size_t k = 0;
    for (const SNPEvent& ev : phaseEvts) {
        while (k < region.events.size() && region.events[k].pos < ev.pos)
            ++k;
        if (k == region.events.size() || region.events[k].pos != ev.pos || over[k] < 2)
            continue;
        ++tally.covered;
        if (capable[k] < 2)
            weak.push_back(ev.pos);
    }
    return region;
}

// The linked block brought up to date over its high-confidence range; false
// when it has none left.
bool finishLinkedBlock(EvtPhaseBlock& cb, const RegionReads& region, int debug)
{
    if (cb.hc_evts < cb.hc_evte) {
        cb.update(region.events, region.threads, debug);
        if (debug >= 2) {
            std::fprintf(stderr, "CombinedBlock after final update:\n");
            cb.debugPrint(stderr, region.threads);
        }
    }
    return cb.hc_evts < cb.hc_evte;
}

} // namespace

void VariantPhaser::Engine::execRegionByClustering(const std::vector<SNPEvent>& phaseEvts, Locus start, Locus end)
{
    ALWAYS_ASSERT(!phaseEvts.empty());
    const Param& par = *param;
    const int debug = par.debug;
    const char* chr = ctx_->shard.contig;
    const Locus P0 = phaseEvts.front().pos, P1 = phaseEvts.back().pos + 1;
    const RegionReads region =
        regionReads(held_, P0, P1, phaseEvts, readVariantTracker.events, start, end, readQuality, weakEvents);
    if (region.events.empty())
        return;

    std::vector<FeatureThread> readThreads;
    std::vector<ClusterWindow> windows = clusterWindows(chr, region, debug, readThreads);
    std::vector<std::vector<Feature>> haps;
    {
        // The threads and their graph go before the blocks are built: with
        // every read of a shard in one region they weigh as much.
        const FeatureThreads ft = featureThreads(windows, region, std::move(readThreads), debug);
        // Only the threads read the windows' read scores.
        for (ClusterWindow& w : windows)
            w.block->reads.clear();
        char tag[256];
        std::snprintf(tag, sizeof tag, "A%d_%d", (int)P0, (int)P1);
        FeatureThreadGraphSplit split(&ft.features, &ft.threads, par.prune_factor, par.prune_ratio, (debug & 4) != 0,
                                      tag);
        if (split.debug)
            split.threadIds = &ft.ids;
        splitThreadGraph(split);
        if (!searchDiploid(split, par.ploidy, algo_->name(), debug, windows, haps))
            return;
    }

    std::vector<std::vector<int32_t>> combined;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    combineWindows(windows, haps, combined, ranges);
    if (debug >= 2)
        std::fprintf(stderr, "TotEvts %d HighConfEvtRanges %d :\n", (int)region.events.size(), (int)ranges.size());
    windows.clear();
    std::vector<EvtPhaseBlock> evtBlocks = eventBlocks(region, ranges, combined, debug);
    if (evtBlocks.empty())
        return;
    EvtPhaseBlock cb = linkBlocks(evtBlocks, region.threads, debug);
    std::vector<EvtPhaseBlock>().swap(evtBlocks);
    if (!finishLinkedBlock(cb, region, debug))
        return;

    blocks.emplace_back();
    blockRegions.emplace_back();
    PhaseBlock& pb = blocks.back();
    std::deque<PhaseRegion>& regions = blockRegions.back();
    cb.generatePhaseBlock(par, chr, region.events, region.threads, region.quiet, readVariantTracker, pb, regions);
    pb.s = std::max(pb.s, P0);
    pb.e = std::min(pb.e, P1);
    if (debug != 0)
        printOutputBlock(pb, regions, P0, P1, debug);
    // A block without variants is dropped with the empty ones: the join and
    // the writer index its variants.
    if (pb.s < pb.e && !pb.variants.empty()) {
        pb.check();
        return;
    }
    if (debug != 0)
        std::fprintf(stderr, "Invalid block\n");
    blocks.pop_back();
    blockRegions.pop_back();
}
