// Per-sample base-coverage files of the structural-variant detection core:
// "<prefix>_<contig>.bpu", little-endian int32 coverage per 1-based position
// (entry i at byte 4 i holds position i + 1), opened lazily per contig and
// kept open; mean coverage over a range per sample and the two coverage-ratio
// choices of the realignment step. Used by the driver's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/SVCoreRecords.h"

// One contig's coverage file of a sample.
struct CoverageEntry {
    uint64_t size = 0;   // bytes; 0 without a file
    std::unique_ptr<FILE, int (*)(FILE*)> file{nullptr, fclose};
    std::string path;
};

// One sample's coverage files by contig; the files stay open while it lives.
struct CoverageFiles {
    std::map<std::string, CoverageEntry> entries;
};

// The contig's entry, made at the first request: {0, none} when the file
// does not exist, else the open file and its size. Throws RuntimeError when
// an existing file cannot be opened or sized.
CoverageEntry& openCoverageFile(CoverageFiles& files, const std::string& prefix, const std::string& contig);

// Mean coverage over [start, end): 0 when start >= N (the number of entries)
// or start >= end; otherwise the entries from start to min(end, N) summed and
// divided by end - start. A start of 0 reads as 1. Throws RuntimeError when
// the file cannot be positioned or yields fewer entries than asked.
float meanCoverage(CoverageFiles& files, const std::string& prefix, uint32_t start, uint32_t end,
                   const std::string& contig);

// One value per prefix, all -1 unless mateContig is contig or "=": then each
// sample's mean over [min(a, b), max(a, b)).
std::vector<float> sampleCoverages(std::vector<CoverageFiles>& files, const std::vector<std::string>& prefixes,
                                   uint32_t a, uint32_t b, const std::string& contig, const std::string& mateContig);

// sampleCoverages over [max(p - 50, 0), p + 50) on contig.
std::vector<float> windowCoverages(std::vector<CoverageFiles>& files, const std::vector<std::string>& prefixes,
                                   uint32_t p, const std::string& contig);

// value[1] / value[0] of a two-value vector, else -1.
float coverageRatio(const std::vector<float>& v);

// contig -> candidate positions by side (0, 1).
typedef std::map<std::string, std::array<std::vector<uint32_t>, 2>> CoveragePositions;

// The nearest listed position h of the side whose coverage ratio over the
// span to b agrees with its direction moves the candidate to that span.
void pickCoverageConsistentCandidate(RealignCandidate& c, const CoveragePositions& positions, uint32_t b, int side,
                                     std::vector<CoverageFiles>& files, const std::vector<std::string>& prefixes,
                                     const std::string& contig);

// A coverage vector and its position (2147483647 when none).
struct CoveragePairing {
    std::vector<float> coverage;
    uint32_t position = 2147483647;
};
typedef std::map<std::string, std::array<CoveragePairing, 2>> CoveragePairings;

// Takes the pairing of the side when its summed ratio with c_v is the best
// so far (best NaN counts as none) and c_v's ratio is below the candidate's
// ratio2.
void updateBestPairing(RealignCandidate& c, const CoveragePairings& pairings, double& best,
                       const std::vector<float>& cv, uint32_t p, int side, const std::string& contig);
