#include "algo/umi/ClusterUmiReads.h"

#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/UMIParam.h"
#include "base/Crc32.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <tuple>
#include <utility>

namespace UMI_MODEL {

ClusterUmiReads::~ClusterUmiReads() = default;

namespace {

const char* const kStage = "UMI clustering";

struct PairKey {
    int32_t contig[2];
    int64_t coord[2];
    BAMRead* read[2];
    uint8_t orientation;
    uint8_t mapped;
    uint8_t strandClass;
};

struct SingleKey {
    int32_t contig;
    int32_t coord;
    BAMRead* read;
    uint8_t strand;
    uint8_t mapped;
};

int64_t unclippedFivePrime(const Read* r)
{
    int32_t leading = 0, trailing = 0;
    r->clipLengths(leading, trailing);
    return r->isReverse() ? (int64_t)r->end + trailing - 1 : (int64_t)r->pos - leading;
}

// crc32 of the bytes as 8 hex digits, least significant nibble first.
std::string signatureOf(const uint8_t* bytes, size_t n)
{
    const uint32_t crc = fastCrc32(0, bytes, n);
    std::string text(8, '0');
    for (int i = 0; i < 8; ++i)
        text[(size_t)i] = "0123456789abcdef"[(crc >> (4 * i)) & 0xf];
    return text;
}

void putLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t)(v >> (8 * i));
}

uint8_t strandClassOf(const UMIParam& param, const BAMRead* first)
{
    if (param.duplex == 0)
        return (uint8_t)(first->flag & 0x40);
    const char* umi = getUmi(first, param.umi_tag.c_str(), kStage);
    const size_t n = umi ? std::strlen(umi) : 0;
    if (!n || (umi[n - 1] != '0' && umi[n - 1] != '1'))
        return 0;
    const char digit = umi[n - 1];
    if (param.duplex_umi_protocol == 0)
        return (digit == '0' && (first->flag & 0x40)) || (digit == '1' && (first->flag & 0x80)) ? 1 : 0;
    if (param.duplex_umi_protocol == 1)
        return (uint8_t)(first->flag & 0x40);
    return 0;
}

bool basesWithin(BAMRead* a, BAMRead* b, int32_t limit)
{
    return editDistance((const char*)a->getBases(), (uint64_t)a->len, (const char*)b->getBases(), (uint64_t)b->len) <=
           (uint64_t)limit;
}

int32_t mismatches(BAMRead* a, BAMRead* b, int32_t stopAbove)
{
    const uint8_t* x = a->getBases();
    const uint8_t* y = b->getBases();
    int32_t n = 0;
    for (int32_t i = 0; i < a->len && n <= stopAbove; ++i)
        n += x[i] != y[i];
    return n;
}

// Connected components of items [0, n) under linked, ordered by their
// smallest member, members ascending.
template <class Linked>
std::vector<std::vector<size_t>> components(size_t n, Linked linked)
{
    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](size_t x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (find(i) != find(j) && linked(i, j)) {
                size_t ri = find(i), rj = find(j);
                parent[std::max(ri, rj)] = std::min(ri, rj);
            }
    std::vector<std::vector<size_t>> out;
    std::vector<size_t> slot(n, (size_t)-1);
    for (size_t i = 0; i < n; ++i) {
        size_t r = find(i);
        if (slot[r] == (size_t)-1) {
            slot[r] = out.size();
            out.emplace_back();
        }
        out[slot[r]].push_back(i);
    }
    return out;
}

void splitPairs(std::vector<BAMRead*>& reads, std::vector<std::pair<BAMRead*, BAMRead*>>& pairs,
                std::vector<BAMRead*>& singles)
{
    std::vector<Read*> list(reads.begin(), reads.end());
    std::vector<std::pair<Read*, Read*>> found;
    extractMatePairsByMask(list, found, 0x900);
    pairs.clear();
    for (const auto& [a, b] : found)
        pairs.emplace_back(static_cast<BAMRead*>(a), static_cast<BAMRead*>(b));
    singles.clear();
    for (Read* r : list)
        singles.push_back(static_cast<BAMRead*>(r));
}

