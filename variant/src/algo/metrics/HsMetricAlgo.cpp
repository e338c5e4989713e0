/*
 * Turns the command line and the two interval files into the records that the accumulators share.
 * The constructor has the base class parse the options, loads both lists, compares their contigs
 * with the reference, and derives territories, genome size and a GC fraction per target. It then
 * moves the whole into one HsMetricBuilder. The steps depend on each other: the GC fractions
 * follow the merged and sorted target order, so they are computed after loading and before the
 * maps are moved away.
 */
#include "algo/metrics/HsMetricAlgo.h"

#include "algo/metrics/HsMetric.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/Redact.h"
#include "base/ParseUtils.h"
#include "base/TextUtils.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/reference/IntervalList.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

namespace {

const MetricsStageForm kForm = {
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s --targets_list targets --baits_list baits \\\n         hs_metrics.txt\n\n",
    true,
    true,
};

// A whole base-10 integer within [lo, hi].
int parseInteger(const std::string& algo, const char* option, const char* value, int lo, int hi)
{
    return stageInteger(algo, option, value, lo, hi, formatText("out of range [%d, %d]", lo, hi));
}

// Loads, merges and sorts one interval file into out.
std::unique_ptr<IntervalList> loadTargets(const std::string& algo, const std::string& path, TargetsByContig& out)
{
    auto list = std::make_unique<IntervalList>();
    // Used in the messages below in place of the raw path.
    const std::string shown = redactSecrets(path);
    // What is wrong goes first, as the loader prints it; the failure keeps its words.
    try {
        IntervalList::checkText(algo, path);
    } catch (const RuntimeError& e) {
        fprintf(stderr, "%s\n", e.what());
        throw InvalidArgument(algo + ": cannot open interval list file " + shown);
    }
    if (!list->load(path.c_str()))
        throw InvalidArgument(algo + ": cannot open interval list file " + shown);
    // Merging precedes the sort that fills out, so overlapping intervals reach the map already
    // joined and a base is not counted twice in the territory.
    list->merge();
    if (!list->sort(out))
        throw InvalidArgument(algo + ": invalid interval list file " + shown);
    return list;
}

// Sums half-open lengths: [100, 200) and [300, 350) give 150. The end is widened to 64 bits before
// the subtraction, so neither a length nor the sum wraps at 32 bits.
int64_t territory(const TargetsByContig& targets)
{
    int64_t sum = 0;
    for (const auto& [contig, list] : targets)
        for (const IntervalList::Target& t : list)
            sum += (int64_t)t.end - t.start;
    return sum;
}

// The GC fraction of every target's part inside its contig (0.5 for none).
void fillTargetGc(const std::string& algo, FAHandle& reference, const std::vector<Contig>& contigs,
                  const std::map<std::string, uint32_t>& positions, const TargetsByContig& targets, BaitSetInfo& info)
{
    std::string bases;
    for (const auto& [contig, list] : targets) {
        std::vector<double>& gc = info.targetGc[contig];
        // The neutral value is set first, so a target keeps it when its contig is not in the
        // reference or when it starts at or past the contig's end.
        gc.assign(list.size(), 0.5);
        auto at = positions.find(contig);
        if (at == positions.end())
            continue;
        const uint32_t length = contigs[at->second].end;
        for (size_t k = 0; k < list.size(); ++k) {
            // Clips the target to the contig: with a length of 1000, [950, 1100) is read as [950,
            // 1000), and the fraction is taken over those 50 bases.
            const uint32_t start = std::min(list[k].start, length), end = std::min(list[k].end, length);
            if (start >= end)
                continue;
            bases.resize(end - start);
            const int64_t n = reference.fetch(contig.c_str(), start, end, bases.data());
            if (n < 0)
                throw RuntimeError(formatError("%s: Failed to fetch reference bases %s:%u-%u\n", algo.c_str(),
                                               contig.c_str(), start + 1, end));
            // A fetch may return fewer bases than asked for; cutting the buffer keeps the unfilled
            // tail out of the denominator.
            bases.resize((size_t)n);
            gc[k] = gcFractionOf(bases);
        }
    }
}

}  // namespace

double gcFractionOf(const std::string& bases)
{
    if (bases.empty())
        return 0.5;
    size_t gc = 0;
    // The mask drops bit 0x20, which separates the cases, and bit 0x04, which separates C (0x43)
    // from G (0x47), so C, G, c and g all become 0x43 and no other byte does. An N still counts in
    // the length: "GCN" gives 2/3.
    for (char c : bases)
        gc += ((uint8_t)c & 0xDB) == 0x43;
    return (double)gc / (double)bases.size();
}

