// Correction by matching against a brute-force O(n^2) form of the same
// rules: random clusters (Zipf counts, substitutions, indels, N, letters
// that pack as A) in every strategy, with and without a pool, scanning runs
// or looking neighbours up in a hash, must give the same families. The
// brute force knows no segment keys, seed index, hash or tasks.
#include "algo/umi/BarcodeECCModelByMatch.h"
#include "algo/umi/UmiTestClusters.h"
#include "base/thread_coop.h"
#include "readdata/filters/BarcodeDistance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// All reads with one exact UMI text. A merged child is not erased but left with no names, so
// pointers to the groups stay valid and an empty list marks a group as absorbed.
struct BruteGroup {
    std::string umi;
    std::vector<std::string> names;
    int32_t count() const { return (int32_t)names.size(); }
};

// Ascending group order inside one run: count, then the UMI text.
bool bruteLess(const BruteGroup* a, const BruteGroup* b)
{
    // The UMI text breaks ties, and groups have distinct UMIs, so the order is total and does not
    // depend on the input order. With equal counts AACC comes before AACG.
    return a->count() != b->count() ? a->count() < b->count() : a->umi < b->umi;
}

// Of the tuning, the brute force reads kmerLength and window alone, because these two change which
// pairs are found. The other values must not affect the families.
struct Settings {
    int32_t mode, maxDist, levDist;
    bool pairedFlag;
    MatchTuning tuning;
};

// Corrects the caller's groups in place. It holds pointers into the vector, so the vector must not
// grow or shrink while run() works.
class Brute {
public:
    Brute(const Settings& s, std::vector<BruteGroup>& groups) : s_(s), groups_(groups) {}

    void run()
    {
        // The sign is dropped for choosing the path, so -10 goes by segments like 10; matchRun
        // looks at the sign again. Segments need distance 1 without indels, since one substitution
        // lies within one word and leaves the others equal. Mode 11 with levDist 1 therefore takes
        // the whole-cluster run.
        int32_t m = std::abs(s_.mode);
        if (m >= 90 && m <= 99)
            byMinimizers(m);
        else if (s_.levDist == 0 && s_.maxDist == 1 && m >= 10)
            bySegments();
        else
            applyRun(all());
    }

private:
    using Link = std::pair<BruteGroup*, std::pair<BruteGroup*, int32_t>>;

    std::vector<BruteGroup*> all()
    {
        std::vector<BruteGroup*> g;
        for (BruteGroup& x : groups_)
            g.push_back(&x);
        return g;
    }

    // Any letter but C, G, T compares as A, except that a UMI with an N
    // compares letter by letter.
    static char packedLetter(char c) { return std::string("CGT").find(c) == std::string::npos ? 'A' : c; }

    int32_t distance(const BruteGroup& a, const BruteGroup& b) const
    {
        BarcodeDistanceParams p{s_.maxDist, s_.levDist, 1, 0};
        if (s_.levDist == 0) {
            // Without Levenshtein there are no indels, so UMIs of different length can never
            // match.
            if (a.umi.size() != b.umi.size())
                return INT_MAX;
            // An N in either UMI switches the whole pair to letter comparison. AXCC and AACC are
            // at distance 0 because X packs as A, but ANCC and AACC are at distance 1.
            const bool packed = a.umi.find('N') == std::string::npos && b.umi.find('N') == std::string::npos;
            int32_t d = 0;
            for (size_t i = 0; i < a.umi.size(); ++i)
                d += packed ? packedLetter(a.umi[i]) != packedLetter(b.umi[i]) : a.umi[i] != b.umi[i];
            return d;
        }
        if (a.umi.size() == b.umi.size()) {
            BaseCounts ca, cb;
            countBases(a.umi.data(), (int32_t)a.umi.size(), ca);
            countBases(b.umi.data(), (int32_t)b.umi.size(), cb);
            // Equal-length pairs whose base counts differ too much are rejected without an
            // alignment. The returned value has to exceed maxDist to count as a rejection: with
            // both distances at 1, as used here, it is 2.
            if (ca.distance(cb) > 2 * s_.levDist)
                return s_.levDist + 1;
        }
        return barcodeDistance(p, a.umi.data(), (int32_t)a.umi.size(), b.umi.data(), (int32_t)b.umi.size());
    }

