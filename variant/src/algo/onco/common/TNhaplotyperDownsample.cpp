/*
 * Thins one sample's reads at a site: contaminationDownsample assigns eligible reads to alleles,
 * searches for the allele counts with the lowest downsampleScore, then goes through the reads
 * again and marks those it keeps. The draws depend only on the counts, so equal input drops the
 * same reads. The kept bit is set but not cleared here, so its absence means "dropped" only for an
 * eligible read that came in without it.
 */
#include "algo/onco/common/TNhaplotyperDownsample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/Assert.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

// Signed overflow is undefined: the products wrap in uint32_t and are read
// back as two's complement.
int32_t wrapped(uint32_t v) { return (int32_t)v; }

} // namespace

// A read without a read group is not the tumor's, so it falls among the others.
bool isTumorRead(const Read* r, int32_t tumorIndex)
{
    return r->readGroup && r->readGroup->sampleIndex == tumorIndex;
}

// With margin 0, the row {-5, -3, -4} gives best 1 and second 2. On a tie the earlier column
// stays.
void bestTwoAlleles(const double* row, int32_t n, double tieMargin, int32_t& best, int32_t& second)
{
    best = second = -1;
    for (int32_t a = 0; a < n; ++a) {
        if (best < 0 || row[a] > row[best] + tieMargin) {
            second = best;
            best = a;
        } else if (second < 0 || row[a] > row[second] + tieMargin) {
            second = a;
        }
    }
}

// The first term is 0 when two alleles share all reads evenly, the second when one allele holds
// them all. Counts {10, 6, 1} with total 17 give min(5, 7) = 5. The vector is taken by value
// because it is sorted.
int32_t downsampleScore(std::vector<int32_t> counts, int32_t total)
{
    std::sort(counts.begin(), counts.end());
    const int32_t c1 = counts[counts.size() - 1], c2 = counts[counts.size() - 2];
    return std::min(total - 2 * c2, total - c1);
}

int32_t downsampleSeed(int32_t count, int32_t toRemove)
{
    return wrapped((uint32_t)count * 32719u + (uint32_t)toRemove);
}

// remaining must not be 0. For 10 reads with 2 to remove the seed is 327192 and the first draw
// 6025 % 10 = 5; that is not below 2, so the read stays.
int32_t downsampleNext(int32_t seed, int32_t remaining)
{
    const int32_t x = wrapped(32719u * ((uint32_t)seed + 1u) + 3u) % 32749;
    return x % remaining;
}

