// The joint-genotyping stage (algo "GVCFtyper"): reads the gVCFs of many
// samples and writes one multi-sample VCF. At every position where some input
// starts a variant record (and, in the "confident" and "all" emit modes, also
// where inputs only hold reference blocks) the inputs' records are merged onto
// one REF and one ALT list, genotyped jointly through the caller base and
// emitted with the merged annotations.
//
//   driver -r ref.fa --algo GVCFtyper -v a.g.vcf.gz -v b.g.vcf.gz [options] out.vcf.gz
//   driver -r ref.fa --algo GVCFtyper [options] out.vcf.gz a.g.vcf.gz b.g.vcf.gz ...
//   driver --algo GVCFtyper --merge out.vcf.gz part1.vcf.gz part2.vcf.gz ...
//
// Shard mode (io_threads 0): each walker's engine reads the inputs through
// its own reader copies. A shard first re-genotypes, without writing, the positions from the earliest
// start of an input variant record overlapping its begin, so that the
// spanning deletions it emits are known and every position is written once,
// exactly as an unsharded walk writes it.
//
// Streaming mode (io_threads >= 1): the walkers only report their steps; the
// Streamer, fed on the output thread in shard order, reads windows of all
// inputs once on its io threads, genotypes them on its handler threads and
// writes the records itself, in window order. Windows end where no variant
// record runs on, so both modes write the same records.
//
// Configuration and input errors throw InvalidArgument beginning with the
// stage name; record errors are RuntimeErrors naming the position and sample.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "algo/vcalgo/VariantCallAlgo.h"

class GVCFtyper : public VariantCallAlgo {
public:
    class Engine;
    class ShardEngine;
    class StreamEngine;
    class StreamHandler;
    class StreamResult;
    class Streamer;
    struct StreamTask;

    struct Param {
        int32_t max_alt_alleles = 100;   // 0: no limit
        int32_t min_bnd_hap_match = 20;  // haplotype bases two single breakends must share
        bool uniquify_samples = false;
        bool ml_inputs = false;          // every input carries model-assisted FORMAT ML
        int32_t io_threads = 0;
        int32_t io_qdepth = 0;
        int32_t io_winsize = 0;
        int32_t io_minskip = 0;
    };

    // Parses the options and the input list; in the help run mode only prints
    // the usage; with "merge" only binds the merge of partial outputs.
    GVCFtyper(const AlgoContext& ctx, int argc, char** argv);
    ~GVCFtyper() override;

    // Prepares the inputs (mergeVCFHeaders), applies the model-assisted
    // settings, adds the GTFixer, then the caller base's init.
    void init() override;
    // Drains and destroys the streamer (streaming mode), warns once about
    // records suppressed for lack of depth and alleles left out of their
    // sites, then the caller base's done.
    void done() override;
    // Shard mode: the caller base's merge of the shard's part. Streaming
    // mode: the shard's steps go to the streamer.
    void merge(const Shard& shard, Algo::Result* result) override;
    // A ShardEngine, or in streaming mode a StreamEngine.
    Algo::Engine* createEngine(const AlgoContext& ctx) override;
    // "input file size" per input, suppressed-record and limited-site counts,
    // then the caller base's entries.
    void reportStats(RunSummary& summary) override;

    // Opens every input (on the pool in groups when there is one), checks it
    // is a gVCF over the reference's contigs, merges the headers and sample
    // lists, reads the ploidies and chooses the output annotations.
    void mergeVCFHeaders();

    Param param;
    std::vector<std::string> inputs;
    std::vector<std::string> annotationList;
    std::vector<std::vector<int32_t>> sampleMaps;   // per input: column -> merged sample, < 0 none
    std::vector<std::unique_ptr<VCFCache>> caches;  // per input
    std::vector<int32_t> ploidies;                  // per merged sample

    // Counters filled by the engines, reported once at the end.
    std::atomic<int64_t> suppressedNoDepth{0};
    std::atomic<int64_t> allelesLeftOut{0};
    std::atomic<int64_t> genotypeLimitedSites{0};

