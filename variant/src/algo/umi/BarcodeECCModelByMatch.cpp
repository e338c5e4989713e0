/*
 * Merges the UMI families of one cluster whose UMIs lie within a given distance of each other.
 * group maps UMIs to members; a Matcher then wraps each map entry in a Group, packs the UMIs,
 * finds child and parent pairs by one of three strategies and moves the children's members into
 * the parents' lists inside that same map. Families are built from the lists that still have
 * members. groupLess orders the groups, and a parent stands above its child in that order. Packing
 * must precede matching, and the map, the store and the settings must outlive the Matcher.
 */
#include "algo/umi/BarcodeECCModelByMatch.h"

#include "algo/umi/PackedUmiIndex_internal.h"
#include "algo/umi/UmiSwitches.h"
#include "base/BaseCodes.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/thread_coop.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Groups per pool task for packing and for computing minimizers; up to this many are handled on
// the calling thread.
constexpr size_t kPackTaskGroups = 10000;
constexpr size_t kSearchTaskGroups = 1000;
// Sixty-four bases at 2 bits each take 16 of the 32 bytes of pack's buffer, and the segment key
// still fits 64 bits.
constexpr int64_t kMaxUmiLength = 64;

BAMRead* firstRead(BAMRead* m) { return m; }
BAMRead* firstRead(const PairedMember& m) { return m.first; }

// One UMI group of the cluster being corrected. Groups stay in place (a
// deque); orderings sort pointers to them.
template <class Member>
struct Group {
    int32_t count = 0;     // members now; 0 once merged away
    int32_t initial = 0;   // members at creation
    // Text of the map key, without a terminator, so it has to be used together with length.
    const char* umi = nullptr;
    int64_t length = 0;
    const uint8_t* packed = nullptr;   // 2-bit codes in whole words
    int64_t packedBytes = 0;           // 0: not packed
    uint64_t key = 0;                  // segment key (segment strategy)
    uint64_t word = 0;                 // word of the current segment
    int32_t hasN = 0;
    BaseCounts bases;
    std::vector<std::pair<uint64_t, int32_t>> minimizers;
    // The member list inside the caller's map, not a copy, so a merge edits the map itself.
    // References to unordered_map elements stay valid while the entry exists.
    std::vector<Member>* list = nullptr;

    BAMRead* get() const { return list->empty() ? nullptr : firstRead(list->front()); }
    bool empty() const { return list->empty(); }
};

// A total order, since two groups of one map never have the same text: with equal key and count,
// "AC" stands before "ACG". Results therefore don't depend on the map's hash order. Within a run
// the keys are equal, so counts ascend, which the searches below rely on.
template <class Member>
bool groupLess(const Group<Member>& a, const Group<Member>& b)
{
    if (a.key != b.key)
        return a.key < b.key;
    if (a.count != b.count)
        return a.count < b.count;
    int c = std::memcmp(a.umi, b.umi, (size_t)std::min(a.length, b.length));
    if (c != 0)
        return c < 0;
    return a.length < b.length;
}

template <class Member>
struct ByOrder {
    bool operator()(const Group<Member>* a, const Group<Member>* b) const { return groupLess(*a, *b); }
};

// child -> {parent, distance}
template <class Member>
class CorrectMap {
public:
    using G = Group<Member>;
    // A child met again keeps the nearer parent, on a tie the larger one.
    void add(G* child, G* parent, int32_t distance)
    {
        auto [it, inserted] = map_.try_emplace(child, parent, distance);
        if (inserted)
            return;
        auto& [oldParent, oldDistance] = it->second;
        if (distance < oldDistance || (distance == oldDistance && groupLess(*oldParent, *parent))) {
            oldParent = parent;
            oldDistance = distance;
        }
    }
    // Entries ascending by child.
    std::vector<std::pair<G*, std::pair<G*, int32_t>>> entries() const { return {map_.begin(), map_.end()}; }

private:
    // Ordered by count among others, which mergeInto changes: a group that is a key here must not
    // be merged before entries() has copied the list out.
    std::map<G*, std::pair<G*, int32_t>, ByOrder<Member>> map_;
};

// Codes differing between two words of 2-bit codes.
int32_t codeDifferences(uint64_t x)
{
    // x is the XOR of two words. Either bit of a pair marks a difference, so the high bit is
    // folded onto the low one and one bit per base is counted: codes 1 and 2 give 3, which counts
    // once.
    return __builtin_popcountll((x | x >> 1) & 0x5555555555555555ULL);
}

uint64_t readWord(const uint8_t* p, int bytes)
{
    // Starting from zero leaves the bytes not read equal in both operands of an XOR, so they add
    // no differences.
    uint64_t w = 0;
    std::memcpy(&w, p, (size_t)bytes);   // little-endian words, as packed
    return w;
}

