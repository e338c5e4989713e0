/*
 * Drives the VarCal stage from command line to training: the constructor turns options into
 * checked settings and a seeded generator, init opens the VCF readers, and createEngine gives out
 * engines that work on copies of those readers. For a shard, an engine's init seeks to the contig,
 * exec appends and marks sites step by step, and its done hands them over in a Result that merge
 * adds to the stage's data. The stage's done then transforms the annotations and trains on
 * everything merged. Since engines copy the stage's readers when constructed, init has to come
 * before createEngine. In help mode the constructor and init stop early, so no reader or generator
 * exists.
 */
#include "algo/vqsr/VarCal.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "algo/vqsr/vqsr_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/Timer.h"
#include "base/java_random.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFWriter.h"

namespace {

// The grid of the plot data is (steps + 1) squared points per pair.
constexpr int kMaxPlotSteps = 1000;
// Every Gaussian keeps a responsibility per training site and a scatter
// matrix per pool task: far more than anyone fits would exhaust memory.
constexpr int kMaxGaussians = 100;
// Loops without a convergence stop (k-means, marginal draws) run this many
// times at most.
constexpr int kMaxIterations = 100000;

// Number options: every value must be whole decimal text; the messages name
// the stage, the option and the text as given.
class NumberReader {
public:
    explicit NumberReader(const std::string& stage) : stage_(stage) {}

    // Being noreturn, the three throwing helpers let the readers below carry on without an else
    // branch: past a failed check, the value is known to be good.
    [[noreturn]] void invalid(const char* option, const char* text) const
    {
        throw InvalidArgument(formatError("%s: Invalid %s value %s\n", stage_.c_str(), option, text));
    }
    [[noreturn]] void bound(const char* option, const char* text, const std::string& what) const
    {
        throw InvalidArgument(
            formatError("%s: %s val %s is %s\n", stage_.c_str(), option, text, what.c_str()));
    }
    [[noreturn]] void outOfRange(const char* option, const char* text) const
    {
        throw InvalidArgument(formatError("%s: %s val %s is out of range\n", stage_.c_str(), option, text));
    }

    // Each value is read once, as plain decimal text: the C conversions would
    // take leading blanks and hexadecimal.

    // An int of at least 1 (and at most highest: out of range above it).
    int atLeastOne(const char* option, const char* text, int highest = INT_MAX) const
    {
        // Two messages are possible for a number outside the range, and v tells them apart: this
        // relies on v being left at highest when the text is above it. With highest 100, the text
        // 101 is reported as out of range and 0 as not an integer >= 1. When highest is INT_MAX,
        // both sides get the second message.
        int64_t v = 0;
        const NumberText read = readWholeInteger(text, 1, highest, v);
        if (read == NumberText::kMalformed)
            invalid(option, text);
        if (read != NumberText::kInRange && v == highest && highest != INT_MAX)
            outOfRange(option, text);
        if (read != NumberText::kInRange)
            bound(option, text, formatText("not an integer >= %d", 1));
        return (int)v;
    }
    int inRange(const char* option, const char* text, int lowest, int highest) const
    {
        // Unlike atLeastOne, a value below lowest and one above highest give the same message, so
        // v need not be looked at after a failure.
        int64_t v = 0;
        const NumberText read = readWholeInteger(text, lowest, highest, v);
        if (read == NumberText::kMalformed)
            invalid(option, text);
        if (read != NumberText::kInRange)
            outOfRange(option, text);
        return (int)v;
    }
    double finite(const char* option, const char* text) const
    {
        // Malformed text and NaN have already thrown inside real; a false return leaves only
        // numbers that a double cannot hold, such as 1e999.
        double v = 0;
        if (!real(option, text, v))
            outOfRange(option, text);
        return v;
    }
    double nonNegative(const char* option, const char* text) const
    {
        // A number too large for a double gets the same message as a negative one, because both
        // fail this one condition.
        double v = 0;
        if (!real(option, text, v) || v < 0)
            bound(option, text, formatText("not a double >= %f", 0.0));
        return v;
    }
    double level(const char* option, const char* text) const
    {
        // Both ends are accepted: 0 and 100 are valid levels, 100.1 is not.
        double v = 0;
        if (!real(option, text, v) || v < 0 || v > 100)
            bound(option, text, formatText("out of range [%f, %f]", 0.0, 100.0));
        return v;
    }

private:
    // A real within the doubles; a subnormal stands, digits read as 0 do not.
    // Text that is no number, or NaN, is invalid.
    bool real(const char* option, const char* text, double& v) const
    {
        // Returns false instead of throwing for a number that does not fit, so each caller can
        // word that failure with its own bounds. Text that is no number at all is reported here,
        // the same way for all three callers.
        const NumberText read = readWholeReal(text, -DBL_MAX, DBL_MAX, v);
        if (read == NumberText::kMalformed || read == NumberText::kNan)
            invalid(option, text);
        return isNumber(read, v, Underflow::kNonZero);
    }

