// The Genotyper's indel calling: candidates from the reads' CIGARs, one
// haplotype per candidate, PairHMM likelihoods of every covering read, and
// the site's genotype likelihoods and record.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "algo/ReadFragment.h"
#include "algo/vcall/Genotyper.h"
#include "algo/vcall/Genotyper_internal.h"
#include "base/MathUtils.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace {

// Indels are never reported this close to the reference window's edges.
constexpr Locus kIndelEdge = 80;
// Reads are scored against haplotype slices inside [p - 200, p + 201).
constexpr Locus kScoreFlank = 200;
// More than this many reads must show an indel at an anchor, and a candidate.
constexpr int32_t kMinIndelReads = 4;
constexpr double kLog10Of2 = 0.3010299956639812;

// Bytewise over the shorter length, the shorter first when one is a prefix
// of the other.
int compareBytes(const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb)
{
    const int32_t n = std::min(na, nb);
    const int c = n > 0 ? memcmp(a, b, (size_t)n) : 0;
    if (c != 0)
        return c;
    return na < nb ? -1 : na > nb ? 1 : 0;
}

bool upperACGT(const uint8_t* s, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (s[i] != 'A' && s[i] != 'C' && s[i] != 'G' && s[i] != 'T')
            return false;
    return true;
}

// A candidate of one anchor. Every deletion of an anchor removes reference
// bases from the same position, so their REF texts order by length.
struct CandidateKey {
    int32_t refLen;
    const uint8_t* alt;
    int32_t altLen;
};

struct CandidateLess {
    bool operator()(const CandidateKey& a, const CandidateKey& b) const
    {
        if (a.refLen != b.refLen)
            return a.refLen < b.refLen;
        return compareBytes(a.alt, a.altLen, b.alt, b.altLen) < 0;
    }
};

using AnchorCandidates = std::map<CandidateKey, int32_t, CandidateLess>;

// x's inserted bases begin with all of y's.
bool startsWith(const CandidateKey& x, const CandidateKey& y)
{
    return y.altLen <= x.altLen && compareBytes(x.alt, y.altLen, y.alt, y.altLen) == 0;
}

// An insertion at the end of a read's used part, of which the read may hold
// only the first bases: longer candidates it begins count it, and the first
// shorter candidate it extends is folded into it.
void addTruncatedInsertion(AnchorCandidates& m, const CandidateKey& c)
{
    int32_t weight = 1;
    for (auto it = m.begin(); it != m.end() && it->first.refLen == 0; ++it) {
        if (startsWith(it->first, c)) {
            ++it->second;
            weight = 0;
        } else if (startsWith(c, it->first)) {
            weight += it->second;
            m.erase(it);
            break;
        }
    }
    if (weight > 0)
        m[c] += weight;
}

// Calls onIndel(walk) for every insertion and deletion of the read's part
// [cs, ce) whose reference start bp lies in (begin, end] and is not cs: the
// indels of the window's anchors bp - 1.
template <class OnIndel>
void walkIndels(const Read& read, Locus cs, Locus ce, Locus begin, Locus end, OnIndel onIndel)
{
    CigarWalk w;
    read.initCigarWalk(w, cs, ce, KIND_INS | KIND_DEL);
    while (read.nextCigarBlock(w)) {
        const Locus bp = w.blockRefStart;
        if (bp > end)
            return;
        if (bp > begin && bp != cs)
            onIndel(w);
    }
}

} // namespace

struct Genotyper::Engine::Candidates {
    std::map<uint32_t, AnchorCandidates> byAnchor;
};

bool Genotyper::Engine::indelExtent(const Read& read, Locus begin, Locus& start, Locus& end) const
{
    if (read.qual < settings_->minBaseQual)
        return false;
    start = std::max(begin, read.pos);
    end = read.end;
    clipReadToFragment(read, start, end, 0);
    return start < end;
}

