// The calling run: candidates grouped into clusters and cluster shards, the
// shards called serially or as pool tasks, the records written in key order.
#include "algo/sv/longread/SvCaller.h"

#include "algo/sv/longread/longread_internal.h"
#include "algo/vcall/HapBamWriter.h"
#include "base/Exception.h"
#include "base/ParseUtils.h"
#include "base/SystemInfo.h"
#include "base/thread_coop.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <future>
#include <set>

namespace {

int peakMiB() { return (int)(peakRssBytes() >> 20); }

// Signed, and negative when the second end lies before the first. It means something only if both
// ends are on one contig, so callers pair it with oneJunction.
int32_t span(const SVCandidate& c) { return (int32_t)(c.bnds[1].pos - c.bnds[0].pos); }

// True for two ends on one contig with different orientations, the shape that deletions and
// insertions share. Joins between contigs, or with equal orientations, are left out.
bool oneJunction(const SVCandidate& c) { return c.bnds[0].tid == c.bnds[1].tid && c.bnds[0].ori != c.bnds[1].ori; }

// The "dbgshard" list: the shard indexes to call; false when unset.
bool debugShards(std::set<int32_t>& shards)
{
    const char* text = getenv("dbgshard");
    if (!text)
        return false;
    const std::string list = text;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        // An item that parseWholeInt does not accept is dropped and the others still count.
        int v = 0;
        if (parseWholeInt(list.substr(start, comma - start).c_str(), INT_MIN, INT_MAX, v) == 0)
            shards.insert(v);
        start = comma + 1;
    }
    // A variable that is set but holds no usable number still returns true with an empty set, and
    // run then calls no shard.
    return true;
}

// Frees records still owned when a run ends early.
struct HapRecordLists {
    std::vector<std::vector<variant::bam1_t*>> lists;
    ~HapRecordLists()
    {
        // Null slots are records that run has already handed to hapBam; what is left belongs to
        // this list.
        for (std::vector<variant::bam1_t*>& l : lists)
            for (variant::bam1_t* b : l)
                if (b)
                    variant::bam1_destroy(b);
    }
};

} // namespace

// The order of the tests matters: a len above the span makes an Insertion whatever the span is,
// and len equal to the span counts with the deletions. With max_indel_span 1000,
// min_large_del_span 300 and len 0, a span of 200 is a SmallDeletion, 500 a LongDeletion and 1000
// a Breakend; len 400 over a span of 200 is an Insertion.
SvGroupKind groupKind(const SVCandidate& c, const LongReadSV::Param& p)
{
    const int32_t d = span(c);
    if (!oneJunction(c) || (c.len <= d && d >= p.max_indel_span))
        return SvGroupKind::Breakend;
    if (c.len > d)
        return SvGroupKind::Insertion;
    if (d < p.min_large_del_span)
        return SvGroupKind::SmallDeletion;
    return SvGroupKind::LongDeletion;
}

// What counts is the net change, the difference between len and span. With min_sv_size 50, a span
// of 100 with len 40 passes at 60, while a span of 10 with len 40 fails at 30. Only the deletion
// side has an upper limit on the span. Widening to 64 bits keeps the subtraction from overflowing.
bool callable(const SVCandidate& c, const LongReadSV::Param& p)
{
    if (!c.isSplit || c.status != 0 || !oneJunction(c))
        return false;
    const int32_t d = span(c);
    if (c.len > d)
        return (int64_t)c.len - d >= p.min_sv_size;
    return d < p.max_indel_span && (int64_t)d - c.len >= p.min_sv_size;
}

// Expects no empty cluster, as it reads the front of each. A shard runs until the contig changes
// or a cluster's first end lies more than shardSize past the shard's start. With size 1000,
// clusters at 100, 900 and 1100 share a shard and 1101 opens the next.
void makeClusterShards(const std::deque<SvBatch>& clusters, int32_t shardSize, std::deque<SvClusterShard>& shards)
{
    int32_t tid = -1;
    uint32_t start = 0;
    for (const SvBatch& cluster : clusters) {
        const SvBnd& b = cluster.front()->bnds[0];
        if (shards.empty() || b.tid != tid || b.pos > start + (uint32_t)shardSize) {
            shards.emplace_back();
            tid = b.tid;
            start = b.pos;
        }
        shards.back().push_back(cluster);
    }
}

