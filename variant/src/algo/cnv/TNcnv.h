// The tumor/normal copy-number stage: allele counts of the tumor and the
// normal at the normal's heterozygous sites (or a tumor site file without
// reads), an allele-fraction segmentation of those sites joined with the
// tumor's copy-number segments, a joint fit of both models with merging of
// similar neighbours, and the segment and parameter files.
#pragma once

#include "algo/Algo.h"
#include "algo/cnv/AllelicFraction.h"
#include "algo/cnv/HetSiteCount.h"
#include "algo/cnv/SegmentRecord.h"
#include "algo/cnv/TNcnvSegments.h"
#include "readdata/reference/IntervalList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class OptionTable;
class Read;
class Segments;

namespace cnv {
class TargetWeightMatrix;
}

class TNcnv : public Algo {
public:
    class Engine;
    class Result;

    // argv[0] is the algo name. Parses and checks the options and loads the
    // tangent table. InvalidArgument on any refusal; in help mode prints the
    // usage and option help only.
    TNcnv(const AlgoContext& ctx, int argc, char** argv);
    ~TNcnv() override;

    // Tumor column, targets per contig, the table in reference order, the
    // copy-number segments; the tumor site file without reads, the sample
    // check with them.
    void init() override;
    // Site files, segmentation, joining, the joint fit and its merging, the
    // output files.
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Settings, named like their options.
    std::string tumor_sample;
    std::string normal_sample;
    std::string tan_normal;
    std::string cnv;
    int32_t min_map_qual = 30;
    int32_t min_base_qual = 20;
    int32_t min_raw_reads = 15;
    double pThresh = 0.05;
    bool no_merge_neutral = false;
    int32_t max_snp_iter = 25;
    int32_t min_snp_width = 3;
    std::string tumor_het;
    int32_t num_copyratio_samples = 100;
    int32_t num_allelefraction_samples = 200;
    int32_t num_copyratio_burnin = 50;
    int32_t num_allelefraction_burnin = 100;
    double copyratio_thresh = 2.0;
    double allelefraction_thresh = 2.0;
    int32_t segment_merging_iter = 2;
    int32_t resample_after_iterations = 1;
    int32_t debug = 0;   // any other value prints the steps and keeps the segmentation files
    uint32_t readFlagMask = 0x220f04;
    static constexpr uint32_t kFixedFlagBits = 0x220204;

    std::string outputPath;
    bool noReadInput = false;
    bool help = false;

    // Built by init; engines only read it.
    std::map<std::string, std::vector<IntervalList::Target>> targetsByContig;
    std::vector<const IntervalList::Target*> targetOrder;
    std::unique_ptr<cnv::TargetWeightMatrix> tangent;
    std::unique_ptr<double[]> tumorColumn;
    std::unique_ptr<Segments> cnvSegments;
    std::vector<HetSiteCount> normalSites;
    std::vector<HetSiteCount> tumorSites;
    AllelicFraction alleleData;

private:
    void declareOptions(OptionTable& options);
    void parseOptions(int argc, char** argv);
    void orderTargets();
    void checkSamples() const;
    // Step 6 of done: the joint fit, the merging iterations and the outputs.
    void fitAndWrite(const std::vector<SegmentRecord>& records);
};

// Counts the bases of the tumor and the normal at target positions, one
// step at a time; its own buffers only, the stage's settings read-only.
class TNcnv::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, TNcnv& stage);
    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

private:
    void countReads(Locus begin, int64_t length);
    void collectSites(const char* contig, Locus begin, int64_t length);

    const TNcnv& stage_;
    std::vector<char> ref_;
    std::vector<Read*> reads_;
    std::vector<uint8_t> marked_;
    std::vector<int32_t> normalCounts_;   // five per window position
    std::vector<int32_t> tumorCounts_;
    uint32_t cursor_ = 0;
    std::string contig_;
    std::vector<HetSiteCount> normal_;
    std::vector<HetSiteCount> tumor_;
};

// One shard's site lists, in position order.
class TNcnv::Result : public Algo::Result {
public:
    std::vector<HetSiteCount> normal;
    std::vector<HetSiteCount> tumor;
};

namespace tncnv {

// The slot of a base letter: A C G T N (either case) 0 to 4, anything else 4.
int baseSlot(uint8_t base);

// The counts of one sample at one position (A, C, G, T, N) against the
// reference base: {ref, alt}, or {0, 0} for fewer than minReads reads or, with
// the heterozygous test, for a position whose two-sided binomial p-value is
// not above pThresh. A reference other than A, C, G or T gives {0, 0}.
struct SiteEvidence {
    int32_t ref = 0;
    int32_t alt = 0;
};
SiteEvidence evaluateSite(const int32_t counts[5], uint8_t refBase, int32_t minReads, bool hetTest, double pThresh);
// 2 * P(X <= d - m) for X ~ Binomial(d, 1/2).
double hetPValue(int32_t d, int32_t m);

// "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT" and one line per site, 1-based.
std::string formatSites(const std::vector<HetSiteCount>& sites);
// A site file's text: header, comment and empty lines skipped; positions
// with C base prefixes, 1-based; sites without reads skipped. RuntimeError
// "Ill-formed tumor pileup file." naming the line for fewer than four
// fields, a bad number, a position of 0 or a negative count.
std::vector<HetSiteCount> parseTumorSites(std::string_view text);
// The same from a file, read through the one text-table reader for owner (a
// stage's name): InvalidArgument "Failed to open tumor pileup file." and the
// reader's reason naming the file; the ill-formed message names the file too.
std::vector<HetSiteCount> readTumorSites(const std::string& path, const std::string& owner);

} // namespace tncnv
