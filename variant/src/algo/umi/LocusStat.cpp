// Locus statistics of UMI model training: interval-indexed elements, depth
// and allele counts, family down-sampling, duplex strand agreement.
#include "algo/umi/LocusStat.h"

#include "base/Assert.h"
#include "base/BaseCodes.h"
#include "base/Contig.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace UMI_MODEL {

namespace {

// ---- element arithmetic ----

void addElement(DepthCount& dst, const DepthCount& src)
{
    // The slot counts stored in dst bound both loops and are clamped to the array sizes, so an
    // out-of-range stored value cannot index past base or indel.
    for (int32_t i = 0; i < std::clamp(dst.baseSlots, 0, 4); ++i)
        dst.base[i] += src.base[i];
    for (int32_t i = 0; i < std::clamp(dst.indelSlots, 0, 5); ++i)
        dst.indel[i] += src.indel[i];
}

// Adds the counters of one site. siteState is not merged: self keeps its own, so both copies
// should have been marked by fillAlleleCount from the same bits. A site marked in one copy and
// unmarked in the other has hist sizes 43 and 0, which stops the process at the assertion below.
void addHalf(BaseAlleleCount& self, const BaseAlleleCount& a)
{
    for (int i = 0; i < 8; ++i) {
        self.familyCount[i] += a.familyCount[i];
        self.qualSumBySize[i] += a.qualSumBySize[i];
    }
    self.obsCount += a.obsCount;
    self.qualSum += a.qualSum;
    std::vector<BaseHistEntry>& hist = self.hist;
    ALWAYS_ASSERT(hist.size() == a.hist.size());
    for (size_t i = 0; i < hist.size(); ++i) {
        hist[i].families += a.hist[i].families;
        hist[i].qualSum += a.hist[i].qualSum;
    }
}

void addHalf(IndelAlleleCount& self, const IndelAlleleCount& a)
{
    for (int i = 0; i < 8; ++i) {
        self.familyCount[i] += a.familyCount[i];
        self.qualSumBySize[i] += a.qualSumBySize[i];
    }
    self.obsCount += a.obsCount;
    self.deletions += a.deletions;
    self.insertions += a.insertions;
    std::vector<int32_t>& hist = self.hist;
    ALWAYS_ASSERT(hist.size() == a.hist.size());
    for (size_t i = 0; i < hist.size(); ++i)
        hist[i] += a.hist[i];
}

void addElement(AlleleCount& dst, const AlleleCount& src)
{
    addHalf(dst.base, src.base);
    addHalf(dst.indel, src.indel);
}

void resetElement(DepthCount& d)
{
    std::fill(std::begin(d.base), std::end(d.base), 0);
    std::fill(std::begin(d.indel), std::end(d.indel), 0);
}

template <class Half>
void resetCommon(Half& h)
{
    std::fill(std::begin(h.familyCount), std::end(h.familyCount), 0);
    std::fill(std::begin(h.qualSumBySize), std::end(h.qualSumBySize), 0);
    h.obsCount = 0;
}

// Zeroes the hist vectors in place instead of clearing them and leaves siteState alone, so a reset
// copy keeps its training sites and its hist sizes still match when it is merged with +=.
void resetElement(AlleleCount& a)
{
    resetCommon(a.base);
    a.base.qualSum = 0;
    a.base.unused = 0;
    std::fill(a.base.hist.begin(), a.base.hist.end(), BaseHistEntry{});
    resetCommon(a.indel);
    a.indel.deletions = 0;
    a.indel.insertions = 0;
    std::fill(a.indel.hist.begin(), a.indel.hist.end(), 0);
}

// ---- the fixed shuffle ----

// A draw in [0, b] by rejection from MT19937 outputs, so that results do not
// depend on the standard library's distribution.
uint32_t drawUniform(std::mt19937& g, uint32_t b)
{
    // Splits the 32-bit outputs into b + 1 equal buckets of width scaling and redraws the few
    // values beyond the last full bucket, which would otherwise bias the result. For b = 2, range
    // is 3, scaling is 1431655765 and past is 4294967295, so one output value is rejected and the
    // rest divide down to 0, 1 or 2.
    const uint64_t range = (uint64_t)b + 1;
    const uint32_t scaling = (uint32_t)(0xFFFFFFFFull / range);
    const uint64_t past = range * scaling;
    uint32_t y;
    do {
        y = (uint32_t)g();
    } while (y >= past);
    return y / scaling;
}

// Rows start as zeros, so row 0 and the tail of rows for n below 8 stay zero. keptObservations
// reads rows for 9 to 256 observations, where all eight entries are filled.
struct PermutationTable {
    int32_t rows[256][8] = {};
};

// Row n - 1: the first min(n, 8) entries of the shuffled 0..n-1.
PermutationTable initShufflePermutations()
{
    PermutationTable table;
    std::vector<int32_t> idx;
    for (int n = 2; n <= 256; ++n) {
        idx.resize((size_t)n);
        // The shuffle works in place, so each size must start again from the identity order;
        // otherwise a row would depend on the sizes handled before it.
        for (int i = 0; i < n; ++i)
            idx[(size_t)i] = i;
        deterministicShuffle(idx);
        for (int j = 0; j < std::min(n, 8); ++j)
            table.rows[n - 1][j] = idx[(size_t)j];
    }
    return table;
}

constexpr size_t kKeep = 8;

// The observations a family keeps at one position: all when at most 8,
// else the first 8 after the fixed shuffle.
template <class E>
const E* keptObservations(const std::vector<E>& list, size_t& count)
{
    // On return count is the number of valid entries behind the returned pointer. Up to 8
    // observations, that pointer refers to the caller's own list and nothing is copied.
    count = list.size();
    if (count <= kKeep)
        return list.data();
    // One buffer per thread and observation type. The returned pointer is overwritten by the next
    // call for the same type on this thread, so the result must be used up before another position
    // is handled.
    static thread_local std::vector<E> kept;
    static thread_local std::vector<int32_t> idx;
    kept.resize(kKeep);
    if (count <= 256) {
        const int32_t* row = shufflePermutations()[count - 1];
        for (size_t j = 0; j < kKeep; ++j)
            kept[j] = list[(size_t)row[j]];
    } else {
        // Larger families run the same shuffle directly instead of reading a table row, so the
        // choice still depends on the list length alone.
        idx.resize(count);
        for (size_t i = 0; i < count; ++i)
            idx[i] = (int32_t)i;
        deterministicShuffle(idx);
        for (size_t j = 0; j < kKeep; ++j)
            kept[j] = list[(size_t)idx[j]];
    }
    count = kKeep;
    return kept.data();
}

// ---- family collection ----

struct FamilyTally {
    // Base tallies use classes 0..3 as A, C, G, T; indel tallies use all five, with 2 meaning no
    // indel.
    int32_t classes[5] = {0, 0, 0, 0, 0};
    int32_t size = 0;
    int32_t qualSum = 0;
};

void tallyBase(const bq_t& o, FamilyTally& t)
{
    // Other codes add nothing, so the tallied size can be smaller than the number of kept
    // observations. Quality is doubled because the sums are in half-phred units.
    if (o.code >= 0 && o.code <= 3) {
        t.classes[o.code] += 1;
        t.size += 1;
        t.qualSum += 2 * o.qual;
    }
}

void tallyBase(const dbq_t& o, FamilyTally& t)
{
    // A pair counts as one observation, and mates that disagree are dropped entirely. Two agreeing
    // mates of quality 30 give 2 * (30 + 30 + 4.77) = 129.54, which is stored as 130.
    if (o.code1 == o.code2 && o.code1 >= 0 && o.code1 <= 3) {
        t.classes[o.code1] += 1;
        t.size += 1;
        // Ties go to even, as the fitted models were built with.
        t.qualSum += (int32_t)std::nearbyint(2.0 * ((double)o.qual1 + (double)o.qual2 + 4.77));
    }
}

void tallyIndel(const bq_t& o, FamilyTally& t)
{
    // Maps an indel length to its class: -1 becomes 1, 0 becomes 2, +1 becomes 3, and longer
    // events are clamped, so -5 becomes 0. No quality is summed for indels.
    t.classes[std::clamp(o.code + 2, 0, 4)] += 1;
    t.size += 1;
}

void tallyIndel(const dbq_t& o, FamilyTally& t)
{
    if (o.code1 == o.code2) {
        t.classes[std::clamp(o.code1 + 2, 0, 4)] += 1;
        t.size += 1;
    }
}

// The hist entry of a family of s >= 2 reads at a site of this state.
int histEntry(const FamilyTally& t, int classes, int32_t siteState)
{
    // Example for bases: with site state 1 and classes {1, 4, 0, 0}, s is 5, two classes are
    // empty, and the entry is histBlock(5) + 1 = 13 + 1 = 14.
    const int s = t.size;
    int empty = 0;
    bool oneClass = false;
    for (int c = 0; c < classes; ++c) {
        empty += t.classes[c] == 0;
        oneClass = oneClass || t.classes[c] == s;
    }
    // Fewer than two empty classes means at least three different bases, or at least four
    // different indel classes; such a family goes to the shared entry 0.
    if (empty < 2)
        return 0;
    if (siteState < classes && t.classes[siteState] >= 1)
        return histBlock(s) + (s - t.classes[siteState]);
    // No read shows the site's allele here. If all agree on another one, the family goes to the
    // last entry of its block, s reads off; if they split between other alleles, it falls through
    // to entry 0.
    if (oneClass)
        return histBlock(s) + s;
    return 0;
}

void recordFamily(BaseAlleleCount& half, const FamilyTally& t)
{
    // Single observations add to the depth and quality totals but go no further, so familyCount[0]
    // stays 0. Sizes cannot exceed 8, because keptObservations caps what is tallied; the by-size
    // arrays rely on that.
    half.obsCount += t.size;
    half.qualSum += t.qualSum;
    if (t.size <= 1)
        return;
    half.familyCount[t.size - 1] += 1;
    half.qualSumBySize[t.size - 1] += t.qualSum;
    if (half.siteState < 0)
        return;
    const size_t e = (size_t)histEntry(t, 4, half.siteState);
    if (e < half.hist.size()) {
        half.hist[e].families += 1;
        half.hist[e].qualSum += t.qualSum;
    }
}

void recordFamily(IndelAlleleCount& half, const FamilyTally& t)
{
    half.obsCount += t.size;
    half.deletions += t.classes[0] + t.classes[1];
    half.insertions += t.classes[3] + t.classes[4];
    if (t.size <= 1)
        return;
    half.familyCount[t.size - 1] += 1;
    if (half.siteState < 0)
        return;
    const size_t e = (size_t)histEntry(t, 5, half.siteState);
    if (e < half.hist.size())
        half.hist[e] += 1;
}

// Down-sampling comes before filtering: of 10 observations 8 are kept, and if 2 of those have no
// usable base the family counts as size 6. Skipped observations are not replaced from the rest of
// the list.
template <class E>
void collectPosition(AlleleCount& site, const std::vector<E>& list, bool isBase)
{
    size_t count = 0;
    const E* obs = keptObservations(list, count);
    FamilyTally t;
    for (size_t j = 0; j < count; ++j) {
        if (isBase)
            tallyBase(obs[j], t);
        else
            tallyIndel(obs[j], t);
    }
    if (t.size == 0)
        return;
    if (isBase)
        recordFamily(site.base, t);
    else
        recordFamily(site.indel, t);
}

// Walks the family positions that have both observations and a reference position, and passes each
// one that lies inside the intervals to collectPosition. obs may be longer or shorter than n; the
// smaller length is used.
template <class E>
void collectAll(LocusAlleleCount& counts, int32_t tid, int n, const int64_t* refPos,
                const std::vector<std::vector<E>>& obs, bool isBase)
{
    const int m = std::min(n, (int)obs.size());
    for (int i = 0; i < m; ++i) {
        if (obs[(size_t)i].empty() || refPos[i] < 0)
            continue;
        if (AlleleCount* site = counts.lookup(tid, refPos[i]))
            collectPosition(*site, obs[(size_t)i], isBase);
    }
}

// The strand majority base among observations of non-zero weight (lowest
// code wins ties) and its weight minus the weight of all others.
void strandMajority(const std::vector<bq_t>& obs, int& code, int64_t& score)
{
    // The majority is decided by the number of reads, and the score by their quality. Two A of
    // quality 30 and one C of quality 20 give code 0 and score 30 + 30 - 20 = 40. Codes outside
    // 0..3 cannot win but still lower the score.
    int64_t n[4] = {0, 0, 0, 0};
    for (const bq_t& o : obs)
        if (o.qual != 0 && o.code >= 0 && o.code <= 3)
            n[o.code] += 1;
    code = (int)(std::max_element(n, n + 4) - n);
    score = 0;
    for (const bq_t& o : obs)
        if (o.qual != 0)
            score += o.code == code ? o.qual : -(int64_t)o.qual;
}

bool unanimous(const std::vector<bq_t>& obs)
{
    for (const bq_t& o : obs)
        if (o.code != obs[0].code)
            return false;
    return true;
}

int64_t siteCount(const std::map<TidInterval, std::vector<DepthCount>>& counts)
{
    int64_t n = 0;
    for (const auto& entry : counts)
        n += (int64_t)entry.second.size();
    return n;
}

template <class Array>
int firstLargest(const Array& values, int32_t slots, int limit)
{
    // At least one slot is examined, so the result is a valid index even for a stored slot count
    // of 0. If all counts are equal, the answer is 0.
    const int m = std::clamp((int)slots, 1, limit);
    return (int)(std::max_element(values, values + m) - values);
}

}  // namespace