// Mixes a k-mer code so that the smallest value of a window isn't simply the k-mer with the lowest
// codes. Every step can be reversed in 64 bits, so equal hashes mean equal k-mers.
uint64_t wangHash(uint64_t h)
{
    h = ~h + (h << 21);
    h ^= h >> 24;
    h *= 265;
    h ^= h >> 14;
    h *= 21;
    h ^= h >> 28;
    h *= 2147483649ULL;
    return h;
}

uint8_t twoBitCode(char c)
{
    // A letter without a code below 4 packs as 0, so an N looks like the base with code 0. hasN,
    // set in pack, keeps such UMIs away from the comparison by codes.
    uint8_t code = upperBaseCode[(uint8_t)c];
    return code < 4 ? code : 0;
}

struct MatchSettings {
    int32_t maxDist;
    int32_t levDist;
    // Carries several choices. The absolute value picks the strategy: 90 to 99 minimizers,
    // otherwise 10 and above segments where run allows them. Outside the minimizer range, a last
    // digit of 1 matches by graph and any other digit matches singletons only. A negative sign
    // keeps singletons from being parents of singletons.
    int32_t mode;
    bool suffix;   // UMI keys without their strand suffix
    BarcodeDistanceParams params;
    MatchTuning tuning;
    const char* stage;
};

template <class Member>
class Matcher {
public:
    using G = Group<Member>;
    using Run = std::vector<G*>;

    Matcher(const MatchSettings& s, thread_coop* pool, std::deque<ReadAndEd>* corrected, SmallStringStore& store)
        : s_(s), absMode_(s.mode < 0 ? -s.mode : s.mode), pool_(pool), corrected_(corrected), store_(store)
    {
    }

    void run(UmiMap<Member>& map)
    {
        int64_t longest = 0;
        for (auto& [key, members] : map) {
            G& g = groups_.emplace_back();
            g.count = g.initial = (int32_t)members.size();
            g.umi = key.text;
            g.length = key.length;
            g.list = &members;
            longest = std::max(longest, g.length);
        }
        // Checked before packing, since pack writes into a buffer of fixed size.
        if (longest > kMaxUmiLength)
            throw RuntimeError(formatError("%s: Cannot support barcode length more than 64bp\n", s_.stage));
        // The width is chosen so that all words but one fit the 64-bit key: up to 40 bases make at
        // most five 16-bit words, up to 48 three 32-bit words and up to 64 two 64-bit words.
        wordBases_ = longest <= 40 ? 8 : longest <= 48 ? 16 : 32;
        longest_ = longest;
        for (G& g : groups_)
            order_.push_back(&g);
        packAll();
        if (absMode_ >= 90 && absMode_ <= 99) {
            byMinimizers();
        } else if (s_.levDist == 0 && !s_.suffix && s_.maxDist == 1 && absMode_ >= 10) {
            // Segments rely on a single substitution: the difference then lies in one word and the
            // others agree. Other settings compare the whole cluster as one run, in which every
            // key is 0.
            bySegments();
        } else {
            CorrectMap<Member> corrections;
            matchRun(order_.begin(), order_.end(), corrections, corrected_);
            applyCorrections(corrections);
        }
    }

private:
    // ---- packing ----
    void packAll()
    {
        size_t n = groups_.size();
        if (!pool_ || n <= kPackTaskGroups) {
            for (G& g : groups_)
                pack(g, store_);
            return;
        }
        // Each task packs into an arena of its own and takes the lock just to hand it over.
        // g.packed points into the arena, so absorb has to keep the texts at their addresses.
        // 25000 groups make three tasks, the last covering 20000 to 24999.
        std::mutex mutex;
        runTasks(pool_, (n + kPackTaskGroups - 1) / kPackTaskGroups, [&](size_t t) {
            SmallStringStore arena(65536);
            for (size_t i = t * kPackTaskGroups; i < std::min(n, (t + 1) * kPackTaskGroups); ++i)
                pack(groups_[i], arena);
            std::lock_guard<std::mutex> lock(mutex);
            store_.absorb(arena);
        });
    }

    void pack(G& g, SmallStringStore& arena) const
    {
        countBases(g.umi, (int32_t)g.length, g.bases);
        g.hasN = std::memchr(g.umi, 'N', (size_t)g.length) != nullptr;
        if (g.length == 0)
            return;
        uint8_t buffer[32] = {};
        // Rounded up to whole words: 10 bases with 8-base words take two words, or 4 bytes. The
        // unused codes stay 0, so UMIs of equal length pad alike.
        int64_t bytes = ((g.length - 1) / wordBases_ + 1) * wordBases_ / 4;
        for (int64_t i = 0; i < g.length; ++i)
            buffer[i / 4] |= (uint8_t)(twoBitCode(g.umi[i]) << (2 * (i % 4)));
        g.packed = reinterpret_cast<const uint8_t*>(arena.add(buffer, (size_t)bytes));
        g.packedBytes = bytes;
    }

