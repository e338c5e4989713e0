// ContaminationModel: how much of a tumor's reads come from another person.
// Engines count tumor (and matched normal) bases at common population SNPs
// shard by shard; done estimates the contamination from the sites the
// genotyping sample shows homozygous, after fitting per-segment minor allele
// fractions of the tumor, and writes the contamination table and the
// segmentation table. A sharded run writes its counts to a binary partial
// file instead; a run with --merge reads such files and estimates as a whole
// run would.
#pragma once

#include "algo/Algo.h"
#include "algo/onco/contamination/ContaminationModelSegmentation.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/vcf/VCFHeader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class OptionTable;
class Read;
class VCFCache;
struct VcfEvent;

class ContaminationModel : public Algo {
public:
    class Engine;
    class Result;
    class Contamination;
    class ContaminationSegmentation;

    // One sample's counts at one population SNP.
    struct PileupRecord {
        std::string contig;
        uint32_t position = 0;   // 0-based
        double allele_frequency = 0;
        int ref_count = 0;
        int alt_count = 0;
        int other_alt_count = 0;
        int total = 0;      // set by the coverage filter
        int filtered = 0;   // reads below the mapping quality or deleted at the site
    };

    // Parses the options and checks the inputs; in merge mode reads the
    // partial files. Opens the outputs under temporary names last. Throws
    // InvalidArgument, RuntimeError.
    ContaminationModel(const AlgoContext& ctx, int argc, char** argv);
    ~ContaminationModel() override;

    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;

    // Sets every total and keeps the records deeper than max(minDepth, half
    // the median) and shallower than three times the mean of the totals
    // above minDepth; none above minDepth empties the vector.
    static void filterByCoverage(std::vector<PileupRecord>& records, int minDepth);

    // The pileup table text of records; with skipEmpty records without any
    // read are left out.
    static std::string pileupTableText(const std::string& sample, const std::vector<PileupRecord>& records,
                                       bool skipEmpty);
    // One block of a partial file: the count of records with a read, then
    // those records.
    static std::string partialRecordsBytes(const std::vector<PileupRecord>& records);
    // Reads one block from data[offset, size) and appends its records;
    // false when the bytes end early or a length exceeds what is left.
    static bool readPartialRecords(const std::string& data, size_t& offset, std::vector<PileupRecord>& records);
    // The first item of an INFO AF value (length bytes at value), read as a
    // whole number; false for anything else, as for a missing AF.
    static bool parseAlleleFrequency(const char* value, size_t length, double& out);

private:
    friend class Engine;

    void declareOptions(OptionTable& options);
    void parseOptions(OptionTable& options, int argc, char** argv, std::vector<std::string>& positional);
    void checkTraversalInputs(const AlgoContext& ctx);
    void readPartialFiles(const std::vector<std::string>& paths);
    void openOutputs();
    void writePileupTables();
    void writePartialFile();
    void commitFile(TextFileWriter& file);

    std::string output;
    std::string normal_pileup, tumor_pileup, tumor_segments, vcf;
    std::vector<PileupRecord> tumorRecords, normalRecords;
    TextFileWriter tumorPileupFile, normalPileupFile, outputFile, segmentsFile;
    int min_depth = 10;
    static constexpr double highDepthRatio = 3.0;
    static constexpr double lowDepthRatio = 0.5;
    uint32_t read_flag_mask = 0x7f0f04;
    static constexpr uint32_t fixedFlagMask = 0x7f0204;
    int min_base_qual = 0, min_map_qual = 50;
    std::unique_ptr<VCFCache> vcfCache;
    std::string tumor_sample, normal_sample;
    double min_af = 0.01, max_af = 0.2;
    VCFHeader vcfHeader;
    bool mergeMode = false;
};

class ContaminationModel::ContaminationSegmentation : public KernelSegmentation<ContaminationModel::PileupRecord> {
public:
    // Gaussian kernel on the alternate fractions folded to at most one half.
    double kernel(const PileupRecord& x, const PileupRecord& y) const override;

    double minHetFraction = 0.1, maxHetFraction = 0.9;
    double kernelVariance = 0.025;
    std::vector<std::vector<PileupRecord>> segmentRecords;
};

// One sample's estimation state. Genotypes: 0 hom-ref, 1 het with the
// alternate minor, 2 het with the alternate major, 3 hom-alt.
class ContaminationModel::Contamination {
public:
    // Copies the records (coverage-filtered, totals set); errorRate from
    // the other-base reads.
    explicit Contamination(const std::vector<PileupRecord>& records);

    // The four genotype values of a site: prior times the binomial
    // probability of its alternate reads.
    void genotypeLikelihoods(const PileupRecord& record, double c, double m, double out[4]) const;
    double segmentLogLikelihood(const std::vector<PileupRecord>& records, double c, double m) const;
    double contaminationLogLikelihood(double c, const std::vector<int>& segments) const;
    double fitMinorAlleleFraction(const std::vector<PileupRecord>& records) const;
    double fitContamination() const;
    // From 0.4 down in steps of 0.04 (at most 11 values), the first threshold
    // that more than a quarter of the fractions exceed; about -0.04 when none.
    static double selectionThreshold(const std::vector<double>& fractions);
    // Segments each contig's heterozygous candidates, then fits the
    // fractions and the contamination in rounds. Throws RuntimeError when a
    // segmentation fails.
    void segmentAndFit();
    // Per segment, the indices of its records whose genotype posterior
    // exceeds 0.5, for segments whose fraction is above threshold.
    std::vector<std::vector<int>> selectSites(int genotype, double threshold) const;
    // The indices of measured's records at the selected sites.
    std::vector<int> matchSites(const std::vector<std::vector<int>>& selection, const Contamination& measured) const;
    // The estimate from reads at the sites this sample shows homozygous,
    // counted in measured.
    void estimateFromHomozygousSites(const Contamination& measured);

    std::vector<PileupRecord> records;
    double errorRate = 0;
    int rounds = 3;
    std::vector<double> startValues{0.02, 0.05, 0.1, 0.2};
    ContaminationSegmentation segmentation;
    std::vector<double> minorAlleleFractions;
    double contamination = 0;
    double error = 1.0;

private:
    // c and error of one pass over selected measured records.
    bool estimatePass(const Contamination& measured, const std::vector<int>& selected, bool homAlt, double& c,
                      double& s) const;
};

class ContaminationModel::Result : public Algo::Result {
public:
    ~Result() override;
    std::vector<PileupRecord> tumorRecords, normalRecords;
};

class ContaminationModel::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, ContaminationModel& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

private:
    void selectSites(Locus begin, Locus windowEnd);
    void countReads(const std::vector<Read*>& reads, Locus begin, Locus windowEnd);
    void countBlock(Read* read, Locus blockStart, Locus blockEnd, uint32_t blockQuery, bool deletion,
                    size_t sample);

    ContaminationModel& stage_;
    Locus begin_ = 0, end_ = 0;
    std::vector<char> bases_;
    std::vector<const VcfEvent*> events;
    std::unique_ptr<VCFCache> vcfCache;
    std::vector<PileupRecord> tumorRecords, normalRecords;
    std::map<Locus, const VcfEvent*> sites;
    std::map<Locus, std::vector<PileupRecord>> siteCounts;
    std::vector<std::string> samples;
    std::vector<int> sampleOfGroup_;   // read group index -> entry of samples, -1 for none
    std::vector<Read*> reads_;
    VCFHeader vcfHeader;
};