    // Throws RuntimeError naming the stage, the input file and the record
    // for the first of records that gvcfRecordProblem refuses, or whose PL
    // length does not fit its alleles and a sample's ploidy.
    void checkInputRecords(size_t input, const std::vector<const VCFCache::Event*>& records,
                           uint32_t contigLength) const;

private:
    // The option rows, each storing into the stage.
    void declareOptions(OptionTable& options, bool& mergeMode, std::vector<std::string>& splitConfigs);
    // Inputs of one pool group into hdr and ploidy (indexed by hdr's samples).
    void loadInputs(size_t first, size_t count, VCFHeader& hdr, std::vector<int32_t>& ploidy,
                    std::vector<uint8_t>& modelAssisted);
    void checkDuplicateSamples();
    void chooseAnnotations();

    std::unique_ptr<Streamer> streamer_;
};

// One input allele at the current site. number: n >= 1 merged ALT n; 0 the
// input's NON_REF (or not yet numbered); -1 a spanning deletion; -2 counted
// as reference here (an allele of a covering record, a removed ALT, or one
// that cannot be merged).
struct InputAllele {
    const uint8_t* bases = nullptr;
    int32_t length = 0;
    int32_t number = 0;
};

// One input's chosen record at the current position.
struct InputSlot {
    const VCFCache::Event* record = nullptr;
    const char* ref = nullptr;
    int32_t refLength = 0;
    std::vector<InputAllele> alts;
    bool starts = false;        // the record starts at the position
    std::vector<int32_t> remap; // merged allele k (0 REF) -> input allele index (0 REF, j + 1 ALT j)
};

// A passed-through FORMAT value of one sample, pointing into its record.
struct PassThroughValue {
    const char* key;
    int32_t keyLength;
    const char* value;
    int32_t valueLength;
    bool ml;
};

// What one merged sample brings to the site besides its likelihoods.
struct SampleData {
    int32_t depth = -1; // -1: none
    int32_t gq = -1;    // -1: none; -2: the likelihoods were made up from GQ
    std::vector<int32_t> counts; // GT allele counts over REF and the merged ALTs
    std::vector<int32_t> ad;
    std::vector<int32_t> sac;    // two per allele
    std::vector<PassThroughValue> pass;

    void reset();
};

// The per-thread site genotyping shared by every engine kind.
class GVCFtyper::Engine : public VariantCallAlgo::Engine {
public:
    Engine(const AlgoContext& ctx, GVCFtyper& stage);
    ~Engine() override;

    // Genotypes one position from the inputs' loaded slots and writes zero or
    // one record. With silent set nothing is written, only the list of
    // emitted deletions is kept up to date.
    void callSite(const char* contig, uint32_t pos, std::vector<InputSlot>& slots, uint32_t winBegin,
                  uint32_t winEnd, const std::vector<char>& bases,
                  const std::vector<const VCFCache::Event*>& dbsnpRecords, bool silent = false);

    // Merges one input's record into the samples' likelihoods and data;
    // the sum of its samples' hom-ref values.
    double mergeSample(InputSlot& slot, const std::vector<int32_t>& sampleMap, const char* contig, uint32_t pos);

    // Site state, rebuilt for every position.
    const GVCFtyper::Param* param;
    const std::vector<std::vector<int32_t>>* sampleMaps;
    const std::vector<int32_t>* ploidies;
    std::vector<Allele> mergedAlts;
    std::vector<std::string> bndHaps;   // per merged ALT, empty for ordinary alleles
    std::vector<GenotypeLikelihoods> likelihoods;
    std::vector<SampleData> sampleData;
    Allele siteRef;
    bool sameLength = false;

