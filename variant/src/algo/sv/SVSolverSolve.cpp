// Breakend adjacencies: seed search, exact overlap, homology, the parallel
// solve with its order and greedy assignment, and the mated-breakend ALT.
#include <algorithm>
#include <cstdio>
#include <future>

#include "algo/assembler/Cigar.h"
#include "algo/sv/SVSolver.h"
#include "base/Assert.h"
#include "base/Timer.h"
#include "base/thread_coop.h"

namespace {

// A letter's index is its 4-bit code, one bit per base, so an ambiguity letter is the union of its
// bases: M is 3, A or C. Its complement is 12, which is K.
const char kIupac[] = "=ACMGRSVTWYHKDBN";
// Complement of a 4-bit code: its bits reversed (A 1 <-> T 8, C 2 <-> G 4).
const uint8_t kComplement[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// Bytes outside kIupac get 15, the code of N; setting bit 0x20 covers the lower-case letters.
struct CodeTable {
    uint8_t code[256];
    CodeTable()
    {
        std::fill(code, code + 256, 15);
        for (int i = 0; i < 16; ++i) {
            code[(uint8_t)kIupac[i]] = (uint8_t)i;
            code[(uint8_t)(kIupac[i] | 0x20)] = (uint8_t)i;
        }
    }
};
const CodeTable kCodes;

// Knuth-Morris-Pratt failure table of p: fail[0] = -1, fail[i] the length
// of the longest proper border of p[0, i).
std::vector<int32_t> failureTable(const std::string& p)
{
    // For "AACA" the table is -1, 0, 1, 0, 1. The extra last entry, for the whole pattern, lets a
    // search go on after a hit.
    std::vector<int32_t> fail(p.size() + 1);
    fail[0] = -1;
    int32_t k = -1;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 0 && p[(size_t)k] != p[i])
            k = fail[(size_t)k];
        fail[i + 1] = ++k;
    }
    return fail;
}

char sideLetter(const SVSolver::Breakend& b)
{
    return b.side ? 'R' : 'L';
}

} // namespace

std::string SVSolver::reverseComplement(std::string_view text)
{
    std::string out(text.size(), 'N');
    for (size_t i = 0; i < text.size(); ++i)
        out[text.size() - 1 - i] = kIupac[kComplement[kCodes.code[(uint8_t)text[i]]]];
    return out;
}

bool SVSolver::isRepetitive(std::string_view hap, const Param& p)
{
    const int64_t H = (int64_t)hap.size();
    // Units are no longer than what fits repeat_min_copies times into the haplotype, so an empty
    // one has no units and is not repetitive.
    const int64_t units = p.repeat_min_copies > 0 ? std::min(H / p.repeat_min_copies, p.repeat_max_unit) : 0;
    for (int64_t i = 1; i <= units; ++i) {
        // With the default settings, 40 bases of "ACAC..." pass at i = 2: the limit is 20, the
        // copies at 0, 2, ... 18 make c = 10, and 2 * 10 reaches the span of 20.
        const int64_t limit = std::max(p.repeat_min_span, p.repeat_min_copies * i);
        int64_t c = 1;
        for (int64_t s = i; s < limit && s < H; s += i) {
            const size_t len = (size_t)std::min(i, H - s);
            if (hap.compare((size_t)s, len, hap.substr(0, len)) != 0)
                break;
            ++c;
        }
        if (c >= p.repeat_min_copies && i * c >= p.repeat_min_span)
            return true;
    }
    return false;
}

// Walks the CIGAR outward from the junction, spending h read bases and counting the reference
// bases passed; the sign is negative on side 1. On side 0 with "30S50M2D40M", h = 60 uses up the
// 50M, crosses the deletion and takes 10 more: 50 + 2 + 10 = 62.
int32_t SVSolver::offset(const Breakend& b, int32_t h)
{
    const Cigar cigar = Cigar::parse(b.cigar);
    const int64_t n = (int64_t)cigar.size();
    if (n < 2)
        return 0;
    // The operation at the junction end is never walked.
    const int64_t first = b.side == 0 ? 1 : n - 2;
    const int64_t step = b.side == 0 ? 1 : -1;
    int64_t t = 0, r = h, result = -1;
    for (int64_t i = first; i >= 0 && i < n; i += step) {
        const uint32_t e = cigar[(size_t)i];
        const CigarOperator op = Cigar::getOp(e);
        const int64_t len = Cigar::getLen(e);
        if (Cigar::consumesRead(op)) {
            // The test is strict, so an h that ends exactly with an operation also takes in a
            // deletion that follows: in the example above h = 50 gives 52. Ending inside an
            // insertion adds no reference bases.
            if (r < len) {
                result = Cigar::consumesReference(op) ? t + r : t;
                break;
            }
            r -= len;
        }
        if (Cigar::consumesReference(op))
            t += len;
    }
    if (result < 0)
        result = t;
    return (int32_t)(b.side == 0 ? result : -result);
}

