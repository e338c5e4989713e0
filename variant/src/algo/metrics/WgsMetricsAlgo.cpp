/*
 * Counts coverage shard by shard and turns the summed counts into a summary row and a histogram
 * table. The constructor reads the options, opens the output and sizes the stage's histograms. For
 * each step an engine's exec fetches reference and reads, drops and charges the excluded reads,
 * runs the unfiltered and the high-quality pass over the kept ones, and last folds the
 * per-position depths of both passes into histograms, so countPositions must follow them.
 * Engine::done fills the threshold counters, merge sums the shards, and finalize must run once
 * after that, because it overwrites counts with fractions.
 */
#include "algo/metrics/WgsMetricsAlgo.h"

#include "algo/MetricsArguments.h"
#include "algo/metrics/TheoreticalSensitivity.h"
#include "algo/metrics/metrics_internal.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "base/Timer.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reference/FAHandle.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <functional>
#include <string_view>
#include <utility>

namespace {

const MetricsStageForm kForm = {
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s \\\n"
    "         wgs_metrics.txt\n\n",
    false,   // the coverage cap is checked before the inputs
    true,
};

// Fetch mask: unmapped, secondary and QC-failed reads.
constexpr uint32_t kFetchMask = 0x304;
constexpr int32_t kMaxCoverageCap = 100000;
// Picard's base-quality histogram length, which the sensitivity's weights follow.
constexpr size_t kBaseQualityBins = 127;
constexpr double kLogOddsThreshold = 3.0;

// The columns must stay in the order in which tables prints the values: territory, eleven
// statistics and exclusions, one per threshold depth, then the two sensitivity values. Title and
// row both end in a tab.
const char kSummaryTitle[] =
    "GENOME_TERRITORY\tMEAN_COVERAGE\tSD_COVERAGE\tMEDIAN_COVERAGE\tMAD_COVERAGE\tPCT_EXC_MAPQ\tPCT_EXC_DUPE\t"
    "PCT_EXC_UNPAIRED\tPCT_EXC_BASEQ\tPCT_EXC_OVERLAP\tPCT_EXC_CAPPED\tPCT_EXC_TOTAL\tPCT_1X\tPCT_5X\tPCT_10X\t"
    "PCT_15X\tPCT_20X\tPCT_25X\tPCT_30X\tPCT_40X\tPCT_50X\tPCT_60X\tPCT_70X\tPCT_80X\tPCT_90X\tPCT_100X\t"
    "HET_SNP_SENSITIVITY\tHET_SNP_Q\t";

// 'N', 'n' and '.' carry no base; the reference arrives upper-cased by
// clearing bit 0x20, which turns '.' into 0x0e.
bool usableBase(char c) { return c != 'N' && c != 'n' && c != '.' && c != ('.' & 0xdf); }

// Sums the M, = and X lengths; clips, insertions and deletions add nothing. A CIGAR word holds the
// operation in its low 4 bits and the length above them, so 10S90M gives 90.
int64_t alignedBases(const Read* r)
{
    int64_t n = 0;
    for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
        const uint32_t word = r->cigarWord(i), op = word & 0xf;
        if (op == variant::BAM_CMATCH || op == variant::BAM_CEQUAL || op == variant::BAM_CDIFF)
            n += word >> 4;
    }
    return n;
}

// Records with SEQ "*" or fewer stored bases than the CIGAR reads pass the
// fetch mask; they are charged but add no base.
bool hasBasesForCigar(const Read* r)
{
    return r->len > 0 && variant::cigar_query_length(r->cigar, r->n_cigar_op) <= (uint32_t)r->len;
}

// Grows the histogram with zeros up to index, so an engine's histograms, emptied by clear, reach
// only as far as the depths it meets.
void bump(std::vector<int64_t>& h, size_t index, int64_t by = 1)
{
    if (index >= h.size())
        h.resize(index + 1, 0);
    h[index] += by;
}

void addInto(std::vector<int64_t>& to, const std::vector<int64_t>& from)
{
    if (to.size() < from.size())
        to.resize(from.size(), 0);
    for (size_t i = 0; i < from.size(); ++i)
        to[i] += from[i];
}