// The batches hold pointers into records, so that container must not be reordered or resized until
// the calling is over.
void SvCaller::groupRecords(std::deque<SvBatch>& clusters) const
{
    SvBatch group;
    int32_t groupTid = -1;
    uint32_t groupStart = 0, groupEnd = 0;
    auto close = [&] {
        if (group.empty())
            return;
        // Either limit alone is enough to have the group split: too many candidates or too wide a
        // stretch.
        if (group.size() > (size_t)param.batch_max_count || groupEnd - groupStart > (uint32_t)param.batch_max_span)
            splitBatches(group, clusters);
        else
            clusters.push_back(group);
        group.clear();
    };
    const uint32_t pad = (uint32_t)param.batch_margin;
    for (SVCalledCandidate& r : *records) {
        if (!r.isSplit)
            continue;
        switch (groupKind(r, param)) {
        case SvGroupKind::Breakend:
            // A breakend gets a cluster of its own but leaves the open group as it is, so later
            // candidates can still join that group.
            if (!param.ignore_bnd)
                clusters.push_back({&r});
            continue;
        case SvGroupKind::LongDeletion:
            // Closed as it is: a long deletion ends the group without a size check.
            if (!group.empty())
                clusters.push_back(group);
            group.clear();
            clusters.push_back({&r});
            continue;
        default:
            break;
        }
        int32_t tid = 0;
        uint32_t first = 0, last = 0;
        r.region(tid, first, last);
        // Joins when the gap to the group is smaller than pad, on either side. With pad 100 and a
        // group ending at 1200, a candidate starting at 1299 joins and one starting at 1300 does
        // not. Each joiner widens the group, so candidates can chain.
        if (!group.empty() && tid == groupTid && !(groupEnd + pad <= first) && !(last + pad <= groupStart)) {
            group.push_back(&r);
            groupStart = std::min(groupStart, first);
            groupEnd = std::max(groupEnd, last);
            continue;
        }
        close();
        group.push_back(&r);
        groupTid = tid;
        groupStart = first;
        groupEnd = last;
    }
    // The last group has no successor to close it.
    close();
}

// Each call has an Engine of its own, so shards can run at the same time, and last_loc carries
// over between clusters of one shard but not between shards.
void SvCaller::callClusterShard(int32_t k, const SvClusterShard& shard, std::deque<SVCalledCandidate>& out,
                                std::vector<variant::bam1_t*>& hap)
{
    Engine engine(*this);
    out.clear();
    const bool dbg = param.debug != 0;
    const double begun = wallSeconds();
    if (dbg)
        fprintf(stderr, "Call sv cluster shard %d (%d) begin, peakmem=%d:\n", k, (int)shard.size(), peakMiB());
    std::deque<SVCalledCandidate> called, one;
    for (size_t j = 0; j < shard.size(); ++j) {
        const SvBatch& cluster = shard[j];
        // Shard 3, cluster 12 becomes 30012. Ids stay distinct as long as a shard holds at most
        // 10000 clusters, hence the warning at the end.
        const int32_t id = k * 10000 + (int32_t)j;
        try {
            called.clear();
            if (dbg)
                fprintf(stderr, "Call sv cluster %d (%d) begin, peakmem=%d:\n", id, (int)cluster.size(), peakMiB());
            if (param.debug > 1)
                for (const SVCalledCandidate* r : cluster) {
                    std::string text;
                    r->appendLine(text, contigs);
                    text += '\n';
                    fputs(text.c_str(), stderr);
                }
            SvBatch region, single;
            for (SVCalledCandidate* r : cluster) {
                const int32_t d = span(*r);
                // Candidates with one junction and a span under max_sv_size, or a len above their
                // span, can share a window, as can records that are not split. The others are
                // called one by one.
                const bool inRegion = !r->isSplit || (oneJunction(*r) && (d < param.max_sv_size || d < r->len));
                (inRegion ? region : single).push_back(r);
            }
            // Stamps the fresh records with their ids, moves them to called and empties one for
            // the next call.
            auto take = [&](int32_t index) {
                for (SVCalledCandidate& c : one) {
                    c.clusterId = id;
                    c.regionId = index;
                    called.push_back(std::move(c));
                }
                one.clear();
            };
            int32_t n = 0;
            if (region.size() == 1) {
                engine.callSingleCanidate(*region[0], one);
                take(0);
                n = 1;
            } else if (region.size() > 1) {
                const SVCalledCandidate& f = *region[0];
                // The window spans the lo and hi bounds of both ends of every candidate. The
                // contig comes from the first alone, because groupRecords only joins candidates of
                // one contig.
                uint32_t begin = f.bnds[0].pos, end = f.bnds[0].pos;
                for (const SVCalledCandidate* r : region) {
                    begin = std::min({begin, r->lo[0], r->lo[1]});
                    end = std::max({end, r->hi[0], r->hi[1]});
                }
                one.clear();
                const int rc = engine.callRegionBases(f.bnds[0].tid, begin, end, one);
                if (rc == 0) {
                    take(0);
                    n = 1;
                } else if (rc == 1) {
                    one.clear();
                } else {
                    // The window gave too little to work with, so each candidate is tried alone
                    // under its own region index. The separate ones below continue from n: after
                    // three fallback calls the first of them gets 3.
                    for (size_t i = 0; i < region.size(); ++i) {
                        one.clear();
                        engine.callSingleCanidate(*region[i], one);
                        take((int32_t)i);
                    }
                    n = (int32_t)region.size();
                }
            }
            for (size_t i = 0; i < single.size(); ++i) {
                one.clear();
                engine.callSingleCanidate(*single[i], one);
                take(n + (int32_t)i);
            }
            engine.releaseMainReads();
            if (dbg)
                fprintf(stderr, "Call sv cluster %d (%d) end, peakmem=%d:\n", id, (int)called.size(), peakMiB());
            for (SVCalledCandidate& c : called)
                out.push_back(std::move(c));
        } catch (const std::exception& e) {
            fprintf(stderr, "Failed to call cluster shard %d cluster %d\n", k, (int)j);
            // Only the message survives the rethrow, so the shard and cluster are printed before
            // it.
            throw RuntimeError(e.what());
        }
    }
    if (shard.size() > 10000)
        fprintf(stderr, "WARN: LongReadSV: cluster shard %d holds %d clusters; cluster ids repeat in the next shard\n",
                k, (int)shard.size());
    if (dbg)
        fprintf(stderr, "Call sv cluster shard %d (%d) end, runtime:%.3fs peakmem=%d\n", k, (int)shard.size(),
                wallSeconds() - begun, peakMiB());
    // Ownership passes to the caller's list; clearing the engine's list leaves each record with
    // one owner.
    hap.insert(hap.end(), engine.hapRecords.begin(), engine.hapRecords.end());
    engine.hapRecords.clear();
}

