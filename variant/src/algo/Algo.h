// The stage framework: every analysis stage ("algo") is an Algo built once per
// run, one Algo::Engine per walker thread processing shards, and one
// Algo::Result per shard that the output thread merges in genome order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/Contig.h"

class FAHandle;
class ReadCache;
class RunFiles;
class IntervalList;
class thread_coop;
class OptionTable;
struct Interval;
class VCFHeader;

// How a stage's provenance line carries its date: quoted, bare or not at all
// (each stage's header fixes one).
enum class ProvenanceDate { kQuoted, kBare, kNone };

// Adds the stage's provenance line "MirovaneCommandLine.<name>": the program
// version (quoted), the UTC date and commandLine (quoted by the caller).
void addCommandLineLine(VCFHeader& header, const std::string& name, const std::string& commandLine,
                        ProvenanceDate date = ProvenanceDate::kQuoted);

// The UTC time of now as the provenance lines write it ("2026-12-15T06:30:00Z").
std::string provenanceDateText();

// One unit of work, copied by value. begin == end for "NO_COOR".

struct Shard {
    const char* contig = nullptr;   // points into the driver's contig list
    Locus begin = 0;
    Locus end = 0;
    int32_t regionIndex = 0;
    int32_t serial = 0;             // cutting order, from 0
    const Interval* region = nullptr;
    const Interval* previousRegion = nullptr;   // the interval listed before region, null for the first
};

// The smallest start of the reads a step beginning at begin takes over, so
// that each read is taken by exactly one step: begin itself, except at the
// first step of an interval, which also takes the reads that start before the
// interval but after the previous interval of the same contig (any read of
// the contig before a contig's first interval).
Locus stepReadStart(const Shard& shard, Locus begin);

enum RunMode : int32_t {
    RUN_TRAVERSAL = 0,
    RUN_SHARDED_TRAVERSAL = 1,
    RUN_NON_TRAVERSAL = 2,
    RUN_HELP = 31,
};

// Display name of run modes 0 to 2 ("traversal", "sharded traversal", "non-traversal").
const char* runModeName(int mode);

// What stages and engines see of the run. main owns one; each walker its own.
struct AlgoContext {
    int32_t runMode = RUN_TRAVERSAL;
    Shard shard;                         // the walker's current shard; zero in main's context
    const Contig* contig = nullptr;      // the walker's current contig
    FAHandle* reference = nullptr;       // a walker's own clone in a walker context
    ReadCache* reads = nullptr;          // a walker's own clone in a walker context
    IntervalList* intervals = nullptr;   // null for the whole genome
    std::string commandLine;             // program path and driver options
    std::string tempDir;                 // the run directory, empty when none
    thread_coop* pool = nullptr;
    RunFiles* files = nullptr;           // the run's inputs and outputs (main's context only); null outside a run
};

// How a stage's command line reads beyond its option rows (Algo::parseCommand):
// what its messages say after the stage's name, which each stage keeps.
struct StageCommand {
    const char* unknownOption = ": unknown option";
    const char* missingOutput = ": missing output file";
    // Null: more arguments may follow the output.
    const char* extraArgument = ": extra argument after output";
    // getopt's own line about an unknown option is left out (opterr 0).
    bool quiet = true;
    // The unknown option's text ends with what getopt returned for it ('?').
    bool showsLetter = false;

    // This command, with any number of arguments after the output when more.
    StageCommand allowingMore(bool more) const
    {
        StageCommand command = *this;
        if (more)
            command.extraArgument = nullptr;
        return command;
    }
};

// What a stage needs of the run besides its own options (Algo::requireRunInputs).
constexpr uint32_t kNeedsReference = 1;
constexpr uint32_t kNeedsReads = 2;

// What ctx lacks of the stage's needs (kNeeds bits): InvalidArgument "Error:
// <stage>: Missing reference and bam input (-r, -i)", "...: Missing reference
// (-r)" or "...: Missing bam input", in that order.
void requireRunInputs(const AlgoContext& ctx, const std::string& stage, uint32_t needs);

// Run summary: key -> values, printed at the end of the run.
typedef std::map<std::string, std::vector<std::string>> RunSummary;

class Algo {
public:
    class Engine;
    class Result;

    Algo(const AlgoContext& ctx, const std::string& name);
    virtual ~Algo();

    // Checks the run mode against the supported modes; throws RuntimeError.
    virtual void init();
    // End-of-run work after the last merge; the pool still runs.
    virtual void done() {}
    // Consumes one non-null shard result on the output thread, in shard order.
    virtual void merge(const Shard& shard, Result* result) = 0;
    virtual Engine* createEngine(const AlgoContext& ctx) = 0;
    virtual void releaseEngine(Engine* engine);
    // True when the stage does not process unmapped reads.
    virtual bool ignoreNoCoor() const { return true; }
    // True when the stage writes the same bytes whatever the shard size (it
    // only sums each shard's counts into tables written at the end), so the
    // driver may cut a small genome into more shards than its default. Files
    // that follow shard ends (BAM blocks, VCF parts, callers' regions,
    // duplicate sets) do not: a stage claims this only with a test comparing
    // its files across shard sizes.
    virtual bool outputIgnoresShardSize() const { return false; }
    virtual void reportStats(RunSummary& summary) {}
    // Receives the JSON text of a model bundle; false fails the load.
    virtual bool applyModel(const std::string& json) { return true; }

    // makeTempFile (base/TempFile.h), for stages: throws RuntimeError when the
    // file cannot be made, InvalidArgument for a name not longer than suffixLen.
    static std::string tempfile(const std::string& dir, const std::string& name, int suffixLen);
    // The same, open for writing (openTempFile): the caller closes the stream.
    // Null with errno set when the file cannot be made; InvalidArgument for a
    // name not longer than suffixLen.
    static FILE* openTempfile(const std::string& dir, const std::string& name, int suffixLen, std::string& path);