    void merge(BruteGroup* child, BruteGroup* parent)
    {
        // A group that was already absorbed neither moves again nor takes reads, so the order of
        // merges decides the result.
        if (child->names.empty() || parent->names.empty())
            return;
        parent->names.insert(parent->names.end(), child->names.begin(), child->names.end());
        child->names.clear();
    }

    // Links of one run, children ascending, then merged in that order.
    void applyRun(std::vector<BruteGroup*> run)
    {
        std::vector<Link> links;
        matchRun(run, links);
        applyLinks(links);
    }

    void applyLinks(std::vector<Link>& links)
    {
        // Sorting uses the counts before any merge and must finish first, as merging changes them.
        // Ascending order lets chains collapse: for A to B and B to C, A joins B and then both
        // join C. With B moved first, A would find B empty and stay alone. The stored distance is
        // not used.
        std::sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return bruteLess(a.first, b.first); });
        for (const Link& l : links)
            merge(l.first, l.second.first);
    }

    void matchRun(std::vector<BruteGroup*> run, std::vector<Link>& links)
    {
        // Groups absorbed at an earlier word position are still listed, and have to go before
        // sorting so that the smallest count is at least 1. The run is taken by value, so the
        // caller's list keeps them.
        std::erase_if(run, [](const BruteGroup* g) { return g->names.empty(); });
        std::sort(run.begin(), run.end(), bruteLess);
        size_t n = run.size();
        if (n < 2)
            return;
        // Modes ending in 1 follow the count rule: a parent needs at least twice the child's count
        // minus one. A child of 3 reads needs a parent of 5, while a singleton accepts another
        // singleton.
        if (std::abs(s_.mode) % 10 == 1) {
            std::vector<size_t> root(n);
            std::vector<int64_t> parent(n, -1);
            for (size_t i = 0; i < n; ++i)
                for (size_t j = n - 1; j > i; --j) {
                    // Counts fall as j goes down, so once one group is too small the rest are as
                    // well. Scanning from the top makes the largest group within reach the parent.
                    if (run[j]->count() < 2 * run[i]->count() - 1)
                        break;
                    if (distance(*run[i], *run[j]) <= s_.maxDist) {
                        parent[i] = (int64_t)j;
                        break;
                    }
                }
            // A parent has a higher index than its child, so going downwards its root is already
            // known. With 0 linked to 2 and 2 to 5, all three get root 5, even if 0 and 5 are
            // further apart than maxDist.
            for (size_t i = n; i-- > 0;)
                root[i] = parent[i] < 0 ? i : root[(size_t)parent[i]];
            for (size_t i = 0; i < n; ++i)
                if (root[i] != i)
                    links.push_back({run[i], {run[root[i]], 0}});
            return;
        }
        // In the other modes only singletons are absorbed. The run is ascending, so a first count
        // above 1 means there are none.
        if (run[0]->count() != 1)
            return;
        // j becomes the index of the last singleton; the groups above it have two or more reads.
        size_t j = 0;
        while (j + 1 < n && run[j + 1]->count() == 1)
            ++j;
        for (size_t i = j + 1; i-- > 0;) {
            // A negative mode bars singletons as parents. For counts 1, 1, 1, 4, j is 2: the first
            // singleton may try indexes 3, 2 and 1 in mode 0, but only 3 in mode -10.
            size_t floor = s_.mode < 0 ? j : i;
            for (size_t t = n - 1; t > floor; --t) {
                if (run[t]->names.empty() || distance(*run[i], *run[t]) > s_.maxDist)
                    continue;
                // Merging at once or later gives different families. Suppose 1 links to 3, and 0
                // is close to 1 alone. Paired, 1 is already empty when 0 is tried, so 0 stays
                // alone. Unpaired, both links are kept and applied in ascending order, so 0
                // reaches 3 through 1.
                if (s_.pairedFlag)
                    merge(run[i], run[t]);
                else
                    links.push_back({run[i], {run[t], 0}});
                break;
            }
        }
    }

    // Runs of one word position: equal length and equal packed bases
    // (any letter but C, G, T packs as A) outside the word; a UMI without
    // that word keeps its last one.
    void bySegments()
    {
        size_t longest = 0;
        for (const BruteGroup& g : groups_)
            longest = std::max(longest, g.umi.size());
        // The check for a zero length also protects the word count below, where longest - 1 would
        // wrap around.
        if (groups_.size() < 2 || longest == 0)
            return;
        // W is the number of bases in a word and depends on the longest UMI of the cluster. A
        // longest UMI of 17 bases gives W = 8 and three word positions.
        const size_t W = longest <= 40 ? 8 : longest <= 48 ? 16 : 32;
        for (size_t s = 0; s < (longest - 1) / W + 1; ++s) {
            std::map<std::string, std::vector<BruteGroup*>> runs;
            for (BruteGroup& g : groups_) {
                if (g.umi.empty())
                    continue;
                // A UMI too short for word s masks its last word instead, so it takes part at each
                // position: with 6 bases and W = 8, e is 0 for any s.
                size_t e = std::min(s, (g.umi.size() - 1) / W);
                std::string key = std::to_string(g.umi.size()) + ":";
                // The masked word becomes dots. AACCGGTTAC at s = 1 gives the key 10:AACCGGTT..,
                // shared with UMIs that differ in the last two bases alone. N packs as A here, and
                // distance() then judges such pairs letter by letter.
                for (size_t i = 0; i < g.umi.size(); ++i)
                    key.push_back(i / W == e ? '.' : packedLetter(g.umi[i]));
                runs[key].push_back(&g);
            }
            // The links of all runs at one position are collected before they are applied, and the
            // next position sees the merged counts. A group sits in exactly one run per position,
            // so it is a child at most once.
            std::vector<Link> links;
            for (auto& [key, run] : runs)
                matchRun(run, links);
            applyLinks(links);
        }
    }

    static uint64_t wang(uint64_t h)
    {
        // Each step can be undone modulo 2^64: the multipliers are odd and the shifts fold high
        // bits into low ones. Different k-mer codes therefore get different hashes, and equal
        // hashes mean equal packed k-mers.
        h = ~h + (h << 21);
        h ^= h >> 24;
        h *= 265;
        h ^= h >> 14;
        h *= 21;
        h ^= h >> 28;
        return h * 2147483649ULL;
    }

    std::set<std::pair<uint64_t, int32_t>> minimizers(const std::string& umi) const
    {
        int k = s_.tuning.kmerLength, w = s_.tuning.window;
        std::set<std::pair<uint64_t, int32_t>> out;
        int kmers = (int)umi.size() - k + 1;
        // Too short for one full window, so there are no seeds and the group can neither merge nor
        // be merged into. With k = 4 and w = 3 this concerns UMIs under 6 bases. Returning here
        // also keeps a negative kmers from sizing the vector.
        if ((int)umi.size() < k + w - 1)
            return out;
        std::vector<uint64_t> h((size_t)kmers);
        for (int p = 0; p < kmers; ++p) {
            uint64_t v = 0;
            for (int i = 0; i < k; ++i) {
                size_t code = std::string("ACGT").find(umi[(size_t)(p + i)]);
                // Letters outside ACGT, N included, are coded as A, so they do not break a seed.
                v = v << 2 | (code == std::string::npos ? 0 : code);
            }
            h[(size_t)p] = wang(v);
        }
        for (int start = 0; start + w <= kmers; ++start) {
            int best = start;
            // The <= takes the rightmost of equal hashes. The choice matters because positions are
            // compared as well as hashes.
            for (int q = start; q < start + w; ++q)
                if (h[(size_t)q] <= h[(size_t)best])
                    best = q;
            // Neighbouring windows often pick the same k-mer, which the set keeps once.
            out.insert({h[(size_t)best], best});
        }
        return out;
    }

    void byMinimizers(int32_t m)
    {
        if (groups_.size() < 2)
            return;
        std::vector<std::set<std::pair<uint64_t, int32_t>>> seeds;
        for (const BruteGroup& g : groups_)
            seeds.push_back(minimizers(g.umi));
        // Links are chosen for all groups from the unmerged counts and applied at the end, so the
        // order of this loop does not matter.
        std::vector<Link> links;
        for (size_t a = 0; a < groups_.size(); ++a) {
            BruteGroup* g = &groups_[a];
            int32_t c = g->count();
            // Mode 90 corrects singletons alone; the other modes from 91 on take a child of any
            // size.
            if (m == 90 && c > 1)
                continue;
            std::vector<BruteGroup*> candidates;
            for (size_t b = 0; b < groups_.size(); ++b) {
                BruteGroup* o = &groups_[b];
                bool shared = false;
                // A seed must sit at the same position, or up to levDist bases away to allow for
                // indels. Once shared is true the inner loop no longer runs, so a later seed
                // cannot reset it.
                for (const auto& [hash, pos] : seeds[a])
                    for (int32_t shift = -s_.levDist; shift <= s_.levDist && !shared; ++shift)
                        shared = seeds[b].count({hash, pos + shift}) > 0;
                // bruteLess makes links point upwards only. Two neighbouring singletons would
                // otherwise choose each other; now the smaller text joins the larger.
                if (b != a && shared && o->count() >= (m == 90 ? c : 2 * c - 1) && bruteLess(g, o))
                    candidates.push_back(o);
            }
            // Candidates go from largest to smallest, and the strict comparison below keeps the
            // larger one when distances are equal.
            std::sort(candidates.begin(), candidates.end(), [](auto* x, auto* y) { return bruteLess(y, x); });
            BruteGroup* best = nullptr;
            int32_t bestDistance = INT_MAX;
            for (BruteGroup* o : candidates) {
                int32_t d = distance(*g, *o);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = o;
                }
                // The search ends at the first candidate at distance 0 or 1, so a large group at
                // distance 1 wins over a smaller one at distance 0, which distinct UMIs can have
                // through packing.
                if (d <= 1)
                    break;
            }
            if (best && bestDistance <= s_.maxDist)
                links.push_back({g, {best, bestDistance}});
        }
        applyLinks(links);
    }

    Settings s_;
    std::vector<BruteGroup>& groups_;
};