// ---- LocusStatWithIterval ----

template <class T>
LocusStatWithIterval<T>::LocusStatWithIterval(const std::vector<TidInterval>& intervals)
{
    // Repeated intervals share one map key and so one vector. The comparison guards the unsigned
    // subtraction, which would wrap to a huge size when end is below start.
    for (const TidInterval& iv : intervals)
        counts[iv].resize(iv.end > iv.start ? iv.end - iv.start : 0);
    buildIndex();
}

template <class T>
LocusStatWithIterval<T>::~LocusStatWithIterval() = default;

template <class T>
void LocusStatWithIterval<T>::buildIndex()
{
    // The index holds pointers to the vectors inside counts. Map nodes do not move, so these stay
    // valid while intervals are added, but a new interval is not found until the index is rebuilt.
    // Clearing also invalidates lastHit_, hence its reset at the end.
    index_.clear();
    for (auto& [iv, elements] : counts)
        index_[{iv.tid, iv.end}] = Boundary{&elements, iv.start};
    lastHit_ = index_.end();
}

template <class T>
void LocusStatWithIterval<T>::reset()
{
    for (auto& entry : counts)
        for (T& element : entry.second)
            resetElement(element);
}

template <class T>
T* LocusStatWithIterval<T>::lookup(int32_t tid, int64_t pos)
{
    // Positions that do not fit the 32-bit keys are turned away before the narrowing cast, which
    // would otherwise wrap them onto an unrelated position.
    if (tid < 0 || pos < 0 || pos >= (int64_t)UINT32_MAX)
        return nullptr;
    const uint32_t p = (uint32_t)pos;
    if (lastHit_ != index_.end() && lastHit_->first.first == tid && lastHit_->second.start <= p &&
        p < lastHit_->first.second)
        return &(*lastHit_->second.elements)[p - lastHit_->second.start];
    // Keys are interval ends, so upper_bound finds the first interval ending after p. With [10,
    // 20) and [20, 30), position 20 skips the first and lands in the second. The contig and start
    // checks then reject positions in a gap or past the contig's last interval.
    auto it = index_.upper_bound({tid, p});
    if (it != index_.end() && it->first.first == tid && it->second.start <= p) {
        lastHit_ = it;
        return &(*it->second.elements)[p - it->second.start];
    }
    lastHit_ = index_.end();
    return nullptr;
}