    // A reference, not a copy. The option handlers capture the reader by value, and each captured
    // copy still refers to the stage's name_, which therefore has to outlive the handlers.
    const std::string& stage_;
};

// Four bytes of /dev/urandom as a signed 32-bit number; when they cannot be
// read, one made from the time and the process id (printed).
int64_t randomSeed()
{
    // Signed and 32 bits wide, so the widened result lies between -2147483648 and 2147483647. A
    // read of fewer than four bytes counts as a failure, and the partly filled value is dropped.
    int32_t value = 0;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::read(fd, &value, sizeof value) == (ssize_t)sizeof value) {
        ::close(fd);
        return value;
    }
    // Called before close, which could overwrite the errno left by open or read.
    std::perror("/dev/urandom");
    if (fd >= 0)
        ::close(fd);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The seconds are cast to unsigned before the multiplication, so the product wraps modulo 2^32
    // instead of overflowing a signed type. The process id makes processes started at the same
    // instant differ.
    const int64_t seed = (int32_t)((uint32_t)now.tv_sec * 2654435761u ^ (uint32_t)now.tv_nsec ^ (uint32_t)getpid());
    vqsrPrint("random seed = %ld\n", (long)seed);
    return seed;
}

} // namespace

// Carries one shard's sites from Engine::done to merge; the dynamic_cast there recognises it by
// this type.
class VarCal::Result : public Algo::Result {
public:
    std::vector<VariantDatum> data;
};

VarCal::VarCal(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    const char* n = name_.c_str();
    // The option table is built only to print it. The two locals exist because the handlers need
    // something to refer to, and returning here skips every requirement on inputs and outputs.
    if (ctx.runMode == RUN_HELP) {
        OptionTable options;
        std::optional<std::string> pendingResource;
        bool gaussiansGiven = false;
        declareOptions(options, pendingResource, gaussiansGiven);
        printHelpRun(options, "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s "
                              "--vcf input.vcf --var_type SNP \\\n         --resource resource.vcf "
                              "--resource_param resource_params \\\n         --annotation AN1 --annotation AN2 "
                              "--plot_file plot_data_output \\\n         --tranches_file tranches_file "
                              "[algo_options] recal.vcf\n\n");
        return;
    }
    // The recorded text is wrapped in double quotes and includes argv[0], the stage name, right
    // after --algo. Redaction runs on the finished string, so it sees each option next to its
    // value.
    std::string text = "\"" + ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        text += std::string(" ") + argv[i];
    commandLine = redactSecrets(text + "\"");

    OptionTable options;
    parseOptions(options, argc, argv);
    outputPath = argv[requireOutputArgument(argc)];
    requireRunInputs(kNeedsReference);
    if (vcfPath.empty())
        throw InvalidArgument(name_ + ": missing input vcf file");
    if (resourceSpecs.empty())
        throw InvalidArgument(name_ + ": missing options --resource and --resource_param; give a VCF of known true "
                                      "sites with its role, as README.md, section \"Variant recalibration\", does");
    if (tranchesPath.empty())
        throw InvalidArgument(name_ + ": missing option --tranches_file");
    if (annotationNames.empty())
        throw InvalidArgument(name_ + ": missing option --annotation");
    // The comparison is strict: 5 annotations need prior_counts above 5, and exactly 5 is refused.
    // The message shows prior_counts cut to an integer, so 4.5 appears as 4.
    if (!((double)annotationNames.size() < param.prior_counts))
        throw InvalidArgument(formatError(
            "%s: prior_counts %d must be bigger than number of annotations %d. Please increase prior_counts.\n", n,
            (int)param.prior_counts, (int)annotationNames.size()));
    declareOutput(outputPath);
    declareOptionFiles(options);
    // Read only now that no output can be one of them.
    checkContigs(ctx.reference, contigChecks_, name_);
    ctx.reference->getContigs(contigs, contigIndex);

    // Zero is the request for a random seed; the default is non-zero, so a run without --srand
    // starts from the same seed each time.
    if (seed == 0)
        seed = randomSeed();
    random = std::make_unique<JavaUtil::Random>(seed);
    // These draws are thrown away, but they fix where the sequence stands when training begins.
    // Changing the count, or drawing anything before or after the loop, changes the later random
    // numbers for a given seed.
    for (int i = 0; i < 801; ++i)
        (void)random->next(32);
}