struct RandomCluster {
    std::vector<std::string> umis;   // per read
};

char otherBase(std::mt19937& rng, char base)
{
    char c;
    do
        c = "ACGT"[rng() % 4];
    while (c == base);
    return c;
}

RandomCluster randomCluster(std::mt19937& rng)
{
    RandomCluster c;
    // Lengths are 6 to 16 before indels, so a deletion can give 5 bases, too short for a seed, and
    // an insertion can give 17, which needs a third word.
    size_t length = 6 + rng() % 11;
    size_t molecules = 1 + rng() % 6;
    // Some clusters carry letters that pack like A, so that distinct UMIs
    // share their packed codes.
    const uint32_t odd = rng() % 4 == 0 ? 60 : 0;
    for (size_t m = 0; m < molecules; ++m) {
        std::string truth;
        for (size_t i = 0; i < length; ++i)
            truth.push_back("ACGT"[rng() % 4]);
        // Zipf-like copy numbers: a few large families, many small ones.
        int copies = std::max(1, (int)(30.0 / std::pow((double)(m + 1) + (rng() % 3), 1.3)));
        // The first molecule has up to 30 copies; the sixth may have as few as 2, from 30 / 8^1.3.
        for (int r = 0; r < copies; ++r) {
            std::string u = truth;
            for (char& b : u) {
                // Per base, 3% are substituted and 0.5% become N. In the clusters with odd set,
                // another 6% become a letter that packs as A.
                uint32_t roll = rng() % 1000;
                if (roll < 30)
                    b = otherBase(rng, b);
                else if (roll < 35)
                    b = 'N';
                else if (roll < 35 + odd)
                    b = "acgtX"[rng() % 5];
            }
            // 3% of the reads lose a base and 3% gain one; the insertion may also fall after the
            // last base.
            uint32_t indel = rng() % 100;
            if (indel < 3)
                u.erase(rng() % u.size(), 1);
            else if (indel < 6)
                u.insert(rng() % (u.size() + 1), 1, "ACGT"[rng() % 4]);
            c.umis.push_back(u);
        }
    }
    std::shuffle(c.umis.begin(), c.umis.end(), rng);
    return c;
}