template <class T>
LocusStatWithIterval<T>& LocusStatWithIterval<T>::operator+=(const LocusStatWithIterval& other)
{
    bool added = false;
    for (const auto& [iv, src] : other.counts) {
        auto found = counts.find(iv);
        if (found == counts.end()) {
            counts.emplace(iv, src);
            added = true;
            continue;
        }
        std::vector<T>& dst = found->second;
        // Assigning into the existing vector keeps its address, so the index entry pointing at it
        // stays valid and no rebuild is needed for this case.
        if (dst.empty()) {
            dst = src;
            continue;
        }
        ALWAYS_ASSERT(src.size() == dst.size());
        for (size_t i = 0; i < dst.size(); ++i)
            addElement(dst[i], src[i]);
    }
    if (added)
        buildIndex();
    return *this;
}

template class LocusStatWithIterval<DepthCount>;
template class LocusStatWithIterval<AlleleCount>;

// ---- LocusDepthCount ----

LocusDepthCountVisitor::~LocusDepthCountVisitor() = default;

LocusDepthCount::LocusDepthCount(const std::vector<TidInterval>& intervals, int32_t flags)
    : LocusStatWithIterval<DepthCount>(intervals), modelFlags(flags)
{
}

LocusDepthCount::~LocusDepthCount() = default;