void contaminationDownsample(const std::vector<ReadClip>& reads, const std::vector<double>& matrix, int32_t alleles,
                             const std::vector<std::pair<std::string, int>>& names, const DownsampleSample& sample,
                             std::vector<int32_t>& flags)
{
    const std::vector<double>& readLikelihoods = matrix;
    const int32_t nRead = (int32_t)reads.size(), nAllele = alleles;
    ALWAYS_ASSERT((int)readLikelihoods.size() == nRead * nAllele);
    // -2: not of this sample or without the mask; -1: unassigned.
    std::vector<int32_t> assigned((size_t)nRead, -2), counts((size_t)nAllele, 0);
    int32_t total = 0;
    for (int32_t i = 0; i < nRead; ++i) {
        if ((flags[(size_t)i] & sample.mask) != sample.mask ||
            isTumorRead(reads[(size_t)i].read, sample.tumorIndex) != sample.tumor)
            continue;
        const double* row = matrix.data() + (size_t)i * (size_t)nAllele;
        int32_t best, second;
        bestTwoAlleles(row, nAllele, sample.tieMargin, best, second);
        const double runnerUp = second < 0 ? -INFINITY : row[second];
        // A read needs a lead of more than 0.2 to count for an allele: -3.0 against -3.1 leaves it
        // unassigned. With a single allele the runner-up is minus infinity, so any finite value is
        // enough.
        const int32_t a = best >= 0 && row[best] - runnerUp > 0.2 ? best : -1;
        assigned[(size_t)i] = a;
        if (a >= 0) {
            ++total;
            ++counts[(size_t)a];
        }
    }
    // Truncated towards zero: a fraction of 0.05 of 30 reads removes 1, and 0.02 of 30 removes
    // none.
    const int32_t numToRemove = (int32_t)(sample.fraction * total);
    std::vector<int32_t> target = counts;
    // The score compares the two largest counts: a site of one allele has
    // nothing to balance.
    if (numToRemove >= 1 && nAllele >= 2) {
        // Starts from the untouched counts and needs a strictly lower score, so if no candidate
        // improves on them nothing is removed. With counts {10, 2} and 3 to remove, the score
        // falls from 2 to 1 for {9, 1} and to 0 for {10, 0}, which becomes the target.
        int32_t bestScore = downsampleScore(counts, total);
        for (const auto& na : names)
            for (const auto& nb : names) {
                const size_t a = (size_t)na.second, b = (size_t)nb.second;
                std::vector<int32_t> candidate = counts;
                int32_t remaining = total;
                if (a == b) {
                    candidate[a] = std::max(0, counts[a] - numToRemove);
                } else {
                    // Integer halves: 5 to remove takes at most 2 from each allele, and 1 takes
                    // none.
                    candidate[a] = std::max(0, counts[a] - numToRemove / 2);
                    candidate[b] = std::max(0, counts[b] - numToRemove / 2);
                    remaining -= counts[b] - candidate[b];
                }
                // Subtracts what was really taken, which is less than asked when an allele runs
                // out of reads.
                remaining -= counts[a] - candidate[a];
                const int32_t score = downsampleScore(candidate, remaining);
                if (score < bestScore) {
                    bestScore = score;
                    target = candidate;
                }
            }
    }
    std::vector<int32_t> toRemove((size_t)nAllele), state((size_t)nAllele), left((size_t)nAllele);
    for (size_t a = 0; a < (size_t)nAllele; ++a) {
        toRemove[a] = counts[a] - target[a];
        state[a] = downsampleSeed(counts[a], toRemove[a]);
        left[a] = counts[a];
    }
    std::vector<int32_t> removed((size_t)nAllele, 0);
    for (int32_t i = 0; i < nRead; ++i) {
        const int32_t a = assigned[(size_t)i];
        // Reads that were not eligible keep their flags unchanged; unassigned ones (-1) pass on
        // and are kept.
        if (a == -2)
            continue;
        bool keep = true;
        if (a >= 0 && sample.mode == 0) {
            if (removed[(size_t)a] < toRemove[(size_t)a]) {
                ++removed[(size_t)a];
                keep = false;
            }
        } else if (a >= 0) {
            int32_t& s = state[(size_t)a];
            // Once the reads left equal those still to remove, every draw falls below that number,
            // so exactly the planned number goes.
            if (toRemove[(size_t)a] >= 1) {
                s = downsampleNext(s, left[(size_t)a]);
                if (s < toRemove[(size_t)a]) {
                    --toRemove[(size_t)a];
                    keep = false;
                }
            }
            // Lowered after the draw, so the draw's divisor still counts the present read and is
            // at least 1.
            --left[(size_t)a];
        }
        if (keep)
            flags[(size_t)i] |= kDownsampleKeptBit;
    }
    if (!sample.debug)
        return;
    fprintf(stderr, "contaminationDownsampling for sample %s with frac %f nAllele=%d\n", sample.sampleName.c_str(),
            sample.fraction, nAllele);
    for (const auto& n : names) {
        fprintf(stderr, "reads for allele %s%s", n.first.c_str(), n.second == 0 ? "*\n" : "\n");
        for (int32_t i = 0; i < nRead; ++i)
            if (assigned[(size_t)i] == n.second) {
                const ReadClip& c = reads[(size_t)i];
                fprintf(stderr, "R%d %s\t%u\t%d\t%s\n", i, c.read->qname, c.refStart + 1, c.readEnd - c.readStart,
                        c.read->cigarString().c_str());
            }
    }
    fprintf(stderr, "totalValidRead %d numReadsToRemove %d\n", total, numToRemove);
    if (numToRemove >= 1) {
        fputs("Allele:", stderr);
        for (const auto& n : names)
            fprintf(stderr, "\t%s%s", n.first.c_str(), n.second == 0 ? "*" : "");
        fputs("\ncounts:", stderr);
        for (const auto& n : names)
            fprintf(stderr, "\t%d", counts[(size_t)n.second]);
        fputs("\ntarget:", stderr);
        for (const auto& n : names)
            fprintf(stderr, "\t%d", target[(size_t)n.second]);
        fputc('\n', stderr);
    }
}