// One text per family, such as AACC:r0,r12,r3, with the names sorted as text. Comparing sets
// ignores the order of clusters and reads but still checks which UMI survives.
std::set<std::string> familiesOf(const SingleReadClusterArray& out)
{
    std::set<std::string> f;
    for (const SingleReadCluster& c : out) {
        std::vector<std::string> names;
        for (const BAMRead* r : c.reads)
            names.push_back(r->qname);
        std::sort(names.begin(), names.end());
        std::string text = c.umi + ":";
        for (const std::string& n : names)
            text += n + ",";
        f.insert(text);
    }
    return f;
}

std::set<std::string> bruteFamilies(const RandomCluster& rc, const Settings& s)
{
    std::map<std::string, BruteGroup> byUmi;
    for (size_t i = 0; i < rc.umis.size(); ++i) {
        BruteGroup& g = byUmi[rc.umis[i]];
        g.umi = rc.umis[i];
        g.names.push_back("r" + std::to_string(i));
    }
    std::vector<BruteGroup> groups;
    for (auto& [umi, g] : byUmi)
        groups.push_back(g);
    // The vector has to be complete before this call, because Brute keeps pointers to its
    // elements.
    Brute(s, groups).run();
    std::set<std::string> f;
    for (BruteGroup& g : groups) {
        if (g.names.empty())
            continue;
        std::sort(g.names.begin(), g.names.end());
        // The text must be built exactly as in familiesOf, or equal families would compare as
        // different.
        std::string text = g.umi + ":";
        for (const std::string& n : g.names)
            text += n + ",";
        f.insert(text);
    }
    return f;
}

