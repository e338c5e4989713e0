/*
 * Collects read-pair evidence for junctions and insertions around clipped points, then has the
 * candidates resolved and written. Supported points are indexed by contig, direction and a shifted
 * position, and the contigs are cut into chunks that can run in parallel. A chunk walks its reads
 * window by window, looks up the points near a read and its mate, and tests each point pair once
 * while counting further reads for it. Chunks keep their state private and hand back results,
 * which are merged in chunk order before the resolving passes run one after another.
 */
#include "algo/sv/SVReadPair.h"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "algo/sv/PackedBases.h"
#include "algo/sv/SVDetect.h"
#include "algo/sv/SVJunctions.h"
#include "algo/sv/SVRecordLines.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/SystemInfo.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"

// The key is the last position at which a read can still use the point: a lookup starts one past
// the read's position, so an 'L' point at 1000 has key 1499 and is found by reads up to 1498.
// pruneCaches relies on the same offsets.
uint32_t clipWindowKey(const PointMtStruct& p) { return p.pos + (p.orient == 'L' ? 499 : 19); }

int pairSeedLength(unsigned seedBound, unsigned minMatchLen)
{
    // Rounded down to a multiple of 4, unlike seedKmerSize: a seedBound of 15 with minMatchLen 30
    // gives 28. The cap of 32 is what a 64-bit key holds at two bits per base.
    const uint64_t k = std::min<uint64_t>(2ull * seedBound, minMatchLen) / 4 * 4;
    return int(std::min<uint64_t>(k, 32));
}

// Fills seeds with pointers into the lists of points, so those lists must not be resized or
// reordered while the index is in use. The index has one key map per direction and contig; an
// entry holds the first seed number of a run and how many records of that direction share the key.
void buildClipWindowIndex(PointMap& points, const std::map<std::string, uint32_t>& contigIndex, int k,
                          unsigned minSupport, ClipWindowIndex& index, std::vector<PointMtStruct*>& seeds)
{
    index.assign(2, std::vector<ClipKeyMap>(contigIndex.size()));
    seeds.clear();
    for (auto& [name, list] : points) {
        const auto ci = contigIndex.find(name);
        if (ci == contigIndex.end() || ci->second >= contigIndex.size())
            continue;
        uint32_t lastUp[2] = {0, 0};
        for (PointMtStruct& r : list) {
            const uint32_t length = uint32_t(r.anchorLen) + r.clipLen;
            // Skipping points shorter than k also keeps length - k from wrapping when the last
            // k-mer is taken.
            if (r.support < minSupport || length < uint32_t(k))
                continue;
            r.seedOffset = int16_t(int(r.clipLen) - k / 2);
            if (k > 0) {
                // The three keys come from the start of the point, around its breakpoint and from
                // its end. kmerPrefilter keeps a pair when one of them occurs in the other point's
                // set.
                r.seedKey3 = packedKmer(r.bases, 0, k);
                r.seedKey = r.seedOffset <= 0 ? r.seedKey3 : packedKmer(r.bases, uint64_t(r.seedOffset), k);
                r.seedKey2 = packedKmer(r.bases, length - uint32_t(k), k);
            }
            const int d = r.orient == 'L' ? 0 : 1;
            const uint32_t key = clipWindowKey(r);
            // A run is found through its first record only. If a key came back after a larger one,
            // it would start a new run and overwrite the old one, whose records would be lost, so
            // this stops instead.
            if (key < lastUp[d])
                throw RuntimeError(formatError("Clip records of contig %s are out of position order at %u",
                                               name.c_str(), r.pos));
            ClipKeyMap& m = index[d][ci->second];
            if (key == lastUp[d]) {
                ++m[key].count;
            } else {
                m[key] = {uint32_t(seeds.size()), 1};
                lastUp[d] = key;
            }
            seeds.push_back(&r);
        }
    }
}