void LocusDepthCount::accum(const variant::bam1_t* record)
{
    if (record->core.flag & 0x4)
        return;
    // decoded_ is a scratch buffer reused from record to record to avoid an allocation each time;
    // it makes this call unsuitable for sharing one object between threads, as does the cached hit
    // in lookup.
    decoded_.resize((size_t)std::max(record->core.l_seq, 0));
    variant::bam1_seq_unpack(decoded_.size(), variant::bam1_seq(record), (char*)decoded_.data(), false);
    countBases(record->core.tid, record->core.pos, variant::bam1_cigar(record), record->core.n_cigar_op,
               decoded_.data(), (int32_t)decoded_.size());
}

void LocusDepthCount::accum(Read* read)
{
    if (read->flag & 0x4)
        return;
    countBases(read->tid, read->pos, read->cigar, read->n_cigar_op, read->getBases(), read->len);
}

void LocusDepthCount::visit(const variant::bam1_t* record) { accum(record); }

void LocusDepthCount::visit(Read* read) { accum(read); }

void LocusDepthCount::countBases(int32_t tid, int64_t pos, const void* cigar, uint32_t nCigar, const uint8_t* bases,
                                 int32_t length)
{
    if (tid < 0)
        return;
    const bool indels = (modelFlags & 2) != 0;
    // c is the reference position and q the read offset; both advance at the end of each step by
    // what the operation consumes, so soft clips move q alone and deletions move c alone.
    int64_t c = pos;
    int64_t q = 0;
    for (uint32_t i = 0; i < nCigar; ++i) {
        const uint32_t word = variant::bam1_cigar_word(cigar, i), op = word & 0xf, l = word >> 4;
        if (indels && (op == variant::BAM_CINS || op == variant::BAM_CDEL)) {
            if (DepthCount* d = lookup(tid, c)) {
                // For a deletion c is the first deleted base, for an insertion the reference base
                // after it. A deletion of 3 gives 2 - 3 = -1, clamped to class 0; an insertion of
                // 1 gives class 3.
                const int64_t cls = op == variant::BAM_CDEL ? 2 - (int64_t)l : 2 + (int64_t)l;
                d->indel[std::clamp<int64_t>(cls, 0, std::clamp(d->indelSlots, 1, 5) - 1)] += 1;
            }
        } else if (op == variant::BAM_CMATCH || op == variant::BAM_CEQUAL || op == variant::BAM_CDIFF) {
            // The bound on length keeps a record whose CIGAR covers more bases than it stores,
            // such as one without a sequence, from reading past the buffer.
            for (uint32_t j = 0; j < l && q + j < length; ++j) {
                const uint8_t code = upperBaseCode[bases[q + j]];
                if (code > 3)
                    continue;
                DepthCount* d = lookup(tid, c + j);
                if (!d)
                    continue;
                d->base[std::min<int32_t>(code, std::clamp(d->baseSlots, 1, 4) - 1)] += 1;
                // Each counted base also votes for "no indel" at its position. The base after an
                // insertion therefore receives both the insertion class and class 2 from the same
                // read.
                if (indels)
                    d->indel[std::min(std::clamp(d->indelSlots, 1, 5) - 1, 2)] += 1;
            }
        }
        if (variant::cigarConsumesRef(op))
            c += l;
        if (variant::cigarConsumesQuery(op))
            q += l;
    }
}

