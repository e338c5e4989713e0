/*
 * Sets up and runs the stage side of long-read duplicate marking; the engines it creates do the
 * work on the reads. The constructor parses the options, settles defaults that depend on one
 * another and refuses unusable command lines before it takes the embedded writer and, with
 * --umi_tag, builds a UMI context. Engines hand back output parts through merge, while their
 * statistics and barcode counts come back through releaseEngine under a lock. done closes the
 * writer first and then writes the counts, so the engines must have been released before it.
 */
#include "algo/dedup/LongReadDedup.h"

#include "algo/ReadWriterAlgo.h"
#include "algo/dedup/BarcodeSuperlist.h"
#include "algo/dedup/Dedup_internal.h"
#include "algo/dedup/LibraryTable.h"
#include "algo/dedup/LongReadDedupUmi.h"
#include "algo/umi/UmiContext.h"
#include "base/OptionValue.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace {

// Used when --readahead is absent or 0, since the constructor treats values below 1 as unset.
constexpr int32_t kDefaultReadahead = 100;

// A whole base-10 number within [0, INT32_MAX], refused naming the option
// otherwise: a negative one would cut texts at a negative index.
int32_t integerOption(const std::string& algo, const std::string& option, const char* value)
{
    const std::string shown = "--" + option;
    return stageInteger(algo, shown.c_str(), value, 0, INT32_MAX, "negative");
}

}  // namespace

LongReadDedup::LongReadDedup(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    if (ctx.intervals)
        throw InvalidArgument(name_ + ": interval not supported.");
    commandLine_ = buildOutputCommandLine(ctx.commandLine, argc, argv);
    // The writer stays a local until the command line has been accepted, but it must exist before
    // parsing because its own option rows go into the same table.
    auto writer = std::make_unique<ReadWriterAlgo>(ctx, name_);
    OptionTable options;
    declareOptions(options, *writer);
    // A help run leaves here with writer_ still null, which is why init, merge and done test it.
    if (printHelpRun(options, "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s "
                              "[algo_options] output.bam\n\n"))
        return;
    parseOptionRows(options, argc, argv, kDedupCommand);

    groupMask_ = kGroupMask;
    const int left = argc - optind;
    const std::string outputPath = argv[requireOutputArgument(argc, StageCommand{}.allowingMore(merge_))];

    // A negative range can only be the initial -1, because the option refuses negative numbers.
    // The default tolerance 4 gives 40; a tolerance of 300000000 would give 3000000000, so the
    // product is formed in 64 bits and capped at INT32_MAX.
    if (coordRange_ < 0)
        coordRange_ = (int32_t)std::min<int64_t>(10 * (int64_t)coordTolerance_, INT32_MAX);
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL | 1u << RUN_NON_TRAVERSAL;

    // Without a traversal there is nothing this stage can do, so each path through this block
    // throws; the branches only choose the message. One remaining argument with --merge means that
    // just the output was named.
    if (ctx.runMode == RUN_NON_TRAVERSAL) {
        if (merge_ && left == 1)
            throw InvalidArgument("LongReadDedup: no partial files for merge");
        // Partial outputs are not merged by this stage: a run that would
        // write nothing must not end as a success.
        if (merge_)
            throw InvalidArgument("LongReadDedup: --merge is not supported");
        throw InvalidArgument(formatError("%s: Missing bam input", name_.c_str()));
    }
    if (merge_)
        throw InvalidArgument("LongReadDedup: --merge must not have input reference or bam files");
    requireRunInputs(kNeedsReads);
    if (readahead_ < 1)
        readahead_ = kDefaultReadahead;
    // Has to follow the readahead default, from which it is derived: a readahead of 100 gives 200
    // here.
    if (readbehind_ < 1)
        readbehind_ = (int32_t)std::min<int64_t>(2 * (int64_t)readahead_, INT32_MAX);

    if (!cellBarcodeCountsPath_.empty())
        declareOutput(cellBarcodeCountsPath_);
    declareInputs({superlistPath_});
    writer_ = std::move(writer);
    writer_->setOutput(outputPath);
    writer_->commandLine = commandLine_;
    // A length of 0 is the unset state of both fields, so counting barcodes needs both options to
    // be given.
    if (!cellBarcodeCountsPath_.empty() && (umiLen_ == 0 || cellBarcodeLen_ == 0))
        throw InvalidArgument(name_ + ": cell_barcode_counts requires positive cell_barcode_len and umi_len");
    // The superlist takes part only when barcodes are counted and --umi_tag is on, the same
    // condition under which setUpUmi loads it.
    if (!superlistPath_.empty() && (cellBarcodeCountsPath_.empty() || !umiOptions_.count("umi_tag")))
        checkUnusedSuperlist(name_, superlistPath_);

    buildLibraryTable(ctx.reads->getHeader()->readGroups, libraryOfReadGroup_, libraryNames_, libraryIndex_);

    if (umiOptions_.count("consensus"))
        fprintf(stderr, "Warning: %s: --consensus has no effect; the stage keeps one read of each family\n",
                name_.c_str());
    if (umiOptions_.count("umi_polish_sc"))
        fprintf(stderr, "Warning: %s: --umi_polish_sc has no effect; soft-clip polishing stays off\n",
                name_.c_str());
    // Presence of the key is what switches UMI mode on. From here on a non-null umiContext_ stands
    // for that mode, in the stage and in its engines.
    if (umiOptions_.count("umi_tag"))
        setUpUmi(outputPath);
    else if (!cellBarcodeCountsPath_.empty())
        fprintf(stderr, "Warning: %s: --cell_barcode_counts without --umi_tag counts nothing\n", name_.c_str());
}