namespace {

// The per-thread reference copy and read-cache clone of one ClusterPairs
// call: a slot per pool worker and one for the calling thread.
struct ThreadClones {
    // Declared before reads, so it is destroyed after the cache that was cloned with a pointer to
    // it.
    std::unique_ptr<FAHandle> reference;
    std::unique_ptr<ReadCache> reads;
};

// What one chunk hands back; merged in chunk order after the scan.
struct ChunkResult {
    // Junctions grouped by the position of their first point, in the order of the seed numbers.
    std::vector<std::pair<uint32_t, std::vector<std::unique_ptr<BNDIndex>>>> breakends;
    std::map<uint32_t, std::vector<BNDIndex>> insertions;
    uint64_t pairCachePeak = 0;
};

// One point's reverse complement and the k-mers found in it, built on first use and kept until
// pruneCaches drops the point.
struct PairCacheEntry {
    std::unique_ptr<BASE_BIN_TYPE[]> rc;
    KmerSet keys;
};

struct ScanShared {
    const ClusterPairsData* data = nullptr;
    const ClusterPairsParams* param = nullptr;
    const ClipWindowIndex* index = nullptr;
    const std::vector<PointMtStruct*>* seeds = nullptr;
    int k = 0;
    uint64_t mask = 0;
    // How far before its own start a chunk begins to read, so that reads there can still reach its
    // first keys.
    Locus margin = 0;
    // How far a chunk looks past its end for insertion points, so that a pair lying across the
    // border is still linked.
    Locus insertionReach = 0;
    Locus reach[2] = {520, 620};
    PairingProgress progress;
    std::mutex cloneMutex;
    std::vector<ThreadClones>* clones = nullptr;
};

struct PairChunk {
    uint32_t contig = 0;
    Locus s = 0;
};

// The task-private state of one chunk.
struct ChunkState {
    const ScanShared& sh;
    uint32_t i;
    const char* name;
    Locus s, effEnd;
    // The maps below use seed numbers as keys. rejections and breakends together remember the
    // outcome for a pair, so its sequences are compared once however many reads support it.
    std::unordered_map<uint32_t, PairCacheEntry> pairCache;
    std::unordered_map<uint32_t, std::unordered_set<uint32_t>> rejections;
    std::map<uint32_t, std::map<uint32_t, std::unique_ptr<BNDIndex>>> breakends;
    std::map<uint32_t, BNDIndex> insertions[2];
    uint64_t pairCachePeak = 0;
};

// Calls fn(n, record) for the records of direction d in the runs of [b, e).
template <class Fn>
void forRuns(const ScanShared& sh, int d, ClipKeyMap::const_iterator b, ClipKeyMap::const_iterator e, Fn&& fn)
{
    const std::vector<PointMtStruct*>& seeds = *sh.seeds;
    for (; b != e; ++b) {
        unsigned seen = 0;
        // Records of the other direction can lie inside a run. With seeds 5, 6 and 7 at one
        // position as 'L', 'R', 'L', the 'L' run is first 5 and count 2, and the walk passes over
        // 6.
        for (uint32_t n = b->second.first; n < seeds.size() && seen < b->second.count; ++n) {
            if ((seeds[n]->orient == 'L' ? 0 : 1) != d)
                continue;
            ++seen;
            fn(n, *seeds[n]);
        }
    }
}

void collectBreakends(ChunkState& st, const PairReadClass& c, int d, uint32_t mateContig)
{
    const ScanShared& sh = st.sh;
    const ClusterPairsParams& pr = *sh.param;
    const ClipKeyMap& own = (*sh.index)[d][st.i];
    ClipKeyMap::const_iterator ob, oe, mb, me;
    // The end iterator is passed before the begin one. Own keys are limited to this chunk's range,
    // which leaves a first point to one chunk, while the mate may lie anywhere on its contig.
    if (!keysInWindow(own, oe, ob, c.pos, st.s, st.effEnd, sh.reach[d]))
        return;
    // Type 0 pairs points of opposite directions, type 1 points of the same direction.
    const int m = c.type == 0 ? 1 - d : d;
    const ClipKeyMap& mates = (*sh.index)[m][mateContig];
    if (!keysInWindow(mates, me, mb, c.matePos, 0, 2147483647, sh.reach[m]))
        return;
    forRuns(sh, d, ob, oe, [&](uint32_t n, PointMtStruct& r) {
        std::unordered_set<uint32_t>& rejected = st.rejections[n];
        std::map<uint32_t, std::unique_ptr<BNDIndex>>& found = st.breakends[n];
        const uint32_t length = uint32_t(r.anchorLen) + r.clipLen;
        PairCacheEntry& pc = st.pairCache[n];
        st.pairCachePeak = std::max<uint64_t>(st.pairCachePeak, st.pairCache.size());
        // Built at the first read that reaches the point, as many points are never asked for it
        // again by another chunk.
        if (!pc.rc) {
            const size_t words = packedWordCount(length);
            pc.rc.reset(new BASE_BIN_TYPE[words ? words : 1]());
            reverseComplementPacked(r.bases, words, pc.rc.get());
            const uint32_t pad = packedPad(length);
            if (sh.k > 0)
                for (int64_t p = 0; p + sh.k <= int64_t(length); ++p)
                    pc.keys.insert(packedKmer(pc.rc.get(), pad + uint64_t(p), sh.k));
        }
        if (length < pr.minMatchLen)
            return;
        forRuns(sh, m, mb, me, [&](uint32_t j, PointMtStruct& u) {
            // A pair is handled only from its lower seed number. Seen from the other side j is
            // below n and is dropped, which keeps it from being counted twice, and a point never
            // meets itself.
            if (j <= n || rejected.count(j))
                return;
            const auto have = found.find(j);
            // The junction is known already, so this read only adds to the count for its sample.
            if (have != found.end()) {
                ++(c.sampleMatch ? have->second->tumorPairs : have->second->normalPairs);
                return;
            }
            std::unique_ptr<BNDIndex> junction;
            testPointPair(&r, &u, pc.keys, pc.rc.get(), length, packedPad(length), st.i, mateContig,
                          *sh.data->groups, pr.minDistance, pr.maxDistance, junction, pr.minMatchLen, pr.seedBound,
                          pr.maxJitter, sh.k, sh.mask);
            if (junction) {
                ++(c.sampleMatch ? junction->tumorPairs : junction->normalPairs);
                found[j] = std::move(junction);
            } else {
                // Remembered so that later reads on the same pair skip the sequence test.
                rejected.insert(j);
            }
        });
    });
}

void collectInsertions(ChunkState& st, const PairReadClass& c, int d)
{
    const ScanShared& sh = st.sh;
    ClipKeyMap::const_iterator b, e;
    // The range goes beyond effEnd by insertionReach, so neighbouring chunks can both count the
    // points in the overlap.
    if (!keysInWindow((*sh.index)[d][st.i], e, b, c.pos, st.s, uint64_t(st.effEnd) + sh.insertionReach,
                      sh.reach[d]))
        return;
    forRuns(sh, d, b, e, [&](uint32_t n, PointMtStruct& r) {
        auto it = st.insertions[d].find(n);
        if (it == st.insertions[d].end()) {
            BNDIndex fresh;
            fresh.point1 = &r;
            it = st.insertions[d].emplace(n, std::move(fresh)).first;
        }
        // The record serves as a pair of counters here: rightLen for reads with sampleMatch set,
        // tumorPairs for the rest. linkAdjacentBreakends reads them in that meaning.
        ++(c.sampleMatch ? it->second.rightLen : it->second.tumorPairs);
    });
}

void processPairWindow(ChunkState& st, VCFCache& mates, ReadCache& reads, Locus a, Locus b)
{
    const ScanShared& sh = st.sh;
    const ClusterPairsParams& pr = *sh.param;
    const ClusterPairsData& data = *sh.data;
    static Timer* advanceTimer = getTimer("advance2nd");
    static Timer* fetchTimer = getTimer("fetch2nd");
    static Timer* processTimer = getTimer("RPProcess");
    std::vector<Read*> list;
    {
        TimerScope t(advanceTimer);
        reads.advance(a, b);
    }
    {
        TimerScope t(fetchTimer);
        reads.fetch(a, b, pr.readFlagMask, list);
    }
    mates.setWindow(a, b);
    std::vector<const VcfEvent*> events;
    mates.getEvents(a, b, events);
    if (events.empty())
        return;
    TimerScope t(processTimer);
    MateRecordsByName byName;
    for (const VcfEvent* ev : events)
        if (ev->pos >= a)
            byName[std::string_view(ev->column(0), ev->columnLength(0))].push_back(ev);

    RangeSpan view[3][2];
    bool bits[3][2] = {};
    bool any = false;
    // The comparison avoids an unsigned wrap near the contig start. With a = 5000, a margin of
    // 1000 and s = 4500, lo is 4500; limiting lo and hi to the chunk gives a range to one chunk
    // only.
    const Locus lo = a <= pr.rangeMargin ? st.s : std::max<Locus>(a - pr.rangeMargin, st.s);
    const Locus hi = std::min(b, st.effEnd);
    // Types 0 and 1 need a mate contig and lead to breakends, type 2 leads to insertions. The
    // views and bits are found once for the whole window, so that a window with nothing near it is
    // left before its reads are classified.
    for (int ty = 0; ty < 3; ++ty) {
        for (int d = 0; d < 2; ++d) {
            const RPRangeByContig& byContig = (*data.ranges)[ty][d];
            const auto c = byContig.find(st.i);
            if (c != byContig.end() && lo < hi) {
                view[ty][d].first = c->second.lower_bound(lo);
                view[ty][d].last = c->second.lower_bound(hi);
                view[ty][d].active = view[ty][d].first != view[ty][d].last;
            }
            const uint64_t H = ty < 2 ? uint64_t(st.effEnd) : uint64_t(st.effEnd) + sh.insertionReach;
            ClipKeyMap::const_iterator kb, ke;
            // Keys in [max(a + 1, s), min(H, b + reach)).
            bits[ty][d] = keysInWindow((*sh.index)[d][st.i], ke, kb, a, st.s, H, uint64_t(b - a - 1) + sh.reach[d]);
            any = any || view[ty][d].active || bits[ty][d];
        }
    }
    if (!any)
        return;
    PairReadClass c;
    for (Read* read : list) {
        if (!classifyPairRead(*read, a, a, b, st.name, *data.filtered, byName, pr.tumorSampleIndex, pr.minMapq, c))
            continue;
        const int d = c.forward ? 1 : 0;
        uint32_t mateContig = 0;
        if (c.type != 2) {
            const auto mi = data.contigIndex->find(c.mateContig);
            if (mi == data.contigIndex->end() || mi->second >= (*sh.index)[0].size())
                continue;
            mateContig = mi->second;
        }
        // Range support is counted before the index test, so a read adds to it even when no
        // clipped point is near.
        countRangeSupport(view[c.type][d], mateContig, c.pos, c.type, c.sampleMatch, d, c.matePos);
        if (!bits[c.type][d])
            continue;
        if (c.type == 2 && pr.insertions)
            collectInsertions(st, c, d);
        else if (c.type != 2 && pr.breakends)
            collectBreakends(st, c, d, mateContig);
    }
}

void pruneCaches(ChunkState& st, Locus b)
{
    const std::vector<PointMtStruct*>& seeds = *st.sh.seeds;
    for (auto it = st.pairCache.begin(); it != st.pairCache.end();) {
        const PointMtStruct& r = *seeds[it->first];
        // The right side equals clipWindowKey. Once b has passed it, reads of later windows look
        // only at larger keys: an 'L' point at 1000 stays while b is at most 1499. The junctions
        // in breakends stay, since they are collected when the chunk ends.
        if (uint64_t(b) <= uint64_t(r.pos) - 1 + (r.orient == 'L' ? 500 : 20)) {
            ++it;
            continue;
        }
        st.rejections.erase(it->first);
        it = st.pairCache.erase(it);
    }
}

void scanPairChunk(ScanShared& sh, const PairChunk& chunk, ChunkResult& result)
{
    const ClusterPairsData& data = *sh.data;
    const ClusterPairsParams& pr = *sh.param;
    const Contig& contig = *(*data.contigs)[chunk.contig];
    const Locus E = contig.end;
    VCFCache mates(*data.mates);
    mates.seekContig(contig.name);
    // The calling thread has slot 0 and the workers follow. A slot belongs to one thread, so
    // testing it needs no lock, and its clones serve the thread's later chunks too.
    ThreadClones& mine = (*sh.clones)[size_t(thread_coop::index() + 1)];
    if (!mine.reads) {
        // The sources are shared by every thread; copy them one at a time.
        std::lock_guard<std::mutex> lock(sh.cloneMutex);
        if (data.reference)
            mine.reference = std::make_unique<FAHandle>(*data.reference);
        mine.reads.reset(data.reads->clone(mine.reference.get()));
    }
    mine.reads->setContig(contig.name);

    ChunkState st{sh, chunk.contig, contig.name, chunk.s, 0, {}, {}, {}, {}, 0};
    // Held in 64 bits because the start plus the chunk length may not fit a position.
    const uint64_t chunkEnd = uint64_t(chunk.s) + pr.chunkLength;
    // Keys lie beyond their points, so the limit goes past the contig end: an 'L' point at 99900
    // on a contig ending at 100000 has key 100399. The chunk's own end still applies.
    st.effEnd = Locus(std::min<uint64_t>(chunkEnd, uint64_t(E) + std::max(sh.reach[0], sh.reach[1]) + 1));
    // Taking the larger value first keeps the subtraction from wrapping: with a margin of 1000, a
    // start of 300 begins at 0 and one of 10000 at 9000. The walk runs on past the chunk by
    // insertionReach to gather reads for the points in the overlap.
    for (uint64_t w = std::max<Locus>(chunk.s, sh.margin) - sh.margin;
         w < chunkEnd + sh.insertionReach && w < E; w += pr.windowLength) {
        const Locus b = Locus(std::min<uint64_t>(w + pr.windowLength, 0xffffffffull));
        processPairWindow(st, mates, *mine.reads, Locus(w), b);
        pruneCaches(st, b);
    }
    result.pairCachePeak = st.pairCachePeak;

    if (pr.breakends) {
        for (auto& [n, partners] : st.breakends) {
            for (auto& [j, junction] : partners) {
                const uint32_t key = junction->point1->pos;
                // Only the last entry is compared, which is enough when equal positions follow
                // each other; ClusterPairs joins entries of one key in any case.
                if (result.breakends.empty() || result.breakends.back().first != key)
                    result.breakends.emplace_back(key, std::vector<std::unique_ptr<BNDIndex>>());
                result.breakends.back().second.push_back(std::move(junction));
            }
        }
    }
    if (pr.insertions && !st.insertions[0].empty() && !st.insertions[1].empty()) {
        // Seed numbers ascend with position within one direction, so the inner loop meets its
        // candidates in ascending order and can stop at the first link or the first one too far
        // away.
        for (const auto& [n, right] : st.insertions[1])
            for (const auto& [m, left] : st.insertions[0])
                if (linkAdjacentBreakends(right, left, st.i, data.groups, uint32_t(pr.linkDistance),
                                          pr.minReadPairSupport, 20, result.insertions, 0))
                    break;
    }
    // Chunks report the positions they cover, and these add up to the total set in ClusterPairs: a
    // contig from 0 to 250 in chunks of 100 gives 100, 100 and 50.
    advancePairingProgress(sh.progress, std::min<uint64_t>(chunkEnd, E) - chunk.s, sh.param->progressOut);
}

std::vector<std::string> contigNames(const std::vector<const Contig*>& contigs)
{
    std::vector<std::string> names;
    for (const Contig* c : contigs)
        names.emplace_back(c->name);
    return names;
}

} // namespace

