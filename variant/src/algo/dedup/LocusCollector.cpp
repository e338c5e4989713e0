/*
 * Collects score records from windows of coordinate-sorted reads and merges them into one sorted
 * output. Two constructors, one parsing a command line and one taking ready settings, meet in
 * setUp, which resolves defaults and refuses bad combinations. Engines run exec and processWindow
 * on their own buffers and counts; releaseEngine moves these into the stage under its mutex. The
 * stage's done has to follow the release of the engines, because the largest span, the histogram
 * and the training counts it writes out are those totals. The chunk table names the temporary
 * files to be removed after the merge, on failure or on destruction.
 */
#include "algo/dedup/LocusCollector.h"

#include "algo/ReadWriterAlgo.h"
#include "algo/dedup/Dedup_internal.h"
#include "algo/dedup/LibraryTable.h"
#include "algo/dedup/ScoreInfo.h"
#include "algo/umi/UmiContext.h"
#include "algo/dedup/UmiModelData.h"
#include "algo/umi/BarcodeECCModel.h"
#include "algo/umi/LocusStat.h"
#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/OptionValue.h"
#include "base/Timer.h"
#include "base/thread_coop.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VcfLineRecordHelper.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kRnaReadbehind = 40000, kRnaReadahead = 20000;
constexpr int32_t kRnaSingleEndedReadbehind = 200, kRnaSingleEndedReadahead = 100;
constexpr int32_t kRnaStepSize = 200000;
// Kept ascending: writeSpanHistogram walks them with one index that never goes back.
constexpr double kSpanCutoffs[] = {0.99, 0.995, 0.999};

}  // namespace

namespace {

using Settings = LocusCollector::Settings;

// The options both stages take: where the value goes, and its range; a flag
// sets 1, a row without a field is accepted and has no effect.
struct SharedOption {
    const char* name;
    // Finds the target inside the Settings passed in, so one constant table serves any instance;
    // null marks an option that is accepted and ignored.
    int32_t* (*field)(Settings& s);
    bool flag;
    // Inclusive bounds for the number; rows with flag set or without a field don't use them.
    int32_t lowest, highest;
};

// A lowest value of -1 lets the caller spell out the unset state: score_info_reduce -1 is resolved
// by mode in setUp, and a negative step_size is replaced only in RNA mode.
const SharedOption kSharedOptions[] = {
    {"readahead", [](Settings& s) { return &s.impl.readahead; }, false, 0, INT32_MAX},
    {"readbehind", [](Settings& s) { return &s.impl.readbehind; }, false, 0, INT32_MAX},
    {"pair_start_dist_thr", [](Settings& s) { return &s.impl.pair_start_dist_thr; }, false, 0, INT32_MAX},
    {"score_info_reduce", [](Settings& s) { return &s.impl.score_info_reduce; }, false, -1, 1},
    {"step_size", [](Settings& s) { return &s.stepSize; }, false, -1, INT32_MAX},
    {"coord_tol", [](Settings& s) { return &s.impl.coord_tol; }, false, 0, INT32_MAX},
    {"debug", [](Settings& s) { return &s.debug; }, false, 0, INT32_MAX},
    {"rna", [](Settings& s) { return &s.impl.rna; }, true, 0, 0},
    {"single_ended", [](Settings& s) { return &s.impl.single_ended; }, true, 0, 0},
    {"coord_end5_only", [](Settings& s) { return &s.impl.coord_end5_only; }, true, 0, 0},
    {"consensus", [](Settings& s) { return &s.consensus; }, true, 0, 0},
    {"block_size", nullptr, false, 0, 0},
};

}  // namespace

// The returned function writes through a pointer into s, and into copy when given, so both must
// outlive the option parsing.
std::function<void(const char*)> LocusCollector::Settings::effect(Settings& s, const std::string& owner,
                                                                  const std::string& option, int32_t* copy)
{
    const SharedOption* row = std::find_if(std::begin(kSharedOptions), std::end(kSharedOptions),
                                           [&option](const SharedOption& r) { return option == r.name; });
    // The names come from the code, not from the user, so a name without a row is a programming
    // error and not an InvalidArgument.
    ALWAYS_ASSERT(row != std::end(kSharedOptions));
    if (!row->field)
        return [](const char*) {};
    int32_t* target = row->field(s);
    if (row->flag)
        return [target](const char*) { *target = 1; };
    // The owner and the option name are captured by value because the function is called after
    // these arguments are gone.
    return [owner, name = "--" + option, target, copy, lowest = row->lowest,
            highest = row->highest](const char* value) {
        *target = optionInt(owner, name, value, lowest, highest);
        if (copy)
            *copy = *target;
    };
}

