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
#include "algo/annotator/AlleleCount.h"
#include "base/OptionRange.h"
#include "readdata/index/GenomeIndex.h"
#include "readdata/vcf/GVCFWriter.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"

class Annotator;
class IOHandle;
class Read;
class TextFileReader;
class VCFWriter;
class OptionSet;
class OptionTable;
struct OptionSpec;
struct ReadClip;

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

    // log10 priors of 0..n ALT copies among n chromosomes, built once per
    // (n, snp): h / i for i copies (h the SNP or indel heterozygosity), the
    // rest for none. RuntimeError "Invalid sum of priors" (after a line on
    // stderr naming the largest h that would do) when the h / i exceed 1.
    const std::vector<double>& alleleCountPriors(int32_t n, bool snp);
    // The sum of h / i over i = 1..n.
    static double priorSum(double h, int32_t n);
};

// Fills bands with the ascending GQ band boundaries of text, always ending in
// 2147483647: comma-separated items "low-high/step" (step 1 by default) or
// "x" (the band [x, x + 1)). A null text gives {2147483647}. False when an
// item's low is not above the last boundary so far (0 at first), low >= high
// or step <= 0, and for lists of more than 10,000 boundaries.
[[nodiscard]] bool parseGQBands(std::vector<int32_t>& bands, const char* text);

// Reads the group lines of a split-by-sample file from in into groups: "#"
// lines are skipped, trailing TABs removed, the first TAB-separated field
// names the group (empty: the previous line's), every further non-empty
// field is a sample. InvalidArgument "<stage>: failed to load split config
// file <path>" after a line on stderr saying what is wrong where: a first
// line without group name, a read error or a line that is not text.
void readSplitGroups(TextFileReader& in, const std::string& stage,
                     std::map<std::string, std::vector<std::string>>& groups);

// One word of an option's value set.
struct NamedValue {
    const char* name;
    int32_t value;
};
// The value of name among the count entries of table, compared without case;
// false, out untouched, when none has it.
bool lookupNamedValue(const NamedValue* table, size_t count, const char* name, int32_t& out);
template <size_t N>
[[nodiscard]] bool lookupNamedValue(const NamedValue (&table)[N], const char* name, int32_t& out)
{
    return lookupNamedValue(table, N, name, out);
}

class VariantCallAlgo : public Algo {
public:
    class Engine;
    class Result;

    enum EmitMode : int32_t { EMIT_VARIANT = 0, EMIT_CONFIDENT = 1, EMIT_ALL = 2, EMIT_GVCF = 3 };
    enum GenotypeModel : int32_t { COALESCENT = 0, MULTINOMIAL = 1 };
    enum VariantType : int32_t { VT_SNP = 1, VT_INDEL = 2, VT_MNP = 4, VT_BND = 8 };

    // The largest ploidy of every caller: the quality tables hold P + 1
    // values per row, the engines' buffers grow with the cube of it and the
    // genotypes as C(P + A, P).
    static constexpr int32_t kMaxPloidy = 20;
    // The highest call, emit or activity confidence a caller accepts: far
    // above any QUAL, so that every threshold a user means fits.
    static constexpr double kMaxConfidence = 1e9;

    // Header contigs and reference line from the context's reference, samples
    // from its read header, default settings and INFO annotations.
    VariantCallAlgo(const AlgoContext& ctx, const std::string& name);
    ~VariantCallAlgo() override;

    // Non-traversal: runs nonTraversalAction. Otherwise checks that the
    // coalescent priors fit maxPloidy chromosomes per sample (InvalidArgument
    // ": Invalid sum of priors"), completes the header (filters, formats,
    // gVCF lines), makes the annotators and opens the output writer with the
    // header written.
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
    // The merge mode of a stage: the run must be non-traversal and name
    // count >= 1 partial files (InvalidArgument otherwise); init merges them.
    void bindPartialMerge(int count, char** files);

    // "variant", "confident", "all" and "coalescent", "multinomial", in any
    // case; false, out untouched, for other text.
    static bool parseEmitMode(const char* text, int32_t& out);
    static bool parseGenotypeModel(const char* text, int32_t& out);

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
    // The largest ploidy of a sample the stage calls.
    int32_t maxPloidy = 2;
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
    // One annotator per builder serving the enabled names, in registration
    // order of the builders, each adding its header lines.
    void initAnnotators();
    // What every caller's init starts with: sharded and merge runs allowed
    // and the run mode checked; false when the run ends there (help, or the
    // merge of partial files, which it runs).
    [[nodiscard]] bool startInit();
    // printHelpRun with the usage of a caller stage.
    bool callerHelpRun(const OptionTable& table);
    // In a help run prints that usage with the table's options (false);
    // otherwise parses argv with the table, refusing an unknown option
    // (InvalidArgument ": unknown option "), and sets optind past the options.
    [[nodiscard]] bool parseCallerOptions(OptionTable& table, int argc, char** argv);
    // What the options callers share do with their value; a refusal reads
    // "<stage>: <what> <value>" with what "invalid <name>" for numbers,
    // "unknown emit mode" and "unknown genotype model".
    // A whole base-10 number within [lowest, highest].
    std::function<void(const char*)> wholeIntOption(const std::string& name, int32_t& target, int32_t lowest,
                                                    int32_t highest) const;
    std::function<void(const char*)> emitModeOption();
    std::function<void(const char*)> genotypeModelOption();
    // Every piece between commas, empty ones included, appended to list.
    static std::function<void(const char*)> commaListOption(std::vector<std::string>& list);
    // Takes the output path from argv[optind] on; in merge mode the partial
    // files that follow are bound as the non-traversal action (true then).
    // InvalidArgument ": missing output file", ": extra argument after
    // output", ": --merge must not have input reference or bam files" and
    // ": no partial files for merge". Declares the output and the partial
    // files (declareCallerFiles).
    bool takeOutputArguments(int argc, char** argv, bool mergeMode);
    // Declares the run's files known once the options are parsed: the output
    // (and the files of its split groups) and the dbSNP input.
    void declareCallerFiles() const;
    // Keeps only the listed samples, as columns in the listed order; a name
    // given twice or missing from the input is listed on stderr, then
    // InvalidArgument ": invalid sample list".
    void selectSamples(const std::vector<std::string>& names);
    // Opens the given-alleles VCF; InvalidArgument when its contigs do not
    // match the reference's.
    void openGiven(const std::string& path);
    // The coalescent priors of maxPloidy chromosomes per sample sum to at
    // most 1 for both heterozygosities, checked before any site needs them.
    void checkHeterozygosity() const;
};

