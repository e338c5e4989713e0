/*
 * Provides the base that calling stages and their engines build on: mode checks, command-line and
 * model handling, file declarations, temporary files and header provenance. A stage's arguments
 * pass first through loadModel, which replaces --model with the options stored in the bundle, and
 * then through the option parser, which leaves the output's index in getopt's optind. Declared
 * files go to the run's shared RunFiles when the context has one. Engines keep pointers to their
 * context and algo, so both must outlive them.
 */
#include "algo/Algo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <getopt.h>
#include <unistd.h>

#include "algo/RunFiles.h"
#include "base/Assert.h"
#include "base/ClockText.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/vcf/VCFHeader.h"
#include "base/Redact.h"
#include "base/TempFile.h"
#include "base/TextUtils.h"
#include "external/json/JsonObject.h"
#include "readdata/io/ModelFile.h"
#include "readdata/reference/Interval.h"

const char* runModeName(int mode)
{
    static const char* const names[] = {"traversal", "sharded traversal", "non-traversal"};
    // The range is tested before the table is indexed, so any integer may be passed.
    return mode >= 0 && mode < 3 ? names[mode] : "unknown";
}

// Moves the start back only for the shard that opens its region. With a previous region ending at
// 500 and this one starting at 800 on the same contig, begin 800 gives 500, while begin 900 stays
// 900. Without a previous region on that contig the result is 0.
Locus stepReadStart(const Shard& s, Locus begin)
{
    if (!s.region || begin != s.region->start)
        return begin;
    const Interval* previous = s.previousRegion;
    if (previous && previous->contig && s.region->contig && strcmp(previous->contig, s.region->contig) == 0)
        return previous->end;
    return 0;
}

std::map<std::string, AlgoBuilder*>& algoRegistry()
{
    // Built on first use, so registration order across translation units is safe.
    static std::map<std::string, AlgoBuilder*> registry;
    return registry;
}

AlgoBuilder::~AlgoBuilder() = default;
Algo::Result::~Result() = default;

Algo::Algo(const AlgoContext& ctx, const std::string& name) : ctx_(&ctx), name_(name) {}

Algo::~Algo() = default;

void Algo::init()
{
    int m = ctx_->runMode;
    // Bit m of supportedModes_ stands for mode m, so mode 1 needs the value 2 set. The range test
    // comes first because shifting by a negative count or by 32 or more is undefined.
    if (m >= 0 && m < 32 && (supportedModes_ >> m & 1))
        return;
    char buf[256];
    if (m >= 0 && m < 3)
        snprintf(buf, sizeof buf, "Algo %s does not support %s mode", name_.c_str(), runModeName(m));
    else
        snprintf(buf, sizeof buf, "Algo %s unknown mode %d", name_.c_str(), m);
    throw RuntimeError(buf);
}

void Algo::releaseEngine(Engine* engine) { delete engine; }

namespace {

// The bundle's key, or its older spelling when only that is present.
std::string bundleKey(const JsonObject& bundle, const char* key, const char* alternative)
{
    // The older spelling is returned even when neither key is present, so callers still test has()
    // before reading.
    return bundle.has(key) ? key : alternative;
}

// A leading control character is the separator (so values may hold blanks);
// otherwise a blank. Empty pieces are kept, but an empty tail is none: an
// empty text gives no option at all.
std::vector<std::string> splitModelParams(std::string text)
{
    char separator = ' ';
    if (!text.empty() && (uint8_t)text[0] < 32) {
        separator = text[0];
        text.erase(0, 1);
    }
    std::vector<std::string> pieces = splitByChar(text, separator);
    if (pieces.back().empty())
        pieces.pop_back();
    return pieces;
}

} // namespace

