// Simulated data for the metric tests: the pairs of SimulatedReads (100-base
// reads; about 5% random pairs stay unplaced and unmapped) passed through
// samtools fixmate -m (MQ and ms tags) and picard MarkDuplicates, sorted and
// indexed; and the same reads spread over three read groups of two samples.
#pragma once

#include "support/SimulatedReads.h"

#include <string>

// bam passed through samtools fixmate -m and picard MarkDuplicates into
// dir/<name>, sorted and indexed; returns that path.
std::string markDuplicates(const std::string& bam, const ScratchDir& dir, const std::string& name);
// bam's reads split by name into read groups rgA (sample s1, library libA),
// rgB (s1, libB) and rgC (s2, libC), each with PU equal to its ID, by
// samtools addreplacerg and merge into dir/<name>, indexed; returns that path.
std::string splitIntoThreeReadGroups(const std::string& bam, const ScratchDir& dir, const std::string& name);

// The files of MetricsData(pairs, seed) and its multiSampleBam, made once per
// build of the test program and shared by its test processes, which read
// them only.
struct SharedMetricsData {
    std::string ref, bam, multi;
    const std::string& multiSampleBam() const { return multi; }
};
SharedMetricsData sharedMetricsData(int pairs, unsigned seed);

struct MetricsData {
    explicit MetricsData(int pairs = 10000, unsigned seed = 7);

    SimulatedReads sim;
    std::string ref;   // the simulation's reference
    std::string bam;   // duplicate-marked, indexed

    // Makes (once) and returns splitIntoThreeReadGroups of bam.
    const std::string& multiSampleBam();

private:
    std::string multi_;
};