int32_t SVSolver::ciposContribution(const Adjacency& a, const Breakend& q)
{
    // Only shared bases leave the junction's position open. The side is chosen by address, so q
    // must be the map's own key.
    if (a.homology < 1)
        return 0;
    return &q == a.b1 ? a.offset1 : a.offset2;
}

std::string SVSolver::render(const Adjacency& a, const Breakend& q)
{
    const Breakend& r = &q == a.b1 ? *a.b2 : *a.b1;
    const int64_t insQ = q.ins();
    // Slices are cut to the haplotype: the loader guarantees the lengths for
    // every pair the search accepts, but a bad input must not read past them.
    auto slice = [](const std::string& s, int64_t from, int64_t to) {
        from = std::clamp<int64_t>(from, 0, (int64_t)s.size());
        to = std::clamp<int64_t>(to, from, (int64_t)s.size());
        return s.substr((size_t)from, (size_t)(to - from));
    };
    std::string x;
    if (a.homology >= 0) {
        // hap[insQ] is the first aligned base, next to the inserted ones. The inserted bases are
        // left out because here they belong to the mate's aligned part.
        x = slice(q.hap, insQ, insQ + 1);
    } else {
        // x gets the g inserted bases, then the reference base. With g = 8 and 3 inserted bases in
        // q, the other 5 are the last 5 inserted bases of r, reverse complemented because the two
        // haplotypes read in opposite directions.
        const int64_t g = -(int64_t)a.homology;
        if (insQ >= g) {
            x = slice(q.hap, insQ - g, insQ + 1);
        } else {
            const int64_t e = g - insQ;
            x = reverseComplement(slice(r.hap, r.ins() - e, r.ins())) + slice(q.hap, 0, insQ + 1);
        }
    }
    // q's POS is not moved and keeps the homology, so the mate's position moves across it instead.
    // Unsigned wrapping handles a negative offset: pos 1000 with -5 is written as 996.
    const int32_t mateOffset = &q == a.b1 ? a.offset2 : a.offset1;
    const char bracket = r.side == 0 ? '[' : ']';
    std::string text(1, bracket);
    text += r.contig;
    text += ':';
    text += std::to_string((uint32_t)(r.pos + (uint32_t)mateOffset + 1u));
    text += bracket;
    return q.side == 1 ? reverseComplement(x) + text : text + x;
}

namespace {

constexpr uint64_t kHashBase = 1000003;

} // namespace

uint64_t SVSolver::SeedIndex::hash(std::string_view piece)
{
    // Wraps modulo 2^64. Two different pieces with one hash cost only a needless search, since the
    // search compares the bases themselves.
    uint64_t h = 0;
    for (char c : piece)
        h = h * kHashBase + (uint8_t)c;
    return h;
}

void SVSolver::SeedIndex::build(const BreakendMap& map, const Param& param, thread_coop* pool)
{
    const size_t L = (size_t)std::min(param.min_match, param.max_seed);
    order.clear();
    for (const auto& entry : map)
        order.push_back(&entry.first);
    // Rounded up, so 8193 breakends make two parts. A task writes only its own part and needs no
    // lock.
    parts.assign((order.size() + kPartSize - 1) / kPartSize, {});
    uint64_t top = 1;   // kHashBase^(L - 1): the weight of a piece's first byte
    for (size_t i = 1; i < L; ++i)
        top *= kHashBase;
    auto buildPart = [&](size_t p) {
        auto& pieces = parts[p];
        for (size_t rank = p * kPartSize; rank < std::min(order.size(), (p + 1) * kPartSize); ++rank) {
            const Breakend& b = *order[rank];
            const int64_t h = (int64_t)b.hap.size(), ins = b.ins();
            // Every occurrence the search can find starts in [first, last].
            const int64_t lo = ins - std::min(ins, param.max_insertion);
            // These bounds must cover the window of the search in solveChunk. Widening that window
            // without widening them would silently lose adjacencies.
            const int64_t first = std::max<int64_t>(0, lo - (int64_t)L);
            const int64_t last = std::min(std::min(ins + param.max_overlap, h), h - (int64_t)L);
            if (L == 0 || last < first)
                continue;
            uint64_t value = hash(std::string_view(b.hap).substr((size_t)first, L));
            // The loop ends before the rolling step because the last piece may end with the
            // haplotype, leaving no next byte to take in.
            for (int64_t at = first;; ++at) {
                pieces.emplace_back(value, (uint32_t)rank);
                if (at == last)
                    break;
                value = (value - top * (uint8_t)b.hap[(size_t)at]) * kHashBase + (uint8_t)b.hap[(size_t)at + L];
            }
        }
        // Sorting by hash, then rank, allows binary search and yields candidates in map order;
        // unique keeps a seed repeated within one haplotype from causing a second search.
        std::sort(pieces.begin(), pieces.end());
        pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    };
    if (!pool || parts.size() < 2) {
        for (size_t p = 0; p < parts.size(); ++p)
            buildPart(p);
        return;
    }
    std::vector<std::future<void>> futures;
    submitParts(pool, parts.size(), buildPart, futures);
    waitFutures(pool, futures);
}

