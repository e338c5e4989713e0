#include "algo/cnv/cnv_internal.h"

#include "algo/Algo.h"
#include "algo/vcalgo/ReferenceWindow.h"
#include "base/Timer.h"
#include "readdata/reads/ReadCache.h"

namespace cnv {

int64_t fetchStep(const AlgoContext& ctx, const std::string& stage, bool noReadInput, uint32_t readFlagMask,
                  Locus begin, Locus end, std::vector<char>& ref, std::vector<Read*>& reads, Timer* readsTimer)
{
    if (noReadInput || end <= begin)
        return 0;
    static Timer* fetchRefTimer = getTimer("fetch_ref");
    int64_t n;
    {
        TimerScope scope(fetchRefTimer);
        n = (int64_t)fetchReferenceWindow(*ctx.reference, stage, ctx.shard.contig, begin, end, ref);
    }
    if (n < 1)
        return 0;
    reads.clear();
    TimerScope scope(readsTimer);
    ctx.reads->fetch(begin, begin + (Locus)n, readFlagMask, reads);
    return n;
}

} // namespace cnv
