// Simulations that several test processes read, made once per build tree
// (madeOnce): the first test to need one makes it while the others wait, and
// a ctest setup test calling the same function makes it before them. The
// files are shared: read them, write outputs elsewhere.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct SharedSimulation {
    std::string dir;
    std::string contig = "chr20slice";
    std::string ref;    // ref.fa with its .fai
    std::string bam;    // sim.bam, sorted and indexed
    std::string truth;  // truth.vcf, plain text (none for random contigs)
};

// The data of Chr20Simulation with these arguments.
SharedSimulation sharedChr20Simulation(long start, int length, int pairs, unsigned seed, double errorRate = 0.005,
                                       double mutationRate = 0.002);
// The data of MasonChr20Simulation with these arguments.
SharedSimulation sharedMasonChr20Simulation(long start, int length, unsigned seed);
// The data of SimulatedReads with these arguments (no contig name, no truth).
SharedSimulation sharedSimulatedReads(int pairs, unsigned seed);

struct SharedCohort {
    std::string dir;
    std::string contig = "chr20slice";
    std::string ref;
    std::vector<std::string> bams;    // per sample, sorted and indexed
    std::vector<std::string> truths;  // per sample, bgzipped VCF
};
// A cohort on a slice of chromosome 20 (support/mason_chr20.sh "cohort"):
// mason_variator haplotypes 2k-1 and 2k form sample "sk", whose SNPs keep
// their first ALT only, so some variants are shared by several samples and
// others by one; each sample is simulated and aligned on its own (read group
// "rgk") and has its own split, normalised truth. Deterministic for a seed.
SharedCohort sharedMasonChr20Cohort(long start, int length, unsigned seed, int samples);

// Outputs of driver runs that several test processes read, made once per
// build of the binaries (their sizes and modification times join the stamp;
// stamp names the inputs and options). Returns the folder make filled.
std::string madeByDriver(const std::string& name, const std::string& stamp, const std::vector<std::string>& binaries,
                         const std::function<void(const std::string& dir)>& make);
// The stamp of a folder madeOnce filled, to name it in the stamp of data
// made from it.
std::string madeStamp(const std::string& dir);

// Runs of the driver over a shared simulation, made once per build: each
// takes the arguments after "-r REF -i BAM", its output last, a name in the
// returned folder. Runs that differ in anything land in different folders.
struct DriverRun {
    std::vector<std::string> args;
    std::string output;
};
std::string sharedDriverRuns(const std::string& name, const std::string& driver, const SharedSimulation& sim,
                             const std::vector<DriverRun>& runs);