    // ---- distance ----
    int32_t distance(const G& a, const G& b) const
    {
        if (s_.levDist == 0 && a.length == b.length && !a.hasN && !b.hasN && a.packedBytes && b.packedBytes) {
            // Only the segment strategy sets a key, and its runs hold groups with equal keys, so
            // just the current word can differ. Key 0 (no segments, or other words all of code 0)
            // goes on to compare every word, which gives the same count.
            if (a.key != 0)
                return codeDifferences(a.word ^ b.word);
            int32_t d = 0;
            for (int64_t off = 0; off < a.packedBytes; off += 8) {
                int bytes = (int)std::min<int64_t>(8, a.packedBytes - off);
                d += codeDifferences(readWord(a.packed + off, bytes) ^ readWord(b.packed + off, bytes));
            }
            return d;
        }
        // Compares base composition first to spare the costlier distance; the value returned is
        // one above levDist, not the real distance.
        if (s_.levDist > 0 && a.length == b.length && a.bases.distance(b.bases) > 2 * s_.levDist)
            return s_.levDist + 1;
        // Two halves are compared only when both keys have them: a single
        // UMI whose strand suffix was stripped is one text.
        bool dual = s_.suffix && std::memchr(a.umi, '-', (size_t)a.length) && std::memchr(b.umi, '-', (size_t)b.length);
        return dualBarcodeDistance(s_.params, a.umi, (int32_t)a.length, b.umi, (int32_t)b.length, dual ? 1 : 0);
    }

