/*
 * Sets up and supports a filtering run over a tumor VCF: it parses options, checks inputs, builds
 * the clustering model, threshold estimator and enabled filters, and supplies the steps that turn
 * filter probabilities into FILTER values. Predictions are checked by checkedPrediction, merged
 * into one error posterior per ALT by combineProbabilities, and labelled by applyFilters at a
 * given threshold. ThresholdEstimator gathers posteriors per contig and picks the threshold from
 * them once sorted. FilterStats adds up expected true and false calls, which writeOutputStats
 * writes after the clustering report.
 */
#include "algo/onco/filter/TNfilter.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/onco/common/RangedOption.h"
#include "algo/onco/filter/SomaticClustering.h"
#include "algo/onco/filter/TNFilter.h"
#include "algo/onco/common/TextTable.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionSet.h"
#include "base/OptionTable.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VariantContext.h"

namespace {

// These ids are the candidates for the default set. A registered filter that is not listed here
// runs only if enable_filter names it.
const char* const kAllFilterIds[] = {"base_qual",      "fragment",        "map_qual",     "low_allele_frac",
                                     "position",       "multiallelic",    "clustered_events", "contamination",
                                     "weak_evidence",  "haplotype",       "duplicate",    "strict_strand",
                                     "slippage",       "n_ratio",         "normal_artifact", "germline",
                                     "orientation",    "panel_of_normals", "strand_bias"};

// Beyond this the weight's square leaves the doubles and every F score is nan.
constexpr double kMaxFScoreBeta = 1e6;

// The whole text as a finite decimal number.
bool wholeDouble(const std::string& text, double& out)
{
    return readWholeReal(text.c_str(), -HUGE_VAL, HUGE_VAL, out) == NumberText::kInRange;
}

} // namespace

std::set<std::string> TNFilterAlgo::defaultFilterIds()
{
    // Until every filter has its builder, the default set is the ids that have one.
    std::set<std::string> ids;
    for (const char* id : kAllFilterIds)
        if (tnFilterRegistry().count(id))
            ids.insert(id);
    return ids;
}

// Reads name and value pairs split at the first tab, starting after the first line, which is taken
// as a heading. For a heading line followed by "callable", a tab and "1000", it stores callable as
// 1000 and, if asked, its line number 2. Lines without a tab are skipped but still counted. Text
// without a newline gives an empty map.
std::map<std::string, std::string> parseTNStats(const std::string& text, std::map<std::string, size_t>* lines)
{
    std::map<std::string, std::string> out;
    size_t start = text.find('\n');
    size_t number = 1;
    while (start != std::string::npos && start + 1 <= text.size()) {
        ++start;
        ++number;
        size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t tab = line.find('\t');
        // The first entry of a repeated name wins, and its line number stays with it. The test of
        // lines comes last so that the value is stored even when no line numbers are wanted.
        if (tab != std::string::npos && out.emplace(line.substr(0, tab), line.substr(tab + 1)).second && lines)
            (*lines)[line.substr(0, tab)] = number;
        start = end;
    }
    return out;
}

