// The QuenlithHP stage: options and their checks, the merge and bundle
// modes, the model and the statistics file; the per-site calling is in
// HiFiHPCallerEngine.cpp.
#include "algo/vcall/hifihp/HiFiHPCaller.h"

#include "algo/vcall/hifihp/RepeatModelBundle.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/MemoryIOHandle.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/io/WholeFile.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

using namespace RepeatUtils;

namespace {

}  // namespace

// Runs leave this constructor at different points: help returns once the options are printed,
// merging and bundling return after their own set-up, and calling goes on to the range, input and
// annotation checks. The options have to be parsed before merging, bundling and calling can be
// told apart.
HiFiHPCaller::HiFiHPCaller(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0])
{
    setCommandLine(argc, argv);
    loadModel(argc, argv);
    bool merge = false;
    std::string modelParam;
    std::vector<std::string> annotations;
    OptionTable table;
    declareOptions(table, merge, modelParam, annotations);
    // The usage of the repeat stages, shared with RepeatModel.
    if (printHelpRun(table, "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s "
                            "[algo_options]\n\n"))
        return;
    const StageCommand command{.unknownOption = ": invalid option", .quiet = false};
    parseOptionRows(table, argc, argv, command);
    (void)requireOutputArgument(argc, command.allowingMore(true));
    if (merge && !modelParam.empty())
        throw InvalidArgument(name_ + ": option --merge and --param_param are mutually exclusive");
    const bool merging = takeOutputArguments(argc, argv, merge);
    declareOptionFiles(table);
    // Read once every file is declared: a model that is an output is
    // refused, not read.
    for (const std::string& path : modelFiles_)
        readModelFile(path);
    // Model files named beside --merge have been read by now, so a bad one still fails the run;
    // the reads, the reference and the repeat count limits are not looked at.
    if (merging)
        return;
    if (!modelParam.empty()) {
        if (ctx.runMode != RUN_NON_TRAVERSAL)
            throw InvalidArgument(name_ + ": invalid --model_param usage");
        // modelParam is captured by value because it is a local of the constructor and the action
        // runs after that has returned. modelText_ is reached through this, so the action bundles
        // the text held at the time it runs.
        nonTraversalAction = [this, modelParam] {
            RepeatUtils::createModelFile(name_, modelParam, outputPath, modelText_);
        };
        return;
    }
    // Tested after parsing, since the two options may come in either order and one of them may
    // keep its default: --min_repeat_count 150 alone fails with "(100 < 150)". Equal limits pass.
    if (param_.maxRepeatCount < param_.minRepeatCount) {
        char text[96];
        snprintf(text, sizeof text, ": max_repeat_count smaller than min_repeat_count (%u < %u)",
                 param_.maxRepeatCount, param_.minRepeatCount);
        throw InvalidArgument(name_ + text);
    }
    requireRunInputs(kNeedsReference | kNeedsReads);
    maxPloidy = param_.ploidy;
    removeInfoAnnotation("MQ0");
    if (!annotations.empty())
        setAnnotations(annotations);
}

HiFiHPCaller::~HiFiHPCaller()
{
    // done() clears the pointer before it closes the stream, so a stream found here belongs to a
    // run that did not get that far.
    if (statFile_)
        std::fclose(statFile_);
}