    const std::string& name() const { return name_; }
    const std::string& listingName() const { return listingName_; }
    void setListingName(const std::string& s) { listingName_ = s; }
    uint32_t supportedModes() const { return supportedModes_; }
    const AlgoContext& context() const { return *ctx_; }

protected:
    // For constructors, before option parsing: the first "--model FILE" or
    // "--model=FILE" in argv (the algo name first) loads that bundle, checks
    // its stage name, stores its model ID, calls applyModel and is replaced by
    // the bundle's options. argc and argv then refer to args_ (null-ended).
    // Without such an argument nothing changes. Throws InvalidArgument.
    void loadModel(int& argc, char**& argv);

    // For constructors. In a help run: adds the help mode, prints usage (a
    // printf format whose every %s, three at most, is the stage's name) and
    // the table's help under "Options for <stage>:", and returns true.
    bool printHelpRun(const OptionTable& options, const char* usage);
    // The same with a table that declare fills, for stages that declare their
    // rows where they parse them.
    bool printHelpRun(const char* usage, const std::function<void(OptionTable& options)>& declare);
    // For constructors: parses argv with the table, then requires the output
    // argument (and, unless command allows more, nothing after it). Returns
    // its index in argv, which optind also holds. Throws InvalidArgument
    // "<stage><text>" with command's text.
    int parseCommand(OptionTable& options, int argc, char** argv, const StageCommand& command = {});
    // parseCommand's two steps, for stages with checks between them: the
    // option parse (returns optind), and the check of the output argument at
    // optind (returns its index).
    int parseOptionRows(OptionTable& options, int argc, char** argv, const StageCommand& command = {});
    int requireOutputArgument(int argc, const StageCommand& command = {}) const;
    // requireRunInputs of this stage and its run.
    void requireRunInputs(uint32_t needs) const;

    // For constructors, before any output is opened: an output file of this
    // stage (RunFiles::addOutput: its folder, and no input or other output
    // of the run may be it or its index). In a run its commit, and its
    // index's, wait until the driver commits all outputs. Without a run only
    // the folder is checked. Throws InvalidArgument.
    void declareOutput(const std::string& path) const;
    // An input file the stage's options name (a VCF, score file, table,
    // model): no output of the run may be it or its index. Throws
    // InvalidArgument.
    void declareInput(const std::string& path) const;
    // declareInput of an input that no other sole input of this stage may be
    // (RunFiles::addSoleInput); given says how it was given ("-v").
    void declareSoleInput(const std::string& path, const std::string& given) const;
    // declareInput of each path; empty paths (options not given) are skipped.
    void declareInputs(const std::vector<std::string>& paths) const;
    // declareInput or declareOutput of every file the table's file rows were
    // given in its last parse ("-" and empty values aside).
    void declareOptionFiles(const OptionTable& table) const;

    std::string modelPath_;
    std::string modelId_;
    std::vector<std::string> modelParams_;
    std::vector<const char*> args_;
    const AlgoContext* ctx_;
    std::string name_;
    std::string listingName_;
    uint32_t supportedModes_ = 1;   // bit m set: run mode m supported
};

// One engine per stage and walker thread. The window is the span of positions
// the engine still needs reads for; it may reach before and after the shard.
class Algo::Engine {
public:
    Engine(const AlgoContext& ctx, Algo& algo);
    virtual ~Engine();

    // Prepares one shard; the default window is the shard.
    virtual void init();
    // Processes one step [begin, end) of the current shard.
    virtual void exec(Locus begin, Locus end) = 0;
    // Processes the current batch of unmapped reads.
    virtual void exec_no_coor();
    // Ends the shard; the result may be null.
    virtual Result* done() = 0;

    // tempfile in the run directory with the current shard's serial in the name.
    std::string tempfile(const std::string& name, int suffixLen) const;
    // The same, open for writing (Algo::openTempfile).
    FILE* openTempfile(const std::string& name, int suffixLen, std::string& path) const;

    Locus windowBegin() const { return winBegin_; }
    Locus windowEnd() const { return winEnd_; }

protected:
    const AlgoContext* ctx_;
    Algo* algo_;
    Locus winBegin_ = 0;
    Locus winEnd_ = 0;
};

class Algo::Result {
public:
    virtual ~Result();
    // Bytes charged against the scheduler's memory capacity.
    virtual uint64_t size() const { return 1024; }
};

class AlgoBuilder {
public:
    virtual ~AlgoBuilder();
    // The stage, or null after the stage or builder printed why.
    virtual Algo* create(const AlgoContext& ctx, int argc, char** argv) = 0;
    virtual bool listed() const { return true; }
};

// Algo name -> builder, filled by static builders before main and read-only afterwards.
std::map<std::string, AlgoBuilder*>& algoRegistry();

// Registers itself under the algo name; a listing name beginning with "_"
// keeps the stage out of the algo list.
template <class X>
class TemplateAlgoBuilder : public AlgoBuilder {
public:
    TemplateAlgoBuilder(const char* name, const char* listing = "") : name_(name), listing_(listing)
    {
        algoRegistry()[name_] = this;
    }
    Algo* create(const AlgoContext& ctx, int argc, char** argv) override
    {
        X* algo = new X(ctx, argc, argv);
        algo->setListingName(listing_);
        return algo;
    }
    bool listed() const override { return listing_.empty() || listing_[0] != '_'; }

private:
    std::string name_;
    std::string listing_;
};
