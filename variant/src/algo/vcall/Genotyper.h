// The pileup-based germline caller (algo "Genotyper"): at every position it
// adds up precomputed per-base likelihoods of the reads into per-sample
// genotype likelihoods and calls SNPs from them; indels found in the reads'
// CIGARs are genotyped by realigning the reads to one haplotype per
// candidate with the PairHMM; with "given" only the alleles of a VCF are
// genotyped. Sites go through the caller base's QUAL, emission and
// annotation, so output, sharding and merging are those of VariantCallAlgo.
//
//   driver -r ref.fa -i in.bam --algo Genotyper [options] out.vcf[.gz]
//   driver --algo Genotyper --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// Configuration errors throw InvalidArgument beginning with the stage name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/vcall/BaseLikelihoodTables.h"
#include "algo/vcall/pairhmm/PairHMM.h"
#include "algo/vcalgo/VariantCallAlgo.h"
#include "readdata/reads/ReadClip.h"

// One indel candidate of a site, or one given allele.
struct IndelAllele {
    const uint8_t* ref = nullptr;   // the removed reference bases
    int32_t refLen = 0;             // 0 for an insertion
    const uint8_t* alt = nullptr;   // the added bases
    int32_t altLen = 0;             // 0 for a deletion
    // Negative: the change begins one base after the site (candidates from
    // reads); 0: at the site itself (given alleles).
    int32_t anchored = 0;
};

class Genotyper : public VariantCallAlgo {
public:
    class Engine;

    // Parses the options, checks inputs and samples, and builds the PairHMM
    // and the base likelihood tables (or, with "merge", only binds the merge
    // of the partial files). In the help run mode only prints the usage.
    Genotyper(const AlgoContext& ctx, int argc, char** argv);
    ~Genotyper() override;

    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    GenotyperSettings settings;
    std::string phmmParam;             // "phmm_param" values joined with ","
    std::unique_ptr<PairHMM> pairHmm;  // gap open 45, continuation 10
    BaseLikelihoodTables tables;

private:
    // The option rows, each storing into the stage or the lists given.
    void declareOptions(OptionTable& options, std::vector<std::string>& annotations,
                        std::vector<std::string>& sampleList, std::string& givenPath, bool& mergeMode);
};

class Genotyper::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, Genotyper& stage);
    ~Engine() override;

    // Calls the sites of [begin, end) of the shard's contig.
    void exec(Locus begin, Locus end) override;
    // Room for n window positions; the first n positions of every sample's
    // sums and of the depths are zeroed. The buffers only grow.
    void reserve(uint32_t n);

    // Candidate and given sites of the current window, by position.
    std::map<uint32_t, std::vector<IndelAllele>> indelSites;
    std::map<uint32_t, std::vector<IndelAllele>> givenSnpSites;
    std::map<uint32_t, std::vector<IndelAllele>> givenOtherSites;