// Builds the row from the same table that effect uses, so the declared range and the range checked
// while parsing cannot drift apart.
OptionSpec LocusCollector::Settings::row(const char* option, const char* help)
{
    const SharedOption* row = std::find_if(std::begin(kSharedOptions), std::end(kSharedOptions),
                                           [option](const SharedOption& r) { return std::strcmp(option, r.name) == 0; });
    ALWAYS_ASSERT(row != std::end(kSharedOptions));
    if (row->flag)
        return {row->name, 0, 0, help};
    // The ignored option still takes an argument, so that its value is not mistaken for an output
    // name; no integer kind is declared for it.
    if (!row->field)
        return {row->name, 1, 0, help};
    return {row->name, 1, 0, help, OptionArg::kInteger, (double)row->lowest, (double)row->highest};
}

LocusCollector::LocusCollector(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    if (ctx.intervals)
        throw InvalidArgument(name_ + ": interval not supported.");
    commandLine_ = buildOutputCommandLine(ctx.commandLine, argc, argv);
    // The option effects registered below point into this local, which is complete only after
    // parsing; setUp then copies what the stage keeps.
    Settings s;
    OptionTable options(name_);
    auto shared = [this, &s](const char* name) { return Settings::effect(s, name_, name); };
    auto spec = [](const char* name, const char* help = nullptr) { return Settings::row(name, help); };
    auto number = [this](const char* name, int32_t& target, int32_t lowest, int32_t highest) {
        return [this, name, &target, lowest, highest](const char* value) {
            target = optionInt(name_, std::string("--") + name, value, lowest, highest);
        };
    };
    options.add(spec("readahead"), shared("readahead"))
        .add(spec("readbehind"), shared("readbehind"))
        .text({"fun", 1, 0, "Function (default: score_info)"}, s.fun)
        .add(spec("pair_start_dist_thr"), shared("pair_start_dist_thr"))
        .add(spec("score_info_reduce"), shared("score_info_reduce"))
        .add(spec("rna", "rna mode"), shared("rna"))
        .add(spec("step_size"), shared("step_size"))
        .add(spec("single_ended"), shared("single_ended"))
        .outputFile({"read_span_hist", 1, 0, nullptr}, s.spanHistogramPath)
        .add({"fixmate", 0, 0, nullptr}, [&s](const char*) { s.fixmate += 1; })
        .add({"block_size", 1, 0, nullptr}, shared("block_size"))
        .add({"consensus", 0, 0, "consensus-dedup mode"}, shared("consensus"));
    addUmiContextOptions(options, name_,
                         {"umi_tag", "umi_ecc_dist", "umi_ecc_lev_dist", "umi_ecc_mode", "umi_min_reads",
                          "umi_group_size_tag", "umi_min_base_qual", "umi_polish_sc"},
                         s.umiOptions)
        .add({"umi_model_min_base_qual", 1, 0, nullptr, OptionArg::kInteger, 0, 255},
             number("umi_model_min_base_qual", s.umiModelMinBaseQual, 0, 255))
        .add({"umi_err_model_mode", 1, 0, nullptr, OptionArg::kInteger, 0, 3},
             number("umi_err_model_mode", s.umiErrModelMode, 0, 3))
        .add(spec("coord_tol", "alignment coordinate tolerance (default: 0)"), shared("coord_tol"))
        .add(spec("coord_end5_only"), shared("coord_end5_only"))
        .add(spec("debug"), shared("debug"));
    // A help run returns before setUp, which leaves the stage without an output, a read mask or a
    // library table.
    if (printHelpRun(options, "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s "
                              "--fun score_info [algo_options] score.txt[.gz]\n\n"))
        return;
    parseOptionRows(options, argc, argv, kDedupCommand);
    // Parsing leaves optind at the first word that is not an option; the words from there on are
    // the outputs, and setUp insists on exactly one.
    setUp(s, std::vector<std::string>(argv + optind, argv + argc));
}

LocusCollector::LocusCollector(const AlgoContext& ctx, const std::string& name, const Settings& settings,
                               const std::vector<std::string>& outputs)
    : Algo(ctx, name)
{
    if (ctx.intervals)
        throw InvalidArgument(name_ + ": interval not supported.");
    setUp(settings, outputs);
}