// Reads "r<i>" carrying the cluster's UMIs; flag 0x1 on every read when
// paired (the singletons then merge at once).
SingleReadCluster readsOf(const RandomCluster& rc, bool paired, TestReads& reads)
{
    // The reads come from the caller's TestReads, which the tests keep in scope for as long as
    // they use the cluster.
    SingleReadCluster in;
    for (size_t i = 0; i < rc.umis.size(); ++i)
        in.reads.push_back(reads.add(
            {.name = "r" + std::to_string(i), .flag = (uint16_t)(paired ? 0x1 : 0), .aux = auxText("RX", rc.umis[i])}));
    return in;
}

TEST(UmiMatchingProperty, SameFamiliesAsBruteForce)
{
    std::mt19937 rng(20261213);
    ScopedPool one(1), eight(8);
    // Small task thresholds, so that the pool cuts even small runs; runs
    // either all scanned or all hashed.
    const MatchTuning scanned{.kmerLength = 4,
                              .window = 3,
                              .segmentStep = 3,
                              .coopGroupSize = 4,
                              .coopStepSize = 5,
                              .neighbourIndexRun = INT_MAX};
    MatchTuning hashed = scanned;
    // A threshold of 2 covers the smallest run that can hold a pair, while INT_MAX above keeps
    // runs out of the hash.
    hashed.neighbourIndexRun = 2;
    const int32_t modes[] = {0, 1, 10, 11, 90, 91, -10};
    int64_t merged = 0;
    // The cycles of 3, 4 and 7 share no factor, so 84 iterations pass through each combination of
    // paired, lev and mode.
    for (int iteration = 0; iteration < 10000; ++iteration) {
        RandomCluster rc = randomCluster(rng);
        bool paired = iteration % 3 == 0;
        int32_t lev = iteration % 4 == 1 ? 1 : 0;
        TestReads reads;
        SingleReadCluster in = readsOf(rc, paired, reads);
        int32_t mode = modes[iteration % 7];
        Settings s{mode, 1, lev, paired, scanned};
        std::set<std::string> expected = bruteFamilies(rc, s);
        for (const MatchTuning& tuning : {scanned, hashed}) {
            BarcodeECCModelByMatch model("RX", 1, lev, mode, nullptr, tuning);
            // Two tunings with no pool, one thread and eight threads give six results, all held
            // against the same expected families.
            for (thread_coop* pool : {(thread_coop*)nullptr, &one.pool, &eight.pool}) {
                SingleReadClusterArray out;
                model.groupSingle(in, out, nullptr, pool);
                // ASSERT stops at the first differing cluster, and the message names the settings
                // needed to find it again.
                ASSERT_EQ(familiesOf(out), expected) << "iteration " << iteration << " mode " << mode << " lev " << lev
                                                     << " hash from " << tuning.neighbourIndexRun;
            }
        }
        merged += (int64_t)(rc.umis.size() - expected.size());
    }
    // The clusters do exercise the correction.
    EXPECT_GT(merged, 10000);
}

