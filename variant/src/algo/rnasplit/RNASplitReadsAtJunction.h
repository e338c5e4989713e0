// The "RNASplitReadsAtJunction" stage: rewrites RNA alignments so that every
// read spanning a splice junction (an N in its CIGAR) becomes one record per
// exon piece (RNASplitPieces.h), optionally with short overhangs into other
// reads' introns clipped, and one mapping quality replaced by another (the
// 255 of RNA aligners by 60, say). Output is a BAM or CRAM file with its
// index, written like any read-writing stage; unmapped reads are copied
// unchanged. Optional histograms of the pieces and junctions seen per step.
//
//   driver -r ref.fa -i rna.bam --algo RNASplitReadsAtJunction
//          [--reassign_mapq 255:60] [--ignore_overhang] [--overhang_max_bases 40]
//          [--overhang_max_mismatches 1] [--reads_hist r.txt]
//          [--splices_hist s.txt] out.bam|out.cram
//
// Construction, init and done run on the main thread, merge on the output
// thread, engines on walker threads. Failures throw InvalidArgument or
// RuntimeError with the algo name first.
#pragma once

#include "algo/ReadWriterAlgo.h"
#include "algo/rnasplit/RNASplitPieces.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class OptionTable;

class RNASplitReadsAtJunction : public ReadWriterAlgo {
public:
    class Engine;
    class Result;

    // Step count -> number of steps that saw it.
    using StepHistogram = std::map<int32_t, int64_t>;

    // argv[0] is the algo name, then the options and one output path. In help
    // mode prints the usage and parses nothing. Throws InvalidArgument for a
    // refused command line or missing inputs.
    RNASplitReadsAtJunction(const AlgoContext& ctx, int argc, char** argv);
    ~RNASplitReadsAtJunction() override;

    // Finishes the output, prints the largest step counts and writes the
    // histogram files (RuntimeError when one cannot be written).
    void done() override;
    // Adds the shard's histograms, then appends its part of the output.
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    int32_t readbehind = 600;
    int32_t readahead = 300;
    bool ignoreOverhang = false;
    int32_t overhangMaxBases = 40;
    int32_t overhangMaxMismatches = 1;
    int32_t reassignFrom = -1;   // -1: no mapping quality is changed
    int32_t reassignTo = -1;
    std::string readsHist;
    std::string splicesHist;
    StepHistogram readsPerStep;
    StepHistogram splicesPerStep;

private:
    void declareOptions(OptionTable& options);
    void parseOptions(int argc, char** argv);
    void writeHistogram(const StepHistogram& histogram, const std::string& path) const;
};

class RNASplitReadsAtJunction::Engine : public ReadWriterAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, RNASplitReadsAtJunction& stage);
    ~Engine() override;

    // Opens the shard's part, widens the window by readbehind and readahead,
    // clears the histograms.
    void init() override;
    // One step: writes the pieces that start in a window lagging readahead
    // behind the step (the shard's last step catches up to the shard end).
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;
    // Pieces of the reads that overlap [begin, end), in record order.
    virtual void splitReads(Locus begin, Locus end, const std::vector<Read*>& reads, std::vector<SplitOutput>& out);

private:
    // Writes the pieces starting in [lower, writeEnd) that reach start.
    void writeStep(Locus lower, Locus start, Locus writeEnd, const std::vector<Read*>& reads);

    RNASplitReadsAtJunction& splitter_;
    Locus refStart_ = 0;
    Locus refEnd_ = 0;
    std::vector<char> refBases_;
    ReadSplitter pieces_;
    StepHistogram readsPerStep_;
    StepHistogram splicesPerStep_;
};

class RNASplitReadsAtJunction::Result : public ReadWriterAlgo::Result {
public:
    StepHistogram readsPerStep;
    StepHistogram splicesPerStep;
};

// The text of a histogram file: bins of width 0 (one bin), or 1, 2 or 5
// times a power of ten chosen from the largest key, one "start total" line
// each; empty for an empty histogram.
std::string stepHistogramText(const RNASplitReadsAtJunction::StepHistogram& histogram);