// Each row pairs an option with a handler that writes straight into the stage, so a repeated
// single-valued option keeps its last value while annotations, tranches and resources accumulate.
// The limits in a row are stated again in its handler's check, so change both together. The
// handlers hold pendingResource and gaussiansGiven by reference and may run only while the
// caller's variables exist.
void VarCal::declareOptions(OptionTable& options, std::optional<std::string>& pendingResource, bool& gaussiansGiven)
{
    const NumberReader number(name_);
    constexpr OptionArg kInt = OptionArg::kInteger, kReal = OptionArg::kReal, kIn = OptionArg::kInputFile;
    options
        .add({"vcf", 1, 'v', "VCF file", kIn},
             [this](const char* v) {
                 vcfPath = v;
                 // The flag separates the main input, added with true, from the resources, added
                 // with false.
                 contigChecks_.emplace_back(v, true);
             })
        .add({"var_type", 1, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"},
             [this, number](const char* v) {
                 if (strcasecmp(v, "SNP") == 0)
                     varType = 1;
                 else if (strcasecmp(v, "INDEL") == 0)
                     varType = 2;
                 else if (strcasecmp(v, "BOTH") == 0)
                     varType = 3;
                 else
                     number.invalid("var_type", v);
                 // Keeps the spelling the user typed, for example "snp", although the match
                 // ignores case; code that branches on the type should use varType.
                 varTypeName = v;
             })
        .add({"resource", 1, 0, "Resource VCF file name", kIn},
             [this, &pendingResource](const char* v) {
                 // pendingResource is set between a --resource and its --resource_param, so a
                 // second --resource in that gap is an error. A last --resource with no parameter
                 // is caught in parseOptions after all options are read.
                 if (pendingResource)
                     throw InvalidArgument(name_ + ": --resource_param need follow --resource");
                 contigChecks_.emplace_back(v, false);
                 pendingResource = v;
             })
        .add({"resource_param", 1, 0, "Resource params, must be paired with --resource"},
             [this, &pendingResource](const char* v) {
                 if (!pendingResource)
                     throw InvalidArgument(name_ + ": --resource_param need follow --resource");
                 resourceSpecs.emplace_back(*pendingResource, v);
                 // Emptying it makes the pairing one to one: another --resource_param needs a new
                 // --resource first.
                 pendingResource.reset();
             })
        .inputFiles({"aggregate_data", 1, 0, "Aggregate VCF file"}, aggregatePaths)
        .add({"annotation", 1, 0, "Annotation"},
             [this](const char* v) {
                 // The comparison is exact and case-sensitive, so "DP" and "dp" count as two
                 // annotations.
                 for (const std::string& a : annotationNames)
                     if (a == v)
                         throw InvalidArgument(name_ + ": --annotation " + v + " duplicated");
                 annotationNames.push_back(v);
             })
        .add({"tranche", 1, 0, "truth sensitivity level (default: [90,99,99.9,100])", kReal, 0, 100},
             [this, number](const char* v) { trancheLevels.push_back(number.level("tranche", v)); })
        .add({"all_poly", 1, 0, nullptr},
             [this, number](const char* v) {
                 if (parseBool(v, all_poly) != 0)
                     number.invalid("all_poly", v);
             })
        .add({"ignore_input_filters", 1, 0, nullptr},
             [this](const char* v) {
                 // A "." is what VCF writes for a missing FILTER, not a filter name, so it is
                 // passed over: "q10,.,LowQual" adds two names. Repeating the option adds to the
                 // set.
                 std::vector<std::string> tokens;
                 split(v, ",", tokens);
                 for (const std::string& t : tokens)
                     if (t != ".")
                         ignoredFilters.insert(t);
             })
        .add({"max_gaussians", 1, 0, "Maximum of gaussians for the positive model\n(default: 8/SNP, 4/INDEL)", kInt, 1,
              kMaxGaussians},
             [this, number, &gaussiansGiven](const char* v) {
                 param.max_gaussians = number.atLeastOne("max_gaussians", v, kMaxGaussians);
                 gaussiansGiven = true;
             })
        .add({"max_neg_gaussians", 1, 0, "Maximum of gaussians for the negative model (default: 2)", kInt, 1,
              kMaxGaussians},
             [this, number](const char* v) {
                 param.max_neg_gaussians = number.atLeastOne("max_neg_gaussians", v, kMaxGaussians);
             })
        .add({"srand", 1, 0, "random seed"},
             [this, number](const char* v) {
                 // Decimal, hexadecimal or octal after an optional sign (a seed is
                 // often written in hexadecimal), the whole text, within 64 bits.
                 const bool negative = *v == '-';
                 const char* digits = v + (*v == '-' || *v == '+');
                 uint64_t magnitude = 0;
                 const int rc = parseWholeUInt64(digits, 0, magnitude);
                 if (rc == EINVAL)
                     number.invalid("srand", v);
                 // A negative seed may be one larger in magnitude than a positive one:
                 // 9223372036854775808 is accepted only with a minus sign, where it is the lowest
                 // 64-bit value.
                 if (rc != 0 || magnitude > (uint64_t)INT64_MAX + negative)
                     number.outOfRange("srand", v);
                 // The negation is done in unsigned arithmetic, where it wraps instead of
                 // overflowing: for -5, 0 - 5 becomes 2^64 - 5, which converts to -5. The lowest
                 // 64-bit value comes out right as well.
                 seed = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
             })
        .add({"consistent", 0, 0, nullptr},
             [this](const char*) { param.consistent = 1; })
        .add({"partsize", 1, 0, nullptr, kInt, 1, INT_MAX},
             [this, number](const char* v) { param.partsize = number.atLeastOne("partsize", v); })
        .add({"shrinkage", 1, 0, nullptr, kReal, -DBL_MAX, DBL_MAX},
             [this, number](const char* v) { param.shrinkage = number.finite("shrinkage", v); })
        .add({"dirichlet", 1, 0, nullptr, kReal, -DBL_MAX, DBL_MAX},
             [this, number](const char* v) { param.dirichlet = number.finite("dirichlet", v); })
        .add({"prior_counts", 1, 0, nullptr, kReal, -DBL_MAX, DBL_MAX},
             [this, number](const char* v) { param.prior_counts = number.finite("prior_counts", v); })
        .add({"max_mq", 1, 0, "Maximum MQ", kReal, 0, DBL_MAX},
             [this, number](const char* v) { param.max_mq = number.nonNegative("max_mq", v); })
        .add({"kmeans_iter", 1, 0, nullptr, kInt, 0, kMaxIterations},
             [this, number](const char* v) { param.kmeans_iter = number.inRange("kmeans_iter", v, 0, kMaxIterations); })
        .add({"max_iter", 1, 0, "Maximum of VBEM iterations (default: 150)", kInt, 1, kMaxIterations},
             [this, number](const char* v) {
                 // fit reads the responsibilities of its last E-step: one at least.
                 param.max_iter = number.atLeastOne("max_iter", v, kMaxIterations);
             })
        .add({"min_iter", 1, 0, nullptr, kInt, 0, kMaxIterations},
             [this, number](const char* v) { param.min_iter = number.inRange("min_iter", v, 0, kMaxIterations); })
        .add({"min_training_variants", 1, 0, nullptr, kInt, 0, INT_MAX},
             [this, number](const char* v) {
                 param.min_training_variants = number.inRange("min_training_variants", v, 0, INT_MAX);
             })
        .add({"std_thresh", 1, 0, nullptr, kReal, 0, DBL_MAX},
             [this, number](const char* v) { param.std_thresh = number.nonNegative("std_thresh", v); })
        .add({"prob_tol", 1, 0, nullptr, kReal, 0, DBL_MAX},
             [this, number](const char* v) { param.prob_tol = number.nonNegative("prob_tol", v); })
        .add({"min_accept_lod", 1, 0, nullptr, kReal, -DBL_MAX, DBL_MAX},
             [this, number](const char* v) { param.min_accept_lod = number.finite("min_accept_lod", v); })
        .add({"bad_lod_thresh", 1, 0, nullptr, kReal, -DBL_MAX, DBL_MAX},
             [this, number](const char* v) { param.bad_lod_thresh = number.finite("bad_lod_thresh", v); })
        .outputFile({"tranches_file", 1, 0, "Tranches output file"}, tranchesPath)
        .add({"plot_sample_size", 1, 0, nullptr, kInt, 1, INT_MAX},
             [this, number](const char* v) { plot_sample_size = number.atLeastOne("plot_sample_size", v); })
        .add({"plot_simu_steps", 1, 0, nullptr, kInt, 1, kMaxPlotSteps},
             [this, number](const char* v) { plot_simu_steps = number.atLeastOne("plot_simu_steps", v, kMaxPlotSteps); })
        .outputFile({"plot_file", 1, 0, "Plot data output file"}, plotPath)
        .add({"target_titv", 1, 0, nullptr, kReal, 0, DBL_MAX},
             [this, number](const char* v) { target_titv = number.nonNegative("target_titv", v); })
        .add({"iter_for_marginal", 1, 0, nullptr, kInt, 0, kMaxIterations},
             [this, number](const char* v) {
                 param.iter_for_marginal = number.inRange("iter_for_marginal", v, 0, kMaxIterations);
             })
        .add({"iter_for_marginal_mode", 1, 0, nullptr, kInt, INT_MIN, INT_MAX},
             [this, number](const char* v) {
                 param.iter_for_marginal_mode = number.inRange("iter_for_marginal_mode", v, INT_MIN, INT_MAX);
             })
        .add({"debug", 1, 0, nullptr, kInt, INT_MIN, INT_MAX},
             [this, number](const char* v) { param.debug = number.inRange("debug", v, INT_MIN, INT_MAX); });
}

void VarCal::parseOptions(OptionTable& options, int argc, char** argv)
{
    std::optional<std::string> pendingResource;
    bool gaussiansGiven = false;
    declareOptions(options, pendingResource, gaussiansGiven);
    parseOptionRows(options, argc, argv);
    if (pendingResource)
        throw InvalidArgument(name_ + ": --resource_param need follow --resource");
    // Decided after the whole command line is read, because --var_type may come after other
    // options. INDEL gets 4; SNP and BOTH get 8. An explicit --max_gaussians is kept even if it
    // equals a default.
    if (!gaussiansGiven)
        param.max_gaussians = varType == 2 ? 4 : 8;
    std::fprintf(stderr, "maxGaussians = %d\n", param.max_gaussians);
}

VarCal::~VarCal() = default;

void VarCal::init()
{
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return;
    for (const std::string& path : aggregatePaths)
        aggregateCaches.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{"vcf"}));
    for (const auto& [path, text] : resourceSpecs) {
        // The resource joins the list only after parseResource succeeds, so an exception leaves no
        // half-filled entry behind. The list follows the order of the options.
        auto resource = std::make_unique<Resource>();
        parseResource(*resource, path, text);
        resources.push_back(std::move(resource));
    }
    inputCache = std::make_unique<VCFCache>(vcfPath, GenomeIndex::Param{"vcf"});
}

