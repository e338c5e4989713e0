// Candidate sites, read informativeness, ALT ranking and genotype
// likelihoods of Haplotyper region calling.
#include "algo/vcall/HaplotyperSites.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "algo/assembler/Haplotype.h"
#include "algo/annotator/AlleleCount.h"
#include "algo/vcall/Genotyper_internal.h"
#include "base/MathUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"

namespace {

// VariantCallAlgo::VariantType bits.
constexpr int32_t kSnpType = 1, kIndelType = 2, kBreakendType = 8;

// An empty text passes, because the loop then finds nothing to reject. Lower-case letters and N
// fail, which drops the event.
bool upperACGT(const uint8_t* s, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (s[i] != 'A' && s[i] != 'C' && s[i] != 'G' && s[i] != 'T')
            return false;
    return true;
}

} // namespace

void collectCandidateSites(const std::vector<const Haplotype*>& haplotypes, size_t refIndex, const VarMap* given,
                           int32_t types, VarMap& map)
{
    const Haplotype& ref = *haplotypes[refIndex];
    std::vector<Event> events;
    for (size_t h = 0; h < haplotypes.size(); ++h) {
        events.clear();
        haplotypes[h]->getEvents(ref, events, 0);
        // Reset for each haplotype, so events merge only within one haplotype. The pointer goes
        // into a vector of map and is taken again after each push_back, so a reallocation cannot
        // leave it stale.
        VarEntry* previous = nullptr;
        Locus previousPos = 0;
        const Cigar& cigar = haplotypes[h]->cigar;
        const bool leadingClip = cigar.size() > 0 && Cigar::getOp(cigar[0]) == CigarOperator::S;
        for (const Event& e : events) {
            uint32_t word = 0;
            int32_t need = kSnpType;
            if (e.type == Event::SOFTCLIP) {
                // A clip at offset 0 of a haplotype whose cigar starts with S has its novel bases
                // before the anchor; any other clip has them after it.
                word = leadingClip && e.offset == 0 ? kBreakendBeforeWord : kBreakendAfterWord;
                need = kBreakendType;
            } else if (e.type != Event::SUBSTITUTION) {
                word = kIndelWord;
                need = kIndelType;
            }
            if (!(types & need))
                continue;
            const Locus pos = (Locus)e.loc.start;
            if (given && !given->count(pos))
                continue;
            const uint8_t* refText = (const uint8_t*)ref.bases + (e.loc.start - ref.loc.start);
            const int32_t refLen = e.loc.end - e.loc.start;
            const uint8_t* altText = (const uint8_t*)e.haplotype->bases + e.offset;
            if (!upperACGT(refText, refLen) || !upperACGT(altText, e.length))
                continue;
            // Only the lengths need to grow, since both texts already start at this position:
            // REF/ALT lengths 1/1 followed by 1/4 become 1/4.
            if (previous && previousPos == pos) {
                previous->refLen = std::max(previous->refLen, refLen);
                previous->altLen = std::max(previous->altLen, (int32_t)e.length);
                continue;
            }
            std::vector<VarEntry>& site = map[pos];
            site.push_back(VarEntry{(int32_t)h, refText, refLen, altText, (int32_t)e.length, word});
            previous = &site.back();
            previousPos = pos;
        }
    }
}

std::string breakendAllele(const VarEntry& e, uint8_t refBase)
{
    const std::string alt((const char*)e.alt, (size_t)e.altLen);
    // The entry's ALT includes the anchor base, last or first, and refBase replaces it: "ACGT"
    // with G gives ".ACGG" or "GCGT.". altLen must be at least 1, as substr(1) throws on an empty
    // text.
    if (e.word & kBreakendBeforeWord)
        return "." + alt.substr(0, alt.size() - 1) + (char)refBase;
    return (char)refBase + alt.substr(1) + ".";
}

int32_t pickBreakendHaplotype(size_t a, const double* alleleMatrix, size_t columns, size_t reads,
                              const double* hapMatrix, size_t haplotypes, const std::vector<int>& haps)
{
    if (haps.empty())
        return -1;
    std::vector<double> sums(haps.size(), 0.0);
    for (size_t r = 0; r < reads; ++r) {
        const double* row = alleleMatrix + r * columns;
        if (std::isnan(row[0]))
            continue;
        bool favoured = true;
        // With row[a] at -1.0, a rival at -1.5 passes and one at -1.1 ends the test. Two -inf
        // values differ by NaN, which compares false, so such a read favours nothing.
        for (size_t k = 0; k < columns && favoured; ++k)
            favoured = k == a || row[a] - row[k] >= 0.2;
        if (!favoured)
            continue;
        for (size_t i = 0; i < haps.size(); ++i)
            sums[i] += hapMatrix[r * haplotypes + (size_t)haps[i]];
    }
    // When no read favours the allele every sum stays 0, and the strict comparison keeps the first
    // haplotype of haps.
    size_t best = 0;
    for (size_t i = 1; i < sums.size(); ++i)
        if (sums[i] > sums[best])
            best = i;
    return haps[best];
}