    struct Deletion {
        std::string contig;
        uint32_t start, end;
    };
    std::vector<Deletion> deletions;

protected:
    GVCFtyper& typer_;

private:
    // REF and ALT numbering (breakends first); false when the site is abandoned.
    bool numberAlleles(std::vector<InputSlot>& slots, uint32_t pos, uint32_t winBegin,
                       const std::vector<char>& bases, bool& referenceOnly);
    void mergeBndHap(std::vector<InputSlot>& slots);
    void limitAlts(std::vector<InputSlot>& slots, const char* contig, uint32_t pos);
    void removeAlts(std::vector<InputSlot>& slots, const std::vector<bool>& keep);
    int32_t qualAndSpan(const char* contig, uint32_t pos, double& qual);
    void setSampleFormats(std::vector<InputSlot>& slots, std::vector<int32_t>& inputDepths);
    void mergeRawInfo(std::vector<InputSlot>& slots, uint32_t pos, const std::vector<int32_t>& inputDepths);
    Annotator::RawData* rawDataFor(const std::string& key);

    std::vector<std::unique_ptr<std::string>> extended_;   // texts of extended ALTs
    std::map<std::string, std::unique_ptr<Annotator::RawData>> raw_;
    std::vector<std::string> rawOrder_;
    // Set while re-genotyping without writing: nothing is counted then.
    bool silent_ = false;
};

// The engine of shard mode: its own reader copy of every input; each step
// chooses, per position, one record of every input and calls the site.
class GVCFtyper::ShardEngine : public GVCFtyper::Engine {
public:
    ShardEngine(const AlgoContext& ctx, GVCFtyper& stage);
    ~ShardEngine() override;

    // The caller base's init; the readers select the shard's contig and the
    // deletions emitted before the shard are rebuilt silently.
    void init() override;
    void exec(Locus begin, Locus end) override;
    Algo::Result* done() override;

private:
    // The walk over [begin, end); silent: nothing written.
    void walk(Locus begin, Locus end, bool silent);

    std::vector<std::unique_ptr<VCFCache>> readers_;
    std::vector<InputSlot> slots_;
    std::vector<std::vector<const VCFCache::Event*>> events_;
    std::vector<size_t> cursors_;
};

// Record choice at pos from an input's records in file order: the first one
// starting at pos, else the first one covering it, else null. cursor (start
// at 0, never larger for a smaller pos) skips the leading records that end
// at or before pos, once.
const VCFCache::Event* chooseRecord(const std::vector<const VCFCache::Event*>& records, uint32_t pos,
                                    size_t& cursor);
// Why an input record cannot be genotyped, or null: fewer than ten columns
// (no FORMAT or no sample), or an END before POS or past the contig's length.
// Records are checked before a slot is loaded from them.
const char* gvcfRecordProblem(const VCFCache::Event& record, uint32_t contigLength);
// The merged sample (sampleMap: column -> merged sample, < 0 none) of the
// first column whose PL has not one value per genotype of the record's
// alleles at its GT's ploidy, as the merge reads them; -1 when none.
int32_t gvcfPLLengthProblem(const VCFCache::Event& record, const std::vector<int32_t>& sampleMap);
// Fills a slot from a record (REF, the ALTs split at ',', symbolic ALTs as
// their one-byte code, "*" as the spanning deletion); the same record again
// only resets the merged numbers.
void loadInputRecord(InputSlot& slot, const VCFCache::Event* record, uint32_t pos);
// Comma-separated integers; "." gives an empty list. False when a piece is
// not a whole integer.
bool parseIntList(const char* text, size_t length, std::vector<int32_t>& out);
// Allele numbers of a GT split at '/' or '|' ("." reads as 0).
void parseGenotype(const char* text, size_t length, std::vector<int32_t>& out);
// Reduces a CIGAR to the query range [q0, q1).
std::string cutCigarToQueryRange(const std::string& cigar, int32_t q0, int32_t q1);
// The merged log10 likelihoods of a sample from its input PL through remap
// (merged allele -> input allele), for any ploidy; index must hold one count
// per merged allele.
void remapLikelihoods(const std::vector<int32_t>& remap, const std::vector<int32_t>& pl, int32_t ploidy,
                      int32_t inputAlleles, std::vector<double>& out);
