// The base of every VCF-writing stage (VariantCallAlgo) and of its engines.
// The stage owns the output header, the calling settings and priors, the
// enabled annotations, the optional dbSNP reader and the output writer; each
// engine writes its shard's records into a temporary VCF with index entries
// and keeps the shard's gVCF reference blocks; the output thread appends the
// temporary files in shard order (merge), joining blocks across shard edges.
// In non-traversal mode the stage instead merges partial outputs of earlier
// runs limited to given shards (mergePartialFiles).
//
// Configuration errors throw InvalidArgument beginning with the stage name;
// writer failures are the writers' RuntimeErrors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/Algo.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

class Annotator;
class IOHandle;
class VCFWriter;

// {format "vcf", partial run (sharded traversal), gVCF, unused}.
using VcfWriterOptions = GenomeIndex::Param;

// Heterozygosity priors and the prior caches, copied whole into every engine
// so that each thread fills caches of its own.
struct CallPriors {
    double snpHeterozygosity = 0.001;
    double indelHeterozygosity = 0.000125;
    double heterozygosityStdev = 0.01;
    // Set by init under the multinomial model.
    double refPseudocount = 0;
    double snpPseudocount = 0;
    double indelPseudocount = 0;
    // log10 allele-count priors by total ploidy.
    std::map<int32_t, std::vector<double>> snpPriorCache;
    std::map<int32_t, std::vector<double>> indelPriorCache;
};

// Fills bands with the ascending GQ band boundaries of text, always ending in
// 2147483647: comma-separated items "low-high/step" (step 1 by default) or
// "x" (the band [x, x + 1)). A null text gives {2147483647}. False when an
// item's low is not above the last boundary so far (0 at first), low >= high
// or step <= 0, and for lists of more than 10,000 boundaries.
[[nodiscard]] bool parseGQBands(std::vector<int32_t>& bands, const char* text);

// Reads the group lines of a split-by-sample file from in into groups: "#"
// lines are skipped, trailing TABs and LFs removed, the first TAB-separated
// field names the group (empty: the previous line's), every further
// non-empty field is a sample. InvalidArgument, with stage and path, on a
// read error or a first line without group name (after a line on stderr).
void readSplitGroups(IOHandle* in, const std::string& stage, const std::string& path,
                     std::map<std::string, std::vector<std::string>>& groups);

class VariantCallAlgo : public Algo {
public:
    class Engine;
    class Result;

    enum EmitMode : int32_t { EMIT_VARIANT = 0, EMIT_CONFIDENT = 1, EMIT_ALL = 2, EMIT_GVCF = 3 };
    enum GenotypeModel : int32_t { COALESCENT = 0, MULTINOMIAL = 1 };
    enum VariantType : int32_t { VT_SNP = 1, VT_INDEL = 2, VT_MNP = 4, VT_BND = 8 };

    // Header contigs and reference line from the context's reference, samples
    // from its read header, default settings and INFO annotations.
    VariantCallAlgo(const AlgoContext& ctx, const std::string& name);
    ~VariantCallAlgo() override;

    // Non-traversal: runs nonTraversalAction. Otherwise completes the header
    // (filters, formats, gVCF lines), makes the annotators and opens the
    // output writer with the header written.
    void init() override;
    // Closes and deletes the writer.
    void done() override;
    // Appends the shard's temporary file through the writer and removes it.
    void merge(const Shard& shard, Algo::Result* result) override;
    // "input file size" of the merged partial files, "output file size".
    void reportStats(RunSummary& summary) override;
    // Sets "MirovaneModelID" when a model ID is set; true.
    bool applyModel(const std::string& json) override;

    // The "MirovaneCommandLine." line from the driver command line and the
    // stage's arguments (algo name first), redacted.
    void setCommandLine(int argc, char** argv);
    void addCommandLineHeader(const std::string& commandLine);

    // Applies "annotation" values in order: "none" clears, "!name" removes,
    // others add; unknown names are listed on stderr, then InvalidArgument.
    void setAnnotations(const std::vector<std::string>& names);
    // False when no annotator serves the name for this stage.
    bool addInfoAnnotation(const std::string& name);
    bool addFormatAnnotation(const std::string& name);
    bool removeInfoAnnotation(const std::string& name);
    bool removeFormatAnnotation(const std::string& name);