// The index becomes the key, so the pairs come out in the ascending key order that histogramMedian
// relies on.
std::vector<std::pair<int64_t, int64_t>> asPairs(const std::vector<int64_t>& h)
{
    std::vector<std::pair<int64_t, int64_t>> pairs;
    pairs.reserve(h.size());
    for (size_t i = 0; i < h.size(); ++i)
        pairs.emplace_back((int64_t)i, h[i]);
    return pairs;
}

// Divides by total, which must be positive; finalize checks both totals before it calls this.
std::vector<double> asDistribution(const std::vector<int64_t>& h, int64_t total)
{
    std::vector<double> d(h.size());
    for (size_t i = 0; i < h.size(); ++i)
        d[i] = (double)h[i] / (double)total;
    return d;
}

int64_t total(const std::vector<int64_t>& h)
{
    int64_t n = 0;
    for (int64_t c : h)
        n += c;
    return n;
}

constexpr int32_t kMaxSampleSize = 100000;
constexpr const char* kSampleSizeRange = "not an integer from 0 to 100000";

}  // namespace

// The order is shared by atLeast and the PCT_1X to PCT_100X columns; a changed depth needs its
// column title changed too.
const int32_t WgsMetricsAlgo::Counts::kThresholdDepths[kThresholds] = {1,  5,  10, 15, 20, 25, 30,
                                                                        40, 50, 60, 70, 80, 90, 100};

// ---- counts ----

void WgsMetricsAlgo::Counts::clear()
{
    territory = 0;
    mean = sd = median = mad = 0;
    excMapq = excDupe = excUnpaired = excBaseq = excOverlap = excCapped = excTotal = 0;
    std::fill(std::begin(atLeast), std::end(atLeast), 0.0);
    hetSnpSensitivity = hetSnpQ = 0;
    baseQualityHistogram.clear();
    unfilteredDepthHistogram.clear();
    highQualityDepthHistogram.clear();
}

// Mean, SD, median, MAD, excTotal and the sensitivity values are left out, since they cannot be
// summed; finalize derives them from the summed counts.
void WgsMetricsAlgo::Counts::add(const Counts& o)
{
    territory += o.territory;
    excMapq += o.excMapq;
    excDupe += o.excDupe;
    excUnpaired += o.excUnpaired;
    excBaseq += o.excBaseq;
    excOverlap += o.excOverlap;
    excCapped += o.excCapped;
    for (int k = 0; k < kThresholds; ++k)
        atLeast[k] += o.atLeast[k];
    addInto(baseQualityHistogram, o.baseQualityHistogram);
    addInto(unfilteredDepthHistogram, o.unfilteredDepthHistogram);
    addInto(highQualityDepthHistogram, o.highQualityDepthHistogram);
}

void WgsMetricsAlgo::Counts::finalize(const Param& param)
{
    // Without a usable position there is no depth to average, and the threshold counters would be
    // divided by 0.
    if (territory == 0)
        return;
    const std::vector<std::pair<int64_t, int64_t>> depths = asPairs(highQualityDepthHistogram);
    histogramMeanAndSd(depths, mean, sd);
    double bases = 0;   // capped depths count as the cap
    for (const auto& [depth, count] : depths)
        bases += (double)depth * (double)count;
    median = histogramMedian(depths);
    // The map brings the deviations into ascending order for histogramMedian and joins depths
    // equally far from the median: with a median of 30, depths 28 and 32 both count under key 2.
    std::map<double, int64_t> deviations;
    for (const auto& [depth, count] : depths)
        deviations[std::fabs((double)depth - median)] += count;
    mad = histogramMedian(deviations);

    // The sum is taken before the fields are divided in place. The denominator is every charged
    // base plus the counted ones: with 10 bases charged to duplicates and 90 counted, PCT_EXC_DUPE
    // is 0.1. A position of depth 260 under a cap of 250 gives 250 to bases and 10 to excCapped,
    // so the excess stays in the denominator.
    const double excluded = excMapq + excDupe + excUnpaired + excBaseq + excOverlap + excCapped;
    const double all = excluded + bases;
    for (double* f : {&excMapq, &excDupe, &excUnpaired, &excBaseq, &excOverlap, &excCapped})
        *f /= all;
    excTotal = excluded / all;
    // These are shares of positions, not of bases: 900 of 1000 usable positions at depth 10 or
    // more give 0.9.
    for (double& f : atLeast)
        f /= (double)territory;

    // Both totals must be positive: they are the divisors of the two distributions, and
    // theoreticalHetSensitivity needs a positive quality entry.
    const int64_t qualities = total(baseQualityHistogram), positions = total(unfilteredDepthHistogram);
    if (qualities > 0 && positions > 0) {
        hetSnpSensitivity = theoreticalHetSensitivity(kLogOddsThreshold,
                                                      asDistribution(baseQualityHistogram, qualities),
                                                      asDistribution(unfilteredDepthHistogram, positions),
                                                      param.sample_size);
        // Phred scale, rounded to a whole number: a sensitivity of 0.999 leaves a miss rate of
        // 0.001 and gives 30.
        hetSnpQ = std::round(-10 * std::log10(1 - hetSnpSensitivity));
    }
}