// Runs in a fixed order: options are parsed, then files are declared, then the VCF header and
// statistics are read and checked, and the filters are built last. After a help request it returns
// early, with no reader, model or filters.
TNFilterAlgo::TNFilterAlgo(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    std::string commandLine = "\"" + ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        commandLine += std::string(" ") + argv[i];
    commandLine = redactSecrets(commandLine + "\"");

    // Starts as the default set and is changed through a reference by the filter switches while
    // the options are parsed, so the filters can be created only after parsing.
    std::set<std::string> enabled = defaultFilterIds();
    const std::map<std::string, TNFilterBuilder*>& registry = tnFilterRegistry();
    OptionTable options(name_);
    declareOptions(options, enabled);
    if (printHelpRun(options, "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s "
                              "-v input.vcf[.gz] [algo_options] output.vcf[.gz]\n\n")) {
        fprintf(stderr, "\nAvailable filters:\n");
        for (const auto& [id, builder] : registry) {
            fprintf(stderr, "  %-22s%s\n", id.c_str(), builder->description);
            OptionSet rows;
            rows.add(builder->options);
            rows.printHelp(stderr);
        }
        return;
    }
    // Option name -> filter id; a later filter takes a shared name.
    std::map<std::string, std::string> optionOwner;
    std::map<std::string, std::map<std::string, std::string>> filterOptions;
    // Options of all registered filters are accepted, including those of filters that are switched
    // off.
    for (const auto& [id, builder] : registry) {
        for (const OptionSpec* row = builder->options; row && row->name; ++row) {
            // The owner is looked up when the option is parsed, not when it is declared, so a name
            // shared by two filters is stored under the later id whichever row's callback runs.
            // The callbacks refer to both local maps, which must outlive the parsing.
            optionOwner[row->name] = id;
            // Numbers are checked here, so that a bad one ends the run before any file is read.
            options.add(*row, [&filterOptions, &optionOwner, row](const char* value) {
                const std::string text = value ? value : "";
                if (row->kind == OptionArg::kInteger || row->kind == OptionArg::kReal)
                    (void)checkTNFilterOption(*row, text);
                // emplace keeps the value stored first if the same option is given again.
                filterOptions[optionOwner[row->name]].emplace(row->name, text);
            });
        }
        filterOptions[id];
    }
    parseOptionRows(options, argc, argv);
    // The input VCF may also follow the output.
    const int first = requireOutputArgument(argc, {.extraArgument = nullptr});
    // At most one argument may follow the output, and it is refused if the input VCF was already
    // set by option.
    if (argc - first > 2 || (argc - first == 2 && !inputVcf.empty()))
        throw InvalidArgument(name_ + ": extra argument after output");
    outputVcf = argv[first];
    if (argc - first == 2)
        inputVcf = argv[first + 1];

    requireRunInputs(kNeedsReference);
    if (tumorSample.empty())
        throw InvalidArgument(name_ + ": Missing tumor sample name");
    if (inputVcf.empty())
        throw InvalidArgument(name_ + ": Missing input VCF");
    declareOptionFiles(options);
    // The names given by position or derived from others.
    declareOutput(outputVcf);
    if (outputStatsPath.empty()) {
        outputStatsPath = outputVcf + ".stats";
        declareOutput(outputStatsPath);
    }
    if (argc - first == 2)
        declareInput(inputVcf);
    // This default needs the final input name, so it comes after the positional argument has been
    // taken: in.vcf gives in.vcf.stats.
    if (inputStatsPath.empty()) {
        inputStatsPath = inputVcf + ".stats";
        declareInput(inputStatsPath);
    }

    reader = std::make_unique<VCFCache>(inputVcf, GenomeIndex::Param{"vcf"});
    reader->readHeader(header);
    std::map<std::string, uint32_t> positions;
    ctx.reference->getContigs(refContigs_, positions);
    // Each reference contig becomes one interval from 0 to its end. Their order is the reference
    // order, and contigIndex maps a name back to its place in it.
    for (size_t i = 0; i < refContigs_.size(); ++i) {
        Interval iv;
        iv.contig = refContigs_[i].name;
        iv.start = 0;
        iv.end = refContigs_[i].end;
        contigs.push_back(iv);
        contigIndex[refContigs_[i].name] = (int32_t)i;
    }
    if (!reader->compareContigs(header, refContigs_, positions, true))
        throw InvalidArgument("contigs in input vcf " + redactSecrets(inputVcf) +
                              " are not compatible with the reference: " + reader->contigProblem());
    auto hasSample = [&](const std::string& s) {
        return std::find(header.samples.begin(), header.samples.end(), s) != header.samples.end();
    };
    if (!hasSample(tumorSample))
        throw InvalidArgument("Tumor sample " + tumorSample + " does not exist in the input vcf " +
                              redactSecrets(inputVcf));
    if (!normalSample.empty() && !hasSample(normalSample))
        throw InvalidArgument("Normal sample " + normalSample + " does not exist in the input vcf " +
                              redactSecrets(inputVcf));
    addCommandLineLine(header, name_, commandLine);

    readInputStats();
    // The callable count is required because the clustering model is built from it.
    auto it = inputStats.find("callable");
    if (it == inputStats.end())
        throw InvalidArgument(name_ + ": Callable statistic is not found in Mutect2 stats file " +
                              redactSecrets(inputStatsPath));
    // A count of sites: a negative one would turn the clustering's priors into nonsense.
    if (!wholeDouble(it->second, callable) || !(callable >= 0))
        throw InvalidArgument(name_ + ": invalid callable count " + it->second + " in file " +
                              redactSecrets(inputStatsPath) + " line " + std::to_string(inputStatLines_["callable"]));

    // The model must exist before the filters, since the context passes them a plain pointer to
    // it.
    clustering = std::make_unique<SomaticClustering>(callable);
    threshold = std::make_unique<ThresholdEstimator>(strategy, fScoreBeta, maxFpRate, thresholdValue);
    TNFilterContext fctx{tumorSample, normalSample, clustering.get()};
    // The lookup with at cannot fail: the default ids are checked against the registry, and so are
    // the ones given by option. The set makes the filters come out in alphabetical order of id.
    for (const std::string& id : enabled)
        filters.emplace_back(registry.at(id)->create(filterOptions[id], fctx, id));
}