private:
    struct Depth {
        int32_t bases;
        int32_t deletions;
    };
    struct InsDel {
        int32_t insertions;
        int32_t deletions;
    };
    struct Candidates;

    // Given-alleles mode: sorts the window's usable given records into the
    // three maps and narrows [begin, end) to their span; false when none.
    bool loadGivenSites(Locus& begin, Locus& end);
    // The window's reads of written samples, in cache order.
    void fetchReads(Locus begin, Locus end);

    // SNP pileup: per sample and position the sums of the base rows, and the
    // bases and deletions per position.
    void accumulateReads(const std::vector<Read*>& reads, Locus begin, Locus end);
    // Overlapping mates: a base both saw adds one pair row.
    void accumulatePairs(const std::vector<std::pair<Read*, Read*>>& pairs, Locus begin, Locus end);
    void addBase(int32_t column, Locus r, uint8_t base, uint8_t quality);
    void countDeletions(Locus from, Locus to);
    uint8_t cappedQuality(const Read& read, uint8_t quality) const;
    double* sums(int32_t column, Locus r);

    // SNP genotyping: ALTs from every sample's best genotype.
    void genotypeSnp(Locus p);
    // The given ALTs of p instead.
    void genotypeGivenSnp(Locus p);
    std::vector<Allele> givenSnpAlts(Locus p) const;
    // A sample's likelihoods over REF and alleles from its sums at p, best subtracted.
    void snpLikelihoods(int32_t column, Locus p, double best);
    void emitSnp(Locus p, const Allele& ref);

    // Indel candidates of the window's reads into indelSites.
    void findIndels(const std::vector<Read*>& reads, Locus begin, Locus end);
    void countIndelsOfSample(int32_t column, const std::vector<Read*>& reads, Locus begin, Locus end,
                             Candidates& candidates);
    void genotypeIndel(Locus p, Locus begin, const std::vector<Read*>& reads);
    // One haplotype of the reference window per candidate, sorted by bases
    // unless the alleles are given.
    void buildHaplotypes(Locus p, const std::vector<IndelAllele>& candidates);
    // A record and a likelihood row per read covering p; false when a
    // read's haplotype slice would be empty (the site is given up).
    bool scoreIndelReads(Locus p, Locus begin, const std::vector<Read*>& reads, int32_t maxDiff);
    // Per-sample genotype likelihoods from the rows; false when no sample has data.
    bool indelLikelihoods();
    // Turns the haplotypes into VCF ALTs at p (leaving out dropped ones when
    // keptOnly) and returns the REF.
    Allele indelAlleles(Locus p, bool keptOnly);

    // A record without genotype likelihoods and QUAL (no-calls and
    // reference-only sites of emit mode all).
    void emitWithoutData(Locus p, const Allele& ref, const std::vector<Allele>& alts,
                         const std::vector<ReadClip>* records, const double* rowLikelihoods);
    // The output column of a read's sample, -1 when the sample is not written.
    int32_t columnOf(const Read& read) const;
    // The part [start, end) of a read that indel calling uses, from begin on;
    // false when its mapping quality is below the floor or nothing is left.
    bool indelExtent(const Read& read, Locus begin, Locus& start, Locus& end) const;
    uint8_t refAt(Locus p) const { return (uint8_t)refBases[p - refStart]; }

    const GenotyperSettings* settings_;
    const PairHMM* pairHmm_;
    const BaseLikelihoodTables* tables_;
    GenotypeIndex scratchIndex;   // over A, C, G, T
    int32_t G_;                   // genotypes of the tables
    uint32_t capacity = 0;        // window positions the buffers hold
    // Sample s, window position i, genotype g at ((i + s * capacity) * G + g).
    std::vector<double> likelihoodSums;
    std::vector<Depth> depth;
    Locus winStart_ = 0;
    std::vector<Read*> reads_;
    std::vector<Allele> alleles;                  // the ALTs of the current site
    std::vector<GenotypeLikelihoods> likelihoods; // per output sample
    std::vector<double> best_;
    std::vector<uint8_t> hasData_;
    std::vector<int32_t> siteCodes_;
    // Indel scratch.
    std::vector<uint8_t> haplotypeBytes;
    std::vector<int32_t> haplotypeDiffs;   // per entry of alleles: ALT length - REF length
    std::vector<double> readLikelihoods;   // per record, REF then every haplotype
    std::vector<ReadClip> readRecords;
    std::vector<ReadClip> clip_ = std::vector<ReadClip>(1);
    std::vector<Allele> slices_;
    std::vector<int32_t> coverage;         // per window position, of the current sample
    std::vector<int32_t> events;           // its reads' indels per anchor
    std::vector<InsDel> indelEvents;       // per anchor, of all samples
    // Pair accumulation: the first mate's base code | quality << 8 per
    // window position, -1 when none.
    std::vector<int32_t> mateBase_;
    std::vector<const VcfEvent*> givenEvents_;
};