std::string WgsMetricsAlgo::Counts::tables(const Param& param) const
{
    std::string text = kSummaryTitle;
    text += '\n';
    appendFormat(text, "%ld\t", (long)territory);
    for (double v : {mean, sd, median, mad, excMapq, excDupe, excUnpaired, excBaseq, excOverlap, excCapped, excTotal})
        appendFormat(text, "%.5g\t", v);
    for (double v : atLeast)
        appendFormat(text, "%.5g\t", v);
    appendFormat(text, "%.5g\t%.5g\t\n\n", hetSnpSensitivity, hetSnpQ);
    text += param.base_qual_histogram ? "coverage\thigh_quality_coverage_count\tunfiltered_baseq_count\t\n"
                                      : "coverage\thigh_quality_coverage_count\t\n";
    // The row number is a depth for the second column and a base quality for the optional third
    // one. The quality histogram may be shorter than the depth histogram; its rows past the end
    // print 0.
    for (size_t i = 0; i < highQualityDepthHistogram.size(); ++i) {
        appendFormat(text, "%zu\t%ld", i, (long)highQualityDepthHistogram[i]);
        if (param.base_qual_histogram)
            appendFormat(text, "\t%ld", (long)(i < baseQualityHistogram.size() ? baseQualityHistogram[i] : 0));
        text += '\n';
    }
    return text;
}

// ---- stage ----