    // ---- minimizer strategy ----
    void byMinimizers()
    {
        if (groups_.size() < 2)
            return;
        const int32_t k = s_.tuning.kmerLength, w = s_.tuning.window;
        // At 31 a k-mer takes 62 bits, so the shift that builds the mask in computeMinimizers
        // stays defined.
        if (k < 1 || k > 31)
            throw RuntimeError(formatError("%s: umi_ecc_mm_klen %d is not supported (1 to 31)\n", s_.stage, k));
        if (w < 1)
            throw RuntimeError(formatError("%s: umi_ecc_mm_w %d is not supported (at least 1)\n", s_.stage, w));
        size_t n = groups_.size();
        forRanges(n, kPackTaskGroups, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                computeMinimizers(groups_[i], k, w);
        });
        // Lists the groups by minimizer hash and position. Each list is then sorted from the top
        // down, so that findBySeeds can stop at the first group that is too small.
        std::map<std::pair<uint64_t, int32_t>, Run> seeds;
        for (G& g : groups_)
            for (const auto& m : g.minimizers)
                seeds[m].push_back(&g);
        for (auto& [seed, list] : seeds)
            std::sort(list.begin(), list.end(), [](const G* a, const G* b) { return groupLess(*b, *a); });
        // Each group writes only its own slot, so tasks need no lock.
        std::vector<std::pair<G*, int32_t>> parent(n, {nullptr, 0});
        forRanges(n, kSearchTaskGroups, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i)
                parent[i] = findBySeeds(groups_[i], seeds);
        });
        CorrectMap<Member> corrections;
        for (size_t i = 0; i < n; ++i)
            if (parent[i].first)
                corrections.add(&groups_[i], parent[i].first, parent[i].second);
        applyCorrections(corrections);
    }

    // fn(begin, end) over ranges of step groups: pool tasks when there is a
    // pool and more than step groups, else one call.
    template <class Fn>
    void forRanges(size_t n, size_t step, const Fn& fn)
    {
        if (!pool_ || n <= step) {
            fn(0, n);
            return;
        }
        runTasks(pool_, (n + step - 1) / step, [&](size_t t) { fn(t * step, std::min(n, (t + 1) * step)); });
    }

    // Takes the smallest hash of every window of w neighbouring k-mers. A UMI needs k + w - 1
    // bases for one window; with k = 4 and w = 3 that is 6, and 8 bases give five k-mers and three
    // windows. A shorter UMI gets no minimizers, so it neither finds a parent nor is found as one.
    static void computeMinimizers(G& g, int32_t k, int32_t w)
    {
        if (g.length < (int64_t)k + w - 1)
            return;
        size_t kmers = (size_t)(g.length - k + 1);
        std::vector<uint64_t> hashes(kmers);
        const uint64_t mask = (1ULL << (2 * k)) - 1;
        uint64_t kmer = 0;
        for (int64_t i = 0; i < g.length; ++i) {
            kmer = ((kmer << 2) | twoBitCode(g.umi[i])) & mask;
            if (i >= k - 1)
                hashes[(size_t)(i - k + 1)] = wangHash(kmer);
        }
        for (size_t start = 0; start + (size_t)w <= kmers; ++start) {
            size_t best = start;
            for (size_t j = start + 1; j < start + (size_t)w; ++j)
                if (hashes[j] <= hashes[best])   // ties: the later position
                    best = j;
            // Neighbouring windows often share their minimizer; it is stored once per position.
            if (g.minimizers.empty() || g.minimizers.back().second != (int32_t)best)
                g.minimizers.emplace_back(hashes[best], (int32_t)best);
        }
    }

    // Finds the nearest group above g that shares a minimizer at nearly the same position. It only
    // reads the groups, so tasks can search side by side; merging waits until all parents are
    // known.
    std::pair<G*, int32_t> findBySeeds(G& g, const std::map<std::pair<uint64_t, int32_t>, Run>& seeds) const
    {
        const int32_t c = g.count;
        const bool singlesOnly = absMode_ == 90;
        if (singlesOnly && c > 1)
            return {nullptr, 0};
        // A group of 3 needs a parent of at least 5 members, a singleton one of at least 1. Mode
        // 90 moves singletons only.
        const int64_t least = singlesOnly ? c : 2LL * c - 1;
        Run candidates;
        for (const auto& [hash, position] : g.minimizers) {
            // Seeds lie below the longest UMI length: larger shifts find nothing.
            const int64_t reach = std::min<int64_t>(s_.levDist, kMaxUmiLength);
            // Shifts allow for bases inserted or deleted before the seed; with levDist 0 only the
            // same position is looked up. The lower bound keeps the position from going below 0.
            for (int64_t shift = -std::min<int64_t>(reach, position); shift <= reach; ++shift) {
                auto it = seeds.find({hash, (int32_t)(position + shift)});
                if (it == seeds.end())
                    continue;
                for (G* other : it->second) {
                    if (other == &g)
                        continue;
                    // The list descends, so every later entry fails as well. Asking for a parent
                    // strictly above g also rules out cycles.
                    if (other->count < least || !groupLess(g, *other))
                        break;
                    candidates.push_back(other);
                }
            }
        }
        // A group found through several seeds appears several times; sorting makes the copies
        // neighbours for unique. It also puts larger groups first, so on equal distance the larger
        // one stays.
        std::sort(candidates.begin(), candidates.end(), [](const G* a, const G* b) { return groupLess(*b, *a); });
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        G* best = nullptr;
        int32_t bestDistance = INT_MAX;
        for (G* other : candidates) {
            int32_t d = distance(g, *other);
            if (d < bestDistance) {
                bestDistance = d;
                best = other;
            }
            if (d <= 1)
                break;
        }
        if (best && bestDistance <= s_.maxDist)
            return {best, bestDistance};
        return {nullptr, 0};
    }

    // ---- segment strategy ----
    void bySegments()
    {
        const size_t n = groups_.size();
        if (n < 2 || longest_ == 0)
            return;
        const int wordBytes = wordBases_ / 4;
        const int64_t words = (longest_ - 1) / wordBases_ + 1;
        // Each pass leaves word s out of the key and compares only groups that agree on the rest.
        // Twelve-base UMIs have two 8-base words; two that differ at base 10 meet in the pass s =
        // 1. A pass applies its merges before the next one sorts again by the new keys and counts.
        for (int64_t s = 0; s < words; ++s) {
            // A group too short to have word s keeps the key and word of its last segment. Groups
            // of equal length are in the same state, so their words can still be compared.
            for (G& g : groups_)
                if (g.packedBytes > s * wordBytes)
                    setSegment(g, (int)s, wordBytes);
            std::sort(order_.begin(), order_.end(), ByOrder<Member>());
            std::vector<std::pair<size_t, size_t>> chunks = cutChunks();
            std::vector<CorrectMap<Member>> maps(chunks.size());
            std::vector<std::deque<ReadAndEd>> records(chunks.size());
            // Runs share no groups, so chunks can sort their parts of order_ and merge within
            // their runs at the same time without a lock. Each chunk fills its own map and record
            // list.
            auto handleChunk = [&](size_t c) {
                std::deque<ReadAndEd>* out = corrected_ ? &records[c] : nullptr;
                for (size_t b = chunks[c].first; b < chunks[c].second;) {
                    size_t e = runEnd(b, chunks[c].second);
                    matchRun(order_.begin() + (ptrdiff_t)b, order_.begin() + (ptrdiff_t)e, maps[c], out);
                    b = e;
                }
            };
            // More than one chunk occurs only with a pool, so a null pool_ never gets here.
            if (chunks.size() > 1)
                runTasks(pool_, chunks.size(), handleChunk);
            else if (!chunks.empty())
                handleChunk(0);
            // Merged in chunk order: the children of different chunks are
            // disjoint, and the records keep one order for any pool.
            CorrectMap<Member> corrections;
            for (size_t c = 0; c < chunks.size(); ++c) {
                for (const auto& [child, link] : maps[c].entries())
                    corrections.add(child, link.first, link.second);
                if (corrected_)
                    corrected_->insert(corrected_->end(), records[c].begin(), records[c].end());
            }
            applyCorrections(corrections);
        }
    }

    // Key: the other words in order, earlier ones in the higher bits.
    void setSegment(G& g, int s, int wordBytes) const
    {
        // With 16-bit words w0, w1, w2 and s = 1, word is w1 and key is (w0 << 16) | w2. At 64
        // bits there is at most one other word, taken as it is because a shift by 64 is undefined.
        const int bits = wordBytes * 8;
        uint64_t key = 0;
        for (int64_t off = 0, t = 0; off < g.packedBytes; off += wordBytes, ++t) {
            uint64_t w = readWord(g.packed + off, wordBytes);
            if (t == s)
                g.word = w;
            else
                key = bits == 64 ? w : (key << bits) | w;
        }
        g.key = key;
    }

    size_t runEnd(size_t b, size_t limit) const
    {
        size_t e = b + 1;
        while (e < limit && order_[e]->key == order_[b]->key)
            ++e;
        return e;
    }

    // Chunks of whole runs: with a pool and more groups than the step, a
    // chunk closes at a run end once its groups outside one-group runs
    // reach the step.
    std::vector<std::pair<size_t, size_t>> cutChunks() const
    {
        const size_t n = order_.size();
        const int64_t step = s_.tuning.segmentStep;
        if (!pool_ || (int64_t)n <= step)
            return {{0, n}};
        std::vector<std::pair<size_t, size_t>> chunks;
        size_t begin = 0;
        int64_t weight = 0;
        for (size_t b = 0; b < n;) {
            size_t e = runEnd(b, n);
            // A run of one group costs nothing, as matchRun returns at once, so it adds no weight.
            // With a step of 1000, runs of 600, 1 and 500 groups close a chunk after the third.
            if (e - b > 1)
                weight += (int64_t)(e - b);
            b = e;
            if (weight >= step && b < n) {
                chunks.emplace_back(begin, b);
                begin = b;
                weight = 0;
            }
        }
        chunks.emplace_back(begin, n);
        return chunks;
    }

    // ---- matching within a run ----
    template <class It>
    void matchRun(It begin, It end, CorrectMap<Member>& corrections, std::deque<ReadAndEd>* records)
    {
        if (end - begin < 2)
            return;
        // Needed when the whole cluster is one run, since order_ then still has the map's order;
        // segment runs arrive sorted.
        std::sort(begin, end, ByOrder<Member>());
        // Groups merged away at an earlier segment hold no reads: left in,
        // they would sort first and stop the singleton matching of the run.
        Run run;
        for (It it = begin; it != end; ++it)
            if ((*it)->count != 0)
                run.push_back(*it);
        if (run.size() < 2)
            return;
        if (absMode_ % 10 == 1)
            matchRunByGraph(run, corrections);
        else
            matchSingletons(run, corrections, records);
    }

    // The run's UMIs that compare as packed codes, hashed; the others are
    // listed from the top down for a scan.
    struct RunIndex {
        PackedUmiIndex hash;
        std::vector<PackedUmi> keys;
        std::vector<uint8_t> hashed;
        std::vector<size_t> others;
    };

    // Null unless every match is at most one packed substitution away or a
    // UMI with an N (or empty): Hamming distance 1 without strand
    // suffixes. Within a run same-length UMIs share their other segment
    // words, so the whole packed UMI differs where the current word does.
    std::unique_ptr<RunIndex> indexRun(const Run& run) const
    {
        // Short runs are cheaper to scan than to index, hence the lower limit on the run size.
        if (s_.levDist != 0 || s_.suffix || s_.maxDist > 1 || (int64_t)run.size() < s_.tuning.neighbourIndexRun)
            return nullptr;
        auto index = std::make_unique<RunIndex>();
        const size_t n = run.size();
        index->hash.reset(n);
        index->keys.resize(n);
        index->hashed.assign(n, 0);
        for (size_t t = 0; t < n; ++t) {
            const G& g = *run[t];
            if (g.packedBytes == 0 || g.hasN)
                continue;
            index->keys[t] = PackedUmi::fromBytes(g.packed, g.packedBytes, g.length);
            index->hashed[t] = 1;
            index->hash.add(index->keys[t], (int32_t)t);
        }
        // Listed in descending order so that highestMatch can stop early. Ids in the hash and in
        // this list are both positions in the run.
        for (size_t t = n; t-- > 0;)
            if (!index->hashed[t])
                index->others.push_back(t);
        return index;
    }

    // The highest t > floor of the run (non-empty when asked) whose group
    // lies within the distance of run[i]: {t, distance}, or {-1, 0}.
    std::pair<int64_t, int32_t> highestMatch(const Run& run, const RunIndex* index, size_t i, size_t floor,
                                             bool skipEmpty) const
    {
        // matches overwrites d on each call, even for a group it rejects, so the distance of a
        // match has to be saved or returned before the next call.
        int32_t d = 0;
        auto matches = [&](size_t t) {
            if (skipEmpty && run[t]->empty())
                return false;
            d = distance(*run[i], *run[t]);
            return d <= s_.maxDist;
        };
        if (!index || !index->hashed[i]) {
            for (size_t t = run.size() - 1; t > floor; --t)
                if (matches(t))
                    return {(int64_t)t, d};
            return {-1, 0};
        }
        int64_t best = -1;
        int32_t bestDistance = 0;
        index->hash.forEachNeighbour(index->keys[i], [&](int32_t id) {
            const size_t t = (size_t)id;
            // Neighbours are taken in whatever order they come, so the highest is tracked. The
            // cheap position tests go first to spare distance computations.
            if (t > floor && (int64_t)t > best && matches(t)) {
                best = (int64_t)t;
                bestDistance = d;
            }
        });
        for (size_t t : index->others) {
            // The list descends, so nothing after this entry can beat the match already found.
            if (t <= floor || (int64_t)t <= best)
                break;
            if (matches(t))
                return {(int64_t)t, d};
        }
        return {best, bestDistance};
    }

    // Ranges [b, e) of [0, n) of about a step of comparisons each (work(i)
    // for item i), for pool tasks; one range without a pool or for a run of
    // fewer than the pool size of groups.
    template <class Work>
    std::vector<std::pair<size_t, size_t>> cutWork(size_t n, size_t runSize, const Work& work) const
    {
        if (!pool_ || (int64_t)runSize < s_.tuning.coopGroupSize)
            return {{0, n}};
        std::vector<std::pair<size_t, size_t>> ranges;
        size_t begin = 0;
        int64_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            sum += work(i);
            // The last item always closes a range, so the ranges cover [0, n) without a gap even
            // if its work is below a step.
            if (sum >= s_.tuning.coopStepSize || i + 1 == n) {
                ranges.emplace_back(begin, i + 1);
                begin = i + 1;
                sum = 0;
            }
        }
        return ranges;
    }

    template <class Fn>
    void forWork(const std::vector<std::pair<size_t, size_t>>& ranges, const Fn& fn)
    {
        // A single range runs on this thread; it is also all that cutWork returns without a pool,
        // so runTasks isn't called with a null one.
        if (ranges.size() == 1) {
            fn(ranges[0].first, ranges[0].second);
            return;
        }
        runTasks(pool_, ranges.size(), [&](size_t r) { fn(ranges[r].first, ranges[r].second); });
    }

    // First index of run[from, n) whose count reaches least (counts ascend
    // within a run).
    static size_t firstWithCount(const Run& run, size_t from, int64_t least)
    {
        // A binary search, valid only because the run is sorted by count; the result is run.size()
        // when no group is large enough.
        return (size_t)(std::partition_point(run.begin() + (ptrdiff_t)from, run.end(),
                                             [least](const G* g) { return g->count < least; }) -
                        run.begin());
    }

    // Links each group to the highest one in reach, then merges whole chains into their top group.
    // Each search writes only its own parent slot, and nothing is merged until applyCorrections,
    // so ranges can run as tasks.
    void matchRunByGraph(const Run& run, CorrectMap<Member>& corrections)
    {
        const size_t n = run.size();
        const std::unique_ptr<RunIndex> index = indexRun(run);
        std::vector<int64_t> parent(n, -1);
        // Counts ascend within a run: the candidates with at least 2c - 1
        // members are the top ones.
        auto search = [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                // For counts 1, 1, 3, 6 the group of 3 needs 5 members, so only position 3 is
                // tried; a singleton needs 1, so everything above it is. Starting at i + 1 keeps a
                // group from being its own parent.
                const size_t floor = firstWithCount(run, i + 1, 2LL * run[i]->count - 1) - 1;
                parent[i] = highestMatch(run, index.get(), i, floor, false).first;
            }
        };
        forWork(cutWork(n, n, [&](size_t i) {
                    return (int64_t)(n - std::max(i + 1, firstWithCount(run, i + 1, 2LL * run[i]->count - 1)));
                }),
                search);
        // Parents lie above their children: roots are known top-down.
        std::vector<size_t> root(n);
        // With links 0 to 2 and 2 to 3, root[2] is already 3 when position 0 takes it over.
        for (size_t i = n; i-- > 0;)
            root[i] = parent[i] < 0 ? i : root[(size_t)parent[i]];
        // The distance is measured again, to the root. It may exceed maxDist, since only
        // neighbours in the chain have to be within it.
        for (size_t i = 0; i < n; ++i)
            if (root[i] != i && run[i]->count != 0)
                corrections.add(run[i], run[root[i]], distance(*run[i], *run[root[i]]));
    }

    void matchSingletons(const Run& run, CorrectMap<Member>& corrections, std::deque<ReadAndEd>* records)
    {
        const size_t n = run.size();
        // matchRun has dropped the empty groups and counts ascend, so a first count other than 1
        // means the run has no singletons.
        if (run[0]->count != 1)
            return;
        size_t j = 0;
        while (j + 1 < n && run[j + 1]->count == 1)
            ++j;
        // With a negative mode only positions above the last singleton are tried, that is groups
        // of two or more; otherwise higher singletons qualify too.
        auto floor = [&](size_t i) { return s_.mode < 0 ? j : i; };
        const std::unique_ptr<RunIndex> index = indexRun(run);
        auto findParent = [&](size_t i) { return highestMatch(run, index.get(), i, floor(i), true); };
        BAMRead* first = run[0]->get();
        // Flag 0x1 marks a paired read, and the run's first read decides for the whole run. Here
        // merges happen at once, from the highest singleton down. A singleton that takes in a
        // lower one has already had its own turn, so no chains form.
        if (first && (first->flag & 0x1)) {
            // Later singletons must see the groups emptied by earlier ones.
            for (size_t i = j + 1; i-- > 0;) {
                auto [t, d] = findParent(i);
                if (t >= 0)
                    mergeInto(*run[i], *run[(size_t)t], d, records, (int32_t)n);
            }
            return;
        }
        // Singleton i is found at slot j - i: the walk goes from j down to 0.
        std::vector<std::pair<int64_t, int32_t>> found(j + 1, {-1, 0});
        // Nothing is merged during this search, so tasks see the same groups however the ranges
        // are cut, and each writes only its own slots. Links may chain here; applyCorrections
        // resolves that.
        forWork(cutWork(j + 1, n, [&](size_t slot) { return (int64_t)(n - 1 - floor(j - slot)); }),
                [&](size_t begin, size_t end) {
                    for (size_t slot = begin; slot < end; ++slot)
                        found[slot] = findParent(j - slot);
                });
        for (size_t slot = 0; slot <= j; ++slot)
            if (found[slot].first >= 0)
                corrections.add(run[j - slot], run[(size_t)found[slot].first], found[slot].second);
    }

    // ---- merging ----
    void applyCorrections(const CorrectMap<Member>& corrections)
    {
        // entries() returns a copy made before the first merge. Children come in ascending order
        // with their parents above them: for links A to B and B to C, A's members reach B before
        // B's list moves on to C.
        for (const auto& [child, link] : corrections.entries())
            mergeInto(*child, *link.first, link.second, corrected_, (int32_t)groups_.size());
    }

    void mergeInto(G& child, G& parent, int32_t distance, std::deque<ReadAndEd>* records, int32_t total) const
    {
        if (child.empty() || parent.empty())
            return;
        // Recorded before the lists change, since the record needs the child's first member and
        // the parent's size without the child.
        if (records)
            for (BAMRead* read : readsOfFirst(child.list->front()))
                records->push_back(record(read, child, parent, distance, total));
        // Appending keeps the parent's own first member at the front, so get() still names a read
        // of the parent's UMI.
        parent.list->insert(parent.list->end(), child.list->begin(), child.list->end());
        child.list->clear();
        child.count = 0;
        parent.count = (int32_t)parent.list->size();
    }

    static std::vector<BAMRead*> readsOfFirst(BAMRead* m) { return {m}; }
    static std::vector<BAMRead*> readsOfFirst(const PairedMember& m)
    {
        std::vector<BAMRead*> reads{m.first};
        if (m.second)
            reads.push_back(m.second);
        return reads;
    }

    ReadAndEd record(BAMRead* read, const G& child, const G& parent, int32_t distance, int32_t total) const
    {
        // Zeroed, so text is an empty string when the debug line is off. The sizes in that line
        // are those at creation, while parentSize is the current one.
        ReadAndEd r{};
        r.read = read;
        r.distance = distance;
        r.parentSize = (int32_t)parent.list->size();
        if (UmiSwitches::get().debugTagMatch) {
            BAMRead* named = child.get();
            snprintf(r.text, sizeof r.text, "%s tag match %.*s (size %d) --> %.*s (size %d) ed %d out of %d\n",
                     named && named->qname ? named->qname : "", (int)child.length, child.umi, child.initial,
                     (int)parent.length, parent.umi, parent.initial, distance, total);
        }
        return r;
    }

    // Held by reference, like store_: the Matcher must not outlive the settings or the store it
    // was given.
    const MatchSettings& s_;
    const int32_t absMode_;
    thread_coop* pool_;
    std::deque<ReadAndEd>* corrected_;
    SmallStringStore& store_;
    std::deque<G> groups_;
    Run order_;
    int wordBases_ = 8;
    int64_t longest_ = 0;
};

