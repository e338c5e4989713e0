// UmiContext::consensus: the families of one block, inline or as pool tasks.
#include "algo/umi/ReadCluster.h"
#include "algo/dedup/UmiConsensus_internal.h"
#include "algo/umi/UmiContext.h"
#include "base/thread_coop.h"

#include <future>

namespace umi_consensus {

TaskPlan planTasks(const std::vector<size_t>& members, size_t readsPerMember, bool havePool)
{
    TaskPlan plan;
    size_t total = 0;
    for (size_t m : members)
        total += m;
    // The inline test counts members while the cut counts reads: a block is
    // split only beyond 2,000 pairs, into tasks of about 1,000 pairs.
    if (!havePool || total <= kTaskReads) {
        plan.ranges.emplace_back(0, (int)members.size());
        return plan;
    }
    plan.inlineRun = false;
    size_t running = 0;
    int start = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        running += members[i] * readsPerMember;
        if (running >= kTaskReads || i + 1 == members.size()) {
            plan.ranges.emplace_back(start, (int)i + 1);
            start = (int)i + 1;
            running = 0;
        }
    }
    return plan;
}

}  // namespace umi_consensus

namespace {

template <class Array>
std::vector<size_t> memberCounts(const Array& clusters)
{
    std::vector<size_t> counts;
    counts.reserve(clusters.size());
    for (const auto& c : clusters)
        counts.push_back(c.reads.size());
    return counts;
}

}  // namespace

void UmiContext::consensus(const PairedReadClusterArray& pairs, const SingleReadClusterArray& singles,
                           Locus emitStart, Locus statStart, Locus emitEnd, std::set<Read*>& duplicates,
                           std::deque<std::pair<variant::bam1_t*, ReadGroup*>>& newRecords, thread_coop* pool)
{
    std::mutex lock;
    std::vector<std::future<void>> futures;
    // Every task works on the caller's arrays and on lock: none may outlive
    // this call, also when a later step throws.
    try {
        const umi_consensus::TaskPlan pairPlan = umi_consensus::planTasks(memberCounts(pairs), 2, pool != nullptr);
        // Plain copies, not structured bindings: lambdas capture them (clang 14
        // refuses to capture a binding).
        for (const auto& range : pairPlan.ranges) {
            const auto first = range.first, last = range.second;
            if (pairPlan.inlineRun) {
                consensusOnePair(pairs, first, last, emitStart, statStart, emitEnd, duplicates, newRecords, &lock,
                                 pool);
                continue;
            }
            futures.push_back(pool->submit([&, first, last] {
                consensusOnePair(pairs, first, last, emitStart, statStart, emitEnd, duplicates, newRecords, &lock,
                                 pool);
            }));
        }
        const umi_consensus::TaskPlan singlePlan =
            umi_consensus::planTasks(memberCounts(singles), 1, pool != nullptr);
        for (const auto& range : singlePlan.ranges) {
            const auto first = range.first, last = range.second;
            if (singlePlan.inlineRun) {
                consensusOneSingle(singles, first, last, emitStart, statStart, emitEnd, duplicates, newRecords,
                                   &lock, pool);
                continue;
            }
            futures.push_back(pool->submit([&, first, last] {
                consensusOneSingle(singles, first, last, emitStart, statStart, emitEnd, duplicates, newRecords,
                                   &lock, pool);
            }));
        }
    } catch (...) {
        try {
            waitFutures(pool, futures);
        } catch (...) {
        }
        throw;
    }
    waitFutures(pool, futures);
}