WgsMetricsAlgo::WgsMetricsAlgo(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    auto declare = [&](OptionTable& options) {
        // The handler it returns captures the param_ field by reference and the option name by
        // pointer, nothing local to yesNo, so it stays valid after yesNo returns.
        auto yesNo = [&](const char* option, bool& target) {
            return [this, &target, option](const char* value) { target = parseTrueFalse(name_, option, value); };
        };
        options
            // Qualities are bytes: a threshold above 255 would count nothing.
            .add({"min_map_qual", 1, 0, "Minimum read mapping quality (default: 20)", OptionArg::kInteger, 0, 255},
                 [&](const char* value) {
                     param_.min_map_qual = stageInteger(name_, "min_map_qual", value, 0, 255, "out of range [0, 255]");
                 })
            .add({"min_base_qual", 1, 0, "Minimum base quality (default: 20)", OptionArg::kInteger, 0, 255},
                 [&](const char* value) {
                     param_.min_base_qual = stageInteger(name_, "min_base_qual", value, 0, 255, "out of range [0, 255]");
                 })
            // A larger cap makes histograms and the sampling tables of that size.
            .add({"coverage_cap ", 1, 0, "Maximum coverage limit for histogram", OptionArg::kInteger, 1,
                  kMaxCoverageCap},
                 [&](const char* value) {
                     // Below 1 is refused after parsing, in the words fixed for it.
                     param_.coverage_cap = stageInteger(name_, "coverage_cap", value, INT32_MIN, kMaxCoverageCap,
                                                          "out of range [1, 100000]");
                 })
            .add({"include_unpaired", 1, 0,
                  "Count unpaired reads, and paired reads with one end\nunmapped (default: false)"},
                 yesNo("include_unpaired", param_.include_unpaired))
            .add({"base_qual_histogram", 1, 0, "Report base quality histogram (default:false)"},
                 yesNo("base_qual_histogram", param_.base_qual_histogram))
            // The sensitivity draws sample_size values for every depth and keeps them.
            .add({"sample_size", 1, 0, "Sample Size used for Theoretical Het Sensitivity\nsampling (default: 10000)",
                  OptionArg::kInteger, 0, kMaxSampleSize},
                 [&](const char* value) {
                     param_.sample_size = stageInteger(name_, "sample_size", value, 0, kMaxSampleSize, kSampleSizeRange);
                 });
    };
    const MetricsArguments args = parseMetricsArguments(ctx, argc, argv, kForm, declare);
    // Help mode leaves before the cap check and before the output is opened, so asking for the
    // usage creates no table file.
    if (args.help) {
        supportedModes_ |= 1u << RUN_HELP;
        return;
    }
    if (param_.coverage_cap < 1)
        throw InvalidArgument(name_ + ": coverage_cap should be a positive number");
    requireRunInputs(kNeedsReference | kNeedsReads);

    outputPath_ = args.outputPath;
    declareOutput(outputPath_);
    if (!outputFile_.tryOpen(outputPath_)) {
        // errno is saved first because building the message calls other functions, which may
        // change it.
        const int err = errno;
        throw InvalidArgument(name_ + ": failed to create output file " + redactSecrets(outputPath_) + ": " +
                              std::strerror(err));
    }
    outputFile_.write(args.headerLine + "\n");
    // The depth histograms get bins 0 to coverage_cap up front, so the table has a row for each
    // depth even when no position reaches it. The quality histogram can still grow in addInto when
    // a shard saw a higher quality.
    counts_.baseQualityHistogram.assign(kBaseQualityBins, 0);
    counts_.unfilteredDepthHistogram.assign((size_t)param_.coverage_cap + 1, 0);
    counts_.highQualityDepthHistogram.assign((size_t)param_.coverage_cap + 1, 0);
}

WgsMetricsAlgo::~WgsMetricsAlgo() = default;

void WgsMetricsAlgo::done()
{
    try {
        counts_.finalize(param_);
        outputFile_.write(counts_.tables(param_));
        outputFile_.commit(name_);
    } catch (...) {
        // The driver exits without destroying stages: no partial table may stay.
        outputFile_.abandon();
        throw;
    }
}

void WgsMetricsAlgo::merge(const Shard&, Algo::Result* result)
{
    // Ownership is taken before adding, so the result is freed even if growing a histogram throws.
    // The cast relies on Engine::done having made the object.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    counts_.add(r->counts);
}

Algo::Engine* WgsMetricsAlgo::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

WgsMetricsAlgo::Result::~Result() = default;

// ---- engine ----

// One step's reference and its usable positions, [begin, stop).
struct WgsMetricsAlgo::Engine::Window {
    Locus begin;
    Locus stop;
    std::vector<uint8_t> usable;
};