// Must run before the options are parsed, since it changes argc and argv. Arguments {X, --model,
// m, out} with the stored text "--a 1" become {X, --a, 1, out}. Without a --model argument nothing
// changes.
void Algo::loadModel(int& argc, char**& argv)
{
    int at = 0;
    while (at < argc && strcmp(argv[at], "--model") != 0 && strncmp(argv[at], "--model=", 8) != 0)
        ++at;
    if (at == argc)
        return;
    // For the bare "--model", index 7 is the terminating NUL, so this read stays inside the text.
    bool joined = argv[at][7] == '=';
    if (!joined && at + 1 == argc)
        throw InvalidArgument(name_ + ": Missing model file name");
    std::string file = joined ? argv[at] + 8 : argv[at + 1];
    // Error messages use this redacted form, while the file itself is opened by the full name.
    std::string shownFile = redactSecrets(file);
    declareInput(file);

    std::string header, json;
    if (!loadModelFile(file, header, json))
        throw InvalidArgument(name_ + ": Failed to load from model file " + shownFile);
    modelPath_ = file;
    // The JSON reader's messages, placed after the stage and file.
    auto readerError = [&](const InvalidArgument& e) {
        return InvalidArgument(name_ + ": Error loading model file " + shownFile + ": " + e.what());
    };
    std::unique_ptr<JsonObject> bundle;
    try {
        bundle = std::make_unique<JsonObject>(JsonObject::parse(json));
    } catch (const InvalidArgument& e) {
        throw readerError(e);
    }
    auto readString = [&](const std::string& key) {
        try {
            return bundle->getString(key);
        } catch (const InvalidArgument& e) {
            throw readerError(e);
        }
    };
    std::string key = bundleKey(*bundle, "algo_name", "AlgoName");
    // A bundle that names no algo is accepted; only a name that differs is refused.
    if (bundle->has(key) && !bundle->stringEquals(key, name_))
        throw InvalidArgument(name_ + ": Incompatible model file " + shownFile);
    key = bundleKey(*bundle, "model_ID", "StencilID");
    if (bundle->has(key))
        modelId_ = readString(key);
    // The stage takes the whole JSON text here, before the stored options are put into the
    // arguments.
    if (!applyModel(json))
        throw InvalidArgument(name_ + ": Error loading model file " + shownFile);
    std::vector<std::string> params;
    key = bundleKey(*bundle, "algo_param", "AlgoParams");
    if (bundle->has(key))
        params = splitModelParams(readString(key));

    // The pointers below point into modelParams_, which must not grow after this.
    modelParams_ = std::move(params);
    // The stored options take the exact place of --model, so their order relative to the other
    // arguments is kept.
    std::vector<const char*> rebuilt;
    for (int i = 0; i < argc; ++i) {
        if (i != at) {
            rebuilt.push_back(argv[i]);
            continue;
        }
        for (const std::string& p : modelParams_)
            rebuilt.push_back(p.c_str());
        // In the two-argument form the file name after --model is dropped as well.
        if (!joined)
            ++i;
    }
    argc = (int)rebuilt.size();
    // Argument arrays end with a null pointer, which argc does not count; hence it is added after
    // the size is taken.
    rebuilt.push_back(nullptr);
    // Moving the vector keeps its storage, so argv stays valid as long as this object keeps args_.
    // The remaining original arguments still belong to the caller.
    args_ = std::move(rebuilt);
    argv = const_cast<char**>(args_.data());
}

bool Algo::printHelpRun(const OptionTable& options, const char* usage)
{
    if (ctx_->runMode != RUN_HELP)
        return false;
    // Adds the help bit so that a later init() accepts this mode instead of throwing.
    supportedModes_ |= 1u << RUN_HELP;
    const char* n = name_.c_str();
    // The usage text is itself a printf format and may hold up to three %s, each filled with the
    // stage name.
    fprintf(stderr, usage, n, n, n);
    options.options().printHelp(stderr, "Options for %s:\n", n);
    return true;
}

bool Algo::printHelpRun(const char* usage, const std::function<void(OptionTable& options)>& declare)
{
    if (ctx_->runMode != RUN_HELP)
        return false;
    OptionTable options;
    // The options are declared only in help mode; other runs return before this callback.
    declare(options);
    return printHelpRun(options, usage);
}

int Algo::parseCommand(OptionTable& options, int argc, char** argv, const StageCommand& command)
{
    parseOptionRows(options, argc, argv, command);
    return requireOutputArgument(argc, command);
}

int Algo::parseOptionRows(OptionTable& options, int argc, char** argv, const StageCommand& command)
{
    // opterr is a getopt global: zero silences its own messages, and it stays zero for later
    // parses in the process.
    if (command.quiet)
        opterr = 0;
    optind = options.parse(argc, argv, [&](int c) {
        const std::string letter = command.showsLetter ? std::string(1, (char)c) : std::string();
        throw InvalidArgument(name_ + command.unknownOption + letter);
    });
    return optind;
}

// Relies on optind as the preceding parse left it, with the same argc. With argc 5, optind 4 means
// exactly one argument is left, and 5 means the output is missing. Extra arguments are refused
// only when the command supplies a text for that error.
int Algo::requireOutputArgument(int argc, const StageCommand& command) const
{
    if (optind >= argc)
        throw InvalidArgument(name_ + command.missingOutput);
    if (command.extraArgument && optind + 1 < argc)
        throw InvalidArgument(name_ + command.extraArgument);
    return optind;
}

void requireRunInputs(const AlgoContext& ctx, const std::string& stage, uint32_t needs)
{
    const char* n = stage.c_str();
    const bool noReference = (needs & kNeedsReference) && !ctx.reference;
    const bool noReads = (needs & kNeedsReads) && !ctx.reads;
    // Tested first so that one message names both missing inputs.
    if (noReference && noReads)
        throw InvalidArgument(formatError("%s: Missing reference and bam input (-r, -i)", n));
    if (noReference)
        throw InvalidArgument(formatError("%s: Missing reference (-r)", n));
    if (noReads)
        throw InvalidArgument(formatError("%s: Missing bam input", n));
}