int64_t pairHmmChunkClips(int64_t chunkSize, size_t clips, size_t haplotypes)
{
    const int64_t h = (int64_t)haplotypes;
    // A chunk of 10 with 4 haplotypes gives (10 + 3) / 4 = 3 clips per task. With only 2 clips
    // there are 8 rows, fewer than 10, so the result is 0.
    if (h == 0 || chunkSize < 1 || chunkSize >= (int64_t)clips * h)
        return 0;
    return (chunkSize + h - 1) / h;
}

void projectedSpan(const ReadClip& clip, int64_t& begin, int64_t& end)
{
    // A clip of read bases [5, 55) on reference [100, 150) in a read of 60 spans [95, 155). Bases
    // outside the clip count one position each, whatever the cigar says. The 64-bit values let
    // begin fall below zero at the contig's start.
    begin = (int64_t)clip.refStart - clip.readStart;
    end = (int64_t)clip.refEnd + (clip.read->len - clip.readEnd);
}

bool informativeForSite(const ReadClip& clip, Locus p, int32_t m)
{
    int64_t begin, end;
    projectedSpan(clip, begin, end);
    // For p = 100 and m = 1 the span must end after 98 and begin before 103.
    return end > (int64_t)p - 2 && begin < (int64_t)p + m + 2;
}

double nonRefLikelihood(const double* values, size_t n)
{
    double best = -INFINITY, second = -INFINITY;
    for (size_t a = 0; a < n; ++a) {
        if (values[a] > best) {
            second = best;
            best = values[a];
        } else if (values[a] > second) {
            second = values[a];
        }
    }
    return second;
}

std::vector<size_t> bestAltAlleles(const std::vector<double>& scores, size_t keep)
{
    std::vector<size_t> order(scores.size());
    std::iota(order.begin(), order.end(), 0);
    // Scores {5, 9, 5} with keep 2 rank as 1, 0, 2. Stability is what puts index 0 before its
    // equal, index 2; the second sort then returns {0, 1}.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
    order.resize(std::min(keep, order.size()));
    std::sort(order.begin(), order.end());
    return order;
}

void alleleGenotypeLikelihoods(const double* matrix, size_t columns, const std::vector<size_t>& rows,
                               int32_t ploidy, std::vector<double>& gl)
{
    gl.assign((size_t)genotypeCount(ploidy, (int32_t)columns), 0.0);
    const double log10Ploidy = std::log10((double)ploidy);
    // The genotype as its ascending allele copies, stepped in VCF order: a
    // genotype costs its ploidy per read, not the allele count, which keeps
    // a site of a thousand ALTs to seconds.
    std::vector<size_t> copies(ploidy > 0 && columns > 0 ? (size_t)ploidy : 0, 0);
    std::vector<std::pair<size_t, double>> runs;  // allele, log10 of its copies
    for (size_t g = 0; !copies.empty(); ++g) {
        runs.clear();
        // Groups equal neighbours, which the ascending order guarantees are adjacent: copies {0,
        // 0, 1} give (0, log10 2) and (1, log10 1).
        for (size_t k = 0; k < copies.size();) {
            size_t end = k + 1;
            while (end < copies.size() && copies[end] == copies[k])
                ++end;
            runs.emplace_back(copies[k], log10Cached((int32_t)(end - k)));
            k = end;
        }
        double total = gl[g];
        for (size_t r : rows) {
            const double* L = matrix + r * columns;
            // Log of zero, the neutral start for a sum taken in log space.
            double sum = -INFINITY;
            for (const auto& [a, log10Copies] : runs)
                sum = approximateLog10SumLog10(sum, L[a] + log10Copies);
            // Dividing by the ploidy makes a homozygous genotype score the read's own allele
            // value, while a diploid heterozygote scores the mean of two likelihoods.
            total += sum - log10Ploidy;
        }
        gl[g] = total;
        // Next in VCF order: the copies of the smallest allele but one go to
        // allele 0 and that one moves up; none follows once all sit on the last.
        const size_t low = copies[0];
        // The copies ascend, so the smallest being the last allele means that all are.
        if (low + 1 == columns)
            break;
        size_t m = 1;
        while (m < copies.size() && copies[m] == low)
            ++m;
        // Diploid with three alleles runs 00, 01, 11, 02, 12, 22. From 11, m is 2, so the first
        // copy returns to 0 and the second becomes 2.
        std::fill(copies.begin(), copies.begin() + (long)(m - 1), 0);
        copies[m - 1] = low + 1;
    }
    // max_element returns the end of an empty range, which must not be dereferenced.
    if (!gl.empty())
        quantiseLikelihoods(gl, *std::max_element(gl.begin(), gl.end()));
}