// Thousands of 10-base UMIs: segment runs of a few hundred groups and one
// whole-cluster run, above the default hash size, with the default task
// sizes.
TEST(UmiMatchingProperty, LargeRunsSameAsBruteForce)
{
    std::mt19937 rng(11);
    RandomCluster rc;
    for (int m = 0; m < 1500; ++m) {
        std::string truth;
        for (int i = 0; i < 10; ++i)
            truth.push_back("ACGT"[rng() % 4]);
        // Every 40th molecule is a family of 25 reads among molecules of 1 to 3, which gives the
        // count rules clear parents and many singletons.
        int copies = m % 40 == 0 ? 25 : 1 + (int)(rng() % 3);
        for (int r = 0; r < copies; ++r) {
            std::string u = truth;
            // The first read keeps the true UMI, so each molecule's own sequence is present; about
            // a third of the others get one substitution.
            if (r > 0 && rng() % 3 == 0) {
                size_t at = rng() % u.size();
                u[at] = otherBase(rng, u[at]);
            }
            rc.umis.push_back(u);
        }
    }
    ScopedPool eight(8);
    const MatchTuning tuning{};
    for (bool paired : {false, true}) {
        TestReads reads;
        SingleReadCluster in = readsOf(rc, paired, reads);
        for (int32_t mode : {0, 1, 10, 11, -10}) {
            // With 10 bases there are two word positions: masking the first word leaves 2 bases
            // and thus at most 16 large runs, masking the second leaves many small ones.
            std::set<std::string> expected = bruteFamilies(rc, Settings{mode, 1, 0, paired, tuning});
            BarcodeECCModelByMatch model("RX", 1, 0, mode, nullptr, tuning);
            for (thread_coop* pool : {(thread_coop*)nullptr, &eight.pool}) {
                SingleReadClusterArray out;
                model.groupSingle(in, out, nullptr, pool);
                EXPECT_EQ(familiesOf(out), expected) << "mode " << mode << " paired " << paired;
            }
        }
    }
}

// Above the fixed task sizes (10,000 groups for packing and seeds, 1,000
// for the seed search): the same families with any pool.
TEST(UmiMatchingProperty, LargeClusterSameWithAnyPool)
{
    std::mt19937 rng(7);
    TestReads reads;
    SingleReadCluster in;
    std::set<std::string> distinct;
    for (int m = 0; m < 8000; ++m) {
        std::string truth;
        for (int i = 0; i < 40; ++i)
            truth.push_back("ACGT"[rng() % 4]);
        int copies = m % 7 == 0 ? 12 : 2;
        for (int r = 0; r < copies; ++r) {
            std::string u = truth;
            // The drawn base may equal the old one, so about a quarter of these replacements
            // change nothing.
            if (r > 0 && rng() % 2 == 0)
                u[rng() % u.size()] = "ACGT"[rng() % 4];
            distinct.insert(u);
            in.reads.push_back(reads.add({.name = "m" + std::to_string(m) + "_" + std::to_string(r),
                                          .aux = auxText("RX", u)}));
        }
    }
    // Guards the purpose of the test: with fewer distinct UMIs the packing and seed steps would
    // stay below their task size and the pool would not be put to work there.
    ASSERT_GT(distinct.size(), 10000u);
    ScopedPool eight(8);
    for (int32_t mode : {0, 1, 10, 11, 90, 91}) {
        BarcodeECCModelByMatch model("RX", 1, 0, mode);
        SingleReadClusterArray none, pooled;
        model.groupSingle(in, none, nullptr, nullptr);
        model.groupSingle(in, pooled, nullptr, &eight.pool);
        EXPECT_EQ(familiesOf(pooled), familiesOf(none)) << mode;
        // Equality alone would also hold if nothing merged, so at least a quarter of the distinct
        // UMIs have to disappear in each mode.
        EXPECT_LT(none.size(), distinct.size() * 3 / 4) << mode;
    }
}

}  // namespace
