// Variant-calling metrics ("CollectVCMetrics") of a call set against known
// sites: SNPs, indels, multi-allelic SNPs, complex indels and singletons,
// known or novel, with transition/transversion and insertion/deletion ratios
// and the allele-depth reference bias, for the whole set and per sample.
// A plain stage: it reads no aligned reads; the shard walk only cuts the
// genome into windows in which both VCFs are read.
#pragma once

#include "algo/Algo.h"
#include "readdata/io/TextFileWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VCFCache;
struct Timer;
struct VcfEvent;

class CollectVCMetrics : public Algo {
public:
    // Alternate-allele type bits; a record is of a type when its mask is
    // exactly that bit.
    enum AlleleType : int32_t { SNP = 1, INDEL = 2, MNP = 4, SYMBOLIC = 8 };
    enum GenotypeClass : int32_t { NO_CALL = 0, HOM_REF = 1, HOM_VAR = 2, HET = 3 };

    // The counters of one scope; the derived fields are filled by finalize only.
    struct Counts {
        int64_t TOTAL_SNPS = 0, NUM_IN_DB_SNP = 0, FILTERED_SNPS = 0, TOTAL_INDELS = 0, FILTERED_INDELS = 0,
                NUM_IN_DB_SNP_INDELS = 0;
        double TOTAL_MULTIALLELIC_SNPS = 0, NUM_IN_DB_SNP_MULTIALLELIC = 0, TOTAL_COMPLEX_INDELS = 0,
               NUM_IN_DB_SNP_COMPLEX_INDELS = 0;
        int64_t NUM_SINGLETONS = 0;
        int64_t NOVEL_SNPS = 0;
        float PCT_DBSNP = 0;
        double DBSNP_TITV = 0, NOVEL_TITV = 0;
        int64_t NOVEL_INDELS = 0;
        float PCT_DBSNP_INDELS = 0;
        double DBSNP_INS_DEL_RATIO = 0, NOVEL_INS_DEL_RATIO = 0, SNP_REFERENCE_BIAS = 0;
        int64_t refDepthSum = 0, altDepthSum = 0, novelDeletions = 0, novelInsertions = 0, novelTransitions = 0,
                novelTransversions = 0, knownDeletions = 0, knownInsertions = 0, knownTransitions = 0,
                knownTransversions = 0;

        // Adds other's counted fields; derived fields are left alone.
        void add(const Counts& other);
        // Fills the derived fields; a zero denominator leaves 0.
        void finalize();
    };

    struct SampleCounts : Counts {
        double HET_HOMVAR_RATIO = 0;
        int64_t hetCount = 0, homVarCount = 0;

        void add(const SampleCounts& other);
        void finalize();
    };

    struct Param {
        std::string vcf, dbsnp, output;
    };

    class Engine;
    class Result;

    // Throws InvalidArgument for bad options, inputs or outputs; reader
    // errors propagate.
    CollectVCMetrics(const AlgoContext& ctx, int argc, char** argv);
    ~CollectVCMetrics() override;

    void init() override;
    // Writes and commits both tables; on failure neither file stays.
    void done() override;
    void merge(const Shard& shard, Algo::Result* result) override;
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    bool outputIgnoresShardSize() const override { return true; }

    static std::string summaryTitle();
    static std::string detailTitle();
    static std::string summaryRow(const Counts& c);
    static std::string detailRow(const SampleCounts& c, const std::string& sample);

    // The type mask over the alternates of ref/alts whose called flag is set
    // (all when called is null).
    static int32_t alleleTypeMask(const char* ref, const std::vector<std::string>& alts,
                                  const std::vector<bool>* called);

    // A GT value's class: only "<int><'/' or '|'><int>" is called, by its
    // first two alleles; any other text, or an integer beyond int32, is NO_CALL.
    static GenotypeClass genotypeClass(const char* text, int length);
    // Appends the integers of text split at any of seps, read like a decimal
    // strtol; a piece without a number, or beyond int32, reads 0.
    static void appendIntegers(const char* text, int length, const char* seps, std::vector<int32_t>& out);

    const Param& param() const { return param_; }
    const std::vector<std::string>& sampleNames() const { return sampleNames_; }

private:
    Param param_;
    Counts summary_;
    std::unique_ptr<VCFCache> calls_;
    std::unique_ptr<VCFCache> known_;
    std::vector<SampleCounts> samples_;
    std::vector<std::string> sampleNames_;
    TextFileWriter summaryFile_;
    TextFileWriter detailFile_;
};

class CollectVCMetrics::Engine : public Algo::Engine {
public:
    Engine(const AlgoContext& ctx, CollectVCMetrics& stage);
    ~Engine() override;

    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

private:
    int32_t parseGenotypes(const VcfEvent& event, std::vector<std::string>& alts);
    void countRecord(const VcfEvent& event, bool knownSnp, bool knownIndel);

    CollectVCMetrics& stage_;
    const Param* param_;
    std::unique_ptr<VCFCache> calls_;
    std::unique_ptr<VCFCache> known_;
    Counts counts_;
    std::vector<SampleCounts> samples_;
    Timer* timer_;
    // Scratch reused across records.
    std::vector<const VcfEvent*> callEvents_, knownEvents_;
    std::vector<int32_t> knownMasks_;
    std::vector<std::string> alts_;
    std::vector<bool> called_;
    std::vector<GenotypeClass> classes_;
    std::vector<std::vector<int32_t>> depths_;
    std::vector<int32_t> alleles_;
};

class CollectVCMetrics::Result : public Algo::Result {
public:
    Counts counts;
    std::vector<SampleCounts> samples;
};