ClusterPairsCounts ClusterPairs(thread_coop* pool, const ClusterPairsData& data, const ClusterPairsParams& pr)
{
    ClusterPairsCounts counts;
    const double t0 = pr.debug ? wallSeconds() : 0;
    const int k = pairSeedLength(pr.seedBound, pr.minMatchLen);
    ClipWindowIndex index;
    std::vector<PointMtStruct*> seeds;
    buildClipWindowIndex(*data.points, *data.contigIndex, k, pr.minIndexSupport, index, seeds);
    counts.indexed = seeds.size();
    if (pr.debug) {
        fprintf(stderr, "Set seed 32 takes %g\n", wallSeconds() - t0);
        fprintf(stderr, "Before ClusterPairs2: Current mem: %llu; peak mem: %llu\n",
                (unsigned long long)(uint64_t(currentRssBytes()) >> 20), (unsigned long long)(peakRssBytes() >> 20));
    }

    JunctionMap localBreakends;
    InsertionMap localInsertions;
    const std::vector<const Contig*>& contigs = *data.contigs;
    {
        static Timer* timer = getTimer("BAMTrav");
        TimerScope scope(timer);
        ScanShared sh;
        sh.data = &data;
        sh.param = &pr;
        sh.index = &index;
        sh.seeds = &seeds;
        sh.k = k;
        // A shift by 64 bits is undefined in C++, so k = 32 gets the full mask directly; k = 12
        // gives the low 24 bits.
        sh.mask = k >= 32 ? ~0ull : ((1ull << (2 * k)) - 1);
        sh.reach[1] = Locus(pr.reachR + 520);
        // At least the longer of the two distances, so that neither range counting nor the 'R'
        // lookup misses reads before the chunk.
        sh.margin = std::max<Locus>(pr.rangeMargin, sh.reach[1]);
        sh.insertionReach = Locus(pr.linkDistance + 480);
        std::vector<PairChunk> chunks;
        for (uint32_t i = 0; i < contigs.size(); ++i) {
            sh.progress.totalPairs += contigs[i]->end - contigs[i]->start;
            for (uint64_t s = contigs[i]->start; s < contigs[i]->end; s += pr.chunkLength)
                chunks.push_back({i, Locus(s)});
        }
        sh.progress.stage = "3rd";
        sh.progress.startTime = wallSeconds();
        std::vector<ThreadClones> clones(pool ? pool->threadCount() + 1 : 1);
        sh.clones = &clones;
        std::vector<ChunkResult> results(chunks.size());
        // A run writes only to its own element of results, which was sized beforehand, so no lock
        // is needed there.
        auto run = [&](size_t c) { scanPairChunk(sh, chunks[c], results[c]); };
        if (pool) {
            std::vector<std::future<void>> done;
            submitParts(pool, chunks.size(), run, done);
            // The tasks use locals of this block by reference, so they must be done before the
            // results are read and the block ends.
            waitFutures(pool, done);
        } else {
            for (size_t c = 0; c < chunks.size(); ++c)
                run(c);
        }
        // PairChunk order, whatever order the chunks finished in.
        for (size_t c = 0; c < chunks.size(); ++c) {
            const std::string name = contigs[chunks[c].contig]->name;
            counts.peakPairCache = std::max(counts.peakPairCache, results[c].pairCachePeak);
            for (auto& [key, list] : results[c].breakends) {
                auto& slot = localBreakends[name][key];
                for (auto& j : list)
                    slot.push_back(std::move(j));
            }
            if (!results[c].insertions.empty()) {
                auto& slot = localInsertions[name];
                // emplace keeps the list already stored under a key. Chunks overlap by
                // insertionReach and can link the same pair twice, and the earlier chunk's list
                // then stands.
                for (auto& [key, list] : results[c].insertions)
                    slot.emplace(key, std::move(list));
            }
        }
    }
    // Counted before the passes below, which release the local breakends.
    for (const auto& [name, byKey] : localBreakends)
        for (const auto& [key, list] : byKey)
            counts.localBreakends += list.size();
    for (const auto& [name, byKey] : localInsertions)
        for (const auto& [key, list] : byKey)
            counts.localInsertions += list.size();

    std::vector<PMUGroup>& groups = *data.groups;
    const QualScore& model = *data.model;
    const std::vector<std::string> names = contigNames(contigs);
    auto pass = [](const char* timerName, bool on, auto&& body) {
        TimerScope scope(getTimer(timerName));
        if (on)
            body();
    };
    // The caller's candidates are resolved and written before the local ones from the scan. The
    // passes share the groups, the intervals and the counters, so their order affects the later
    // ones.
    pass("BRNResolve", pr.breakends, [&] {
        resolveBreakendCandidates(*data.breakendMap, groups, pr.minGap, pr.maxGap, pr.isizeMargin, pr.scoreFlag,
                                  model, *data.intervals, pr.registrationThreshold, pr.passThreshold, data.out,
                                  data.reference, true, contigs, *data.breakendCounter);
    });
    pass("INSResolve", pr.insertions, [&] {
        resolveInsertionCandidates(*data.insertionMap, data.out, groups, *data.intervals, model,
                                   *data.insertionCounter, pr.minReadPairSupport, pr.passThreshold,
                                   pr.registrationThreshold, data.reference, true);
    });
    pass("DCBNDTrav", pr.breakends, [&] {
        emitSupportedBreakends(*data.breakendMap, data.out, *data.intervals, pr.distanceLimit, groups, model,
                               pr.scoreFlag, data.reference, names, pr.passThreshold, *data.breakendCounter);
    });
    // Released only after the pass above has read the map for the last time.
    if (pr.breakends)
        releaseJunctionMap(*data.breakendMap);
    pass("DCINSTrav", pr.insertions, [&] {
        // The counter is passed as an unsigned copy and stored back, so the second round goes on
        // from the new value.
        unsigned c = unsigned(*data.insertionCounter);
        emitSupportedInsertions(*data.insertionMap, data.out, *data.intervals, pr.distanceLimit,
                                pr.minReadPairSupport, groups, model, pr.passThreshold, c, data.reference, names);
        *data.insertionCounter = int(c);
    });
    pass("BRNResolve2ndRnd", pr.breakends, [&] {
        resolveBreakendCandidates(localBreakends, groups, pr.minGap, pr.maxGap, pr.isizeMargin, pr.scoreFlag, model,
                                  *data.intervals, pr.registrationThreshold, pr.passThreshold, data.out,
                                  data.reference, false, contigs, *data.breakendCounter);
        releaseJunctionMap(localBreakends);
    });
    pass("INSResolve2ndRnd", pr.insertions, [&] {
        resolveInsertionCandidates(localInsertions, data.out, groups, *data.intervals, model,
                                   *data.insertionCounter, pr.minReadPairSupport, pr.passThreshold,
                                   pr.registrationThreshold, data.reference, false);
    });
    return counts;
}