bool readFlagBit(const BAMRead* r, uint32_t bit) { return (r->flag & bit) != 0; }

bool readIgnoredEnv(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

// ---- ByCoord ----

ClusterUmiReadsByCoord::ClusterUmiReadsByCoord(const UMIParam* p) : ClusterUmiReads(p)
{
    static const bool unsetSpan = readIgnoredEnv("rev_1640");
    widenSpan = !unsetSpan;
}

void ClusterUmiReadsByCoord::cluster(const ReadFileHeader&, std::vector<BAMRead*>& reads,
                                     PairedReadClusterArray& paired, SingleReadClusterArray& single) const
{
    paired.clear();
    single.clear();
    std::stable_sort(reads.begin(), reads.end(), [](const BAMRead* a, const BAMRead* b) {
        return variant::bam1_compare(&a->bam, &b->bam, 2, false) < 0;
    });
    std::vector<std::pair<BAMRead*, BAMRead*>> pairs;
    std::vector<BAMRead*> singles;
    splitPairs(reads, pairs, singles);

    std::vector<PairKey> keys;
    keys.reserve(pairs.size());
    for (auto [found, mate] : pairs) {
        int64_t c0 = unclippedFivePrime(found), c1 = unclippedFivePrime(mate);
        bool swap = mate->tid < found->tid || (mate->tid == found->tid && c1 < c0);
        if (!swap && readFlagBit(found, 0x4) && !readFlagBit(mate, 0x4))
            swap = true;
        if (swap) {
            std::swap(found, mate);
            std::swap(c0, c1);
        }
        PairKey k;
        k.contig[0] = found->tid;
        k.contig[1] = mate->tid;
        k.coord[0] = c0;
        k.coord[1] = c1;
        k.read[0] = found;
        k.read[1] = mate;
        k.orientation = (uint8_t)((found->isReverse() ? 1 : 0) | (mate->isReverse() ? 2 : 0));
        k.mapped = (uint8_t)((readFlagBit(found, 0x4) ? 0 : 1) | (readFlagBit(mate, 0x4) ? 0 : 2));
        k.strandClass = strandClassOf(*param, found);
        keys.push_back(k);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const PairKey& a, const PairKey& b) {
        auto group = [](const PairKey& k) {
            return std::make_tuple(k.orientation, k.contig[0], k.contig[1], k.mapped, k.strandClass, k.coord[0],
                                   k.coord[1]);
        };
        auto ga = group(a), gb = group(b);
        if (ga != gb)
            return ga < gb;
        return std::strcmp(a.read[0]->qname, b.read[0]->qname) < 0;
    });

    const int64_t tol = param->coord_cmp_tol;
    const int32_t edTol = param->edit_dist_tol;
    int32_t number = 0;
    PairedReadCluster current;
    bool spanSet = false;
    auto startCluster = [&] {
        current = PairedReadCluster();
        current.serial = number++;
        current.pos = INT64_MIN;
        current.posEnd = INT64_MAX;
        spanSet = false;
    };
    if (!keys.empty())
        startCluster();
    for (size_t i = 0; i < keys.size(); ++i) {
        const PairKey& k = keys[i];
        if (widenSpan && k.contig[0] == k.contig[1] && k.orientation == 2 && k.mapped == 3) {
            if (!spanSet) {
                current.pos = k.coord[0];
                current.posEnd = k.coord[1] + 1;
                spanSet = true;
            } else {
                current.pos = std::min(current.pos, k.coord[0]);
                current.posEnd = std::max(current.posEnd, k.coord[1] + 1);
            }
        }
        if (current.molId.empty()) {
            uint8_t bytes[14] = {};
            putLE32(bytes + 4, (uint32_t)k.coord[0]);
            putLE32(bytes + 8, (uint32_t)k.coord[1]);
            bytes[12] = k.orientation;
            bytes[13] = k.strandClass;
            current.molId = signatureOf(bytes, sizeof bytes);
        }
        current.reads.emplace_back(k.read[0], k.read[1]);
        if (i + 1 == keys.size()) {
            paired.push_back(std::move(current));
            break;
        }
        const PairKey& n = keys[i + 1];
        bool joins = n.orientation == k.orientation && n.contig[0] == k.contig[0] && n.contig[1] == k.contig[1] &&
                     n.mapped == k.mapped && n.strandClass == k.strandClass &&
                     std::abs(n.coord[0] - k.coord[0]) <= tol && std::abs(n.coord[1] - k.coord[1]) <= tol;
        if (joins && edTol >= 0)
            joins = basesWithin(k.read[0], n.read[0], edTol) && basesWithin(k.read[1], n.read[1], edTol);
        if (!joins) {
            paired.push_back(std::move(current));
            startCluster();
        }
    }

    std::vector<SingleKey> skeys;
    skeys.reserve(singles.size());
    for (BAMRead* r : singles)
        skeys.push_back({r->tid, (int32_t)unclippedFivePrime(r), r, (uint8_t)(r->isReverse() ? 1 : 0),
                         (uint8_t)(readFlagBit(r, 0x4) ? 0 : 1)});
    std::stable_sort(skeys.begin(), skeys.end(), [](const SingleKey& a, const SingleKey& b) {
        auto ga = std::make_tuple(a.strand, a.mapped, a.contig, (uint32_t)a.coord);
        auto gb = std::make_tuple(b.strand, b.mapped, b.contig, (uint32_t)b.coord);
        if (ga != gb)
            return ga < gb;
        return std::strcmp(a.read->qname, b.read->qname) > 0;
    });
    number = std::max(number, 1);
    SingleReadCluster run;
    for (size_t i = 0; i < skeys.size(); ++i) {
        const SingleKey& k = skeys[i];
        if (run.reads.empty()) {
            run = SingleReadCluster();
            run.serial = number++;
            uint8_t bytes[10] = {};
            putLE32(bytes + 4, (uint32_t)k.coord);
            bytes[8] = k.strand;
            run.molId = signatureOf(bytes, sizeof bytes);
        }
        run.reads.push_back(k.read);
        bool joins = false;
        if (i + 1 < skeys.size()) {
            const SingleKey& n = skeys[i + 1];
            joins = n.strand == k.strand && n.contig == k.contig && n.mapped == k.mapped &&
                    std::abs((int64_t)n.coord - k.coord) <= tol;
            if (joins && edTol >= 0)
                joins = basesWithin(k.read, n.read, edTol);
        }
        if (!joins) {
            single.push_back(std::move(run));
            run = SingleReadCluster();
        }
    }
}