namespace {

// Numbers the reads' names from 1 in order of first appearance into ids
// (sizes[t - 1]: the reads of name t), by open addressing in slots, which
// holds the index of a name's first read and is reused between steps.
void numberTemplates(const std::vector<Read*>& reads, std::vector<int32_t>& slots, std::vector<int32_t>& ids,
                     std::vector<int32_t>& sizes)
{
    // A power of two lets the hash be masked instead of divided, and at least twice as many slots
    // as reads guarantees an empty slot to end each probe. For 20 reads the capacity goes 16, 32,
    // 64.
    size_t capacity = 16;
    while (capacity < reads.size() * 2)
        capacity <<= 1;
    slots.assign(capacity, -1);
    ids.resize(reads.size());
    sizes.clear();
    for (size_t k = 0; k < reads.size(); ++k) {
        const char* name = reads[k]->qname;
        size_t h = std::hash<std::string_view>{}(name) & (capacity - 1);
        // Different names can land on the same slot, so the names themselves are compared; the
        // probe moves on, wrapping at the end, until it meets the same name or an empty slot.
        while (slots[h] >= 0 && std::strcmp(reads[(size_t)slots[h]]->qname, name) != 0)
            h = (h + 1) & (capacity - 1);
        if (slots[h] < 0) {
            // The slot keeps the read's index, through which later reads of that name find their
            // number. Names A, B, A get ids 1, 2, 1 and sizes 2, 1.
            slots[h] = (int32_t)k;
            sizes.push_back(0);
            ids[k] = (int32_t)sizes.size();
        } else {
            ids[k] = ids[(size_t)slots[h]];
        }
        ++sizes[(size_t)ids[k] - 1];
    }
}

// Calls visit(window index, read offset, length) for every aligned block of
// r, cut to the window.
template <class Visit>
void forEachAlignedBlock(const Read* r, Locus begin, Locus stop, Visit&& visit)
{
    CigarWalk cw;
    r->initCigarWalk(cw, begin, stop, KIND_MATCH);
    // refPos stands at the end of the current block, so the difference is its length. In a window
    // beginning at 1000, a block from 1050 up to 1080 is visited with index 50 and length 30.
    while (r->nextCigarBlock(cw))
        visit((size_t)(cw.blockRefStart - begin), cw.blockQueryStart, (size_t)(cw.refPos - cw.blockRefStart));
}

// The per-base kernels over one aligned block are written without branches
// on the base: qualities near the thresholds would mispredict.

// Unfiltered depth: bases above quality 2 at usable positions, up to the cap.
void countUnfilteredBlock(const uint8_t* usable, const uint8_t* quals, int32_t cap, int32_t* depth, int64_t* qualities,
                          size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        // Each factor is 0 or 1, so & acts as a logical and without a jump. Once a position is at
        // the cap, further bases add neither depth nor quality: under a cap of 250 the 251st base
        // is missing from the quality histogram as well.
        const int32_t add = usable[k] & (quals[k] > 2) & (depth[k] < cap);
        depth[k] += add;
        qualities[quals[k]] += add;
    }
}

// A base passes at quality >= minQual (at least 3) when its letter is not N.
struct BaseTest {
    const uint8_t* usable;
    const uint8_t* quals;
    const uint8_t* bases;
    int32_t minQual;

    int32_t passes(size_t k) const { return (quals[k] >= minQual) & (bases[k] != 'N'); }
};

// High-quality depth of a read that is alone in its template.
void countSingleBlock(const BaseTest& t, int32_t* depth, int64_t& excBaseq, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        // A base at a usable position goes either to excBaseq or to the depth; at an unusable
        // position the mask makes both additions 0.
        const int32_t pass = t.passes(k);
        excBaseq += t.usable[k] & (pass ^ 1);
        depth[k] += t.usable[k] & pass;
    }
}

// The same for a read of template id, which counts one base per position:
// last[k] holds the template counted there last.
void countTemplateBlock(const BaseTest& t, int32_t id, int32_t* depth, int32_t* last, int64_t& excBaseq,
                        int64_t& excOverlap, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        const int32_t pass = t.passes(k);
        // last changes only when a base passes, so a failing base leaves the position open to its
        // mate. With a minimum of 20, qualities 10 then 30 charge one base to excBaseq and count
        // one; 30 then 30 count one and charge one to excOverlap. As last remembers a single id,
        // the reads of a template must come one after another.
        const int32_t counted = t.usable[k] & pass, seen = last[k] == id;
        excBaseq += t.usable[k] & (pass ^ 1);
        excOverlap += counted & seen;
        depth[k] += counted & (seen ^ 1);
        last[k] = counted ? id : last[k];
    }
}

}  // namespace

WgsMetricsAlgo::Engine::Engine(const AlgoContext& ctx, WgsMetricsAlgo& algo)
    : Algo::Engine(ctx, algo), param_(algo.param())
{
}

WgsMetricsAlgo::Engine::~Engine() = default;

void WgsMetricsAlgo::Engine::init()
{
    Algo::Engine::init();
    counts_.clear();
}

