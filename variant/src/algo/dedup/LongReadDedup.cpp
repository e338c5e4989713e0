#include "algo/dedup/LongReadDedup.h"

#include "algo/ReadWriterAlgo.h"
#include "algo/dedup/BarcodeSuperlist.h"
#include "algo/dedup/Dedup_internal.h"
#include "algo/dedup/LibraryTable.h"
#include "algo/dedup/LongReadDedupUmi.h"
#include "algo/umi/UmiContext.h"
#include "algo/metrics/MetricsArguments.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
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

const OptionSpec kOptions[] = {
    {"bam_compression", 1, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", 1, 0, nullptr},
    {"cram_write_options", 1, 0, "CRAM output options"},
    {"merge", 0, 0, nullptr},
    {"readahead", 1, 0, nullptr},
    {"readbehind", 1, 0, nullptr},
    {"rmdup", 0, 0, "Remove duplicates"},
    {"consensus", 0, 0, "consensus-dedup mode"},
    {"umi_tag", 1, 0, "umi tag name (default: \"\")"},
    {"umi_ecc_mode", 1, 0, nullptr},
    {"umi_ecc_dist", 1, 0, "umi error correction edit distance (default: 1)"},
    {"umi_ecc_lev_dist", 1, 0, "umi error correction Levenshtein edit distance (default: 0)"},
    {"umi_min_reads", 1, 0, nullptr},
    {"umi_group_size_tag", 1, 0, nullptr},
    {"umi_min_base_qual", 1, 0, nullptr},
    {"umi_polish_sc", 1, 0, nullptr},
    {"cell_barcode_len", 1, 0, "uncorrected cell barcode length"},
    {"umi_len", 1, 0, "corrected umi length"},
    {"cell_barcode_counts", 1, 0, "cell barcode counts file"},
    {"cell_barcode_superlist", 1, 0, "cell barcode superlist file"},
    {"coord_tol", 1, 0, "alignment coordinate tolerance (default: 4)"},
    {"coord_range", 1, 0, nullptr},
    {"coord_end5_only", 0, 0, "only alignment coordinate on 5' end considered in grouping"},
    {"debug", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr int32_t kDefaultReadahead = 100;

// Options handed whole to the UMI context.
bool isUmiOption(const std::string& name)
{
    return name == "consensus" || isUmiContextOption(name);
}

// A whole base-10 number, refused naming the option otherwise; negative
// values too where a negative one would cut texts at a negative index.
int32_t integerOption(const std::string& algo, const std::string& option, const char* value, bool nonNegative)
{
    int v = 0;
    const std::string shown = "--" + option;
    if (parseWholeInt(value, INT_MIN, INT_MAX, v) != 0)
        throwInvalidOptionValue(algo, shown.c_str(), value);
    if (nonNegative && v < 0)
        throwOptionValueOutOfRange(algo, shown.c_str(), value, "negative");
    return v;
}

std::vector<char*> argumentPointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

LongReadDedup::LongReadDedup(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    if (ctx.intervals)
        throw InvalidArgument(name_ + ": interval not supported.");
    commandLine_ = buildOutputCommandLine(ctx.commandLine, argc, argv);
    if (ctx.runMode == RUN_HELP) {
        OptionSet set;
        set.add(kOptions);
        supportedModes_ |= 1u << RUN_HELP;
        fprintf(stderr, "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s [algo_options] "
                        "output.bam\n\n",
                name_.c_str(), name_.c_str());
        set.printHelp(stderr, "Options for %s:\n", name_.c_str());
        return;
    }
    std::vector<std::string> writerArgs{argv[0]};
    parseOptions(argc, argv, writerArgs);

    groupMask_ = kGroupMask;
    const int left = argc - optind;
    if (left < 1)
        throw InvalidArgument(name_ + ": missing output file");
    if (left > 1 && !merge_)
        throw InvalidArgument(name_ + ": extra argument after output");
    if (!cellBarcodeCountsPath_.empty() && (umiLen_ == 0 || cellBarcodeLen_ == 0))
        throw InvalidArgument(name_ + ": cell_barcode_counts requires positive cell_barcode_len and umi_len");
    writerArgs.insert(writerArgs.end(), argv + optind, argv + argc);
    const std::string outputPath = argv[optind];

    if (coordRange_ < 0)
        coordRange_ = (int32_t)std::min<int64_t>(10 * (int64_t)coordTolerance_, INT32_MAX);
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL | 1u << RUN_NON_TRAVERSAL;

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
    if (!ctx.reads)
        throw InvalidArgument(formatError("%s: Missing bam input", name_.c_str()));
    if (readahead_ < 1)
        readahead_ = kDefaultReadahead;
    if (readbehind_ < 1)
        readbehind_ = (int32_t)std::min<int64_t>(2 * (int64_t)readahead_, INT32_MAX);

    if (!cellBarcodeCountsPath_.empty())
        declareOutput(cellBarcodeCountsPath_);
    declareInputs({superlistPath_});
    std::vector<char*> args = argumentPointers(writerArgs);
    optind = 1;
    writer_ = std::make_unique<ReadWriterAlgo>(ctx, (int)args.size() - 1, args.data());
    writer_->commandLine = commandLine_;

    buildLibraryTable(ctx.reads->getHeader()->readGroups, libraryOfReadGroup_, libraryNames_, libraryIndex_);

    if (umiOptions_.count("consensus"))
        fprintf(stderr, "Warning: %s: --consensus has no effect; the stage keeps one read of each family\n",
                name_.c_str());
    if (umiOptions_.count("umi_polish_sc"))
        fprintf(stderr, "Warning: %s: --umi_polish_sc has no effect; soft-clip polishing stays off\n",
                name_.c_str());
    if (umiOptions_.count("umi_tag"))
        setUpUmi(outputPath);
    else if (!cellBarcodeCountsPath_.empty())
        fprintf(stderr, "Warning: %s: --cell_barcode_counts without --umi_tag counts nothing\n", name_.c_str());
}

LongReadDedup::~LongReadDedup() = default;

void LongReadDedup::parseOptions(int argc, char** argv, std::vector<std::string>& writerArgs)
{
    OptionSet set;
    set.add(kOptions);
    optind = 1;
    int c, idx;
    while ((c = set.parse(argc, argv, &idx)) != -1) {
        if (c != 0)
            throw InvalidArgument(name_ + ": invalid option " + std::string(1, (char)c));
        const std::string opt = kOptions[idx].name;
        const char* arg = optarg ? optarg : "";
        if (opt == "bam_compression" || opt == "output_format" || opt == "cram_write_options") {
            writerArgs.push_back("--" + opt);
            writerArgs.push_back(arg);
        } else if (opt == "merge") {
            merge_ = true;
        } else if (opt == "readahead") {
            readahead_ = integerOption(name_, opt, arg, false);
        } else if (opt == "readbehind") {
            readbehind_ = integerOption(name_, opt, arg, false);
        } else if (opt == "rmdup") {
            rmdup_ = 1;
        } else if (isUmiOption(opt)) {
            umiOptions_[opt] = arg;
        } else if (opt == "cell_barcode_len") {
            cellBarcodeLen_ = integerOption(name_, opt, arg, true);
        } else if (opt == "umi_len") {
            umiLen_ = integerOption(name_, opt, arg, true);
        } else if (opt == "cell_barcode_counts") {
            cellBarcodeCountsPath_ = arg;
        } else if (opt == "cell_barcode_superlist") {
            superlistPath_ = arg;
        } else if (opt == "coord_tol") {
            coordTolerance_ = integerOption(name_, opt, arg, true);
        } else if (opt == "coord_range") {
            coordRange_ = integerOption(name_, opt, arg, false);
        } else if (opt == "coord_end5_only") {
            coordEnd5Only_ = 1;
        } else if (opt == "debug") {
            debug_ = integerOption(name_, opt, arg, false);
        }
    }
}

void LongReadDedup::setUpUmi(const std::string& outputPath)
{
    fprintf(stderr, "LongReadDedup is in non-consensus mode with umi_tag\n");
    umiContext_ = std::make_unique<UmiContext>(ctx_->reads->getHeader());
    umiContext_->algoName = name_;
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

void LongReadDedup::merge(const Shard& shard, Algo::Result* result)
{
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!writer_ || !r || !r->writerResult)
        return;
    Algo::Result* part = r->writerResult;
    r->writerResult = nullptr;
    writer_->merge(shard, part);
}

Algo::Engine* LongReadDedup::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

void LongReadDedup::releaseEngine(Algo::Engine* engine)
{
    std::unique_ptr<Engine> e(static_cast<Engine*>(engine));
    if (!umiContext_ || !e->umiContext_)
        return;
    std::lock_guard<std::mutex> lock(mergeLock_);
    umiContext_->stat += e->umiContext_->stat;
    cellBarcodeCounts_.merge(e->cellBarcodeCounts_);
}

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