// ---- Simple ----

void ClusterUmiReadsSimple::cluster(const ReadFileHeader&, std::vector<BAMRead*>& reads,
                                    PairedReadClusterArray& paired, SingleReadClusterArray& single) const
{
    paired.clear();
    single.clear();
    std::stable_sort(reads.begin(), reads.end(),
                     [](const BAMRead* a, const BAMRead* b) { return std::strcmp(a->qname, b->qname) < 0; });
    std::vector<std::pair<BAMRead*, BAMRead*>> pairs;
    std::vector<BAMRead*> singles;
    splitPairs(reads, pairs, singles);
    const int32_t limit = param->cluster_mismatch_limit;
    int32_t number = 0;

    std::map<std::pair<int32_t, int32_t>, std::vector<std::pair<BAMRead*, BAMRead*>>> pairBuckets;
    for (const auto& p : pairs)
        pairBuckets[{p.first->len, p.second->len}].push_back(p);
    // The buckets are named, not bound: lambdas use them (clang 14 refuses
    // to capture a structured binding).
    for (const auto& entry : pairBuckets) {
        const auto& bucket = entry.second;
        auto linked = [&](size_t i, size_t j) {
            const int32_t first = mismatches(bucket[i].first, bucket[j].first, 2 * limit);
            return first <= 2 * limit &&
                   first + mismatches(bucket[i].second, bucket[j].second, 2 * limit - first) <= 2 * limit;
        };
        for (const auto& members : components(bucket.size(), linked)) {
            PairedReadCluster c;
            c.serial = number++;
            for (size_t m : members)
                c.reads.push_back(bucket[m]);
            paired.push_back(std::move(c));
        }
    }

    std::map<int32_t, std::vector<BAMRead*>> singleBuckets;
    for (BAMRead* r : singles)
        singleBuckets[r->len].push_back(r);
    for (const auto& entry : singleBuckets) {
        const auto& bucket = entry.second;
        auto linked = [&](size_t i, size_t j) { return mismatches(bucket[i], bucket[j], limit) <= limit; };
        for (const auto& members : components(bucket.size(), linked)) {
            SingleReadCluster c;
            c.serial = number++;
            for (size_t m : members)
                c.reads.push_back(bucket[m]);
            single.push_back(std::move(c));
        }
    }
}