// Overloads that let the group template reach the paired or the single virtual method by cluster
// type.
void mapInto(const BarcodeECCModelBase& m, const PairedReadCluster& in, PairedUmiMap& map, PairedReadCluster& untagged,
             SmallStringStore& store)
{
    m.mapPaired(in, map, untagged, store);
}
void mapInto(const BarcodeECCModelBase& m, const SingleReadCluster& in, SingleUmiMap& map, SingleReadCluster& untagged,
             SmallStringStore& store)
{
    m.mapSingle(in, map, untagged, store);
}
void buildInto(const PairedReadCluster& in, const PairedUmiMap& map, PairedReadClusterArray& out)
{
    buildPairedClusters(in, map, out);
}
void buildInto(const SingleReadCluster& in, const SingleUmiMap& map, SingleReadClusterArray& out)
{
    buildSingleClusters(in, map, out);
}

}  // namespace

const MatchTuning& MatchTuning::fromEnvironment()
{
    // The environment is read once, on the first call; later changes to it have no effect.
    // Initialisation of a local static is thread-safe. neighbourIndexRun keeps its default, as it
    // isn't read from the environment.
    static const MatchTuning tuning = [] {
        MatchTuning t;
        t.kmerLength = umiEnvInt("umi_ecc_mm_klen", t.kmerLength);
        t.window = umiEnvInt("umi_ecc_mm_w", t.window);
        t.segmentStep = umiEnvInt("subgroup_by_seg_stepsize", t.segmentStep);
        t.coopGroupSize = umiEnvInt("subgroup_coop_grpsize", t.coopGroupSize);
        t.coopStepSize = umiEnvInt("subgroup_coop_stepsize", t.coopStepSize);
        return t;
    }();
    return tuning;
}

