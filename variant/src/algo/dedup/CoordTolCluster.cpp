/*
 * Marks duplicates among read-end keys in two rounds. The first sorts and marks runs of equal
 * keys; the second links the runs' last keys when they lie within the tolerance, gives linked ones
 * a common cluster number, then sorts and marks again. The values in rep and reps are positions in
 * the first sorted order, so they have to be used before the last sort.
 */
#include "algo/dedup/CoordTolCluster.h"

#include "algo/dedup/Dedup_internal.h"
#include "algo/dedup/ParallelSort.h"
#include "algo/umi/ReadEndInfo.h"
#include "base/SystemInfo.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

void sortAndMarkRuns(std::vector<SingleInfo>& keys, const SingleInfoCmp& cmp, thread_coop* pool)
{
    parallelSort(pool, keys.begin(), keys.end(), cmp);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i].dupOfNext = i + 1 < keys.size() && keys[i + 1].sameKey(keys[i]);
}

// Whether k can no longer join j or any later key of j's sorted stretch.
bool beyondReach(const SingleInfo& j, const SingleInfo& k, int tolerance)
{
    // pos2 is left to joins: it is not ordered across the whole stretch, so a key too far off in
    // pos2 may be followed by one that fits. The 64-bit subtraction cannot overflow.
    return j.lib != k.lib || j.strandWord() != k.strandWord() || !intronsEqual(j.introns, k.introns) ||
           !sameUmiText(j.umi, k.umi) || (int64_t)k.pos - j.pos > tolerance;
}

bool joins(const SingleInfo& j, const SingleInfo& k, int tolerance)
{
    if (j.cluster >= 0)
        return k.cluster == j.cluster;
    // With tolerance 5, ends (100, 500) and (103, 530) stay apart: pos differs by 3, but pos2 by
    // 30.
    return std::llabs((int64_t)j.pos - k.pos) <= tolerance && std::llabs((int64_t)j.pos2 - k.pos2) <= tolerance;
}

}  // namespace

void clusterByCoordTol(std::vector<SingleInfo>& keys, const SingleInfoCmp& cmp, int tolerance, int verbose,
                       thread_coop* pool)
{
    if (keys.size() < 2)
        return;
    sortAndMarkRuns(keys, cmp, pool);
    if (tolerance == 0)
        return;

    // Representatives end their runs; every key learns its own.
    std::vector<int32_t> reps;
    for (size_t i = 0; i < keys.size(); ++i)
        if (!keys[i].dupOfNext)
            reps.push_back((int32_t)i);
    // Walked from the back, as the last key of a run is its representative. Keys A A B have reps
    // {1, 2}: i = 2 takes rep 2, then i = 1 and i = 0 take rep 1.
    for (size_t i = keys.size(), r = reps.size(); i-- > 0;) {
        if (!keys[i].dupOfNext)
            --r;
        keys[i].rep = reps[r];
    }

    std::vector<std::pair<int32_t, int32_t>> edges;
    for (size_t a = 0; a < reps.size(); ++a) {
        const SingleInfo& j = keys[(size_t)reps[a]];
        for (size_t b = a + 1; b < reps.size(); ++b) {
            const SingleInfo& k = keys[(size_t)reps[b]];
            if (beyondReach(j, k, tolerance))
                break;
            if (joins(j, k, tolerance))
                edges.emplace_back((int32_t)a, (int32_t)b);
        }
    }
    double started = verbose && edges.size() > 999 ? wallSeconds() : 0;

    // Components over representative ranks, numbered in rank order.
    LowestRootSets sets(reps.size());
    for (auto [a, b] : edges)
        sets.join(a, b);
    std::vector<int32_t> component(reps.size(), -1);
    int32_t components = 0;
    // Chains count as one: at tolerance 5, pos 100, 104 and 108 give edges (0,1) and (1,2), hence
    // one component although the outer two are 8 apart.
    for (size_t a = 0; a < reps.size(); ++a) {
        int32_t root = sets.find((int32_t)a);
        if (component[(size_t)root] < 0)
            component[(size_t)root] = components++;
        component[a] = component[(size_t)root];
    }
    std::vector<int32_t> rankOf(keys.size(), 0);
    for (size_t a = 0; a < reps.size(); ++a)
        rankOf[(size_t)reps[a]] = (int32_t)a;
    for (SingleInfo& key : keys)
        key.cluster = component[(size_t)rankOf[(size_t)key.rep]];

    if (started)
        fprintf(stderr, "%d reads %d rep %d edges %d comps %f sec\n", (int)keys.size(), (int)reps.size(),
                (int)edges.size(), (int)components, wallSeconds() - started);
    sortAndMarkRuns(keys, cmp, pool);
}