void WgsMetricsAlgo::Engine::exec(Locus begin, Locus end)
{
    static Timer* fetchRefTimer = getTimer("fetch_ref");
    static Timer* fetchTimer = getTimer("fetch");
    winBegin_ = end;
    const char* contig = ctx_->shard.contig;
    int64_t got;
    {
        TimerScope t(fetchRefTimer);
        ref_.resize(end - begin);
        // got is the number of bases delivered: negative for a failed read, 0 past the contig's
        // end, and less than asked for when the contig ends inside the step.
        got = ctx_->reference->fetch(contig, begin, end, ref_.data());
    }
    // Only a window past the contig's end is skipped; a failed read must not
    // pass for an empty window.
    if (got < 0)
        throw RuntimeError(formatError("%s: Failed to fetch reference bases %s:%u-%u\n", algo_->name().c_str(),
                                       contig, begin + 1, end));
    if (got == 0)
        return;
    // The window shrinks to the bases delivered, and the per-position arrays take their size from
    // usable, so index i means position begin + i in all of them.
    Window w{begin, begin + (Locus)got, {}};
    w.usable.resize((size_t)got);
    for (size_t i = 0; i < w.usable.size(); ++i)
        w.usable[i] = usableBase(ref_[i]);

    std::vector<Read*> reads, kept;
    {
        TimerScope t(fetchTimer);
        ctx_->reads->fetch(begin, w.stop, kFetchMask, reads);
    }
    // Fills kept, which both counting passes need. The floor is the first read position that
    // belongs to this step.
    chargeExclusions(reads, stepReadStart(ctx_->shard, begin), kept);
    countUnfiltered(kept, w);
    countHighQuality(kept, w);
    countPositions(w);
}

void WgsMetricsAlgo::Engine::chargeExclusions(const std::vector<Read*>& reads, Locus floor, std::vector<Read*>& kept)
{
    for (Read* r : reads) {
        // A read spanning several steps is charged in the step that takes it.
        const double charge = r->pos >= floor ? (double)alignedBases(r) : 0;
        // The first matching reason takes the whole charge, so no base is charged twice: a
        // duplicate of mapping quality 5 under a minimum of 20 goes to excMapq alone. A read from
        // an earlier step is charged 0 here but is still dropped or kept by the same tests.
        if ((int32_t)r->qual < param_.min_map_qual)
            counts_.excMapq += charge;
        else if (r->flag & 0x400)
            counts_.excDupe += charge;
        else if (!param_.include_unpaired && !((r->flag & 0x1) && !(r->flag & 0x8)))
            counts_.excUnpaired += charge;
        else
            kept.push_back(r);
    }
}

void WgsMetricsAlgo::Engine::countUnfiltered(const std::vector<Read*>& kept, const Window& w)
{
    const int32_t cap = param_.coverage_cap;
    unfiltered_.assign(w.usable.size(), 0);
    // One counter for each possible byte value, so the kernel can index by quality without a range
    // check.
    qualities_.assign(256, 0);
    for (Read* r : kept) {
        if (!hasBasesForCigar(r))
            continue;
        const uint8_t* quals = r->getQuals();
        forEachAlignedBlock(r, w.begin, w.stop, [&](size_t i, uint32_t offset, size_t n) {
            countUnfilteredBlock(&w.usable[i], quals + offset, cap, &unfiltered_[i], qualities_.data(), n);
        });
    }
    // Looks down for the highest quality seen and adds the counts up to it, so the shard's
    // histogram grows no further than needed: a highest quality of 41 gives 42 entries.
    for (size_t q = qualities_.size(); q-- > 0;)
        if (qualities_[q]) {
            if (counts_.baseQualityHistogram.size() <= q)
                counts_.baseQualityHistogram.resize(q + 1, 0);
            for (size_t k = 0; k <= q; ++k)
                counts_.baseQualityHistogram[k] += qualities_[k];
            break;
        }
}

