/*
 * Picks the reads that may train the model, turns them into pair and single keys, then sorts and
 * clusters those keys. The last two steps share one UmiModelData: buildModelKeys appends to its
 * key vectors, and clusterModelKeys must run afterwards because it clusters the vectors in sorted
 * order. The model span limit is applied first to each read's template length and later to the 5'
 * ends of a pair.
 */
#include "algo/dedup/UmiModelData.h"

#include "algo/dedup/DedupImpl.h"
#include "algo/umi/Nsections.h"
#include "algo/dedup/ParallelSort.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"

#include <cstdlib>
#include <utility>

namespace {

constexpr int32_t kModelSpan = 599;

}  // namespace

std::vector<Read*> selectModelReads(const std::vector<Read*>& reads, uint32_t readMask)
{
    std::vector<Read*> out;
    for (Read* r : reads)
        if (!(r->flagWord() & readMask) && !has_Nsection(r))
            out.push_back(r);
    return out;
}

void buildModelKeys(const DedupImpl& impl, Locus begin, Locus end, std::vector<Read*>& modelReads,
                    const std::vector<int32_t>& rgToLib, int32_t modelMinBaseQual, UmiModelData& data)
{
    // Widening to 64 bits before abs keeps the most negative 32-bit length from overflowing.
    if (modelMinBaseQual >= 1)
        std::erase_if(modelReads, [](const Read* r) { return std::abs((int64_t)r->isize) > kModelSpan; });
    const bool wide = !impl.rna && modelMinBaseQual < 1;

    if (!impl.single_ended) {
        static Timer* pairTimer = getTimer("find_pairEnds");
        std::vector<std::pair<Read*, Read*>> mates;
        {
            TimerScope scope(pairTimer);
            extractMatePairsByMask(modelReads, mates, 0x900);
        }
        for (auto& [a, b] : mates) {
            PairInfo key;
            impl.pairKey(key, a, 0, b, 0, rgToLib, true);
            // The model keys carry neither the mate contig, the scores, the
            // order nor the introns of the marking keys.
            key.mateTid = key.score = key.order = 0;
            key.introns.clear();
            if (key.orient != 2)
                continue;
            if (!wide && std::abs((int64_t)key.pos2 - key.pos1) > kModelSpan)
                continue;
            data.pairs.push_back(std::move(key));
        }
    }
    for (Read* r : modelReads) {
        // This holds with single_ended set too, where no pairs are formed, so paired reads then
        // give no key at all.
        if (r->flag & 1)
            continue;
        SingleInfo key;
        impl.singleKey(key, r, 0, rgToLib, true);
        key.mateMapped = 0;
        key.introns.clear();
        // The window is half-open: a key at begin enters, one at end does not.
        if (wide && (key.pos < (int64_t)begin || key.pos >= (int64_t)end))
            continue;
        data.singles.push_back(std::move(key));
    }
}

void clusterModelKeys(thread_coop* pool, UmiModelData& data)
{
    parallelSort(pool, data.pairs.begin(), data.pairs.end(), PairInfoCmp{1, 1});
    parallelSort(pool, data.singles.begin(), data.singles.end(), SingleInfoCmp{1, 1});
    static Timer* timer = getTimer("umi_model_collect_data");
    TimerScope scope(timer);
    buildClusters(data.pairs, data.singles, data.pairClusters, data.singleClusters);
}