// Shared by both constructors. The order matters: readahead is settled before the readbehind
// derived from it, RNA mode then replaces both, and the temporary directory is known before the
// UMI context receives it.
void LocusCollector::setUp(const Settings& s, const std::vector<std::string>& outputs)
{
    const AlgoContext& ctx = *ctx_;
    impl_ = s.impl;
    fixmate_ = s.fixmate;
    stepSize_ = s.stepSize;
    debug_ = s.debug;
    consensus_ = s.consensus != 0;
    umiModelMinBaseQual_ = s.umiModelMinBaseQual;
    umiErrModelMode_ = s.umiErrModelMode;
    spanHistogramPath_ = s.spanHistogramPath;
    umiOptions_ = s.umiOptions;
    // The function adds 2 to the count from the fixmate flag: the flag alone gives 1, the function
    // alone 2, both together 3. Any nonzero value selects the fixmate read mask below.
    if (s.fun == "fixmate")
        fixmate_ += 2;
    else if (s.fun != "score_info")
        throw InvalidArgument(name_ + ": unknown function " + s.fun);
    readMask_ = fixmate_ ? kScoreInfoFixmateMask : kScoreInfoMask;

    if (outputs.empty())
        throw InvalidArgument(name_ + ": missing output file");
    if (outputs.size() > 1)
        throw InvalidArgument(name_ + ": extra argument after output");
    output_ = outputs[0];
    declareOutput(output_);
    // Given through the option table or, in Dedup's first pass, its settings.
    if (!spanHistogramPath_.empty())
        declareOutput(spanHistogramPath_);
    if (!umiOptions_.empty() && !umiOptions_.count("umi_tag"))
        throw InvalidArgument(name_ + ": any --umi_xxx option needs to be accompanied by --umi_tag");

    // Zero counts as not given. With neither option set the windows become 600 ahead and 1200
    // behind.
    if (impl_.readahead < 1)
        impl_.readahead = 600;
    // Doubling is done in 64 bits and capped, since a readahead above 1073741823 would overflow a
    // 32-bit result.
    if (impl_.readbehind < 1)
        impl_.readbehind = (int32_t)std::min<int64_t>(2 * (int64_t)impl_.readahead, INT_MAX);
    // RNA mode overrides readahead and readbehind even when they were given as options.
    if (impl_.rna) {
        impl_.readbehind = impl_.single_ended ? kRnaSingleEndedReadbehind : kRnaReadbehind;
        impl_.readahead = impl_.single_ended ? kRnaSingleEndedReadahead : kRnaReadahead;
        // Only a negative step size is replaced; an explicit 0 stays and turns accumulation in
        // exec off.
        if (stepSize_ < 0)
            stepSize_ = kRnaStepSize;
    }

    // Without read input there is no contig list to merge the records by:
    // the pass-through mode is refused rather than left to fail later.
    supportedModes_ = 1u << RUN_TRAVERSAL | 1u << RUN_SHARDED_TRAVERSAL;
    if (ctx.runMode == RUN_NON_TRAVERSAL || !ctx.reads)
        throw InvalidArgument(formatError("%s: Missing bam input", name_.c_str()));

    tempDir_ = ctx.tempDir;
    if (tempDir_.empty()) {
        // An output of "out/score.txt" puts the chunks in "out", a bare "score.txt" in the current
        // directory.
        size_t cut = output_.find_last_of("/\\");
        tempDir_ = cut == std::string::npos ? "." : output_.substr(0, cut);
    }
    // The name index is needed only while the table is built; the stage keeps the two vectors.
    std::map<std::string, int32_t> libraryIndex;
    buildLibraryTable(ctx.reads->getHeader()->readGroups, rgToLib_, libraries_, libraryIndex);

    if (consensus_) {
        if (ctx.runMode == RUN_SHARDED_TRAVERSAL)
            throw InvalidArgument(name_ + ": consensus mode is not supported in sharded mode yet");
        setUpUmiContext(ctx.reads->getHeader());
    }
    // Resolves the -1 left by Settings: 0 in consensus or RNA mode, 1 otherwise. A 0 or 1 given by
    // the caller is kept.
    if (impl_.score_info_reduce < 0)
        impl_.score_info_reduce = consensus_ || impl_.rna ? 0 : 1;
}

// Covers a run that ends before done; after done the chunk table is already empty and this does
// nothing.
LocusCollector::~LocusCollector() { removeChunkFiles(); }