void WgsMetricsAlgo::Engine::countHighQuality(const std::vector<Read*>& kept, const Window& w)
{
    static Timer* overlapTimer = getTimer("find_overlaps");
    {
        TimerScope t(overlapTimer);
        numberTemplates(kept, nameSlots_, templateOf_, templateSizes_);
    }
    // Reads ordered by template, so each template is counted in one run.
    std::vector<int32_t> next(templateSizes_.size(), 0);
    // Prefix sums give each template's first place in order_: sizes 2, 1, 3 start at 0, 2, 3.
    for (size_t t = 1; t < templateSizes_.size(); ++t)
        next[t] = next[t - 1] + templateSizes_[t - 1];
    order_.resize(kept.size());
    // Each placement advances its template's start, so reads of one template keep their order from
    // kept, and the earlier one is counted where two passing mates overlap.
    for (size_t k = 0; k < kept.size(); ++k)
        order_[(size_t)next[(size_t)templateOf_[k] - 1]++] = k;

    // Even with min_base_qual at 0, qualities up to 2 are refused, the same limit the unfiltered
    // depth uses.
    const int32_t minQual = std::max(param_.min_base_qual, 3);
    highQuality_.assign(w.usable.size(), 0);
    // 0 means that nothing was counted at the position yet; template ids start at 1, so it matches
    // none.
    template_.assign(w.usable.size(), 0);
    int64_t excBaseq = 0, excOverlap = 0;
    for (size_t k : order_) {
        Read* r = kept[k];
        if (!hasBasesForCigar(r))
            continue;
        const int32_t id = templateOf_[k];
        // A read alone in its template has no mate in this step to overlap with, so it takes the
        // kernel that leaves template_ alone.
        const bool single = templateSizes_[(size_t)id - 1] == 1;
        const uint8_t* quals = r->getQuals();
        const uint8_t* bases = r->getBases();
        forEachAlignedBlock(r, w.begin, w.stop, [&](size_t i, uint32_t offset, size_t n) {
            const BaseTest t{&w.usable[i], quals + offset, bases + offset, minQual};
            if (single)
                countSingleBlock(t, &highQuality_[i], excBaseq, n);
            else
                countTemplateBlock(t, id, &highQuality_[i], &template_[i], excBaseq, excOverlap, n);
        });
    }
    counts_.excBaseq += (double)excBaseq;
    counts_.excOverlap += (double)excOverlap;
}

void WgsMetricsAlgo::Engine::countPositions(const Window& w)
{
    const int32_t cap = param_.coverage_cap;
    int64_t territory = 0, capped = 0;
    for (size_t i = 0; i < w.usable.size(); ++i) {
        if (!w.usable[i])
            continue;
        ++territory;
        int32_t c = highQuality_[i];
        // This depth was counted without a limit, so the excess is known here: 260 under a cap of
        // 250 charges 10 bases and lands in bin 250. Uncovered usable positions land in bin 0,
        // which keeps the histogram's total equal to the territory.
        if (c > cap) {
            capped += c - cap;
            c = cap;
        }
        bump(counts_.highQualityDepthHistogram, (size_t)c);
        bump(counts_.unfilteredDepthHistogram, (size_t)std::min(unfiltered_[i], cap));
    }
    counts_.territory += territory;
    counts_.excCapped += (double)capped;
}

Algo::Result* WgsMetricsAlgo::Engine::done()
{
    // Each position counts once in the depth histogram, so the threshold
    // counters are its tail sums.
    const std::vector<int64_t>& h = counts_.highQualityDepthHistogram;
    // With a cap of 50 the histogram ends at bin 50, so the thresholds from 60 up count 0.
    for (int k = 0; k < Counts::kThresholds; ++k) {
        int64_t n = 0;
        for (size_t c = (size_t)Counts::kThresholdDepths[k]; c < h.size(); ++c)
            n += h[c];
        counts_.atLeast[k] = (double)n;
    }
    // The caller gets ownership through the raw pointer; merge is where it is taken back and
    // freed.
    auto* r = new Result;
    r->counts = counts_;
    return r;
}

static TemplateAlgoBuilder<WgsMetricsAlgo> wgsMetricsAlgoBuilder("WgsMetricsAlgo", "Metrics");
