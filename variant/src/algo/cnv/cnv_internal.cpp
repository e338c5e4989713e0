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

bool wholeUnsigned(std::string_view text, uint64_t& out)
{
    int base = 10;
    size_t i = 0;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        i = 1;
    }
    if (text.empty() || (i >= text.size() && base != 8))
        return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : 99;
        if (d >= base || v > (UINT64_MAX - (uint64_t)d) / (uint64_t)base)
            return false;
        v = v * (uint64_t)base + (uint64_t)d;
    }
    out = v;
    return true;
}

} // namespace cnv