// What a reference-confidence site of n + 1 log10 genotype likelihoods adds
// to its block: out[0] its GQ, out[1 + g] the PL of genotype g (INT_MAX when
// it has none). Pure, so it may run ahead of the block on another thread.
void refSiteValues(const double* likelihoods, int32_t n, int32_t* out);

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
    // The reference-block record of a non-empty block, as writeRecord would
    // write it after VariantContext::setRefBlock (reorders the block's DPs).
    virtual void writeBlock(GQBlock& block);

    // Feeds positions [begin, end) as reference-confidence sites: per position
    // its base, its depth and n + 1 log10 genotype likelihoods (the same n for
    // every call into one block). Positions already in the block, or under the
    // last record, are skipped; a gap or a GQ band change closes the block.
    void addRefSites(uint32_t begin, uint32_t end, const char* bases, const int32_t* depths,
                     const double* likelihoods, int32_t n);
    // addRefSites from the n + 2 values per position of refSiteValues.
    void addRefSiteValues(uint32_t begin, uint32_t end, const char* bases, const int32_t* depths,
                          const int32_t* values, int32_t n);
    // Closes the open block: the shard's first block travels with the result,
    // any other is written as a reference-block record.
    void flushGQBlock();
    // Writes a called site with the block bookkeeping around it: the open
    // block is flushed first, and reference sites before the record's end are
    // skipped afterwards. endBase is the reference base at the record's end
    // ('.' when unknown).
    void writeSite(VariantContext& record, uint8_t endBase);

    // QUAL of a site and which ALTs stay, from every sample's likelihoods
    // (the EM model when multinomial, else the exact models with the
    // coalescent priors); leaves the allele counts in acResult. ALTs not
    // confident enough get length 0 (outside gVCF mode, and unless the stage
    // has given alleles). Returns the number of passing ALTs, -1 to emit the
    // site without one (confident and all modes), 0 to emit nothing (also
    // without samples with data, qual untouched then).
    int32_t computeQual(const Allele& ref, std::vector<Allele>& alts, const std::vector<GenotypeLikelihoods>& gls,
                        double& qual, int32_t mode, bool multinomial, bool snp, double callConfidence,
                        double emitConfidence);
    // annotateAndEmit on the shard's contig with the engine's reference
    // window and dbSNP records.
    void emitVariant(uint32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                     const std::vector<GenotypeLikelihoods>& likelihoods, const std::vector<Read*>* pileup,
                     const std::vector<ReadClip>* reads, const double* readLikelihoods, double qual);
    // Fills vc with the site, the samples' GT, PL, GQ, AD and DP and the
    // dbSNP ID, runs the annotators, adds FILTER LowQual below callConf and
    // writes the record (closing the open reference block first); vc is
    // cleared afterwards. computeQual of the same site must come first:
    // annotators read acResult. pileup (a pileup-based caller) or reads with
    // readLikelihoods (a haplotype-based one) may be null; window bases are
    // [winStart, winEnd).
    void annotateAndEmit(const char* contig, uint32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                         const std::vector<GenotypeLikelihoods>& likelihoods, const std::vector<Read*>* pileup,
                         const std::vector<ReadClip>* reads, const double* readLikelihoods, double qual,
                         uint32_t winStart, uint32_t winEnd, const std::vector<char>& winBases,
                         const std::vector<const VCFCache::Event*>& dbsnpRecords);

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
    AlleleCountResult acResult;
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

private:
    // After a write into the temporary file: its index entry, or
    // RuntimeError when the write failed.
    void checkWritten(uint32_t start, uint32_t end);
    // The bookkeeping before positions [begin, end) join the block: begin
    // moved past the positions to skip, their count in skip; false when
    // none remains.
    bool startRefSites(uint32_t& begin, uint32_t end, size_t& skip);
    // One site's refSiteValues into the block.
    void addRefSite(uint32_t p, const int32_t* values, int32_t depth, uint8_t base, int32_t n);

    std::string blockLine_;
    std::vector<int32_t> siteValues_;
};