TNFilterAlgo::~TNFilterAlgo() = default;

void TNFilterAlgo::declareOptions(OptionTable& options, std::set<std::string>& enabled)
{
    // Builds the handler for either switch. A value is a comma-separated list, and an unknown name
    // ends the run instead of being skipped. Switches apply one after another to the same set, so
    // the last one to name a filter decides.
    auto filterSwitch = [this, &enabled](bool on) {
        return [this, &enabled, on](const char* value) {
            for (const std::string& piece : splitByChar(value, ',')) {
                if (!tnFilterRegistry().count(piece))
                    throw InvalidArgument(name_ + ": unknown filter " + piece);
                if (on)
                    enabled.insert(piece);
                else
                    enabled.erase(piece);
            }
        };
    };
    options.add({"enable_filter", 1, 0, nullptr}, filterSwitch(true))
        .add({"disable_filter", 1, 0, nullptr}, filterSwitch(false))
        .inputFile({"vcf", 1, 'v', "Input vcf file"}, inputVcf)
        .inputFile({"input_stats", 1, 0, nullptr}, inputStatsPath)
        .text({"tumor_sample", 1, 0, "Tumor sample name"}, tumorSample)
        .text({"normal_sample", 1, 0,
               "Normal sample name. \nIf not set, normal artifact filter is disabled for tumor-only mode"},
              normalSample)
        .add({"threshold_strategy", 1, 0,
              "Method to determine filtering threshold. \nOptions: f_score, precision, constant (default: f_score)"},
             [this](const char* value) {
                 // The strategy name is matched without regard to case, so Precision works. The
                 // codes are those ThresholdEstimator::estimate tests: 1 and 2 compute a
                 // threshold, and 0 leaves the constant one in place.
                 std::string lower = value;
                 std::transform(lower.begin(), lower.end(), lower.begin(),
                                [](unsigned char ch) { return std::tolower(ch); });
                 if (lower == "f_score")
                     strategy = 1;
                 else if (lower == "precision")
                     strategy = 2;
                 else if (lower == "constant")
                     strategy = 0;
                 else
                     throw InvalidArgument(name_ + ": unknown threshold strategy (f_score, precision, or constant).");
             })
        .add({"f_score_beta", 1, 0,
              "Relative weight of recall to precision. \nFor 'f_score' strategy only (default: 1)", OptionArg::kReal,
              0, kMaxFScoreBeta},
             [this](const char* value) {
                 if (!wholeDouble(value, fScoreBeta))
                     throw InvalidArgument(name_ + ": f_score_beta " + value + " is not a number.");
                 // Beta is squared later, so a negative value would act like its positive twin. It
                 // is refused here instead.
                 if (fScoreBeta < 0)
                     throw InvalidArgument(name_ + ": fscore_beta has to be non-negative. (--f_score_beta " + value +
                                           ")");
                 if (fScoreBeta > kMaxFScoreBeta)
                     throw InvalidArgument(name_ + ": f_score_beta " + value + " is larger than " +
                                           formatText("%g", kMaxFScoreBeta) + ".");
             });
    addRanged(options, name_,
              {"max_fp_rate", 1, 0,
               "Maximum expected false positive rate. \nFor 'precision' strategy only (default: 0.05)"},
              maxFpRate, 0, 1);
    addRanged(options, name_, {"threshold", 1, 0, "Threshold for 'constant' strategy only (default: 0.1)"},
              thresholdValue, 0, 1);
    options.outputFile({"output_stats", 1, 0, nullptr}, outputStatsPath)
        .add({"debug_prob", 1, 0, nullptr, OptionArg::kInteger, INT32_MIN, INT32_MAX}, [this](const char* value) {
            debugProb = optionInt(name_, "debug_prob", value, INT32_MIN, INT32_MAX) != 0;
        });
}


