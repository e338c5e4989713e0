// The truth set that labels long-read SV candidates for training: confident
// regions from a BED file, sorted and merged per contig, and true variants
// from an indexed VCF, reduced to position, end, size difference and
// genotype, sorted per contig.
#pragma once

#include "algo/sv/longread/SvSignature.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct VcfEvent;

struct TruthSv {
    int32_t pos = 0;        // 0-based
    int32_t end = 0;        // pos + REF length
    int32_t sizeDiff = 0;   // ALT length - REF length
    int32_t gt0 = 0;
    int32_t gt1 = 0;
};

// pos (unsigned), then sizeDiff, gt0, gt1; end takes no part.
bool operator<(const TruthSv& a, const TruthSv& b);

// [begin, end)
using TruthRegion = std::pair<uint32_t, uint32_t>;

// Sorts by begin then end and merges overlapping and touching regions.
void mergeTruthRegions(std::vector<TruthRegion>& regions);

// One list per contig of contigs, merged. Contigs the reference lacks are
// reported and skipped; counts before and after merging at debug >= 1.
// Throws InvalidArgument "<algo>: can't load truth_bed file <path>" when the
// file cannot be read as an interval file.
void loadTruthRegions(const std::string& algo, const std::string& path, const SvContigs& contigs, int32_t debug,
                      std::vector<std::vector<TruthRegion>>& regions);

// The truth variant of a record: false for a FILTER other than "." or
// "PASS" (silently) and for a first sample without a three-character GT
// (reported on standard error with contig and position).
bool truthSvFromRecord(const VcfEvent& e, const char* contig, TruthSv& out);

// One sorted list per contig of contigs from the indexed VCF; counts at
// debug >= 1. The reader's RuntimeError when it cannot be opened.
void loadTruthSvs(const std::string& path, const SvContigs& contigs, int32_t debug,
                  std::vector<std::vector<TruthSv>>& svs);
