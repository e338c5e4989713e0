/*
 * Finds junctions between breakpoints by exact seeds and links neighbouring insertion breakends.
 * Points with enough bases on both sides and enough support are first given a k-mer across their
 * breakpoint. One task per selected point then indexes the k-mers of its reverse complement and
 * tries the points that come after it until one junction is built. Tasks share the junction map
 * and the progress counter, which have separate mutexes. The linking routine works on counts
 * filled by the read-pair scan.
 */
#include "algo/sv/SVDetect.h"

#include <algorithm>

#include "algo/sv/SVJunctions.h"
#include "base/SystemInfo.h"
#include "base/thread_coop.h"

int seedKmerSize(uint32_t minMatchLen)
{
    // Capped at 20, then rounded up to a multiple of 4: 18 gives 20, 13 gives 16 and 0 stays 0.
    const uint32_t k = std::min<uint32_t>(minMatchLen, 20);
    return int((k + 3) / 4 * 4);
}

SeedSet seedBreakpoints(PointMap& points, uint32_t minMatchLen, int k, int threshold)
{
    SeedSet seeds;
    for (auto& [name, list] : points) {
        for (PointMtStruct& p : list) {
            const uint32_t length = uint32_t(p.anchorLen) + p.clipLen;
            // With k at most 20, ten bases on each side keep the k-mer centred on clipLen inside
            // the point. A clip of 30 with k 20 gives offset 20 and bases 20 to 39, which needs an
            // anchor of 10.
            if (length < minMatchLen || p.clipLen < 10 || p.anchorLen < 10 || p.clipLen < uint32_t(k / 2)) {
                p.seedOffset = -1;
                continue;
            }
            p.seedOffset = int16_t(int(p.clipLen) - k / 2);
            if (int32_t(p.support) <= threshold)
                continue;
            p.seedKey = k > 0 ? packedKmer(p.bases, uint64_t(p.seedOffset), k) : 0;
            seeds.maxWords = std::max(seeds.maxWords, packedWordCount(length));
            seeds.map[name].push_back(&p);
            ++seeds.count;
        }
    }
    return seeds;
}

bool advancePairingProgress(PairingProgress& progress, uint64_t r, FILE* out)
{
    if (r == 0)
        return false;
    std::lock_guard<std::mutex> lock(progress.mutex);
    const uint64_t old = progress.counter;
    progress.counter += r;
    if (progress.totalPairs == 0)
        return false;
    const int oldPercent = int(old * 100 / progress.totalPairs);
    const int newPercent = int(progress.counter * 100 / progress.totalPairs);
    // Prints only when a step of 5 percent is crossed: 4 to 6 compares 1 with 0 and prints, 6 to 9
    // compares 1 with 1 and does not. So newPercent is at least 5 where the estimate divides by
    // it.
    if (newPercent / 5 <= oldPercent / 5)
        return false;
    const double elapsed = wallSeconds() - progress.startTime;
    fprintf(out, "TNsv %s stage: progress %d%%, elapsed %.1fs, est remaining %.1fs, cur mem %dMB, peak mem %dMB\n",
            progress.stage, newPercent, elapsed, elapsed / newPercent * (100 - newPercent),
            int(uint64_t(currentRssBytes()) >> 20), int(peakRssBytes() >> 20));
    return true;
}