// The assignments after setOptions have to stay after it, since they override what the user's UMI
// options put into the context.
void LocusCollector::setUpUmiContext(ReadFileHeader* header)
{
    umi_ = std::make_unique<UmiContext>(header);
    umi_->algoName = name_;
    umi_->tmpDir = tempDir_;
    umi_->setOptions(umiOptions_);
    // Training groups by the exact UMI, whatever the options said.
    umi_->eccDist = 0;
    umi_->eccLevDist = 0;
    // -1 means not given, in which case the context keeps its own mode; the same holds for the
    // base quality below.
    if (umiErrModelMode_ >= 0)
        umi_->param.model.err_model_mode = umiErrModelMode_;
    if (umiModelMinBaseQual_ >= 0)
        umi_->modelMinBaseQual = umiModelMinBaseQual_;
    umi_->param.model.debug = debug_;
    umi_->debug = debug_;
    // Built from the low two bits of the error-model mode, so the mode must be final by this
    // point.
    umi_->depthCount = new UMI_MODEL::LocusDepthCount({}, umi_->param.model.err_model_mode & 3);
    umi_->alleleCount = new UMI_MODEL::LocusAlleleCount({});
    umi_->initConsensus();
}

// Results of unlink are ignored, which makes this usable while an exception is being handled.
// Clearing the table makes a second call harmless.
void LocusCollector::removeChunkFiles()
{
    for (auto& [path, runs] : chunks_)
        unlink(path.c_str());
    chunks_.clear();
}

std::string LocusCollector::umiOptionsText() const
{
    std::string text;
    for (auto& [name, value] : umiOptions_)
        text += name + "=" + value.text + ",";
    // Drops the comma after the last item; without options the text is empty, and pop_back on an
    // empty string is undefined.
    if (!text.empty())
        text.pop_back();
    return text;
}

// Optional items appear only when they are in effect, while the span and the single-ended mark are
// always written. The span is final only once the engines have been released.
std::string LocusCollector::rnaOptionsText() const
{
    std::string text =
        "max_read_span=" + std::to_string(maxReadSpan_) + ",is_se=" + std::to_string(impl_.single_ended ? 1 : 0);
    if (impl_.coord_tol >= 1)
        text += ",coord_tol=" + std::to_string(impl_.coord_tol);
    if (impl_.coord_end5_only)
        text += ",coord_end5_only=" + std::to_string(impl_.coord_end5_only);
    if (stepSize_ >= 1)
        text += ",step_size=" + std::to_string(stepSize_);
    return text;
}

// Writes one line per span, in ascending order: span, count, running count and running fraction.
// Failures are gathered in one flag so that the stream is closed before anything is thrown.
void LocusCollector::writeSpanHistogram()
{
    if (spanHistogramPath_.empty())
        return;
    const char* path = spanHistogramPath_.c_str();
    PendingOutput pending;
    FILE* f = nullptr;
    if (pending.open(spanHistogramPath_) == 0) {
        int fd = pending.releaseFd();
        f = fdopen(fd, "w");
        // On success the stream owns the descriptor and fclose closes it; when fdopen fails it is
        // still ours to close.
        if (!f)
            close(fd);
    }
    if (!f)
        throw RuntimeError(formatError("Failed to open file %s: %s\n", path, std::strerror(errno)));
    int64_t total = 0;
    for (auto& [span, count] : spanCounts_)
        total += count;
    bool failed = false;
    // Without any counted span the file is still created and committed, but empty.
    if (total >= 1) {
        int64_t running = 0;
        size_t cutoff = 0;
        for (auto& [span, count] : spanCounts_) {
            running += count;
            double fraction = (double)running / (double)total;
            failed |= fprintf(f, "%d\t%lld\t%lld\t%f\n", span, (long long)count, (long long)running, fraction) < 0;
            // A loop and not a single test, because one span can pass several cutoffs. With 990
            // reads of span 200 and 10 of span 500, span 200 reaches 0.99, and span 500 then
            // reports both 0.995 and 0.999.
            for (; cutoff < std::size(kSpanCutoffs) && fraction >= kSpanCutoffs[cutoff]; ++cutoff)
                fprintf(stderr, "accum_prob %f span cutoff %d\n", kSpanCutoffs[cutoff], span);
        }
    }
    // Buffered data may fail to reach the file only here, so the flush is checked as well as the
    // prints. Its errno is saved before fclose can overwrite it.
    failed |= fflush(f) != 0;
    int saved = errno;
    failed |= fclose(f) != 0;
    // Committed only after a clean close, so a partly written histogram is not put forward as the
    // result.
    if (!failed && pending.commit() != 0) {
        failed = true;
        saved = errno;
    }
    if (failed)
        throw RuntimeError(formatError("Failed to write to file %s: %s\n", path, std::strerror(saved ? saved : EIO)));
}