void Genotyper::Engine::findIndels(const std::vector<Read*>& reads, Locus begin, Locus end)
{
    indelSites.clear();
    Candidates candidates;
    for (int32_t column = 0; column < (int32_t)samples->size(); ++column)
        countIndelsOfSample(column, reads, begin, end, candidates);
    for (const auto& [anchor, found] : candidates.byAnchor) {
        const InsDel& n = indelEvents[anchor - begin];
        if (n.insertions <= kMinIndelReads && n.deletions <= kMinIndelReads)
            continue;
        if (anchor < kIndelEdge || (uint64_t)anchor + kIndelEdge >= refEnd)
            continue;
        const uint8_t* ref = (const uint8_t*)refBases.data() + (anchor + 1 - refStart);
        // A deletion running past the window is given up with its site later.
        const int32_t inWindow = (int32_t)(refEnd - (anchor + 1));
        for (const auto& [key, count] : found) {
            if (count <= kMinIndelReads || !upperACGT(ref, std::min(key.refLen, inWindow)) ||
                !upperACGT(key.alt, key.altLen))
                continue;
            indelSites[anchor].push_back(IndelAllele{ref, key.refLen, key.alt, key.altLen, INT32_MIN});
        }
    }
    std::fill(indelEvents.begin(), indelEvents.begin() + (end - begin), InsDel{0, 0});
}

void Genotyper::Engine::countIndelsOfSample(int32_t column, const std::vector<Read*>& reads, Locus begin, Locus end,
                                            Candidates& candidates)
{
    // Pass 1: the sample's coverage and its reads' indels per anchor.
    for (Read* read : reads) {
        Locus cs, ce;
        if (columnOf(*read) != column || !indelExtent(*read, begin, cs, ce))
            continue;
        for (Locus x = cs; x < std::min(ce, end); ++x)
            ++coverage[x - begin];
        walkIndels(*read, cs, ce, begin, end, [&](const CigarWalk& w) { ++events[w.blockRefStart - 1 - begin]; });
    }
    // Pass 2: candidates where at least a quarter of the sample's reads show an indel.
    for (Read* read : reads) {
        Locus cs, ce;
        if (columnOf(*read) != column || !indelExtent(*read, begin, cs, ce))
            continue;
        walkIndels(*read, cs, ce, begin, end, [&](const CigarWalk& w) {
            const Locus bp = w.blockRefStart, a = bp - 1, i = a - begin;
            const bool insertion = w.kind == KIND_INS;
            ++(insertion ? indelEvents[i].insertions : indelEvents[i].deletions);
            if ((double)events[i] < 0.25 * (double)coverage[i])
                return;
            AnchorCandidates& found = candidates.byAnchor[a];
            if (!insertion) {
                ++found[CandidateKey{(int32_t)(w.refPos - bp), nullptr, 0}];
                return;
            }
            // An insertion right after a deletion is never a candidate.
            if (w.prevKind == KIND_DEL)
                return;
            const CandidateKey key{0, read->getBases() + w.blockQueryStart, (int32_t)(w.queryPos - w.blockQueryStart)};
            if (bp == ce)
                addTruncatedInsertion(found, key);
            else
                ++found[key];
        });
    }
    std::fill(coverage.begin(), coverage.begin() + (end - begin), 0);
    std::fill(events.begin(), events.begin() + (end - begin), 0);
}