void TNFilterAlgo::readInputStats()
{
    inputStats = parseTNStats(readTextTable(name_, inputStatsPath, name_ + ": cannot open file "), &inputStatLines_);
}

void TNFilterAlgo::reportStats(RunSummary& summary)
{
    char text[32];
    snprintf(text, sizeof text, "%ld", (long)IOHandle::fileSize(inputVcf.c_str()));
    summary["input file size"].push_back(text);
    snprintf(text, sizeof text, "%ld", (long)IOHandle::fileSize(outputVcf.c_str()));
    summary["output file size"].push_back(text);
}

void TNFilterAlgo::writeOutputStats()
{
    TextFileWriter out;
    out.open(outputStatsPath);
    out.write(clustering->reportText());
    out.write(stats.text(threshold->currentThreshold));
    out.commit(name_);
}

// A short or empty list is accepted, since a filter may have no opinion. The range test is written
// as a negation so that NaN fails it too.
bool TNFilterAlgo::soundPrediction(const NumberList<double>& p, size_t alts)
{
    if (p.size() > alts)
        return false;
    for (double v : p)
        if (!(v >= 0 && v <= 1))
            return false;
    return true;
}

bool TNFilterAlgo::checkedPrediction(const TNFilter& filter, const NumberList<double>& p, size_t alts)
{
    if (soundPrediction(p, alts))
        return true;
    const std::string id = filter.name();
    std::lock_guard<std::mutex> hold(warnLock_);
    // Each filter is reported once, however many records it fails on. The lock guards the set of
    // names already reported and keeps the check and the insertion together.
    if (warned_.insert(id).second)
        fprintf(stderr, "WARN: %s: filter %s gave %zu probabilities for %zu ALT alleles or one outside [0, 1]; "
                        "its result is ignored\n",
                name_.c_str(), id.c_str(), p.size(), alts);
    return false;
}

// Filters of one error type may see the same fault, so only the largest probability per type
// counts. The three types are then treated as independent: 0.5, 0.2 and 0 give 1 - 0.5 * 0.8 * 1 =
// 0.6. A filter whose type lies outside 0 to 2 does not affect the posterior.
void TNFilterAlgo::combineProbabilities(const std::map<TNFilter*, std::vector<double>>& probabilities, size_t n,
                                        std::vector<std::vector<double>>& byType, std::vector<double>& posteriors)
{
    posteriors.assign(n, 0.0);
    byType.resize(3);
    for (std::vector<double>& v : byType)
        v.assign(n, 0.0);
    for (const auto& [filter, p] : probabilities) {
        const int t = filter->errorType();
        if (t < 0 || t > 2)
            continue;
        for (size_t i = 0; i < p.size() && i < n; ++i)
            if (p[i] > byType[t][i])
                byType[t][i] = p[i];
    }
    for (size_t i = 0; i < n; ++i)
        posteriors[i] = 1 - (1 - byType[0][i]) * (1 - byType[1][i]) * (1 - byType[2][i]);
}