void SvCaller::run()
{
    VCFWriter writer(algoName);
    writer.open(outputPath);
    writer.index->setContigs(contigs.list);
    header->addContigs(contigs.list, nullptr);
    if (reads)
        for (const char* sample : reads->getHeader()->samples)
            header->addSample(sample);
    addSvRecordHeaderLines(*header);
    // Contigs, samples and record lines must be in the header by now, since this writes it out.
    writer.writeHeader(*header);

    fprintf(stderr, "Cluster candidates ...\n");
    std::deque<SvBatch> clusters;
    groupRecords(clusters);
    std::deque<SvClusterShard> shards;
    makeClusterShards(clusters, param.group_shard_size, shards);
    fprintf(stderr, "Total %d candidates, %d Clusters shards\n", (int)records->size(), (int)shards.size());
    if (param.debug != 0)
        for (size_t k = 0; k < shards.size(); ++k) {
            fprintf(stderr, "Candiates shard %d contains %d clusters :\n", (int)k, (int)shards[k].size());
            for (size_t j = 0; j < shards[k].size(); ++j) {
                std::string text;
                appendf(text, "Candiates cluster %d-%d contains %d candidates :\n", (int)k, (int)j,
                        (int)shards[k][j].size());
                for (const SVCalledCandidate* r : shards[k][j]) {
                    r->appendLine(text, contigs);
                    text += '\n';
                }
                fputs(text.c_str(), stderr);
            }
        }

    fprintf(stderr, "Calling candidates ...\n");
    std::deque<SVCalledCandidate> result;
    HapRecordLists hap;
    // Sized up front because tasks hold references to their own elements, which a later resize
    // would invalidate.
    hap.lists.resize(shards.size());
    const bool serial = !pool || pool->threadCount() == 1;
    if (serial) {
        std::set<int32_t> only;
        // The shard list is consulted only on this serial path; with several threads every shard
        // is called.
        const bool some = debugShards(only);
        std::deque<SVCalledCandidate> out;
        for (size_t k = 0; k < shards.size(); ++k) {
            if (some && !only.count((int32_t)k))
                continue;
            if (k != 0 && k % 100 == 0)
                fprintf(stderr, "Call candiate shard %d, called %d\n", (int)k, (int)result.size());
            callClusterShard((int32_t)k, shards[k], out, hap.lists[k]);
            for (SVCalledCandidate& c : out)
                result.push_back(std::move(c));
        }
    } else {
        // One slot per shard, so tasks write without a lock and the results can be joined in shard
        // order, as the serial path does.
        std::vector<std::deque<SVCalledCandidate>> outs(shards.size());
        std::vector<std::future<void>> futures;
        submitParts(
            pool, shards.size(),
            [&](size_t k) { callClusterShard((int32_t)k, shards[k], outs[k], hap.lists[k]); }, futures);
        // The tasks refer to locals of this function, so all must be done before outs is read.
        waitFutures(pool, futures);
        for (std::deque<SVCalledCandidate>& out : outs)
            for (SVCalledCandidate& c : out)
                result.push_back(std::move(c));
    }
    // Stable over the shard-ordered records: equal keys keep one order for
    // every thread count.
    std::stable_sort(result.begin(), result.end(),
                     [](const SVCalledCandidate& a, const SVCalledCandidate& b) { return keyLess(a, b); });
    {
        static Timer* const saveTimer = getTimer("SvCaller_save");
        TimerScope timed(serial ? nullptr : saveTimer);
        for (const SVCalledCandidate& c : result)
            saveRecord(writer, c);
    }
    if (currentContig >= 0)
        (void)writer.finishContig();
    writer.close();
    if (hapBam)
        for (std::vector<variant::bam1_t*>& l : hap.lists) {
            for (size_t i = 0; i < l.size(); ++i) {
                hapBam->add(l[i]);
                // Clearing the slot after add keeps HapRecordLists from destroying a record that
                // has been handed over. If add throws, or there is no hapBam, the records still in
                // the lists are freed by its destructor.
                l[i] = nullptr;
            }
            l.clear();
        }
}