// The chunk files go away whether or not the output could be written; the exception continues to
// the caller unchanged.
void LocusCollector::done()
{
    try {
        writeOutput();
    } catch (...) {
        removeChunkFiles();
        throw;
    }
    removeChunkFiles();
}

// The header has to be complete before the merge, which takes it together with the chunks. The
// options, the models and the command line are therefore added first.
void LocusCollector::writeOutput()
{
    VCFHeader header;
    if (!umiOptions_.empty())
        header.setMeta("umi_options", umiOptionsText().c_str());
    if (impl_.rna) {
        fprintf(stderr, "max_read_span = %d\n", maxReadSpan_);
        header.setMeta("rna_options", rnaOptionsText().c_str());
        writeSpanHistogram();
    }
    // Relies on the allele counts that releaseEngine summed into the stage's context.
    if (umi_)
        umi_->storeModels(header);
    addCommandLineLine(header, name_, commandLine_, ProvenanceDate::kNone);
    thread_coop* pool = ctx_->pool;
    // Without a pool the merge runs with one thread, and an empty pool is counted as one too.
    int threads = pool ? std::max<int>(1, (int)pool->threadCount()) : 1;
    static Timer* timer = getTimer("LocusCollector::merge");
    TimerScope scope(timer);
    mergeSortedVcfs(name_, ctx_->reads->getHeader()->contigs, chunks_, output_, &header, threads, pool);
}

void LocusCollector::merge(const Shard&, Algo::Result* result) { delete result; }

Algo::Engine* LocusCollector::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this, spillBytes_); }

// Takes ownership of the engine. It is declared before the lock, so on return the mutex is
// released first and the engine destroyed afterwards, outside the lock.
void LocusCollector::releaseEngine(Algo::Engine* engine)
{
    std::unique_ptr<Engine> e(static_cast<Engine*>(engine));
    // Closing comes before the lock, so engines can finish their buffers in parallel, and before
    // runs() is read, so that the table includes the last chunk.
    e->records_->close();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [path, runs] : e->records_->runs()) {
        // Runs are appended to those already listed under the same path, not put in their place.
        auto& list = chunks_[path];
        list.insert(list.end(), runs.begin(), runs.end());
    }
    if (umi_ && e->umi_)
        *umi_->alleleCount += *e->umi_->alleleCount;
    // Maximum and sums do not depend on the order in which engines are released, so the header
    // values do not vary with thread timing.
    maxReadSpan_ = std::max(maxReadSpan_, e->maxReadSpan_);
    for (auto& [span, count] : e->spanCounts_)
        spanCounts_[span] += count;
}

// ---- engine ----

LocusCollector::Engine::Engine(const AlgoContext& ctx, LocusCollector& stage, int64_t spillBytes)
    : Algo::Engine(ctx, stage),
      stage_(stage),
      records_(std::make_unique<VcfLineRecordHelper>(stage.name(), stage.output(), stage.tempDir(), spillBytes))
{
    // Gives the engine its own context, so that training counts are gathered without taking the
    // stage mutex.
    if (stage.umi_)
        umi_ = stage.umi_->engineCopy();
}

LocusCollector::Engine::~Engine() = default;

// Resets the accumulation for the new shard. The records and counts are left alone, as they build
// up over all shards of this engine.
void LocusCollector::Engine::init()
{
    Algo::Engine::init();
    accBegin_ = accEnd_ = -1;
    const Shard& s = ctx_->shard;
    winBegin_ = clampLocus((int64_t)s.begin - stage_.impl_.readbehind);
    winEnd_ = clampLocus((int64_t)s.end + stage_.impl_.readahead);
}