void LocusDepthCount::selectMajorSites(std::vector<bool>& bits, int32_t wanted, int32_t minDepth,
                                       double maxMinorFraction)
{
    const int64_t total = siteCount(counts);
    // Bits follow the map order of the intervals and then the position in each one.
    // fillAlleleCount walks its sites in the same order, and this is what ties a bit to its site.
    bits.assign((size_t)total, true);
    int64_t major = 0;
    size_t k = 0;
    for (const auto& entry : counts) {
        for (const DepthCount& d : entry.second) {
            int64_t depth = 0, largest = 0;
            for (int32_t b = 0; b < std::clamp(d.baseSlots, 0, 4); ++b) {
                depth += d.base[b];
                largest = std::max<int64_t>(largest, d.base[b]);
            }
            // Counts of 60 and 20 give a minor fraction of 1 - 60/80 = 0.25. A site without bases
            // has fraction 0 and is rejected by the depth test as long as minDepth is positive.
            const double minor = depth ? 1.0 - (double)largest / (double)depth : 0.0;
            if (depth < minDepth || !(maxMinorFraction >= minor))
                bits[k] = false;
            else
                ++major;
            ++k;
        }
    }
    int64_t skipped = total - major;
    if (wanted < major) {
        // The generator starts from the same state on each call, so equal input selects equal
        // sites. With 4000 major sites and 1000 wanted, each is kept when its draw is below 0.25,
        // so the number kept is near 1000 but seldom exactly that.
        uint16_t state[3] = {0x330E, 0x9473, 0x0001};
        const double keep = (double)wanted / (double)major;
        int64_t kept = 0;
        for (size_t i = 0; i < bits.size(); ++i) {
            if (!bits[i])
                continue;
            if (nextDraw48(state) < keep)
                ++kept;
            else
                bits[i] = false;
        }
        std::fprintf(stderr, "umi training total major sites %ld down sampled to %ld\n", (long)major, (long)kept);
        skipped = total - kept;
    }
    std::fprintf(stderr, "%ld sites, %ld skipped\n", (long)total, (long)skipped);
}