Algo::Engine* VarCal::createEngine(const AlgoContext& ctx)
{
    // The engine keeps a reference to this stage, so the stage must outlive it; the stage itself
    // keeps no pointer to the engine.
    return new Engine(ctx, *this);
}

void VarCal::merge(const Shard&, Algo::Result* result)
{
    // Takes ownership before anything else, so the result is freed on every path, including the
    // early return for another type and an exception while appending.
    std::unique_ptr<Algo::Result> owned(result);
    auto* r = dynamic_cast<Result*>(result);
    if (!r)
        return;
    // The first sites take over the shard's whole vector; later shards are moved in element by
    // element at the end. Nothing is sorted here, so the order of data is the order of the merge
    // calls.
    if (data.empty())
        data = std::move(r->data);
    else
        data.insert(data.end(), std::make_move_iterator(r->data.begin()), std::make_move_iterator(r->data.end()));
}

void VarCal::done()
{
    vqsrPrint("data size = %lu\n", (unsigned long)data.size());
    // Has to precede recalibrate, which trains on the transformed values. It also draws from the
    // generator, so its place in the sequence affects any draws that follow.
    transformAnnotations();
    recalibrate();
    // Released only once training has returned. An engine made after this point would find no
    // input reader, and its exec would collect nothing.
    random.reset();
    ignoredFilters.clear();
    aggregateCaches.clear();
    resources.clear();
    inputCache.reset();
}

