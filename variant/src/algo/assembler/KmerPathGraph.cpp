/*
 * Holds a graph whose edges are whole sequence paths between k-mer records, and builds, checks,
 * prunes and enumerates it. Records and paths refer to each other by index and are retired with
 * not_valid instead of being erased, so indexes stay good until reset. The walks share one
 * depth-first search whose states live in the records, so each caller clears searchState first and
 * two walks must not interleave. Adaptive pruning tests the paths twice, removes rejected ones and
 * merges what has become linear.
 */
#include "algo/assembler/KmerPathGraph.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "algo/assembler/AdaptivePruning_internal.h"
#include "algo/assembler/GraphMath.h"
#include "base/Assert.h"

namespace GRAPH {

namespace {

int clampToInt(int64_t v) { return (int)std::clamp<int64_t>(v, INT_MIN, INT_MAX); }

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Depth-first walk from root over the records' out-paths, with an explicit
// stack so long graphs stay off the call stack. Search states: 1 while a
// record is on the walk, 2 once it is left. onEdge(record, path) sees every
// out-path of an entered record in order, before its target is entered (when
// new), and may end the walk by returning true (the result); onFinish(record)
// runs when a record is left.
bool noEdgeAction(int32_t, int32_t) { return false; }

// States are kept between calls, so walks from several roots enter each record once. onFinish sees
// its record still in state 1, after the successors entered from it have finished. When onEdge
// ends the walk, the records on the stack stay at 1.
template <class OnEdge, class OnFinish>
bool depthFirst(std::deque<KmerRecord>& kmers, const std::deque<PathEdge>& paths, int32_t root, OnEdge onEdge,
                OnFinish onFinish) {
    std::vector<std::pair<int32_t, size_t>> stack;
    kmers[(size_t)root].searchState = 1;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        auto [v, next] = stack.back();
        KmerRecord& rv = kmers[(size_t)v];
        if (next == rv.outEdges.size()) {
            stack.pop_back();
            onFinish(v);
            rv.searchState = 2;
            continue;
        }
        // The position is advanced before anything is pushed, since emplace_back may move the
        // stack; v and next are copies for the same reason.
        ++stack.back().second;
        const int32_t e = rv.outEdges[next];
        if (onEdge(v, e)) return true;
        const int32_t t = paths[(size_t)e].end_kmer_id;
        if (kmers[(size_t)t].searchState == 0) {
            kmers[(size_t)t].searchState = 1;
            stack.emplace_back(t, 0);
        }
    }
    return false;
}

void replaceEntry(std::vector<int32_t>& list, int32_t from, int32_t to) {
    std::replace(list.begin(), list.end(), from, to);
}

void eraseEntry(std::vector<int32_t>& list, int32_t value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

void KmerPathGraph::reset(int k) {
    kmers.clear();
    paths.clear();
    kmerSize = k;
    // The ends index the emptied record table.
    ref_source = -1;
    ref_sink = -1;
}

int KmerPathGraph::addKmer() {
    kmers.emplace_back();
    return (int)kmers.size() - 1;
}

void KmerPathGraph::addPath(int start_kmer_id, int end_kmer_id, std::string& seq, bool isRef) {
    const int k = kmerSize;
    PathEdge curr;
    curr.seq.swap(seq);
    // The text must be longer than k: it holds the start k-mer and at least one more base. With k
    // = 3, the path from ACG to GTA is ACGTA, two steps long.
    ALWAYS_ASSERT((int)curr.seq.size()>k);
    ALWAYS_ASSERT(start_kmer_id >= 0 && start_kmer_id < (int)kmers.size());
    ALWAYS_ASSERT(end_kmer_id >= 0 && end_kmer_id < (int)kmers.size());
    curr.start_kmer_id = start_kmer_id;
    curr.end_kmer_id = end_kmer_id;
    curr.isRef = isRef;
    const int32_t index = (int32_t)paths.size();
    paths.push_back(std::move(curr));
    kmers[(size_t)start_kmer_id].outEdges.push_back(index);
    kmers[(size_t)end_kmer_id].inEdges.push_back(index);
}

int KmerPathGraph::addOccurrenceList() {
    occurrenceLists.emplace_back();
    return (int)occurrenceLists.size() - 1;
}

void KmerPathGraph::set_refidx_start_end() {
    ALWAYS_ASSERT(ref_source >= 0);
    ALWAYS_ASSERT(ref_sink >= 0);
    ALWAYS_ASSERT(ref_source < (int)kmers.size() && ref_sink < (int)kmers.size());
    ALWAYS_ASSERT(!kmers[ref_source].not_valid);
    ALWAYS_ASSERT(!kmers[ref_sink].not_valid);
    auto refList = [&](const KmerRecord& r) -> const OccurrenceList* {
        if (r.refOccurrences < 0 || (size_t)r.refOccurrences >= occurrenceLists.size()) return nullptr;
        return &occurrenceLists[(size_t)r.refOccurrences];
    };
    for (KmerRecord& r : kmers) {
        const OccurrenceList* l = refList(r);
        if (r.isRef && l && !l->items.empty()) r.refPos = l->items.front().position;
    }
    KmerRecord& source = kmers[(size_t)ref_source];
    KmerRecord& sink = kmers[(size_t)ref_sink];
    // An end is flagged only when its k-mer has exactly one reference occurrence, since a repeated
    // k-mer does not fix one position.
    if (const OccurrenceList* l = refList(source); l && l->items.size() == 1) source.is_start = true;
    if (const OccurrenceList* l = refList(sink); l && l->items.size() == 1) sink.is_end = true;
}

// One pass is enough: a join keeps the number of paths at both neighbours, so a record further on
// qualifies exactly as before. A ring of ordinary unbranched records shrinks until one is left
// with a single path to itself, which the a == b test leaves alone. The reference ends are skipped
// so that their indexes stay valid.
void KmerPathGraph::mergePaths() {
    const size_t k = (size_t)kmerSize;
    for (size_t i = 0; i < kmers.size(); ++i) {
        KmerRecord& r = kmers[i];
        if (r.not_valid || (int)i == ref_source || (int)i == ref_sink) continue;
        if (r.inEdges.size() != 1 || r.outEdges.size() != 1) continue;
        const int32_t a = r.inEdges[0], b = r.outEdges[0];
        if (a == b) continue;  // a self-loop has nothing to join
        PathEdge& A = paths[(size_t)a];
        PathEdge& B = paths[(size_t)b];
        // B begins with the k bases that A ends with: for k = 3, ACGT and CGTA give ACGT + A =
        // ACGTA.
        std::string joined = A.seq + B.seq.substr(std::min(k, B.seq.size()));
        const bool ref = A.isRef && B.isRef;
        int32_t other;
        // The lower path index survives and takes over the far end of the other; the record there
        // must swap its list entry too, or it would point to a retired path.
        if (a < b) {
            A.seq = std::move(joined);
            A.end_kmer_id = B.end_kmer_id;
            replaceEntry(kmers[(size_t)B.end_kmer_id].inEdges, b, a);
            A.isRef = ref;
            other = b;
        } else {
            B.seq = std::move(joined);
            B.start_kmer_id = A.start_kmer_id;
            replaceEntry(kmers[(size_t)A.start_kmer_id].outEdges, a, b);
            B.isRef = ref;
            other = a;
        }
        paths[(size_t)other].not_valid = true;
        r.not_valid = true;
    }
}

bool KmerPathGraph::hasLoop() {
    for (PathEdge& p : paths) p.loop = false;
    for (KmerRecord& r : kmers) r.searchState = 0;
    bool found = false;
    for (size_t root = 0; root < kmers.size(); ++root) {
        if (kmers[root].not_valid || kmers[root].searchState != 0) continue;
        depthFirst(kmers, paths, (int32_t)root, [&](int32_t, int32_t e) {
            // A target still on the walk closes a cycle, a self-loop included. The walk goes on
            // after a hit, so every such path is flagged; which path of a cycle that is depends on
            // record and path order.
            if (kmers[(size_t)paths[(size_t)e].end_kmer_id].searchState == 1) {
                paths[(size_t)e].loop = true;
                found = true;
            }
            return false;
        }, [](int32_t) {});
    }
    return found;
}

// Compares the bases a non-reference path adds with the reference distance between its ends. With
// d = 10, refPos 100 and 130 and maxIndel 15, o is 30 and 10 < 15 reports a long indel; a
// difference equal to maxIndel passes. Reference records need refPos filled beforehand, as
// set_refidx_start_end does.
bool KmerPathGraph::hasLongIndel(int maxIndel) {
    for (KmerRecord& r : kmers) r.searchState = 0;
    if (!validRecord(ref_source)) return false;
    const int64_t m = maxIndel;
    return depthFirst(kmers, paths, ref_source, [&](int32_t v, int32_t edge) {
        const KmerRecord& rv = kmers[(size_t)v];
        const PathEdge& e = paths[(size_t)edge];
        KmerRecord& rt = kmers[(size_t)e.end_kmer_id];
        const int64_t d = (int64_t)e.seq.size() - kmerSize;
        if (!e.isRef && (rt.isRef || rt.searchState == 2)) {
            const int64_t o = (int64_t)rt.refPos - rv.refPos;
            if (d < o - m || d > o + m) return true;
        }
        // A non-reference record takes its position from the first path to reach it; later
        // non-reference paths into it are tested against that estimate once it is finished.
        if (rt.searchState == 0 && !rt.isRef) rt.refPos = (int32_t)(rv.refPos + d);
        return false;
    }, [](int32_t) {});
}

// Adds up path counts from the ends backwards: an end record counts 1, another the sum over its
// out-paths, so two forks of two in a row give 2 * 2 = 4. No sequence is built, and saturation
// keeps a huge total from wrapping to a small one.
uint64_t KmerPathGraph::countHaplotypes() {
    for (KmerRecord& r : kmers) r.searchState = 0;
    std::vector<uint64_t> count(kmers.size(), 0);
    // A successor still open (a cycle) has no count yet and adds 0.
    auto finish = [&](int32_t v) {
        const KmerRecord& rv = kmers[(size_t)v];
        uint64_t c = rv.outEdges.empty() ? 1 : 0;
        for (int32_t e : rv.outEdges) c = saturatingAdd(c, count[(size_t)paths[(size_t)e].end_kmer_id]);
        count[(size_t)v] = c;
    };
    uint64_t total = 0;
    for (size_t i = 0; i < kmers.size(); ++i) {
        const KmerRecord& r = kmers[i];
        if (r.not_valid || !(r.inEdges.empty() || (int)i == ref_source)) continue;
        if (r.searchState == 0) depthFirst(kmers, paths, (int32_t)i, noEdgeAction, finish);
        total = saturatingAdd(total, count[i]);
    }
    return total;
}

// Each record reached gets the list of sequences from it to an end, built from its successors'
// finished lists, so time and memory grow with the number of haplotypes, which doubles with each
// further two-way fork in a row. Output follows start record index, then out-path order.
void KmerPathGraph::getHaplotypes(std::vector<HaplotypeInfo>& out, bool verbose) {
    for (KmerRecord& r : kmers) r.searchState = 0;
    std::vector<std::vector<HaplotypeInfo>> lists(kmers.size());
    const size_t k = (size_t)kmerSize;

    auto finish = [&](int32_t v) {
        const KmerRecord& rv = kmers[(size_t)v];
        std::vector<HaplotypeInfo>& list = lists[(size_t)v];
        const bool starts = rv.isRef && rv.is_start;
        // An end record adds an entry with empty bases, the seed for the paths into it; a record
        // without any path comes out as a haplotype with no bases.
        if (rv.outEdges.empty()) {
            HaplotypeInfo h;
            h.isRef = rv.isRef;
            h.is_start = starts;
            h.is_end = rv.isRef && rv.is_end;
            list.push_back(h);
        }
        for (int32_t e : rv.outEdges) {
            const PathEdge& p = paths[(size_t)e];
            // A successor still open closes a cycle and contributes nothing.
            for (const HaplotypeInfo& x : lists[(size_t)p.end_kmer_id]) {
                HaplotypeInfo h;
                h.bases = x.bases.empty() ? p.seq : p.seq + x.bases.substr(std::min(k, x.bases.size()));
                h.isRef = p.isRef && x.isRef;
                h.is_start = starts;
                h.is_end = x.is_end;
                list.push_back(std::move(h));
            }
        }
        if (verbose) {
            fprintf(stderr, "kmer %d%s\n", v, rv.inEdges.empty() ? "*" : "");
            for (size_t i = 0; i < list.size(); ++i)
                fprintf(stderr, "%zu bases=%s,%s%s%s,score=%d*.00000001\n", i, list[i].bases.c_str(),
                        list[i].isRef ? "R" : "", list[i].is_start ? "S" : "", list[i].is_end ? "E" : "",
                        (int)(list[i].score * 1e8));
        }
    };

    out.clear();
    for (size_t i = 0; i < kmers.size(); ++i) {
        if (kmers[i].not_valid || !kmers[i].inEdges.empty()) continue;
        if (kmers[i].searchState == 0) depthFirst(kmers, paths, (int32_t)i, noEdgeAction, finish);
        out.insert(out.end(), lists[i].begin(), lists[i].end());
    }
}

void KmerPathGraph::adaptiveEdgeTest(std::vector<int>& result, int maxUnprunedVariants, double errorRate,
                                     double logOddsThreshold, double seedingLogOddsThreshold) {
    result.clear();
    const double eps = quantisedErrorRate(errorRate);
    std::vector<AdaptiveItem> items;
    std::vector<int> edgeOfItem;
    int seed = -1;
    for (size_t i = 0; i < paths.size(); ++i) {
        const PathEdge& e = paths[i];
        if (e.not_valid) continue;
        const KmerRecord& s = kmers[(size_t)e.start_kmer_id];
        const KmerRecord& t = kmers[(size_t)e.end_kmer_id];
        AdaptiveItem it{e.start_kmer_id, e.end_kmer_id, 0, 0};
        // As a chain of the k-mer graph: a path inside the graph (its start
        // entered by others) is judged even where it does not branch, so
        // that linear stretches pass support on to the branches beyond.
        if (s.outEdges.size() >= 2 || !s.inEdges.empty()) {
            // Own support is set against that of the sibling paths: leftCount 20 and 3 give a sum
            // of 23, so the weaker path is scored as 3 against 20.
            int64_t sum = 0;
            for (int32_t o : s.outEdges) sum += paths[(size_t)o].leftCount;
            it.left = log10OddsRealVsError(clampToInt(sum - e.leftCount), clampToInt(e.leftCount), eps);
        }
        // The branch test on the end record looks at its incoming paths, as its sum does.
        if (t.inEdges.size() >= 2 || !t.outEdges.empty()) {
            int64_t sum = 0;
            for (int32_t o : t.inEdges) sum += paths[(size_t)o].rightCount;
            it.right = log10OddsRealVsError(clampToInt(sum - e.rightCount), clampToInt(e.rightCount), eps);
        }
        const int item = (int)items.size();
        // The seed is the path with the greatest support at either end, then the longer text, then
        // the lower index. With no valid path it stays -1 and items is empty.
        if (seed < 0) {
            seed = item;
        } else {
            const PathEdge& b = paths[(size_t)edgeOfItem[(size_t)seed]];
            const int64_t w = std::max(e.leftCount, e.rightCount), bw = std::max(b.leftCount, b.rightCount);
            if (w > bw || (w == bw && e.seq.size() > b.seq.size())) seed = item;
        }
        items.push_back(it);
        edgeOfItem.push_back((int)i);
    }
    // Equal scores: the larger path index first.
    auto tieFirst = [&](int a, int b) { return edgeOfItem[(size_t)a] > edgeOfItem[(size_t)b]; };
    std::vector<char> good = selectGoodItems(items, (int)kmers.size(), seed, maxUnprunedVariants, logOddsThreshold,
                                             seedingLogOddsThreshold, tieFirst);
    for (size_t i = 0; i < items.size(); ++i)
        if (!good[i]) result.push_back(edgeOfItem[i]);
}

// Unlinks the path but leaves its slot, so the other indexes in a list of rejects stay correct
// while it is worked through.
void KmerPathGraph::removePath(int e) {
    PathEdge& p = paths[(size_t)e];
    p.not_valid = true;
    eraseEntry(kmers[(size_t)p.start_kmer_id].outEdges, e);
    eraseEntry(kmers[(size_t)p.end_kmer_id].inEdges, e);
}

void KmerPathGraph::adaptivePrune(int maxUnprunedVariants, double errorRate, double logOddsThreshold,
                                  double seedingLogOddsThreshold) {
    std::vector<int> errors;
    adaptiveEdgeTest(errors, maxUnprunedVariants, errorRate, logOddsThreshold, seedingLogOddsThreshold);
    // The observed rate: support of the rejected non-reference paths over the
    // support of every k-mer step of the graph. Reference paths are no errors,
    // though a reference path that branches at neither end is always rejected.
    double estimate = 0;
    // With k = 25 and two valid paths of 30 bases with support 20 and 2, all is (20 + 2) * 6 =
    // 132; if the weaker is rejected the estimate is 2 / 132, about 0.015. No rejects leave it at
    // 0, and the floor of 1.0 avoids dividing by zero.
    if (!errors.empty()) {
        double rejected = 0, all = 0;
        for (int e : errors) {
            const PathEdge& p = paths[(size_t)e];
            if (!p.isRef) rejected += (double)std::max(p.leftCount, p.rightCount);
        }
        for (const PathEdge& p : paths) {
            if (p.not_valid) continue;
            all += (double)std::max(p.leftCount, p.rightCount) * (double)((int64_t)p.seq.size() - kmerSize + 1);
        }
        estimate = rejected / std::max(all, 1.0);
    }
    // The second test runs on the still complete graph with the estimated rate, and its rejects
    // replace the first list.
    adaptiveEdgeTest(errors, maxUnprunedVariants, estimate, logOddsThreshold, seedingLogOddsThreshold);
    for (int e : errors)
        if (!paths[(size_t)e].isRef) removePath(e);
    // Records left without a path are retired, except the reference ends. Merging comes last
    // because removals can leave records with one path in and one out.
    for (size_t i = 0; i < kmers.size(); ++i) {
        KmerRecord& r = kmers[i];
        if (!r.not_valid && r.inEdges.empty() && r.outEdges.empty() && (int)i != ref_source && (int)i != ref_sink)
            r.not_valid = true;
    }
    mergePaths();
}

void KmerPathGraph::print(FILE* out) const {
    int records = 0, edges = 0;
    for (const KmerRecord& r : kmers) records += !r.not_valid;
    for (const PathEdge& p : paths) edges += !p.not_valid;
    auto refPosOf = [&](int id) { return id >= 0 && (size_t)id < kmers.size() ? kmers[(size_t)id].refPos : -1; };
    fprintf(out, "PathGraph_K%d_KC%d_EC%d_RS%d_RE%d{\n", kmerSize, records, edges, ref_source, ref_sink);
    for (size_t i = 0; i < paths.size(); ++i) {
        const PathEdge& p = paths[i];
        if (p.not_valid) continue;
        fprintf(out, "P%d[%d(%d) %s %d(%d)]%c%c\n", (int)i, p.start_kmer_id, refPosOf(p.start_kmer_id), p.seq.c_str(),
                p.end_kmer_id, refPosOf(p.end_kmer_id), p.isRef ? 'R' : ' ', p.loop ? 'L' : ' ');
    }
    for (size_t i = 0; i < kmers.size(); ++i) {
        const KmerRecord& r = kmers[i];
        if (r.not_valid) continue;
        for (int32_t e : r.inEdges) fprintf(out, "%d ", e);
        fprintf(out, "> V%d(%d)[%d,%d]%s%s%s >", (int)i, r.refPos, r.refOccurrences, r.readOccurrences,
                r.isRef ? "R" : "", r.is_start ? "S" : "", r.is_end ? "E" : "");
        for (int32_t e : r.outEdges) fprintf(out, " %d", e);
        fputc('\n', out);
    }
    fputs("}\n", out);
    // Every listed path must be valid and touch the record on its side.
    auto check = [&](int record, const std::vector<int32_t>& list, bool incoming) {
        for (int32_t e : list) {
            // The range is tested before paths is indexed; a bad entry is reported on stderr and
            // the check goes on.
            if (e < 0 || (size_t)e >= paths.size() || paths[(size_t)e].not_valid) {
                fprintf(stderr, "error : in edge %d of kmer %d is not valid\n", e, record);
                continue;
            }
            const PathEdge& p = paths[(size_t)e];
            const int at = incoming ? p.end_kmer_id : p.start_kmer_id;
            if (at != record)
                fprintf(stderr, "error : in edge %d of kmer %d , %s kmer id is %d\n", e, record,
                        incoming ? "end" : "start", at);
        }
    };
    for (size_t i = 0; i < kmers.size(); ++i) {
        if (kmers[i].not_valid) continue;
        check((int)i, kmers[i].inEdges, true);
        check((int)i, kmers[i].outEdges, false);
    }
}

}  // namespace GRAPH