void LocusDepthCount::fillAlleleCount(const std::vector<bool>& bits, LocusAlleleCount& alleles) const
{
    size_t k = 0;
    for (auto& [iv, sites] : alleles.counts) {
        auto depth = counts.find(iv);
        ALWAYS_ASSERT(depth != counts.end() && depth->second.size() == sites.size());
        for (size_t i = 0; i < sites.size(); ++i, ++k) {
            // Sites without a set bit keep their site state and empty hist, so recordFamily
            // gathers their totals but no hist entries. Bits missing at the end count as unset.
            if (k >= bits.size() || !bits[k])
                continue;
            const DepthCount& d = depth->second[i];
            AlleleCount& a = sites[i];
            a.base.siteState = firstLargest(d.base, d.baseSlots, 4);
            a.indel.siteState = firstLargest(d.indel, d.indelSlots, 5);
            a.base.hist.assign(kHistSize, BaseHistEntry{});
            a.indel.hist.assign(kHistSize, 0);
        }
    }
}

// ---- DuplexCount ----

void DuplexCount::accumBQ(const std::vector<std::vector<bq_t>>& vbq, bool isBase)
{
    if (!active)
        return;
    // Base and indel strands wait in separate slots, so the two kinds may be interleaved, but the
    // two strands of a family must arrive one after the other within a kind. Otherwise strands of
    // different families would be compared.
    std::vector<std::vector<bq_t>>& pending = isBase ? vbqBase : vbqIndel;
    if (pending.empty()) {
        pending = vbq;
        return;
    }
    if (isBase)
        ALWAYS_ASSERT(vbqBase.size() == vbq.size());
    else
        ALWAYS_ASSERT(vbqIndel.size() == vbq.size());
    for (size_t i = 0; i < vbq.size(); ++i) {
        const std::vector<bq_t>& a = pending[i];
        const std::vector<bq_t>& b = vbq[i];
        // These are the full lists, not the at most 8 observations kept for the site counts. Both
        // strands need three or more at a position for it to be compared.
        if (a.size() < 3 || b.size() < 3)
            continue;
        if (isBase) {
            int codeA = 0, codeB = 0;
            int64_t scoreA = 0, scoreB = 0;
            strandMajority(a, codeA, scoreA);
            strandMajority(b, codeB, scoreB);
            // Three A of quality 30 score 90 and pass; adding one C of quality 35 leaves 55, and
            // the position is ignored. Strands that pass but name different bases count as a
            // discordance.
            if (scoreA >= 60 && scoreB >= 60) {
                basePositions += 1;
                baseDiscordances += codeA != codeB;
                sizeHist[std::min<size_t>(a.size() - 3, 15)] += 1;
                sizeHist[std::min<size_t>(b.size() - 3, 15)] += 1;
            }
        } else if (unanimous(a) && unanimous(b) && a[0].code == b[0].code) {
            indelAgreements += 1;
            insertions1 += a[0].code == 1;
            deletions1 += a[0].code == -1;
        }
    }
    // Emptying the slot makes the next call of this kind the first strand of a new family.
    pending.clear();
}

DuplexCount& DuplexCount::operator+=(const DuplexCount& other)
{
    basePositions += other.basePositions;
    baseDiscordances += other.baseDiscordances;
    indelAgreements += other.indelAgreements;
    insertions1 += other.insertions1;
    deletions1 += other.deletions1;
    for (int i = 0; i < 16; ++i)
        sizeHist[i] += other.sizeHist[i];
    return *this;
}

void DuplexCount::reset()
{
    basePositions = baseDiscordances = indelAgreements = insertions1 = deletions1 = 0;
    std::fill(std::begin(sizeHist), std::end(sizeHist), 0);
    active = 0;
    vbqBase.clear();
    vbqIndel.clear();
}

// ---- LocusAlleleCount ----

LocusAlleleCount::LocusAlleleCount(const std::vector<TidInterval>& intervals)
    : LocusStatWithIterval<AlleleCount>(intervals)
{
}

LocusAlleleCount::~LocusAlleleCount() = default;

void LocusAlleleCount::reset()
{
    LocusStatWithIterval<AlleleCount>::reset();
    duplex.reset();
}

// Hides the base class operator, which is not virtual: merging through a base class reference
// would add the site counts and leave out the duplex counters.
LocusAlleleCount& LocusAlleleCount::operator+=(const LocusAlleleCount& other)
{
    LocusStatWithIterval<AlleleCount>::operator+=(other);
    duplex += other.duplex;
    return *this;
}

void LocusAlleleCount::collectFamily(int32_t tid, int n, const int64_t* refPos,
                                     const std::vector<std::vector<bq_t>>& obs, bool isBase, int)
{
    collectAll(*this, tid, n, refPos, obs, isBase);
    if (!duplex.active)
        return;
    // accumBQ stops the process when the two strands differ in length, so the lists are brought to
    // exactly n entries first. When they already match, the copy is avoided.
    if (obs.size() == (size_t)n) {
        duplex.accumBQ(obs, isBase);
    } else {
        // The caller's scratch may hold more lists than the family has.
        std::vector<std::vector<bq_t>> strand(obs.begin(), obs.begin() + std::min<size_t>(obs.size(), (size_t)n));
        // Positions beyond the given lists become empty ones, which accumBQ skips for having fewer
        // than three observations.
        strand.resize((size_t)std::max(n, 0));
        duplex.accumBQ(strand, isBase);
    }
}

