// The feature-graph assembler: candidate haplotypes of an active region
// without a k-mer graph. At every reference position of the window it reads
// which allele each read shows (a base, an inserted sequence with the base
// after it, or a deletion), keeps the well-supported alleles as features,
// links the features one read carries into scaffolds, merges compatible
// scaffolds into colours and writes one haplotype per colour, each carrying
// every feature that is the only allele at its position. Soft-clipped read
// ends can be aligned to the reference beside them and become features too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AssemblyResultSet;
class Haplotype;
struct ReadClip;

/// The assembler's settings; callers fill them from their options.
struct FeatureGraphSettings {
    /// Clips with fewer bases are ignored.
    int32_t minReadLength = 10;
    /// Reads with a lower mapping quality are ignored.
    int32_t minMappingQuality = 20;
    /// A base needs a quality above this to show an allele.
    int32_t minBaseQual = 15;
    /// Positions with fewer allele observations are dropped.
    int32_t minDepth = 0;
    /// Least count, and least share of the position's depth, of an allele
    /// that is not one base (an insertion or a deletion).
    int32_t minIndelSupport = 2;
    double minIndelRatio = 0.01;
    /// The same for a one-base allele.
    int32_t minSnpSupport = 2;
    double minSnpRatio = 0.01;
    /// Scaffolds seen in fewer reads are dropped.
    int32_t minScaffoldSupport = 0;
    /// Most colours (haplotypes) kept.
    int32_t maxHaplotypes = 128;
    /// Each haplotype's Cigar comes from aligning it to the reference.
    bool realignHaplotypes = true;
    /// Soft clips are aligned beside their reads and become alleles.
    bool extendSoftclip = false;
    /// Least alignment score per clipped base for a clip to count.
    int32_t extendSoftclipThresh = -10;
};

/// The callers' "fg_*" options: true when opt is one of them and was set
/// through the stage's own number readers (which name the option and refuse
/// what is out of range); false for any other option.
/// The names applyFeatureGraphOption takes.
extern const char* const kFeatureGraphOptions[10];
bool applyFeatureGraphOption(const std::string& opt, FeatureGraphSettings& fg,
                             const std::function<int32_t(int32_t lo, int32_t hi)>& intValue,
                             const std::function<double()>& realValue);

/// How a caller reads its "kmer_sizes" value.
struct KmerSizesRule {
    bool refusalNamesValue = false;   // the refusal names the whole value, not its list
    bool trailingComma = false;       // a "," may end the list
};

/// The largest k-mer size: a graph of longer k-mers is never built, and a
/// huge size would end every region without a haplotype.
constexpr int32_t kLargestKmerSize = 1000;

/// A "kmer_sizes" value: "+LIST" adds the sizes of LIST to sizes, "LIST"
/// replaces them. LIST holds comma-separated integers in base 0, each ending
/// exactly at its comma. Returns the sizes of LIST; throws InvalidArgument
/// "<stage>: kmer size list <LIST>" for an empty list or item or any other
/// fault, and the same followed by ": each size must lie in 1..1000" for a
/// size outside that range; sizes unchanged.
std::vector<int32_t> applyKmerSizes(const std::string& stage, const char* value, std::vector<int32_t>& sizes,
                                    KmerSizesRule rule = {});

class FeatureGraphAssembler {
public:
    /// settings are borrowed and must outlive the assembler. Verbosity bit
    /// value 4 prints the features, scaffolds and haplotypes on standard
    /// error and logs a summary; any non-zero value prints the colours'
    /// feature coverage.
    FeatureGraphAssembler(const FeatureGraphSettings* settings, uint32_t verbosity)
        : settings(settings), verbosity(verbosity) {}
    virtual ~FeatureGraphAssembler() = default;

    /// Adds to out a copy of refHaplotype (whose location is the window and
    /// whose bases are the window's reference) and the assembled haplotypes,
    /// reference copies first, then by score (higher first, compared in
    /// millionths), shorter first, then by bases; bases out already holds
    /// are not added again. reads are the region's clips, in their order.
    void assemble(const Haplotype& refHaplotype, const std::vector<ReadClip>& reads, AssemblyResultSet& out) const;

    const FeatureGraphSettings* settings;
    uint32_t verbosity;
};
