// The multi-k assembler: per region it estimates a starting k-mer size and a
// prune factor from the depth, the expected allele fraction, the base
// quality and the read lengths, so that a true haplotype's k-mers survive
// pruning with a chosen probability; then it compresses the pruned k-mer
// graph into a k-mer path graph, raises k one step at a time until that graph
// is acyclic, implies no overlong indel and (when estimating) encodes few
// enough haplotypes, and turns its paths into haplotypes. One assembler
// serves one region: several settings change while it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algo/assembler/AssemblerBase.h"
#include "algo/assembler/AssemblyResult.h"
#include "algo/assembler/HaplotypeInfo.h"

namespace GRAPH {
class KmerPathGraph;
}

/// One attempt of the k-mer path graph on a region.
struct KmerPathAssembly {
    KmerPathAssembly();
    ~KmerPathAssembly();
    KmerPathAssembly(const KmerPathAssembly&) = delete;
    KmerPathAssembly& operator=(const KmerPathAssembly&) = delete;

    /// FAILED or ASSEMBLED.
    AssemblyResult::AssemblyStatus status = AssemblyResult::FAILED;
    /// The final path graph; null when the attempt failed before conversion.
    std::unique_ptr<GRAPH::KmerPathGraph> graph;
    /// Isolated k-mers and paths the k-steps took out of the graph; null
    /// when the attempt failed before conversion.
    std::unique_ptr<std::vector<HaplotypeInfo>> extraHaps;
    /// Source-to-sink paths of the first path graph (0 before conversion).
    int32_t initHapCnt = 0;
};

class MultiKmerAssembler : public AssemblerBase {
public:
    /// What the estimates start from; copied whole into each assembler.
    struct PruneParam {
        /// Expected allele fraction of a variant haplotype.
        double af = 0.2;
        /// Accepted probability of losing a true k-mer.
        double missingRate = 1e-9;
        double log10MissingRate = -9.0;
        /// Normal quantile of the deep-coverage prune bound.
        double zThreshold = 3.0;
        /// Per-base error rate.
        double errorRate = 0.001;
        double log10ErrorRate = -3.0;
        /// Depth from which the deep-coverage estimate applies.
        int minDepth = 200;
        /// Base quality the error rate derives from (the default rate's).
        int avgBQ = 30;
        /// Read-count pruning of junction links in the k-steps.
        bool localPrune = false;
        double localPruneZ = 2.0;

        /// Fills param for a caller: the error rate from baseQuality, the
        /// smallest depth (from max(minCount, 10) in steps of 5) at which a
        /// k-mer seen by af x (readLength - minKmerSize) / readLength of the
        /// reads is missed (fewer than minCount times) less often than
        /// missingRate (no depth suffices: the largest int), and the
        /// smallest z (from 3.0 in steps of 0.2) whose normal upper tail is
        /// below missingRate.
        static void setup(int minKmerSize, int minCount, PruneParam& param, int baseQuality, double af,
                          double missingRate, double readLength);
    };

    explicit MultiKmerAssembler(int minKmerSize) : minKmerSize(minKmerSize) {}

    /// Copies param whole and sets dp and hapLimit; once per region.
    void setParams(const PruneParam& param, int dp, int hapLimit);

    /// Adds refHaplotype, then the haplotypes of the path graph when it could
    /// be assembled. With a haplotype limit in force (hapLimit > 0, prune
    /// factor 1, missing rate below 0.05), an attempt that fails is retried
    /// with a ten times larger missing rate.
    void runLocalAssembly(const GRAPH::ReadSequenceList& reads, const Haplotype& refHaplotype,
                          AssemblyResultSet& results) override;
    /// Not offered: throws InvalidArgument.
    virtual void runLocalAssemblyByTrace(const GRAPH::ReadSequenceList& reads, const Haplotype& refHaplotype,
                                         AssemblyResultSet& results);

    /// The table of estimated k-mer sizes (per depth and prune factor) and of
    /// estimated (prune factor, k) per depth, on standard error.
    void printParamTable(int dpMin, int dpMax, int minKmerSize, int readLength, int maxPrune);

    /// log10 of the probability that a k-mer of a variant haplotype is seen
    /// fewer than t times at depth dp by reads of length L; 0 (certain loss)
    /// when fewer than t of the reads are long enough.
    double kmerMissLog10(int dp, int L, int t, int k, const GRAPH::ReadSequenceList& reads) const;
    /// Lowers prune to the least count a true k-mer of size k reaches with
    /// the accepted missing rate, then raises k in steps of 5 up to maxK while
    /// the k-mers stay as safe at that prune factor.
    void estimateParameters(int dp, int L, int maxK, int& k, int& prune, const GRAPH::ReadSequenceList& reads) const;
    /// For deep regions: raises minKmerSize in steps of 5 while a k-mer 5
    /// longer stays safe at the prune factor, up to 0.6 x L; from there raises
    /// the prune factor to the count a true k-mer safely reaches (at most
    /// maxPruneFactor; never lowered).
    void estimateDeepCoverage(int L);

    /// One attempt: the k-mer graph at minKmerSize, pruned by chains, its path
    /// graph and the k-steps. FAILED early (no graph) when the reference is
    /// not longer than the k-mer size or the pruned graph has no branch
    /// k-mer or more than maxNonPathVertices; FAILED with the graph when
    /// hapLimit (>= 1) is exceeded at once or a cycle survives until k
    /// reaches the reference length.
    std::unique_ptr<KmerPathAssembly> buildKmerPathGraph(const GRAPH::ReadSequenceList& reads, const Haplotype& ref,
                                                         int hapLimit);
    /// The graph's paths (and its extra haplotypes) as haplotypes with
    /// CIGARs, through the assembler's selection settings.
    void selectHaplotype(const KmerPathAssembly& assembly, const Haplotype& refHaplotype, AssemblyResultSet& results,
                         const GRAPH::ReadSequenceList& reads);

    /// K of the first k-mer graph; raised by the estimates.
    int minKmerSize;
    /// Longest indel a path may imply.
    int maxIndelLength = 100;
    /// Haplotypes kept by selection and accepted by the complexity test.
    int maxHapCnt = 128;
    /// Branch k-mers beyond which a region is not assembled.
    int maxNonPathVertices = 500;
    /// Depth of the region.
    int dp = 10;
    PruneParam pruneParam;
    /// Re-align dangling paths with inner soft clips.
    bool realignInnerClips = false;
    /// End k-mers of a dangling path tested against the reads' soft clips.
    int danglingKmerCount = 0;
    /// computeCigarIterative instead of computeCigar.
    bool iterativeCigar = true;
    /// Isolated paths leave the graph as extra haplotypes.
    bool removeIsoPaths = false;
    /// Adaptive pruning of the final path graph, with its settings.
    bool adaptivePruning = false;
    double pruneInitErr = 0.001;
    double pruneMinLod = 1.0;
    double pruneMinSeedLod = 4.0;
    int pruneMaxVars = 100;
    /// Above 0: estimate k and prune factor per region; 2: without the
    /// read-length factor.
    int estimateMode = 1;
    /// Haplotype limit of the first path graph (-1: none).
    int hapLimit = -1;
    /// Region length limit of the k-steps (-1: none).
    int regionSize = -1;
};