void LocusAlleleCount::collectFamily(int32_t tid, int n, const int64_t* refPos,
                                     const std::vector<std::vector<dbq_t>>& obs, bool isBase, int)
{
    // Paired observations feed the site counts but not the duplex comparison, which works on
    // single reads.
    collectAll(*this, tid, n, refPos, obs, isBase);
}

void LocusAlleleCount::print(FILE* f, const variant::bam_header_t* header) const
{
    for (const auto& [iv, sites] : counts) {
        for (size_t i = 0; i < sites.size(); ++i) {
            const uint32_t position = iv.start + (uint32_t)i + 1;
            if (header && iv.tid < header->n_ref)
                std::fprintf(f, "%s:%u\t", header->ref_name[iv.tid], position);
            else
                std::fprintf(f, "%d:%u\t", iv.tid, position);
            const BaseAlleleCount& b = sites[i].base;
            if (b.obsCount > 0) {
                std::fprintf(stderr, " depth %d seq_error %f", b.obsCount,
                             std::pow(10.0, -((double)b.qualSum / 2.0) / b.obsCount / 10.0));
                for (int s = 2; s <= 8; ++s) {
                    const int32_t families = b.familyCount[s - 1];
                    // Sites that are not training sites have no hist, and a size without families
                    // would divide by zero; both print dashes instead.
                    const bool shown = !b.hist.empty() && families > 0;
                    std::fprintf(f, " N%d %d", s, shown ? families : 0);
                    for (int k = 0; k <= s; ++k) {
                        if (!shown) {
                            std::fprintf(f, " A%dB%d - -", s - k, k);
                            continue;
                        }
                        const BaseHistEntry& e = b.hist[(size_t)(histBlock(s) + k)];
                        // qualSum covers whole families in half-phred units, so it is divided by
                        // families and by s, then halved. Two families of size 3 with a sum of 360
                        // give 360 / 2 / 3 * 0.5 = 30, an error of 0.001.
                        const double error =
                            e.families ? std::pow(10.0, -((double)e.qualSum / e.families / s * 0.5) / 10.0) : 1.0;
                        // The divisor includes the mixed families of entry 0, which are not
                        // printed, so the fractions of one size may add up to less than 1.
                        std::fprintf(f, " A%dB%d %f %f", s - k, k, (double)e.families / families, error);
                    }
                }
            } else {
                std::fputs("-", f);
            }
            std::fputc('\t', f);
            const IndelAlleleCount& d = sites[i].indel;
            if (d.obsCount > 0) {
                std::fprintf(stderr, " depth %d ", d.obsCount);
                for (int s = 2; s <= 8; ++s) {
                    const int32_t families = d.familyCount[s - 1];
                    const bool shown = !d.hist.empty() && families > 0;
                    std::fprintf(f, " N%d %d", s, shown ? families : 0);
                    for (int k = 0; k <= s; ++k) {
                        if (shown)
                            std::fprintf(f, " A%dB%d %f", s - k, k,
                                         (double)d.hist[(size_t)(histBlock(s) + k)] / families);
                        else
                            std::fprintf(f, " A%dB%d - -", s - k, k);
                    }
                }
            } else {
                std::fputs("-", f);
            }
            std::fputc('\n', f);
        }
    }
}

// ---- shuffle and generator ----

void deterministicShuffle(std::vector<int32_t>& idx)
{
    const size_t n = idx.size();
    if (n < 2)
        return;
    // The generator is created afresh with a fixed seed, so the permutation is a function of the
    // list length alone. The table rows and the direct shuffle in keptObservations agree because
    // of this.
    std::mt19937 g(41777);
    if (n < 65536) {
        // Two positions per draw.
        size_t i = 1;
        if (n % 2 == 0) {
            // An even length leaves an odd number of positions after the first, so one is handled
            // alone and the rest can go in pairs.
            std::swap(idx[1], idx[drawUniform(g, 1)]);
            i = 2;
        }
        for (; i + 1 < n; i += 2) {
            // One draw x below (i + 1)(i + 2) holds two independent picks: x / (i + 2) in 0..i and
            // x % (i + 2) in 0..i + 1. For i = 2, x = 7 gives 1 and 3. The product fits 32 bits
            // because n is below 65536.
            const uint32_t x = drawUniform(g, (uint32_t)((i + 1) * (i + 2) - 1));
            std::swap(idx[i], idx[x / (i + 2)]);
            std::swap(idx[i + 1], idx[x % (i + 2)]);
        }
    } else {
        for (size_t i = 1; i < n; ++i)
            std::swap(idx[i], idx[drawUniform(g, (uint32_t)i)]);
    }
}