void SVSolver::solveChunk(std::vector<Adjacency>& out, BreakendMap::const_iterator first,
                          BreakendMap::const_iterator last) const
{
    const int64_t seedLen = std::min(param.min_match, param.max_seed);
    const size_t seed_len = (size_t)seedLen;
    const bool indexed = !seeds.order.empty() && seeds.order.size() == breakends.size() && first != last;
    uint32_t rank = 0;
    if (indexed)
        rank = (uint32_t)(std::lower_bound(seeds.order.begin(), seeds.order.end(), &first->first,
                                           [](const Breakend* x, const Breakend* y) { return *x < *y; }) -
                          seeds.order.begin());
    for (auto i1 = first; i1 != last; ++i1, ++rank) {
        const Breakend& b1 = i1->first;
        const int64_t h1 = (int64_t)b1.hap.size();
        ALWAYS_ASSERT(b1.hap.size() >= seed_len);
        const int64_t ins1 = b1.ins();
        // The seed is the last seedLen inserted bases, or the start of the haplotype when there
        // are fewer. With seedLen 20, 35 inserted bases give start 15 and d = 0; 8 give start 0
        // and d = 12, the aligned bases in the seed.
        const int64_t start = ins1 - std::min(ins1, seedLen);
        const std::string pattern = reverseComplement(std::string_view(b1.hap).substr((size_t)start, seed_len));
        const std::vector<int32_t> fail = failureTable(pattern);
        const std::string r1 = reverseComplement(b1.hap);
        const int64_t d = seedLen - std::min(ins1, seedLen);
        const int64_t m = (int64_t)pattern.size();
        // Occurrences of the pattern in b2's window, leftmost first, each
        // checked to the end of either haplotype.
        auto search = [&](const Breakend& b2) {
            const std::string& hap2 = b2.hap;
            const int64_t h2 = (int64_t)hap2.size();
            const int64_t ins2 = b2.ins();
            const int64_t lo = ins2 - std::min(ins2, param.max_insertion);
            const int64_t hi = std::min(ins2 + param.max_overlap, h2);
            const int64_t from = lo - std::min(d, lo);
            const int64_t to = std::min(hi - std::min(d, hi) + seedLen, h2);
            if (to <= from || to - from < m)
                return;
            int64_t j = 0;
            for (int64_t t = from; t < to; ++t) {
                while (j >= 0 && pattern[(size_t)j] != hap2[(size_t)t])
                    j = fail[(size_t)j];
                if (++j < m)
                    continue;
                j = fail[(size_t)m];
                const int64_t m2 = t - m + 1;
                // The pattern sits at h1 - seedLen - start in r1, so shift is where r1 begins in
                // hap2's coordinates. At least one of p and q is 0, and the match must run from
                // there to the end of either sequence.
                const int64_t shift = m2 - (h1 - seedLen - start);
                const int64_t p = std::max<int64_t>(shift, 0);
                const int64_t q = p - shift;
                const int64_t overlap = std::min(h2 - p, h1 - q);
                if (overlap <= 0 || hap2.compare((size_t)p, (size_t)overlap, r1, (size_t)q, (size_t)overlap) != 0)
                    continue;
                if (overlap < param.min_match)
                    continue;
                Adjacency a;
                a.overlap = (int32_t)overlap;
                // In hap2's coordinates b1's aligned part ends at shift + h1 - ins1 and b2's
                // begins at ins2. With h1 = 100 and 12 inserted bases on both sides, shift -76
                // gives 0, -70 gives 6 shared bases and -80 gives 4 inserted ones.
                a.homology = (int32_t)(shift + h1 - ins1 - ins2);
                if (a.homology > 0) {
                    a.offset1 = offset(b1, a.homology);
                    a.offset2 = offset(b2, a.homology);
                }
                a.b1 = &b1;
                a.b2 = &b2;
                // Rejoining neighbouring reference bases is no novel junction.
                if (b1.contig == b2.contig && b1.side != b2.side && a.offset1 + a.offset2 == 0 &&
                    (int64_t)b1.pos + a.offset1 == (int64_t)b2.pos - 1 + 2 * b2.side)
                    return;
                out.push_back(a);
            }
        };
        // Starting at i1 tries each pair once and includes b1 against itself.
        if (!indexed || m == 0) {
            for (auto i2 = i1; i2 != breakends.end(); ++i2)
                search(i2->first);
            continue;
        }
        // The same breakends in the same order, less those that cannot hold
        // the pattern.
        const uint64_t h = SeedIndex::hash(pattern);
        // Earlier parts hold only lower ranks. In the first part searched, the key (h, rank) skips
        // breakends before b1; in later parts it lands on the first entry of h.
        for (size_t p = rank / SeedIndex::kPartSize; p < seeds.parts.size(); ++p) {
            const auto& pieces = seeds.parts[p];
            auto it = std::lower_bound(pieces.begin(), pieces.end(), std::make_pair(h, rank));
            for (; it != pieces.end() && it->first == h; ++it)
                search(*seeds.order[it->second]);
        }
    }
}