std::string baitSetNameOf(const std::string& path)
{
    std::string name = path;
    if (size_t dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    if (size_t slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    return name;
}

HsMetricAlgo::HsMetricAlgo(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0])
{
    HsMetricOptions options;
    std::optional<std::string> targetsPath, baitsPath;
    // The handlers capture the local options and paths by reference, so they must not run after
    // the constructor has returned.
    auto declare = [&](OptionTable& table) {
        table.add({"targets_list", 1, 0, "Targets location interval list file", OptionArg::kInputFile},
                  [&](const char* value) { targetsPath = value ? value : ""; })
            .add({"baits_list", 1, 0, "Baits location interval list file", OptionArg::kInputFile},
                 [&](const char* value) { baitsPath = value ? value : ""; })
            .add({"clip_overlapping_reads", 1, 0, "Clip overlapping reads (default: true)"},
                 [&](const char* value) {
                     if (parseBool(value ? value : "", options.clip_overlapping_reads) != 0)
                         throw InvalidArgument(name_ + ": clip_overlapping_reads possible values: {true, false} ");
                 })
            // Qualities are bytes: a threshold above 255 would count nothing.
            .add({"min_map_qual", 1, 0, "Minimum read mapping quality (default: 20)", OptionArg::kInteger, 0, 255},
                 [&](const char* value) { options.min_map_qual = parseInteger(name_, "min_map_qual", value, 0, 255); })
            .add({"min_base_qual", 1, 0, "Minimum base quality (default: 20)", OptionArg::kInteger, 0, 255},
                 [&](const char* value) {
                     options.min_base_qual = parseInteger(name_, "min_base_qual", value, 0, 255);
                 })
            // Depths are 16-bit, and the histograms need at least one row.
            .add({"coverage_cap", 1, 0, "Maximum coverage limit for histogram", OptionArg::kInteger, 1, 32767},
                 [&](const char* value) {
                // The cast loses nothing, because the accepted range ends at the largest int16_t.
                options.coverage_cap = (int16_t)parseInteger(name_, "coverage_cap", value, 1, 32767);
            });
    };
    // Leaves both paths set or throws; the dereferences after setUp rely on that. An optional
    // tells an option that was not given from one given with an empty value.
    auto checkLists = [&] {
        if (!targetsPath && !baitsPath)
            throw InvalidArgument(name_ + ": missing options --targets_list and --baits_list");
        if (!targetsPath)
            targetsPath = baitsPath;
        if (!baitsPath)
            baitsPath = targetsPath;
    };
    // When setUp returns false, the object stays without lists and without a builder.
    if (!setUp(argc, argv, kForm, declare, checkLists))
        return;

    TargetsByContig targets, baits;
    targetList_ = loadTargets(name_, *targetsPath, targets);
    baitList_ = loadTargets(name_, *baitsPath, baits);
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    ctx.reference->getContigs(contigs, positions);
    if (targetList_->checkContigs(contigs) < 1)
        throw RuntimeError(name_ + ": the contigs in target list don't match the reference");
    if (baitList_->checkContigs(contigs) < 1)
        throw RuntimeError(name_ + ": the contigs in baits list don't match the reference");

    BaitSetInfo info;
    info.baitSetName = baitSetNameOf(*baitsPath);
    info.baitTerritory = territory(baits);
    info.targetTerritory = territory(targets);
    // Sums over the whole reference, including contigs without targets, because fold enrichment
    // compares the bait territory with the full genome.
    for (const Contig& c : contigs)
        info.genomeSize += c.end;
    fillTargetGc(name_, *ctx.reference, contigs, positions, targets, info);
    // The totals are read from the list members, not from the maps, so it does not matter in which
    // order the arguments are evaluated while the maps are moved.
    addFactory(new HsMetricBuilder(options, std::move(info), std::move(targets), (int64_t)targetList_->total(),
                                   std::move(baits), (int64_t)baitList_->total()));
}

// Defined here because the header only forward-declares IntervalList, and unique_ptr needs the
// complete type to delete it.
HsMetricAlgo::~HsMetricAlgo() = default;

static TemplateAlgoBuilder<HsMetricAlgo> hsMetricAlgoBuilder("HsMetricAlgo", "Metrics");