// Collects labels per ALT and for the site, writes the ALT labels to AS_FilterStatus, and then
// replaces the record's FILTER. A record without ALT alleles gets no status and is judged by the
// site labels alone.
void TNFilterAlgo::applyFilters(VariantContext& record, const std::map<TNFilter*, std::vector<double>>& probabilities,
                                double t)
{
    const size_t n = record.ALT.size();
    std::vector<std::set<std::string>> alleles(n);
    std::map<std::string, double> site;
    for (const auto& [filter, p] : probabilities) {
        if (p.empty())
            continue;
        const std::vector<std::string> v = filter->alleleFilters(p, t);
        for (size_t k = 0; k < v.size() && k < n; ++k)
            alleles[k].insert(v[k]);
        for (const auto& [id, value] : filter->siteFilters(p, t))
            site.emplace(id, value);
    }
    bool anyPassing = false;
    if (n > 0) {
        std::vector<std::string> statuses;
        for (size_t k = 0; k < n; ++k) {
            std::set<std::string>& s = alleles[k];
            // SITE stands for an allele with no fault of its own, so it is dropped once a real
            // label is present: SITE with weak_evidence becomes weak_evidence.
            if (s.size() > 1)
                s.erase("SITE");
            const Allele& a = record.ALT[k];
            // A symbolic allele is recognised here by a single base byte below 0x20. It is given
            // SITE whatever its labels are, and so counts as passing.
            const bool symbolic = a.length == 1 && a.bases && a.bases[0] < 0x20;
            // An allele no per-allele filter judged passes.
            std::string status = symbolic || s.empty() ? "SITE" : joinWithChar({s.begin(), s.end()}, ',');
            anyPassing = anyPassing || status == "SITE";
            statuses.push_back(status);
        }
        // Labels are joined by commas within an allele and by bars between alleles, as in
        // SITE|contamination,weak_evidence.
        record.INFO["AS_FilterStatus"] = {joinWithChar(statuses, '|')};
        // When each allele failed for its own reasons but no site filter applied, FAIL keeps the
        // record from being marked PASS.
        if (site.empty() && !anyPassing)
            site["FAIL"] = 1.0;
    }
    record.FILTER.clear();
    if (site.empty()) {
        record.FILTER.insert("PASS");
        return;
    }
    double largest = -INFINITY;
    for (const auto& [id, v] : site)
        largest = std::max(largest, v);
    // Site labels below 0.1 are left out unless they are the strongest. Values 0.9, 0.3 and 0.02
    // keep the first two, while 0.05 and 0.02 lower the cut to 0.05 and keep the first, so a
    // failing record has at least one label.
    const double cut = std::min(largest, 0.1);
    for (const auto& [id, v] : site)
        if (v >= cut)
            record.FILTER.insert(id);
}

ThresholdEstimator::ThresholdEstimator(int32_t strategy, double fScoreBeta, double maxFpRate, double threshold)
    : strategy(strategy), fScoreBeta(fScoreBeta), maxFpRate(maxFpRate), initialThreshold(threshold),
      currentThreshold(threshold)
{
}

// Values are kept by contig so that merge and estimate can walk them in the order of the contig
// list. The position is not used.
void ThresholdEstimator::collect(const std::string& contig, uint32_t, double posterior)
{
    collected[contig].push_back(posterior);
}

void ThresholdEstimator::merge(const ThresholdEstimator& other, const std::vector<Interval>& contigs)
{
    for (const Interval& c : contigs) {
        auto it = other.collected.find(c.contig);
        if (it == other.collected.end())
            continue;
        std::vector<double>& mine = collected[c.contig];
        mine.insert(mine.end(), it->second.begin(), it->second.end());
    }
}

// With no values, or with the constant strategy, the current threshold stays as it is. The
// ascending sort is required, since both methods treat each prefix as the set of calls that would
// pass.
void ThresholdEstimator::estimate(const std::vector<Interval>& contigs)
{
    std::vector<double> all;
    for (const Interval& c : contigs) {
        auto it = collected.find(c.contig);
        if (it == collected.end())
            continue;
        all.insert(all.end(), it->second.begin(), it->second.end());
    }
    if (all.empty())
        return;
    std::sort(all.begin(), all.end());
    if (strategy == 1)
        currentThreshold = fScoreThreshold(all);
    else if (strategy == 2)
        currentThreshold = precisionThreshold(all);
}

// Tries each prefix of the sorted error probabilities as the passing set and keeps the one with
// the best expected F score. For 0.1, 0.2, 0.9 and beta 1 the scores are about 0.64, 0.89 and
// 0.75, so the threshold is 0.2.
double ThresholdEstimator::fScoreThreshold(const std::vector<double>& q) const
{
    const double b2 = fScoreBeta * fScoreBeta;
    double tp = 0, fp = 0, fn = 0, best = 0;
    // Before the first step nothing passes, so all expected true variants count as missed. The
    // loop then moves them one at a time from fn to tp.
    for (double v : q)
        fn += 1 - v;
    int64_t index = -1;
    for (size_t k = 0; k < q.size(); ++k) {
        tp += 1 - q[k];
        fp += q[k];
        fn -= 1 - q[k];
        const double f = (1 + b2) * tp / ((1 + b2) * tp + b2 * fn + fp);
        // On a tie the later index wins, which gives the more lenient threshold. A NaN score
        // compares false and is passed over.
        if (f >= best) {
            best = f;
            index = (int64_t)k;
        }
    }
    if (index < 0)
        return 0;
    // When the best set is the whole list the threshold is 1, not the largest value seen.
    if ((size_t)index + 1 == q.size())
        return 1;
    return q[(size_t)index];
}