const int32_t (*shufflePermutations())[8]
{
    // Built on first use; the language makes that initialisation happen once even with several
    // threads, and the rows are constant afterwards.
    static const PermutationTable table = initShufflePermutations();
    return table.rows;
}

double nextDraw48(uint16_t state[3])
{
    uint64_t x = (uint64_t)state[0] | (uint64_t)state[1] << 16 | (uint64_t)state[2] << 32;
    x = (0x5DEECE66Dull * x + 0xB) & 0xFFFFFFFFFFFFull;
    state[0] = (uint16_t)x;
    state[1] = (uint16_t)(x >> 16);
    state[2] = (uint16_t)(x >> 32);
    // x has at most 48 bits, so the conversion to double is exact and the result stays below 1.
    return std::ldexp((double)x, -48);
}

// ---- LocusDepthEstimator ----

LocusDepthEstimator::LocusDepthEstimator(int32_t width) : binWidth(std::max(width, 1)) {}

LocusDepthEstimator::~LocusDepthEstimator() = default;

void LocusDepthEstimator::visit(const variant::bam1_t* record)
{
    if (!(record->core.flag & 0x4))
        addBlocks(record->core.tid, record->core.pos, variant::bam1_cigar(record), record->core.n_cigar_op);
}

void LocusDepthEstimator::visit(Read* read)
{
    if (!(read->flag & 0x4))
        addBlocks(read->tid, read->pos, read->cigar, read->n_cigar_op);
}

void LocusDepthEstimator::addBlocks(int32_t tid, int64_t pos, const void* cigar, uint32_t nCigar)
{
    if (tid < 0 || pos < 0)
        return;
    if (bins.size() <= (size_t)tid)
        bins.resize((size_t)tid + 1);
    std::vector<int32_t>& sums = bins[(size_t)tid];
    const int64_t w = binWidth;
    int64_t c = pos;
    for (uint32_t i = 0; i < nCigar; ++i) {
        const uint32_t word = variant::bam1_cigar_word(cigar, i), op = word & 0xf, l = word >> 4;
        if (l > 0 && (op == variant::BAM_CMATCH || op == variant::BAM_CEQUAL || op == variant::BAM_CDIFF)) {
            const int64_t b = c, e = c + l;
            // Using e - 1 keeps a block that ends on a bin edge out of the next bin. With w = 100,
            // the block [250, 420) adds 50 to bin 2, 100 to bin 3 and 20 to bin 4. An empty block
            // is excluded above, as it has no last base.
            const size_t last = (size_t)((e - 1) / w);
            if (sums.size() <= last)
                sums.resize(last + 1, 0);
            for (size_t j = (size_t)(b / w); j <= last; ++j)
                sums[j] += (int32_t)(std::min(e, (int64_t)(j + 1) * w) - std::max(b, (int64_t)j * w));
        }
        if (variant::cigarConsumesRef(op))
            c += l;
    }
}

std::vector<TidInterval> LocusDepthEstimator::report(double threshold, const std::vector<Contig>* contigs) const
{
    std::vector<TidInterval> runs;
    // Bins hold summed aligned bases, not mean depth, so the threshold is scaled by the width:
    // depth 20 with bins of 100 needs a sum of 2000.
    const double floor = threshold * binWidth;
    for (size_t tid = 0; tid < bins.size(); ++tid) {
        const std::vector<int32_t>& sums = bins[tid];
        for (size_t j = 0; j < sums.size();) {
            if (!(sums[j] >= floor)) {
                ++j;
                continue;
            }
            size_t k = j;
            while (k < sums.size() && sums[k] >= floor)
                ++k;
            // Both bounds are bin edges and the end is exclusive: bins 3 and 4 of width 100 give
            // [300, 500), which can extend beyond the last aligned base.
            runs.push_back(TidInterval{(int32_t)tid, (uint32_t)(j * (size_t)binWidth), (uint32_t)(k * (size_t)binWidth)});
            j = k;
        }
    }
    if (contigs)
        for (const TidInterval& r : runs)
            if ((size_t)r.tid < contigs->size())
                std::fprintf(stderr, "%s\t%d\t%d\n", (*contigs)[(size_t)r.tid].name, (int)r.start, (int)r.end);
    return runs;
}

}  // namespace UMI_MODEL