// Processing trails the fetch by the readahead, so that reads beyond the processed end are at
// hand. With 600 ahead, 1200 behind and a shard from 10000 to 20000 walked in two steps, the first
// fetches 8800 to 15000 and processes 10000 to 14400; the second fetches 13800 to 20600 and
// processes 14400 to 20000. The processed windows meet without gap or overlap.
void LocusCollector::Engine::exec(Locus a, Locus b)
{
    const Shard& s = ctx_->shard;
    const DedupImpl& impl = stage_.impl_;
    int64_t begin = a;
    const int64_t end = b;
    const bool last = end >= (int64_t)s.end;
    if (stage_.stepSize_ >= 1) {
        if (accBegin_ < 0)
            accBegin_ = begin;
        accEnd_ = end;
        // With a step size of 200000 and walker steps of 100000 the first step returns here and
        // the second runs for both. The last step of a shard always runs, or its remainder would
        // be lost.
        if (!last && end - accBegin_ < stage_.stepSize_)
            return;
        begin = accBegin_;
    }
    // Steps that only accumulate have returned already, so the window start stays back far enough
    // for their later fetch.
    winBegin_ = clampLocus(end - impl.readbehind);

    static Timer* fetchTimer = getTimer("fetch");
    static Timer* calcTimer = getTimer("calc");
    reads_.clear();
    {
        TimerScope scope(fetchTimer);
        // Only the last step fetches past its end, because no later step of this shard would
        // supply the reads ahead.
        ctx_->reads->fetch(clampLocus(begin - impl.readbehind), clampLocus(last ? end + impl.readahead : end),
                           impl.rna ? 0x900 : 0, reads_);
    }
    {
        TimerScope scope(calcTimer);
        // The lower bound keeps the first window inside the shard; later windows start where the
        // previous one stopped.
        Locus from = std::max(s.begin, clampLocus(begin - impl.readahead));
        Locus to = last ? b : clampLocus(end - impl.readahead);
        processWindow(from, to, reads_);
    }
    // Marks the accumulation as empty, so the next step sets a new begin.
    if (stage_.stepSize_ >= 1)
        accBegin_ = accEnd_ = -1;
}

void LocusCollector::Engine::processWindow(Locus begin, Locus end, const std::vector<Read*>& reads)
{
    if (reads.empty())
        return;
    if (stage_.impl_.rna) {
        for (const Read* r : reads) {
            // Spans are taken from paired reads only (flag bit 1).
            if (!(r->flag & 1))
                continue;
            int32_t span = (int32_t)(r->end - r->pos);
            maxReadSpan_ = std::max(maxReadSpan_, span);
            ++spanCounts_[span];
        }
    }
    collectScoreInfo(ctx_->reads->getHeader()->contigs, ctx_->pool, begin, end, reads, stage_.readMask_,
                     stage_.impl_, stage_.fixmate_, *records_);
    if (umi_)
        collectModelData(begin, end, reads);
}

// Counts into a block for this window first and adds it to the engine's totals only when
// collection has succeeded, so a failure leaves no partial counts behind.
void LocusCollector::Engine::collectModelData(Locus begin, Locus end, const std::vector<Read*>& reads)
{
    thread_coop* pool = ctx_->pool;
    std::vector<Read*> modelReads = selectModelReads(reads, stage_.readMask_);
    std::unique_ptr<UMI_MODEL::LocusAlleleCount> block(umi_->countLocusDepth(begin, end, modelReads, pool));
    // No block means the window has nothing to train on.
    if (!block)
        return;
    if (umi_->eccModel)
        umi_->eccModel->prepare(modelReads, stage_.name().c_str());
    UmiModelData data;
    buildModelKeys(stage_.impl_, begin, end, modelReads, stage_.rgToLib_, umi_->modelMinBaseQual, data);
    // The strand is written into the pair keys before they are clustered; single keys are left as
    // they are.
    if (umi_->eccModel && umi_->eccModel->strandSuffix() > 0)
        for (PairInfo& key : data.pairs)
            umi_->setDuplexStrand(key);
    clusterModelKeys(pool, data);
    static Timer* timer = getTimer("umi_model_collect_data");
    TimerScope scope(timer);
    UMI_MODEL::LocusAlleleCount* own = umi_->alleleCount;
    // Collection writes to the context's current count, so the pointer is turned to the block for
    // the call. It must be restored on both paths, because the block is freed when this method
    // ends.
    umi_->alleleCount = block.get();
    try {
        umi_->collectModelData(data.pairClusters, data.singleClusters, pool);
    } catch (...) {
        umi_->alleleCount = own;
        throw;
    }
    umi_->alleleCount = own;
    *own += *block;
}

// An empty result, deleted again by merge; the records stay in the engine until releaseEngine.
Algo::Result* LocusCollector::Engine::done() { return new Result; }

static TemplateAlgoBuilder<LocusCollector> locusCollectorBuilder("LocusCollector", "Dedup");