void Genotyper::Engine::genotypeIndel(Locus p, Locus begin, const std::vector<Read*>& reads)
{
    const std::vector<IndelAllele>& candidates = indelSites[p];
    int32_t maxDiff = 0;
    for (const IndelAllele& c : candidates) {
        const uint64_t s = c.anchored < 0 ? (uint64_t)p + 1 : p;
        if (s + (uint64_t)c.refLen > refEnd)
            return;
        const int32_t diff = c.altLen - c.refLen;
        if (std::abs(diff) > std::abs(maxDiff))
            maxDiff = diff;
    }
    buildHaplotypes(p, candidates);
    readRecords.clear();
    readLikelihoods.clear();
    if (!scoreIndelReads(p, begin, reads, maxDiff))
        return;
    const bool anyData = indelLikelihoods();
    const Allele window{(const uint8_t*)refBases.data(), (int32_t)refBases.size(), 0};
    if (!anyData) {
        if (emitMode == VariantCallAlgo::EMIT_ALL && given && !givenSnpSites.count(p)) {
            const Allele ref = indelAlleles(p, false);
            std::vector<Allele> alts = alleles;
            emitWithoutData(p, ref, alts, &readRecords, readLikelihoods.data());
        }
        return;
    }
    double qual = NAN;
    const int32_t n = computeQual(window, alleles, likelihoods, qual, emitMode,
                                  genotypeModel == VariantCallAlgo::MULTINOMIAL, false, callConf, emitConf);
    if (n == 0)
        return;
    const Allele ref = indelAlleles(p, n > 0);
    emitVariant(p, ref, alleles, likelihoods, &reads_, &readRecords, readLikelihoods.data(), qual);
}

void Genotyper::Engine::buildHaplotypes(Locus p, const std::vector<IndelAllele>& candidates)
{
    const size_t winLen = refBases.size();
    const uint8_t* ref = (const uint8_t*)refBases.data();
    haplotypeBytes.clear();
    alleles.clear();
    haplotypeDiffs.clear();
    std::vector<size_t> offsets;
    for (const IndelAllele& c : candidates) {
        const size_t s = (c.anchored < 0 ? p + 1 : p) - refStart;
        offsets.push_back(haplotypeBytes.size());
        haplotypeBytes.insert(haplotypeBytes.end(), ref, ref + s);
        // Given alleles may be written in lower case; the reads are not.
        for (int32_t i = 0; i < c.altLen; ++i)
            haplotypeBytes.push_back((uint8_t)toupper(c.alt[i]));
        haplotypeBytes.insert(haplotypeBytes.end(), ref + s + c.refLen, ref + winLen);
        const int32_t diff = c.altLen - c.refLen;
        alleles.push_back(Allele{nullptr, (int32_t)winLen + diff, 0});
        haplotypeDiffs.push_back(diff);
    }
    for (size_t i = 0; i < alleles.size(); ++i)
        alleles[i].bases = haplotypeBytes.data() + offsets[i];
    if (given)
        return;
    // Sorted by bases; equal haplotypes keep the candidate order.
    std::vector<size_t> order(alleles.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [this](size_t x, size_t y) {
        return compareBytes(alleles[x].bases, alleles[x].length, alleles[y].bases, alleles[y].length) < 0;
    });
    std::vector<Allele> sorted;
    std::vector<int32_t> diffs;
    for (size_t i : order) {
        sorted.push_back(alleles[i]);
        diffs.push_back(haplotypeDiffs[i]);
    }
    alleles.swap(sorted);
    haplotypeDiffs.swap(diffs);
}

