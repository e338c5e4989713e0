// Contamination downsampling of one sample at one site, shared by both
// tumor/normal haplotype callers: the sample's reads go to their best
// allele, a fraction of the assigned reads is dropped, biased towards the
// allele counts that make the site look cleanest, and the reads kept get
// bit 0x8 of their flag word. Each caller gives its own tie margin.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class Read;
struct ReadClip;

// Whether the read's read group is the tumor sample's.
bool isTumorRead(const Read* r, int32_t tumorIndex);

// The read flag bit set on kept reads (the same in both callers).
constexpr int32_t kDownsampleKeptBit = 0x8;

// Best and second best of row[0, n): a later cell replaces the best only
// when above it by more than tieMargin; the second best is the first other
// cell, replaced likewise. -1 where there is none.
void bestTwoAlleles(const double* row, int32_t n, double tieMargin, int32_t& best, int32_t& second);

// The score of allele counts (at least two): with the largest c1 and second
// largest c2, min(total - 2 c2, total - c1). Lower looks cleaner.
int32_t downsampleScore(std::vector<int32_t> counts, int32_t total);

// The draws of the selection (modes other than 0) in 32-bit two's-complement
// arithmetic: the seed of an allele, and the value drawn for a read with
// remaining reads of its allele left (removed when below the reads still to
// remove). Remainders keep the dividend's sign.
int32_t downsampleSeed(int32_t count, int32_t toRemove);
int32_t downsampleNext(int32_t seed, int32_t remaining);

struct DownsampleSample {
    int32_t mask = 7;          // flag bits an eligible read holds
    bool tumor = false;        // which sample: tumor reads, or all others
    int32_t tumorIndex = -1;   // the tumor's read-group sample index
    double fraction = 0;
    int32_t mode = 1;          // 0: the first reads of an allele go
    double tieMargin = 0;      // assignment: see bestTwoAlleles
    bool debug = false;
    std::string sampleName;    // for the debug lines
};

// Downsamples one sample: matrix holds reads.size() x alleles log10
// likelihoods (asserted), names the allele texts with their columns (REF
// first) in the order pairs are tried and printed.
void contaminationDownsample(const std::vector<ReadClip>& reads, const std::vector<double>& matrix, int32_t alleles,
                             const std::vector<std::pair<std::string, int>>& names, const DownsampleSample& sample,
                             std::vector<int32_t>& flags);