// The member hides the free function of the same name, so the :: is required.
void Algo::requireRunInputs(uint32_t needs) const { ::requireRunInputs(*ctx_, name_, needs); }

void Algo::declareOutput(const std::string& path) const
{
    if (ctx_->files)
        ctx_->files->addOutput(path, name_);
    else
        RunFiles::checkOutput(path, name_);
}

void Algo::declareInput(const std::string& path) const
{
    if (ctx_->files)
        ctx_->files->addInput(path, name_);
}

void Algo::declareSoleInput(const std::string& path, const std::string& given) const
{
    if (ctx_->files)
        ctx_->files->addSoleInput(path, name_, given);
}

void Algo::declareInputs(const std::vector<std::string>& paths) const
{
    for (const std::string& path : paths)
        if (!path.empty())
            declareInput(path);
}

void Algo::declareOptionFiles(const OptionTable& table) const
{
    for (const OptionTable::GivenFile& f : table.givenFiles()) {
        // A lone "-" is not declared as a file.
        if (f.path == "-")
            continue;
        if (f.kind == OptionArg::kOutputFile)
            declareOutput(f.path);
        else
            declareInput(f.path);
    }
}

std::string Algo::tempfile(const std::string& dir, const std::string& name, int suffixLen)
{
    return makeTempFile(dir, name, suffixLen);
}

Algo::Engine::Engine(const AlgoContext& ctx, Algo& algo) : ctx_(&ctx), algo_(&algo) {}

Algo::Engine::~Engine() = default;

void Algo::Engine::init()
{
    // The window starts out as the whole shard.
    winBegin_ = ctx_->shard.begin;
    winEnd_ = ctx_->shard.end;
}

void Algo::Engine::exec_no_coor()
{
    const Algo& algo = *algo_;
    ALWAYS_ASSERT(!algo.ignoreNoCoor());
}

namespace {

// The name with "_" and the shard serial before its last suffixLen characters.
std::string shardName(const std::string& file, int suffixLen, int32_t serial)
{
    // Guards the unsigned subtraction below and leaves at least one character before the suffix.
    // For "out.vcf.gz" with suffix length 7 and serial 3, keep is 3 and the name becomes
    // "out_3.vcf.gz".
    if (suffixLen < 0 || file.size() <= (size_t)suffixLen)
        throw InvalidArgument(formatError("Invalid temporary file name %s with a suffix of %d characters",
                                          file.c_str(), suffixLen));
    const size_t keep = file.size() - (size_t)suffixLen;
    return file.substr(0, keep) + "_" + std::to_string(serial) + file.substr(keep);
}

} // namespace

std::string Algo::Engine::tempfile(const std::string& file, int suffixLen) const
{
    return Algo::tempfile(algo_->context().tempDir, shardName(file, suffixLen, ctx_->shard.serial), suffixLen);
}

// Returns null on failure; otherwise the caller closes the stream, and path names the file.
FILE* Algo::openTempfile(const std::string& dir, const std::string& name, int suffixLen, std::string& path)
{
    const int fd = openTempFile(dir, name, suffixLen, path);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        // close and unlink may overwrite errno, so the reason fdopen failed is kept for the
        // caller.
        const int saved = errno;
        ::close(fd);
        unlink(path.c_str());
        releaseOwnTempFile(path);
        errno = saved;
    }
    return f;
}

FILE* Algo::Engine::openTempfile(const std::string& file, int suffixLen, std::string& path) const
{
    return Algo::openTempfile(algo_->context().tempDir, shardName(file, suffixLen, ctx_->shard.serial), suffixLen,
                              path);
}

std::string provenanceDateText()
{
    return formatClockNow("%FT%TZ", ClockZone::kUtc);
}

void addCommandLineLine(VCFHeader& header, const std::string& name, const std::string& commandLine,
                        ProvenanceDate date)
{
    // The version is quoted here, but the command line is written as given, so it must already
    // carry any quotes it needs.
    const std::string version = "\"" + BamHeaderEdit::programVersion() + "\"";
    const std::string kind = "MirovaneCommandLine." + name;
    if (date == ProvenanceDate::kNone) {
        // The arguments after the name are key and value pairs, and the null pointer ends the
        // list.
        header.addLine(kind.c_str(), name.c_str(), "Version", version.c_str(), "CommandLine", commandLine.c_str(),
                       nullptr);
        return;
    }
    const std::string when =
        date == ProvenanceDate::kQuoted ? "\"" + provenanceDateText() + "\"" : provenanceDateText();
    header.addLine(kind.c_str(), name.c_str(), "Version", version.c_str(), "Date", when.c_str(), "CommandLine",
                   commandLine.c_str(), nullptr);
}