// ---- engine ----

VarCal::Engine::Engine(const AlgoContext& ctx, VarCal& stage) : Algo::Engine(ctx, stage), stage_(stage)
{
    // Seeking and setting a window change a reader's position, so each engine works on readers of
    // its own and not on the stage's.
    for (const auto& cache : stage.aggregateCaches)
        aggregateCaches.push_back(std::make_unique<VCFCache>(*cache));
    for (const auto& resource : stage.resources) {
        // Resource owns its reader through a unique_ptr and so cannot be copied as a whole. A
        // field added to Resource must be added to this list too, or the engines will see its
        // default value.
        auto copy = std::make_unique<Resource>();
        copy->cache = std::make_unique<VCFCache>(*resource->cache);
        copy->known = resource->known;
        copy->training = resource->training;
        copy->bad = resource->bad;
        copy->truth = resource->truth;
        copy->consensus = resource->consensus;
        copy->prior = resource->prior;
        copy->name = resource->name;
        resources.push_back(std::move(copy));
    }
    if (stage.inputCache)
        inputCache = std::make_unique<VCFCache>(*stage.inputCache);
}

VarCal::Engine::~Engine() = default;

void VarCal::Engine::init()
{
    Algo::Engine::init();
    const char* contig = ctx_->shard.contig;
    for (auto& cache : aggregateCaches)
        cache->seekContig(contig);
    for (auto& resource : resources)
        resource->cache->seekContig(contig);
    if (inputCache)
        inputCache->seekContig(contig);
    // byPosition_ holds indices into data and indexed_ counts the sites already entered there, so
    // the three must be reset together. A leftover index would point at a site of the previous
    // shard.
    data.clear();
    byPosition_.clear();
    indexed_ = 0;
}