BarcodeECCModelByMatch::BarcodeECCModelByMatch(std::string umiTag, int32_t maxDist, int32_t levDist, int32_t mode,
                                               BarcodeECCModelBase* inner, const MatchTuning& tuning)
    : BarcodeECCModelBase(std::move(umiTag)), maxDist_(maxDist), levDist_(levDist), mode_(mode), inner_(inner),
      tuning_(tuning)
{
    // Also here, so that a model grouping before any prepare compares UMIs.
    init();
}

BarcodeECCModelByMatch::~BarcodeECCModelByMatch() = default;

void BarcodeECCModelByMatch::init()
{
    params_.eccDist = maxDist_;
    params_.eccLevDist = levDist_;
    params_.eccDangling = thirdParam_;
    params_.compositionCheck = 0;
}

// With an inner model the UMIs are corrected before they become map keys, so matching by distance
// starts from families that already share the corrected text.
const char* BarcodeECCModelByMatch::correct(const char* umi) const { return inner_ ? inner_->correct(umi) : umi; }

const char* BarcodeECCModelByMatch::correctDual(const char* value, std::string& buffer) const
{
    return inner_ ? inner_->correctDual(value, buffer) : value;
}

// The store receives the key copies as well as the packed codes and must outlast both the Matcher
// and buildInto. Untagged members bypass matching and go out first. run changes map in place, and
// buildInto leaves out the entries it emptied.
template <class Cluster, class Member>
void BarcodeECCModelByMatch::group(const Cluster& in, std::deque<Cluster>& out, std::deque<ReadAndEd>* corrected,
                                   thread_coop* pool) const
{
    SmallStringStore store(1048576);
    UmiMap<Member> map;
    map.max_load_factor(1.0f);
    Cluster untagged;
    mapInto(*this, in, map, untagged, store);
    if (!untagged.reads.empty())
        out.push_back(untagged);
    MatchSettings settings{maxDist_, levDist_, mode_, strandSuffix() == 1, params_, tuning_, stageName()};
    Matcher<Member>(settings, pool, corrected, store).run(map);
    buildInto(in, map, out);
}