void HiFiHPCaller::declareOptions(OptionTable& table, bool& merge, std::string& modelParam,
                                  std::vector<std::string>& annotations)
{
    Param& p = param_;
    constexpr OptionArg kInt = OptionArg::kInteger, kReal = OptionArg::kReal;
    // Numeric rows: the value is read once, within the row's range.
    auto whole = [this, &table](const OptionSpec& spec, auto& target) {
        table.add(spec, rangedStore(name_, spec, target));
    };
    auto real = [this, &table](const OptionSpec& spec, double& target) {
        table.add(spec, rangedStore(name_, spec, target, Underflow::kNonZero));
    };
    auto modelFile = [this](const char* value) { modelFiles_.push_back(value); };
    constexpr OptionArg kFile = OptionArg::kInputFile;
    table.add({"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"}, commaListOption(annotations))
        .text({"dbsnp", 1, 'd', "dbSNP file", OptionArg::kInputFile}, dbsnpPath);
    real({"call_conf", 1, 0, "Call confidence level (default: 30)", kReal, 0, kMaxConfidence}, callConf);
    real({"emit_conf", 1, 0, "Emit confidence level (default: 30)", kReal, 0, kMaxConfidence}, emitConf);
    table.add({"emit_mode", 1, 0, nullptr},
              [this](const char* value) {
                  // The caller makes no reference blocks and no <NON_REF> allele: a
                  // gVCF header would promise what the records never hold.
                  if (strcasecmp(value, "gvcf") == 0)
                      throw InvalidArgument(name_ + ": emit mode gvcf is not supported: the caller writes no "
                                                    "reference blocks");
                  if (!parseEmitMode(value, emitMode))
                      throw InvalidArgument(name_ + ": unknown emit mode " + value);
              })
        .add({"genotype_model", 1, 0, nullptr}, genotypeModelOption());
    // A log10 bonus of homozygous genotypes: far beyond any likelihood gap.
    real({"beta", 1, 0, nullptr, kReal, -1e6, 1e6}, p.beta);
    // A Poisson rate per repeat copy; at 0 every fallback value would be
    // infinite or NaN.
    const OptionSpec lambda = {"lambda", 1, 0, nullptr, kReal, 0, 1000};
    table.add(lambda, [this, &p, lambda](const char* value) {
                  p.lambda = readRowNumber(name_, lambda, value).real;
                  // Written as a negated comparison so that NaN is refused along with 0, the lower
                  // end of the row's range.
                  if (!(p.lambda > 0))
                      throw InvalidArgument(name_ + ": invalid lambda " + value);
              });
    whole({"max_repeat_unit_size", 1, 0, "Maximum repeat unit size (default: 2)", kInt, 1, kMaxUnit},
          p.maxRepeatUnitSize);
    // No minimum above the most counts can be met by a maximum.
    whole({"min_repeat_count", 1, 0, "Minimum repeat count (default: 4)", kInt, 3, kMaxCount}, p.minRepeatCount);
    whole({"max_repeat_count", 1, 0, "Maximum repeat count (default: 100)", kInt, 3, kMaxCount}, p.maxRepeatCount);
    table.flag({"merge", 0, 0, nullptr}, merge, true);
    whole({"min_map_qual", 1, 0, nullptr, kInt, 0, 255}, p.minMapQual);
    table.add({"pcr_indel_model", 1, 0, nullptr, kFile}, modelFile);
    whole({"ploidy", 1, 0, "Sample ploidy (default: 2)", kInt, 1, kMaxPloidy}, p.ploidy);
    table.add({"read_flag_mask", 1, 0, nullptr},
              [&p](const char* value) { p.readFlagMask = parseReadFlagMask(p.readFlagMask, value, p.readFlagKeep); });
    real({"indel_heterozygosity", 1, 0, nullptr, kReal, 0, 1}, priors.indelHeterozygosity);
    real({"snp_heterozygosity", 1, 0, nullptr, kReal, 0, 1}, priors.snpHeterozygosity);
    table.inputFiles({"known_sites", 1, 'k', nullptr}, knownSitesPaths_)
        .inputFile({"model_param", 1, 0, nullptr}, modelParam)
        .add({"repeat_model", 1, 0, nullptr, kFile}, modelFile)
        .outputFile({"repeat_stat", 1, 0, nullptr}, statPath_);
}

// Replaces the model text with the contents of one file. The constructor calls it for each file in
// command-line order, so the last one wins: with --repeat_model a.txt --pcr_indel_model b.txt the
// text is that of b.txt. The file is read into a local, which is moved into the member after the
// checks have passed.
void HiFiHPCaller::readModelFile(const std::string& path)
{
    std::string text, why;
    const WholeFileRead read = readWholeFile(path, text, kModelFileLimit, why);
    if (read == WholeFileRead::kNotOpened)
        throw InvalidArgument(name_ + ": failed to open model file " + redactSecrets(path) + ": " +
                              std::strerror(errno ? errno : EIO));
    if (read != WholeFileRead::kRead)
        throw InvalidArgument(name_ + ": failed to load model file " + redactSecrets(path) + ": " +
                              wholeFileSystemFailure(why));
    // A binary file (a BAM given by mistake) would load as a model of no
    // entry, every line skipped.
    if (text.find('\0') != std::string::npos)
        throw InvalidArgument(name_ + ": failed to load model file " + redactSecrets(path) + ": not a text file");
    modelText_ = std::move(text);
    modelSource_ = path;
}

// The source name is cleared because the text no longer comes from a file; otherwise init() would
// name the earlier file when the bundle's text fails to parse.
bool HiFiHPCaller::applyModel(const std::string& json)
{
    RepeatUtils::applyModel(json, modelText_);
    modelSource_.clear();
    return VariantCallAlgo::applyModel(json);
}