LongReadDedup::~LongReadDedup() = default;

// The handlers keep references to the members and are called during parsing, so values land
// directly in the stage. UMI options are collected by name in umiOptions_ instead and applied
// later by setUpUmi.
void LongReadDedup::declareOptions(OptionTable& options, ReadWriterAlgo& writer)
{
    writer.addWriterOptions(options);
    auto integer = [this](const char* name, int32_t& target) {
        return [this, name, &target](const char* value) { target = integerOption(name_, name, value); };
    };
    auto spec = [](const char* name, const char* help) {
        return OptionSpec{name, 1, 0, help, OptionArg::kInteger, 0, INT32_MAX};
    };
    options.flag({"merge", 0, 0, nullptr}, merge_, true)
        .add(spec("readahead", nullptr), integer("readahead", readahead_))
        .add(spec("readbehind", nullptr), integer("readbehind", readbehind_))
        .flag({"rmdup", 0, 0, "Remove duplicates"}, rmdup_, 1)
        .add({"consensus", 0, 0, "consensus-dedup mode"}, [this](const char*) { umiOptions_["consensus"] = {}; });
    addUmiContextOptions(options, name_,
                         {"umi_tag", "umi_ecc_mode", "umi_ecc_dist", "umi_ecc_lev_dist", "umi_min_reads",
                          "umi_group_size_tag", "umi_min_base_qual", "umi_polish_sc"},
                         umiOptions_)
        .add(spec("cell_barcode_len", "uncorrected cell barcode length"), integer("cell_barcode_len", cellBarcodeLen_))
        .add(spec("umi_len", "corrected umi length"), integer("umi_len", umiLen_))
        .outputFile({"cell_barcode_counts", 1, 0, "cell barcode counts file"}, cellBarcodeCountsPath_)
        .inputFile({"cell_barcode_superlist", 1, 0, "cell barcode superlist file"}, superlistPath_)
        .add(spec("coord_tol", "alignment coordinate tolerance (default: 4)"), integer("coord_tol", coordTolerance_))
        .add(spec("coord_range", nullptr), integer("coord_range", coordRange_))
        .flag({"coord_end5_only", 0, 0, "only alignment coordinate on 5' end considered in grouping"}, coordEnd5Only_, 1)
        .add(spec("debug", nullptr), integer("debug", debug_));
}

// Order matters here. eccMode and tagUmi are defaults and are set before setOptions so that the
// user's options can replace them; debug, duplicate removal and polishSoftClip are set after it so
// that the stage's values win. initConsensus follows the options it may depend on.
void LongReadDedup::setUpUmi(const std::string& outputPath)
{
    fprintf(stderr, "LongReadDedup is in non-consensus mode with umi_tag\n");
    umiContext_ = std::make_unique<UmiContext>(ctx_->reads->getHeader());
    umiContext_->algoName = name_;
    // Temporary files go next to the output unless a temporary directory was configured.
    umiContext_->tmpDir = ctx_->tempDir.empty() ? outputDirectory(outputPath) : ctx_->tempDir;
    umiContext_->eccMode = 1;
    umiContext_->tagUmi = 1;
    umiContext_->setOptions(umiOptions_);
    umiContext_->debug = debug_;
    umiContext_->removeDuplicates = rmdup_;
    umiContext_->initConsensus();
    umiContext_->polishSoftClip = 0;
    if (!superlistPath_.empty() && !cellBarcodeCountsPath_.empty() &&
        !loadBarcodeSuperlist(superlistPath_, superlist_, cellBarcodeLen_))
        throw RuntimeError(formatError("%s: Failed to load barcode superlist file %s\n", name_.c_str(),
                                       redactSecrets(superlistPath_).c_str()));
}

void LongReadDedup::init()
{
    Algo::init();
    if (writer_)
        writer_->init();
}

// Takes ownership of result. A result without a writer part is simply deleted.
void LongReadDedup::merge(const Shard& shard, Algo::Result* result)
{
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!writer_ || !r || !r->writerResult)
        return;
    // The pointer is cleared before the writer gets the part; otherwise ~Result would delete it a
    // second time.
    Algo::Result* part = r->writerResult;
    r->writerResult = nullptr;
    writer_->merge(shard, part);
}

Algo::Engine* LongReadDedup::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// The engine is deleted on each path, including the early return outside UMI mode. Because e is
// declared before the lock, the lock is released first and the engine's destruction does not hold
// up other threads.
void LongReadDedup::releaseEngine(Algo::Engine* engine)
{
    std::unique_ptr<Engine> e(static_cast<Engine*>(engine));
    if (!umiContext_ || !e->umiContext_)
        return;
    std::lock_guard<std::mutex> lock(mergeLock_);
    umiContext_->stat += e->umiContext_->stat;
    cellBarcodeCounts_.merge(e->cellBarcodeCounts_);
}

// With a counts path but no --umi_tag the file is still written, from counts to which no engine
// has added anything.
void LongReadDedup::done()
{
    if (writer_) {
        writer_->done();
        writer_.reset();
    }
    umiContext_.reset();
    if (!cellBarcodeCountsPath_.empty())
        writeCellBarcodeCounts(cellBarcodeCounts_, cellBarcodeCountsPath_, name_);
}

LongReadDedup::Result::~Result() { delete writerResult; }

static TemplateAlgoBuilder<LongReadDedup> longReadDedupBuilder("LongReadDedup", "__INTERNAL__");