void BarcodeECCModelByMatch::groupPaired(const PairedReadCluster& in, PairedReadClusterArray& out,
                                         std::deque<ReadAndEd>* corrected, thread_coop* pool) const
{
    group<PairedReadCluster, PairedMember>(in, out, corrected, pool);
}

void BarcodeECCModelByMatch::groupSingle(const SingleReadCluster& in, SingleReadClusterArray& out,
                                         std::deque<ReadAndEd>* corrected, thread_coop* pool) const
{
    group<SingleReadCluster, BAMRead*>(in, out, corrected, pool);
}

// Splits packed codes into the word of segment s, in out[1], and the remaining words, in out[0].
// With W = 8, 6 bytes and s = 1, out[1] is the second 16-bit word and out[0] is the first shifted
// left by 16, or-ed with the third.
bool packSegmentKey(uint64_t out[2], const uint8_t* packed, uint64_t bytes, int s, int W)
{
    const uint64_t b = (uint64_t)(W >> 2);
    // False, with out untouched, for W below 4 or a segment that starts past the last byte.
    if (b == 0 || (uint64_t)s * b >= bytes)
        return false;
    out[0] = 0;
    out[1] = 0;
    // Words of any other width can't be read here; the call still returns true, with both values
    // 0.
    if (b != 1 && b != 2 && b != 4 && b != 8)
        return true;
    for (uint64_t off = 0; off < bytes; off += b) {
        // The last word may be cut short, as with 5 bytes in 2-byte words; readWord then fills the
        // rest with zeros.
        uint64_t w = readWord(packed + off, (int)std::min<uint64_t>(b, bytes - off));
        if (off == (uint64_t)s * b)
            out[1] = w;
        else
            out[0] = (out[0] << 16) | w;
    }
    return true;
}