    // Reads the sample groups of a split-by-sample file into splitGroups;
    // InvalidArgument on the first problem.
    void loadSplitConfig(const std::string& path);
    // The output writer: a gVCF writer on outputPath, or, with split groups
    // in a run that is not partial, a split writer with one file per group
    // (the header gains RECID). Every group problem is listed on stderr
    // before one InvalidArgument.
    [[nodiscard]] VCFWriter* createVcfWriter(const std::string& stage, const std::string& path,
                                             const std::map<std::string, std::vector<std::string>>& groups,
                                             VCFHeader& hdr, const VcfWriterOptions& options);
    // Appends the partial outputs of earlier sharded runs into outputPath
    // (split by sample when groups are set and the first file's header reads).
    void mergePartialFiles(int count, char** files);

    VCFHeader header;
    std::vector<Annotator*> annotators;
    std::set<std::string> infoAnnotations;
    std::set<std::string> formatAnnotations;
    std::vector<std::string> samples;
    std::vector<int32_t> sampleReadIndex;   // per output column: the reads' sample index
    std::vector<int32_t> readSampleColumn;  // per reads' sample index: output column, < 0 none
    double callConf = 30.0;
    double emitConf = 30.0;
    int32_t emitMode = EMIT_VARIANT;
    int32_t genotypeModel = COALESCENT;
    int32_t varTypes = VT_SNP | VT_INDEL;
    VCFWriter* writer = nullptr;
    std::vector<int32_t> gqBands;
    std::vector<std::string> mergedFiles;
    std::string outputPath;
    std::string dbsnpPath;
    std::map<std::string, std::vector<std::string>> splitGroups;
    VCFCache* dbsnp = nullptr;
    VCFCache* given = nullptr;
    CallPriors priors;
    std::function<void()> nonTraversalAction;

protected:
    // One annotator per builder serving the enabled names, each adding its
    // header lines.
    void initAnnotators();
};

class VariantCallAlgo::Result : public Algo::Result, public GVCFWriter::Result {
public:
    // 1024 plus 16 bytes per site of the first and the last block.
    uint64_t size() const override;

    std::string tempPath;
};

class VariantCallAlgo::Engine : public Algo::Engine {
public:
    // Copies the stage's settings and priors; a part writer of the stage's
    // writer and copies of its readers for this thread.
    Engine(const AlgoContext& ctx, VariantCallAlgo& stage);
    ~Engine() override;

    // Opens the shard's temporary file, resets the blocks, selects the contig
    // in the readers.
    void init() override;
    // Flushes the open block at an interval end; hands the first and the open
    // block and the index to the result and closes the temporary file. Null
    // without an output writer.
    Algo::Result* done() override;
    // One line into the temporary file with its index entry; records come in
    // coordinate order. RuntimeError when the write fails.
    virtual void writeRecord(VariantContext& record);

    // Feeds positions [begin, end) as reference-confidence sites: per position
    // its base, its depth and n + 1 log10 genotype likelihoods (the same n for
    // every call into one block). Positions already in the block, or under the
    // last record, are skipped; a gap or a GQ band change closes the block.
    void addRefSites(uint32_t begin, uint32_t end, const char* bases, const int32_t* depths,
                     const double* likelihoods, int32_t n);
    // Closes the open block: the shard's first block travels with the result,
    // any other is written as a reference-block record.
    void flushGQBlock();
    // Writes a called site with the block bookkeeping around it: the open
    // block is flushed first, and reference sites before the record's end are
    // skipped afterwards. endBase is the reference base at the record's end
    // ('.' when unknown).
    void writeSite(VariantContext& record, uint8_t endBase);

    VCFHeader* header;
    const std::vector<Annotator*>* annotators;
    const std::vector<std::string>* samples;
    const std::vector<int32_t>* sampleReadIndex;
    const std::vector<int32_t>* readSampleColumn;
    std::string outputPath;
    std::string tempPath;
    double callConf;
    double emitConf;
    int32_t emitMode;
    int32_t genotypeModel;
    int32_t varTypes;
    VCFWriter* shardWriter = nullptr;
    const std::vector<int32_t>* gqBands;
    GQBlock block;
    GQBlock headBlock;   // start 0xffffffff: not decided yet
    CallPriors priors;
    VariantContext vc;
    VCFCache* dbsnp = nullptr;
    VCFCache* given = nullptr;
    std::vector<const VCFCache::Event*> dbsnpEvents;
    uint32_t refStart = 0;
    uint32_t refEnd = 0;
    std::vector<char> refBases;

protected:
    VariantCallAlgo& stage_;
    bool async_ = false;
};