bool Genotyper::Engine::scoreIndelReads(Locus p, Locus begin, const std::vector<Read*>& reads, int32_t maxDiff)
{
    static Timer* timer = getTimer("pairhmm");
    const size_t columns = alleles.size() + 1;
    const Locus lo = std::max<Locus>(refStart, p >= kScoreFlank ? p - kScoreFlank : 0);
    const Locus hi = (Locus)std::min<uint64_t>(refEnd, (uint64_t)p + kScoreFlank + 1);
    const int64_t shortest = (int64_t)refBases.size() - std::abs(maxDiff);
    for (Read* read : reads) {
        Locus cs, ce;
        if (!(read->pos <= p && p < read->end) || !indelExtent(*read, begin, cs, ce) || !(cs <= p && p < ce))
            continue;
        ReadClip record{};
        record.read = read;
        record.readEnd = read->len;
        record.refStart = cs;
        record.refEnd = ce;
        record.agreeCap = record.bibdCap = 0;
        readRecords.push_back(record);
        readLikelihoods.resize(readLikelihoods.size() + columns, 0.0);
        // A read that cannot be clipped keeps its zero row.
        ReadClip& clip = clip_[0];
        if (lo + 4 >= hi - 3 || !read->clipToWindow(lo + 4, hi - 3, p, maxDiff, 20, clip))
            continue;
        const int64_t clipLength = clip.readEnd - clip.readStart;
        const int64_t start = std::max<int64_t>(lo, clip.refStart >= 3 ? (int64_t)clip.refStart - 3 : 0);
        int64_t stop = std::min<int64_t>((int64_t)clip.refEnd + 3, hi);
        if (stop < start + clipLength + 2)
            stop = start + clipLength;
        const int64_t length = std::min<int64_t>((int64_t)hi - 1 - std::abs(maxDiff), stop) - start - 1;
        const int64_t offset = start - (int64_t)refStart;
        // Every slice must lie inside the shortest haplotype.
        if (length <= 0 || offset + length > shortest)
            return false;
        slices_.clear();
        slices_.push_back(Allele{(const uint8_t*)refBases.data() + offset, (int32_t)length, PHMM_HAP_REF});
        for (const Allele& h : alleles)
            slices_.push_back(Allele{h.bases + offset, (int32_t)length, 0});
        TimerScope scope(timer);
        computeReadLikelihoods(*pairHmm_, clip_, slices_, readLikelihoods.data() + (readRecords.size() - 1) * columns,
                               0, 1, 0);
    }
    return true;
}

bool Genotyper::Engine::indelLikelihoods()
{
    const int32_t P = settings_->ploidy;
    const size_t columns = alleles.size() + 1;
    const double log10Ploidy = std::log10((double)P);
    bool anyData = false;
    for (size_t s = 0; s < samples->size(); ++s) {
        std::vector<double>& gl = likelihoods[s].gl;
        gl.clear();
        for (size_t r = 0; r < readRecords.size(); ++r) {
            const double* L = readLikelihoods.data() + r * columns;
            if (columnOf(*readRecords[r].read) != (int32_t)s || std::isnan(L[0]))
                continue;
            if (gl.empty())
                gl.assign((size_t)genotypeCount(P, (int32_t)columns), 0.0);
            size_t g = 0;
            if (P == 2) {
                for (size_t k = 0; k < columns; ++k)
                    for (size_t j = 0; j <= k; ++j)
                        gl[g++] += approximateLog10SumLog10(L[k], L[j]) - kLog10Of2;
            } else if (P == 1) {
                for (size_t j = 0; j < columns; ++j)
                    gl[j] += L[j];
            } else {
                GenotypeIndex walk(columns);
                for (walk.reset(P); walk.index >= 0; ++walk) {
                    double sum = -INFINITY;
                    for (size_t j = 0; j < columns; ++j)
                        sum = approximateLog10SumLog10(sum, log10Cached(walk.counts[j]) + L[j]);
                    gl[(size_t)walk.index] += sum - log10Ploidy;
                }
            }
        }
        if (gl.empty())
            continue;
        anyData = true;
        quantiseLikelihoods(gl, *std::max_element(gl.begin(), gl.end()));
    }
    return anyData;
}

Allele Genotyper::Engine::indelAlleles(Locus p, bool keptOnly)
{
    int32_t D = 0;
    for (size_t i = 0; i < alleles.size(); ++i)
        if (!keptOnly || alleles[i].length != 0)
            D = std::min(D, haplotypeDiffs[i]);
    const uint8_t* ref = (const uint8_t*)refBases.data();
    const size_t at = p - refStart;
    for (size_t i = 0; i < alleles.size(); ++i) {
        if (alleles[i].length == 0)
            continue;
        const uint8_t* hap = alleles[i].bases;
        alleles[i] = Allele{hap + at, haplotypeDiffs[i] + 1 - D, 0};
    }
    return Allele{ref + at, 1 - D, 0};
}