// ---- edit distances ----

uint64_t editDistance(const char* a, uint64_t lenA, const char* b, uint64_t lenB, int transposition)
{
    if (lenB > lenA) {
        std::swap(a, b);
        std::swap(lenA, lenB);
    }
    // rows i - 2, i - 1 and i over b
    std::vector<uint64_t> before(lenB + 1), prev(lenB + 1), row(lenB + 1);
    std::iota(prev.begin(), prev.end(), 0);
    for (uint64_t i = 1; i <= lenA; ++i) {
        row[0] = i;
        for (uint64_t j = 1; j <= lenB; ++j) {
            const uint64_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            uint64_t d = std::min({prev[j - 1] + cost, prev[j] + 1, row[j - 1] + 1});
            if (transposition && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d = std::min(d, before[j - 2] + 1);
            row[j] = d;
        }
        if (transposition)
            before.swap(prev);
        prev.swap(row);
    }
    return prev[lenB];
}

namespace {

struct ED_Info {
    uint64_t distance;
    uint64_t matches;
    uint64_t qualSum;
};

// Whether the upper cell wins the tie-break against the left one.
bool upperWins(const ED_Info& u, const ED_Info& l)
{
    return u.matches > l.matches || (u.matches == l.matches && u.qualSum >= l.qualSum);
}

}  // namespace

uint64_t editDistanceWithMatches(const char* a, const char* b, const char* qa, const char* qb, uint64_t lenA,
                                 uint64_t lenB, std::vector<int32_t>* matched)
{
    const uint64_t w = lenB + 1;
    std::vector<ED_Info> t((lenA + 1) * w, ED_Info{0, 0, 0});
    for (uint64_t i = 0; i <= lenA; ++i)
        t[i * w].distance = i;
    for (uint64_t j = 0; j <= lenB; ++j)
        t[j].distance = j;
    const bool quals = qa && qb;
    for (uint64_t i = 1; i <= lenA; ++i)
        for (uint64_t j = 1; j <= lenB; ++j) {
            const ED_Info& D = t[(i - 1) * w + j - 1];
            const ED_Info& U = t[(i - 1) * w + j];
            const ED_Info& L = t[i * w + j - 1];
            ED_Info& c = t[i * w + j];
            const bool same = a[i - 1] == b[j - 1];
            c.distance = std::min({D.distance + (same ? 0 : 1), L.distance + 1, U.distance + 1});
            if (same) {
                c.matches = D.matches + 1;
                c.qualSum = quals ? D.qualSum + (uint8_t)qa[i - 1] + (uint8_t)qb[j - 1] : 0;
            } else if (U.matches != L.matches) {
                const ED_Info& from = U.matches > L.matches ? U : L;
                c.matches = from.matches;
                c.qualSum = from.qualSum;
            } else {
                c.matches = U.matches;
                c.qualSum = std::max(U.qualSum, L.qualSum);
            }
        }
    if (matched) {
        matched->clear();
        uint64_t i = lenA, j = lenB;
        while (i >= 1 && j >= 1) {
            if (a[i - 1] == b[j - 1]) {
                matched->push_back((int32_t)(i - 1));
                --i;
                --j;
            } else if (upperWins(t[(i - 1) * w + j], t[i * w + j - 1])) {
                --i;
            } else {
                --j;
            }
        }
        std::reverse(matched->begin(), matched->end());
    }
    return t[lenA * w + lenB].distance;
}

}  // namespace UMI_MODEL