// Returns the last value before the running mean error exceeds maxFpRate. With limit 0.05 and
// values 0.01, 0.03, 0.2 the means are 0.01, 0.02 and 0.08, so the result is 0.03. In ascending
// order the mean cannot fall again, so the first excess is final. If the first value is already
// too high the result is 0, and if none is, 1.
double ThresholdEstimator::precisionThreshold(const std::vector<double>& q) const
{
    double sum = 0;
    for (size_t k = 0; k < q.size(); ++k) {
        sum += q[k];
        if (sum / (double)(k + 1) > maxFpRate)
            return k == 0 ? 0 : q[k - 1];
    }
    return 1;
}

double ThresholdEstimator::threshold() const
{
    // Holds the threshold a little inside 0 and 1. The negated test also sends NaN to the lower
    // limit.
    if (!(currentThreshold >= 1e-10))
        return 1e-10;
    return currentThreshold >= 0.9999999999 ? 0.9999999999 : currentThreshold;
}

// Adds expected counts, not known ones. At threshold 0.3 an allele with error 0.1 passes and adds
// 0.1 false and 0.9 true positives, while one with error 0.8 is filtered and adds 0.2 false
// negatives.
void FilterStats::accumulate(double t, const std::map<TNFilter*, std::vector<double>>& probabilities,
                             const std::vector<double>& posteriors)
{
    for (double e : posteriors) {
        if (e > t) {
            falseNegative += 1 - e;
        } else {
            ++passed;
            falsePositive += e;
            truePositive += 1 - e;
        }
    }
    for (const auto& [filter, p] : probabilities) {
        if (p.empty())
            continue;
        std::pair<double, double>& share = perFilter[filter->name()];
        for (size_t i = 0; i < p.size() && i < posteriors.size(); ++i) {
            const double h = p[i], l = posteriors[i];
            // The second share is the true variants expected to be lost to this filter, and the
            // first is the errors it suspected in alleles that still passed. The small margin
            // counts a probability equal to the threshold as filtering, and the other test keeps
            // zero probabilities out when the threshold itself is near 0.
            if (h > 1e-10 && h > t - 1e-10)
                share.second += 1 - l;
            else if (l <= t)
                share.first += h;
        }
    }
}

void FilterStats::merge(const FilterStats& other)
{
    passed += other.passed;
    truePositive += other.truePositive;
    falsePositive += other.falsePositive;
    falseNegative += other.falseNegative;
    // A filter known only to the other object gets a new entry that starts at zero, so nothing is
    // lost.
    for (const auto& [id, share] : other.perFilter) {
        std::pair<double, double>& mine = perFilter[id];
        mine.first += share.first;
        mine.second += share.second;
    }
}

std::string FilterStats::text(double threshold) const
{
    std::string out;
    char line[512];
    // FDR is taken over the alleles that passed and the false negative rate over all expected true
    // variants. Both denominators can be 0, for instance with no records, and the ratios are then
    // written as 0.
    const double fdr = passed ? falsePositive / passed : 0;
    const double found = truePositive + falseNegative;
    const double sensitivity = found != 0 ? truePositive / found : 0;
    snprintf(line, sizeof line, "#<METADATA>threshold=%.3f\n#<METADATA>fdr=%.3f\n#<METADATA>sensitivity=%.3f\n",
             threshold, fdr, sensitivity);
    out += line;
    out += "filter\tFP\tFDR\tFN\tFNR\n";
    for (const auto& [id, share] : perFilter) {
        // Filters that had no measurable share in either kind of error get no row.
        if (share.first + share.second < 1e-10)
            continue;
        snprintf(line, sizeof line, "%s\t%.2f\t%.2f\t%.2f\t%.2f\n", id.c_str(), share.first,
                 passed ? share.first / passed : 0.0, share.second, found != 0 ? share.second / found : 0.0);
        out += line;
    }
    return out;
}

TemplateAlgoBuilder<TNFilterAlgo> tnFilterAlgoBuilder("TNfilter", "TNhaplotyper");