void SVSolver::solve(thread_coop* pool)
{
    static Timer* timer = getTimer("svsolver_solve");
    const size_t n = breakends.size();
    const size_t chunk = (size_t)param.chunk_size;
    // The index must be complete before the chunks start, because their tasks read it without a
    // lock.
    seeds.build(breakends, param, chunk == 0 || n <= chunk ? nullptr : pool);
    if (!pool || chunk == 0 || n <= chunk) {
        TimerScope scope(timer);
        solveChunk(adjacencies, breakends.begin(), breakends.end());
    } else {
        std::vector<BreakendMap::const_iterator> bounds;
        size_t k = 0;
        for (auto it = breakends.cbegin(); it != breakends.cend(); ++it, ++k)
            if (k % chunk == 0)
                bounds.push_back(it);
        bounds.push_back(breakends.cend());
        std::vector<std::vector<Adjacency>> parts(bounds.size() - 1);
        std::vector<std::future<void>> futures;
        submitParts(
            pool, parts.size(),
            [&](size_t p) {
                TimerScope scope(timer);
                solveChunk(parts[p], bounds[p], bounds[p + 1]);
            },
            futures);
        waitFutures(pool, futures);
        // Appending in chunk order gives the same sequence as a single pass over the map.
        for (auto& part : parts)
            adjacencies.insert(adjacencies.end(), part.begin(), part.end());
    }
    // Stable: adjacencies equal in overlap, b1 and b2 keep their discovery
    // order, so the outcome never depends on the thread count.
    std::stable_sort(adjacencies.begin(), adjacencies.end(), [](const Adjacency& x, const Adjacency& y) {
        if (x.overlap != y.overlap)
            return x.overlap > y.overlap;
        if (*x.b1 < *y.b1 || *y.b1 < *x.b1)
            return *x.b1 < *y.b1;
        return *x.b2 < *y.b2;
    });
    for (const Adjacency& a : adjacencies) {
        if (param.dump_matches)
            fprintf(stderr, "%d\t%d\t%s:%u:%c\t%d\t%s:%u:%c\t%d\n", a.overlap, a.homology, a.b1->contig.c_str(),
                    a.b1->pos + 1, sideLetter(*a.b1), a.b1->support, a.b2->contig.c_str(), a.b2->pos + 1,
                    sideLetter(*a.b2), a.b2->support);
        // The map gets pointers into adjacencies, so that vector must not grow or be reordered
        // after this loop.
        const Adjacency*& p1 = breakends.find(*a.b1)->second;
        const Adjacency*& p2 = breakends.find(*a.b2)->second;
        // Both sides must still be free. If A-B overlaps by 60 bases and A-C by 45, A and B are
        // paired, and C stays open unless a later adjacency joins it to a free breakend.
        if (!p1 && !p2) {
            p1 = &a;
            p2 = &a;
        }
    }
}