void pairSeededBreakpoint(const SeedMap::value_type& contig, size_t index, const PairingShared& sh)
{
    PointMtStruct* s = contig.second[index];
    if (!isPointActive(*s, *sh.groups) || int32_t(s->support) <= sh.threshold)
        return;
    const auto own = sh.contigIndex->find(contig.first);
    if (own == sh.contigIndex->end())
        return;
    const uint32_t c1 = own->second;
    const uint32_t length = uint32_t(s->anchorLen) + s->clipLen;
    // Tied to the call, so a later task with longer points never outgrows it.
    const size_t words = packedWordCount(length);
    std::vector<BASE_BIN_TYPE> rc(words);
    reverseComplementPacked(s->bases, words, rc.data());
    const uint32_t pad = packedPad(length);
    KmerPositionIndex kmers;
    kmers.max_load_factor(1.0f);
    // Positions count from the first real base after the pad. The signed counter lets the loop end
    // below 0: length 30 with k 20 gives 10 down to 0.
    if (sh.k > 0 && length >= uint32_t(sh.k))
        for (int64_t p = int64_t(length) - sh.k; p >= 0; --p)
            kmers[packedKmer(rc.data(), pad + uint64_t(p), sh.k)].push_back(uint32_t(p));

    uint64_t offered = 0;
    bool found = false;
    std::unique_ptr<BNDIndex> junction;
    if (length >= sh.minMatchLen) {
        const uint32_t minTotal = std::max<uint32_t>(s->clipLen, sh.minMatchLen);
        auto offer = [&](PointMtStruct* c, uint32_t c2) {
            ++offered;
            return seedJunction(kmers, s, rc.data(), length, c, c1, c2, s->orient == 'L', sh.minDistance,
                                sh.maxDistance, junction, minTotal, sh.minFlank, sh.k, sh.initialShift,
                                s->anchorLen);
        };
        // Only points after this one are offered, so a pair is tried once, from the member that
        // comes first.
        for (size_t i = index + 1; i < contig.second.size() && !found; ++i)
            found = offer(contig.second[i], c1);
        auto later = sh.seeds->upper_bound(contig.first);
        for (; later != sh.seeds->end() && !found; ++later) {
            const auto idx = sh.contigIndex->find(later->first);
            if (idx == sh.contigIndex->end())
                continue;
            for (size_t i = 0; i < later->second.size() && !found; ++i)
                found = offer(later->second[i], idx->second);
        }
    }
    uint64_t r = offered;
    if (found) {
        // The candidates that were never offered count as done.
        uint64_t total = contig.second.size() - index - 1;
        for (auto it = sh.seeds->upper_bound(contig.first); it != sh.seeds->end(); ++it)
            if (sh.contigIndex->count(it->first))
                total += it->second.size();
        // With 10 seeds here, index 3 and 5 seeds on later contigs, 11 are counted even if the
        // second offer matched.
        r = total;
        std::vector<std::unique_ptr<BNDIndex>> one;
        one.push_back(std::move(junction));
        std::lock_guard<std::mutex> lock(*sh.breakendMutex);
        (*sh.breakends)[contig.first][uint32_t(index)] = std::move(one);
    }
    if (sh.progress)
        advancePairingProgress(*sh.progress, r, sh.progressOut);
}

void pairSeededBreakpoints(thread_coop* pool, const SeedSet& seeds, PairingShared& shared)
{
    std::vector<std::pair<const SeedMap::value_type*, size_t>> tasks;
    // Tasks keep the addresses of map entries, so seeds must not change until the runs have
    // finished.
    for (const auto& entry : seeds.map)
        for (size_t i = 0; i < entry.second.size(); ++i)
            tasks.emplace_back(&entry, i);
    auto run = [&](size_t t) { pairSeededBreakpoint(*tasks[t].first, tasks[t].second, shared); };
    if (!pool) {
        for (size_t t = 0; t < tasks.size(); ++t)
            run(t);
        return;
    }
    runTasks(pool, tasks.size(), run);
}

// True tells the caller to stop looking for a partner for a, because a link was stored or b is
// already too far away; false means try the next b. This needs the candidates for b in ascending
// position.
bool linkAdjacentBreakends(const BNDIndex& a, const BNDIndex& b, uint32_t contigIndex, const void*,
                           uint32_t maxDistance, uint32_t minRightLen, uint32_t minClipLen,
                           std::map<uint32_t, std::vector<BNDIndex>>& map, uint8_t swapped)
{
    const uint32_t pa = a.point1->pos, pb = b.point1->pos;
    if (pb < pa || (pb == pa && swapped))
        return false;
    if (pb - pa > maxDistance)
        return true;
    if (a.point1->clipLen < minClipLen || b.point1->clipLen < minClipLen)
        return false;
    // As collectInsertions fills these records, rightLen counts reads with sampleMatch set and
    // tumorPairs the others. Both sides together may have one of the others at most.
    if (uint64_t(a.tumorPairs) + b.tumorPairs > 1)
        return false;
    if (a.rightLen < minRightLen || b.rightLen < minRightLen)
        return false;
    BNDIndex n;
    n.contig1 = contigIndex;
    const BNDIndex& first = swapped ? b : a;
    const BNDIndex& second = swapped ? a : b;
    n.point1 = first.point1;
    n.point2 = second.point1;
    // The linked record holds first's two counts in rightLen and tumorPairs, and second's in
    // leftLen and normalPairs.
    n.rightLen = first.rightLen;
    n.leftLen = second.rightLen;
    n.tumorPairs = first.tumorPairs;
    n.normalPairs = second.tumorPairs;
    // With a at 1000 and b at 1004 this is min(999, 1004) = 999 unswapped and min(1003, 1000) =
    // 1000 swapped.
    n.pos1 = std::min(first.point1->pos - 1, second.point1->pos);
    map[n.pos1].push_back(std::move(n));
    return true;
}