void HiFiHPCaller::init()
{
    VariantCallAlgo::init();
    if (ctx_->runMode == RUN_HELP || ctx_->runMode == RUN_NON_TRAVERSAL)
        return;
    // A model read from a file is named by it.
    const std::string source = modelSource_.empty() ? std::string() : " in file " + redactSecrets(modelSource_);
    // Empty text covers both a run given no model and a model file of no bytes; the file name in
    // the message tells the two apart.
    if (modelText_.empty())
        throw InvalidArgument(name_ + ": missing model data" + source);
    MemoryIOHandle text(modelText_.data(), (int64_t)modelText_.size());
    if (!model_.load(&text))
        throw InvalidArgument(name_ + ": failed to parse model data" + source +
                              (model_.problem.empty() ? std::string() : ": " + model_.problem));
    // The flank comes from the model, not from an option. Engines size their windows, find repeats
    // and encode sites with it, so it has to be set before the first engine is initialised.
    param_.flank = model_.maxFlank;
    knownSites_ = openKnownSites(name_, knownSitesPaths_, ctx_->reference);
    if (!statPath_.empty())
        openStatFile();
}

// The descriptor changes hands here: PendingOutput gives it up, fdopen() takes it over, and
// fclose() on statFile_ closes it. PendingOutput keeps the job of putting the finished file in
// place, which done() asks for with commit().
void HiFiHPCaller::openStatFile()
{
    auto pending = std::make_unique<PendingOutput>();
    if (pending->open(statPath_) != 0)
        throw InvalidArgument(name_ + ": failed to create output file " + redactSecrets(statPath_) + ": " +
                              std::strerror(errno));
    const int fd = pending->releaseFd();
    statFile_ = fdopen(fd, "w");
    if (!statFile_) {
        // Saved first because close() may change errno. A failed fdopen() leaves the descriptor
        // open, so it is closed by hand.
        const int error = errno;
        ::close(fd);
        throw InvalidArgument(name_ + ": failed to create output file " + redactSecrets(statPath_) + ": " +
                              std::strerror(error));
    }
    statPending_ = std::move(pending);
}

// The base merge takes over result, so a failure before that call has to dispose of it here, along
// with the shard's temporary VCF. Parts are appended in the order of the merge calls. A result of
// another type, or a run without statistics, goes straight to the base.
void HiFiHPCaller::merge(const Shard& shard, Algo::Result* result)
{
    auto* part = dynamic_cast<VariantCallAlgo::Result*>(result);
    if (statFile_ && part) {
        // The suffix has to match the one Engine::init() adds to the same temporary path.
        const std::string path = part->tempPath + ".stat";
        try {
            FILE* in = std::fopen(path.c_str(), "r");
            if (!in)
                throw InvalidArgument(name_ + ": failed to open tmp file " + redactSecrets(path) + ": " +
                                      std::strerror(errno));
            char buffer[1024];
            size_t n;
            bool wrote = true;
            // A short write ends the loop but is reported further down, after the part has been
            // closed and removed. A part of 2500 bytes goes over in blocks of 1024, 1024 and 452.
            while (wrote && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
                wrote = std::fwrite(buffer, 1, n, statFile_) == n;
            const bool readError = std::ferror(in) != 0;
            std::fclose(in);
            unlink(path.c_str());
            if (!wrote)
                throw RuntimeError(name_ + ": Failed to write to file " + redactSecrets(statPath_));
            if (readError)
                throw RuntimeError(name_ + ": failed to read tmp file " + redactSecrets(path));
        } catch (...) {
            unlink(part->tempPath.c_str());
            delete result;
            throw;
        }
    }
    VariantCallAlgo::merge(shard, result);
}

// The statistics stream is closed first because buffered bytes may fail to reach the disk as late
// as fclose(); such a failure stops the stage before the base's done() runs. The commit waits
// until that done() has returned.
void HiFiHPCaller::done()
{
    bool closed = true;
    if (statFile_) {
        FILE* f = statFile_;
        statFile_ = nullptr;
        closed = std::fclose(f) == 0;
    }
    if (!closed)
        throw RuntimeError(name_ + ": Failed to write to file " + redactSecrets(statPath_));
    VariantCallAlgo::done();
    // The statistics follow the VCF: a failed output leaves neither.
    if (statPending_ && statPending_->commit() != 0)
        throw RuntimeError(name_ + ": Failed to write to file " + redactSecrets(statPath_) + ": " +
                           std::strerror(errno));
    statPending_.reset();
}

// The engine keeps references to the stage's settings and model, so the stage has to outlive it
// and neither may change while engines run.
Algo::Engine* HiFiHPCaller::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

static TemplateAlgoBuilder<HiFiHPCaller> hifiHPCallerBuilder("QuenlithHP", "Quenlith");
