// Simulated targeted (capture) data for the hybrid-selection tests: two
// stretches of human chromosome 20 (vt-examples) as contigs chrA and chrB;
// exon-sized targets (two of them cross multiples of 10,000, two overlap in
// the file) with baits a little wider and a few baits of their own; read
// pairs simulated by dwgsim from the targets padded by 150 bases, plus
// genome-wide background pairs, aligned by bwa mem to the whole reference,
// one pair in 50 marked QC-failed, one read in 20 starting with 5 bases of
// quality 2, duplicates marked by picard. Deterministic for a seed.
#pragma once

#include "support/RunCommand.h"

#include <string>

struct CaptureData {
    explicit CaptureData(int capturePairs = 30000, int backgroundPairs = 5000, unsigned seed = 3);

    ScratchDir dir;
    std::string ref;           // ref.fa with .fai and .dict
    std::string bam;           // capture.bam, indexed
    std::string targetsBed;    // t.bed
    std::string baitsBed;      // b.bed
    std::string targetsList;   // t.interval_list (picard BedToIntervalList)
    std::string baitsList;     // b.interval_list
};