void VarCal::Engine::exec(Locus begin, Locus end)
{
    winEnd_ = end;
    events.clear();
    if (!inputCache)
        return;
    // Being static, the timer is looked up once and shared by all engines. The scope lasts to the
    // end of the method, so it covers collecting and marking as well as fetching.
    static Timer* timer = getTimer("fetch_db");
    TimerScope scope(timer);
    inputCache->setWindow(begin, end);
    inputCache->getEvents(begin, end, events);
    // The input's sites go in before those of the aggregates, which are flagged by the last
    // argument. Within a step, data is therefore grouped by source and need not rise by position.
    collectData(begin, end, events, data, false);
    std::vector<const VCFCache::Event*> more;
    for (auto& cache : aggregateCaches) {
        more.clear();
        cache->setWindow(begin, end);
        cache->getEvents(begin, end, more);
        collectData(begin, end, more, data, true);
    }
    // Comes last so that the resources mark the aggregate sites of this step as well as the
    // input's.
    markSites(begin, end);
}

Algo::Result* VarCal::Engine::done()
{
    for (VariantDatum& d : data) {
        // Turns a phred prior into log10 odds. A prior of 10 gives e = 0.1 and log10(0.9) -
        // log10(0.1), about 0.954; a prior near 3.01 gives e = 0.5 and odds of about 0. It must
        // run once per site, since a second pass would read the odds as phred.
        const double e = std::pow(10.0, -d.prior / 10);
        // As written (through 1 - e), which the priors must reproduce.
        d.prior = std::log10(1 - e) - std::log10(1 - (1 - e));
    }
    auto r = std::make_unique<Result>();
    r->data = std::move(data);
    // A moved-from vector is valid but its contents are not specified, so it is emptied explicitly
    // before the engine is used again.
    data.clear();
    // Ownership leaves the engine as a raw pointer, and merge puts it back into a unique_ptr.
    return r.release();
}

// A global object: its constructor runs during static initialisation, without any call from the
// code above.
TemplateAlgoBuilder<VarCal> varCalBuilder("VarCal", "VarCal");
