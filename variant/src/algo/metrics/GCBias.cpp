/*
 * Measures how read starts spread over reference windows of different GC content and turns the
 * tallies into a detail and a summary table. The stage's constructor parses the options, opens
 * both output files, builds the accumulation groups and then registers the metric factory, which
 * needs the finished group list. In each step an engine fetches reference bases, extends its table
 * of window bins and only then keys the reads, because countReads looks its bins up in that table.
 * Group index i means the same group in groups_, in a metric's accumulators and in the lists
 * groupsOf returns. GCBias::done derives the ratios from the first metric's counters and writes
 * both tables.
 */
#include "algo/metrics/GCBias.h"

#include "algo/MetricsArguments.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

const MetricsStageForm kForm = {
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s --summary gc_summary.txt gc_metrics.txt\n\n",
    true,
    true,
};

const char kAllReads[] = "ALL_READS";
// The order matters twice: it is the order of the last three columns in both titles, and the order
// in which buildGroups creates the groups.
const char* const kReadGroupLevels[] = {"SAMPLE", "LIBRARY", "READ_GROUP"};

// Table entries of windows that hold no bin: more than 4 N, or bases past
// the fetched reference (the last window size positions of a contig).
constexpr int32_t kTooManyN = -1;
// Both marks are negative, so a caller only tests bin < 0. binAt also returns this one for a key
// outside the table.
constexpr int32_t kNotComputed = -2;

// The cells that getTextOutputs formats must stay in this column order.
const char kDetailTitle[] = "ACCUMULATION_LEVEL\tREADS_USED\tGC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\t"
                            "NORMALIZED_COVERAGE\tERROR_BAR_WIDTH\tSAMPLE\tLIBRARY\tREAD_GROUP";
// The cells that getSummaryOutputs formats must stay in this column order; the five GC_NC columns
// are bands[0] to bands[4].
const char kSummaryTitle[] = "ACCUMULATION_LEVEL\tREADS_USED\tWINDOW_SIZE\tTOTAL_CLUSTERS\tALIGNED_READS\tAT_DROPOUT\t"
                             "GC_DROPOUT\tGC_NC_0_19\tGC_NC_20_39\tGC_NC_40_59\tGC_NC_60_79\tGC_NC_80_100\tSAMPLE\t"
                             "LIBRARY\tREAD_GROUP";

// The value of a read group at a level; "unknown" for a missing field.
std::string levelValue(const std::string& level, const ReadGroup* rg)
{
    // The platform unit wins over the id, so read groups that share a platform unit share one
    // value, and buildGroups then makes one group of them.
    const char* v = nullptr;
    if (rg && level == "SAMPLE")
        v = rg->sample;
    else if (rg && level == "LIBRARY")
        v = rg->library;
    else if (rg && level == "READ_GROUP")
        v = rg->platformUnit ? rg->platformUnit : rg->id;
    return v ? v : "unknown";
}

const char* levelText(const std::string& level)
{
    if (level == "SAMPLE")
        return "Sample";
    if (level == "LIBRARY")
        return "Library";
    if (level == "READ_GROUP")
        return "Read Group";
    return "All Reads";
}

// The ACCUMULATION_LEVEL and READS_USED cells, and the SAMPLE, LIBRARY and
// READ_GROUP cells with the group's value in its own level's column.
struct GroupTexts {
    // level and used point at string literals, so they stay valid after the group is gone.
    explicit GroupTexts(const AccumulationGroup& g)
        : level(levelText(g.level)), used(g.unique ? "UNIQUE" : "ALL")
    {
        // An ALL_READS group matches none of the three levels and leaves all three columns empty.
        for (int k = 0; k < 3; ++k)
            columns[k] = g.level == kReadGroupLevels[k] ? g.value : "";
    }
    const char* level;
    const char* used;
    std::string columns[3];
};

// Turns an error rate into a Phred-scaled quality: 1 error in 1000 bases is a rate of 0.001, and
// -10 * log10(0.001) gives 30.
int32_t meanBaseQuality(int64_t errors, int64_t bases)
{
    // Without errors the logarithm would have no finite value, so 0 is reported. The same exit
    // covers a bin that no read was keyed to, where bases is 0 as well.
    if (errors <= 0)
        return 0;
    const double rate = std::max((double)errors / (double)bases, 1e-20);
    return (int32_t)std::round(-10 * std::log10(rate));
}

// Per byte: 1 for C and G, 256 for N (lower case counts as neither), so one
// sum carries both counts of a window of 100 bases: GC in the low byte.
struct BaseClasses {
    int32_t weight[256] = {};
    BaseClasses()
    {
        // The cast to uint8_t keeps the index in 0 to 255 even where char is signed; baseWeight
        // does the same on lookup.
        weight[(uint8_t)'C'] = weight[(uint8_t)'G'] = 1;
        weight[(uint8_t)'N'] = 256;
    }
};
const BaseClasses kBaseClasses;

int32_t baseWeight(char c) { return kBaseClasses.weight[(uint8_t)c]; }

}  // namespace

// ---- accumulator and metric ----

int GCBiasAccumulator::finalize()
{
    // Derives everything from the raw counters, which stay unchanged.
    int64_t reads = 0, windowCount = 0;
    for (int g = 0; g < kBins; ++g) {
        reads += readStarts[g];
        windowCount += windows[g];
    }
    // With no read start the mean would be 0 and could not be divided by. rows stays empty, which
    // GCBiasMetric::finalize takes as not finalized.
    if (reads == 0)
        return 0;
    const double r = (double)reads, wt = (double)windowCount;
    // Read starts per window over all bins, the level that counts as coverage 1. With 200 starts
    // in 1000 windows the mean is 0.2; a bin with 20 starts in 50 windows has 0.4 per window, so
    // its normalized coverage is 2.0 and its error bar is sqrt(20) / 50 / 0.2, about 0.45.
    const double mean = r / wt;
    rows.clear();
    atDropout = gcDropout = 0;
    for (int g = 0; g < kBins; ++g) {
        GCBiasDetailRow row;
        row.gc = g;
        row.windows = windows[g];
        row.readStarts = readStarts[g];
        row.meanBaseQuality = meanBaseQuality(errors[g], bases[g]);
        // A bin without windows keeps 0 for both values instead of dividing by zero.
        if (windows[g] > 0) {
            row.normalizedCoverage = ((double)readStarts[g] / (double)windows[g]) / mean;
            row.errorBarWidth = std::sqrt((double)readStarts[g]) / (double)windows[g] / mean;
        }
        // Empty bins get a row too, so a finalized group has all 101 rows.
        rows.push_back(row);
        // The bin's share of windows less its share of read starts, in percentage points. A bin
        // with 5% of the windows and 3% of the starts adds 2; a bin with more starts than its
        // share adds nothing, so surpluses do not offset losses.
        const double d = ((double)windows[g] / wt - (double)readStarts[g] / r) * 100;
        // Bin 50 is on both sides.
        if (d > 0 && g <= 50)
            atDropout += d;
        if (d > 0 && g >= 50)
            gcDropout += d;
    }
    // Both ends are inclusive; the last band has 21 bins, the others 20.
    const int bandStart[5] = {0, 20, 40, 60, 80}, bandEnd[5] = {19, 39, 59, 79, 100};
    for (int b = 0; b < 5; ++b) {
        int64_t wb = 0, rb = 0;
        for (int g = bandStart[b]; g <= bandEnd[b]; ++g)
            if (windows[g] != 0) {
                // Starts in a bin without windows stay out of the band, although they are part of
                // the mean.
                wb += windows[g];
                rb += readStarts[g];
            }
        // The band pools its starts and windows before dividing, so bins with many windows weigh
        // more than in an average of the per-bin coverages. A band without windows gives 0.
        bands[b] = wb ? (double)rb / ((double)wb * mean) : 0;
    }
    return 1;
}

// The group list must be complete before a metric is created, since its length fixes the number of
// accumulators. finalized_ takes its size from accumulators_, which works because accumulators_ is
// declared first in the class.
GCBiasMetric::GCBiasMetric(const GCBiasParam* param)
    : param_(param), accumulators_(param->groups ? param->groups->size() : 0),
      finalized_(accumulators_.size(), 0)
{
}

void GCBiasMetric::handleRead(Read*, const std::string&, Locus)
{
    throw RuntimeError("Not support handleRead in GCBiasMetric");
}

// Adds raw counters only. Merging has to come before finalize, which skips a group whose rows are
// already filled and so would not take later counts into the ratios.
void GCBiasMetric::merge(const ReadMetrics& other)
{
    const auto& o = dynamic_cast<const GCBiasMetric&>(other);
    // Accumulators are paired by index, so both metrics must have been made for the same group
    // list.
    ALWAYS_ASSERT(o.accumulators_.size() == accumulators_.size());
    for (size_t i = 0; i < accumulators_.size(); ++i) {
        GCBiasAccumulator& a = accumulators_[i];
        const GCBiasAccumulator& b = o.accumulators_[i];
        for (int g = 0; g < GCBiasAccumulator::kBins; ++g) {
            a.windows[g] += b.windows[g];
            a.readStarts[g] += b.readStarts[g];
            a.bases[g] += b.bases[g];
            a.errors[g] += b.errors[g];
        }
        a.totalClusters += b.totalClusters;
        a.alignedReads += b.alignedReads;
    }
}

void GCBiasMetric::reset()
{
    // Assigning a fresh accumulator also empties rows, without which finalize would skip the group
    // after a reset. The number of groups stays.
    for (GCBiasAccumulator& a : accumulators_)
        a = GCBiasAccumulator();
    std::fill(finalized_.begin(), finalized_.end(), 0);
}

void GCBiasMetric::finalize()
{
    // A second call leaves finished groups alone. A group without keyed reads keeps its mark at 0,
    // and both tables leave it out.
    for (size_t i = 0; i < accumulators_.size(); ++i)
        if (accumulators_[i].rows.empty() && accumulators_[i].finalize() == 1)
            finalized_[i] = 1;
}

void GCBiasMetric::getTitles(std::vector<std::string>& titles) const { titles.assign(1, kDetailTitle); }

void GCBiasMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const
{
    // One table, matching nType() and the single title.
    lines.assign(1, {});
    for (size_t i = 0; i < accumulators_.size(); ++i) {
        if (!finalized_[i])
            continue;
        const GroupTexts t((*param_->groups)[i]);
        // The casts to long match %ld, as int64_t need not be long on every platform.
        for (const GCBiasDetailRow& row : accumulators_[i].rows)
            lines[0].push_back(formatText("%s\t%s\t%d\t%ld\t%ld\t%d\t%lf\t%lf\t%s\t%s\t%s", t.level, t.used, row.gc,
                                          (long)row.windows, (long)row.readStarts, row.meanBaseQuality,
                                          row.normalizedCoverage, row.errorBarWidth, t.columns[0].c_str(),
                                          t.columns[1].c_str(), t.columns[2].c_str()));
    }
}

void GCBiasMetric::getSummaryTitle(std::string& title) const { title = kSummaryTitle; }

void GCBiasMetric::getSummaryOutputs(std::vector<std::string>& lines) const
{
    lines.clear();
    for (size_t i = 0; i < accumulators_.size(); ++i) {
        if (!finalized_[i])
            continue;
        const GroupTexts t((*param_->groups)[i]);
        const GCBiasAccumulator& a = accumulators_[i];
        lines.push_back(formatText("%s\t%s\t%d\t%ld\t%ld\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%s\t%s\t%s", t.level,
                                   t.used, param_->windowSize, (long)a.totalClusters, (long)a.alignedReads,
                                   a.atDropout, a.gcDropout, a.bands[0], a.bands[1], a.bands[2], a.bands[3],
                                   a.bands[4], t.columns[0].c_str(), t.columns[1].c_str(), t.columns[2].c_str()));
    }
}

// Walks the CIGAR blocks and adds up the three kinds of error: one mismatch, an insertion of 2
// bases and a deletion of 3 positions give 6.
int32_t countMismatchesWithInsDel(Read* read, const std::string& refBases, Locus refStart)
{
    // Stops at the end of the read or of the fetched bases, whichever comes first. The sum is
    // formed in 64 bits, and the limit by read->end brings it back into the range of Locus.
    const Locus refEnd = (Locus)std::min<uint64_t>((uint64_t)refStart + refBases.size(), read->end);
    // A null pointer is never read through: length is then 0, and the offset test below breaks
    // before the first access.
    const uint8_t* bases = read->len > 0 ? read->getBases() : nullptr;
    const uint32_t length = (uint32_t)std::max(read->len, 0);
    int32_t errors = 0;
    CigarWalk w;
    read->initCigarWalk(w, std::max(read->pos, refStart), refEnd, KIND_MATCH | KIND_INS | KIND_DEL);
    while (read->nextCigarBlock(w)) {
        if (w.kind == KIND_INS) {
            errors += (int32_t)(w.queryPos - w.blockQueryStart);
        } else if (w.kind == KIND_DEL) {
            errors += (int32_t)(w.refPos - w.blockRefStart);
        } else {
            for (Locus p = w.blockRefStart; p < w.refPos; ++p) {
                // The block pairs query and reference one to one, so the distance from the block's
                // start applies to both.
                const uint32_t offset = w.blockQueryStart + (p - w.blockRefStart);
                if (offset >= length)
                    break;
                char a = (char)bases[offset], b = refBases[p - refStart];
                if (a == b)
                    continue;
                // Reached only when the raw characters differ. Subtracting 32 makes a lower-case
                // letter upper case, as 'a' (97) becomes 'A' (65), so soft-masked reference does
                // not count as an error.
                if (a > 'Z')
                    a = (char)(a - 32);
                if (b > 'Z')
                    b = (char)(b - 32);
                errors += a != b;
            }
        }
    }
    return errors;
}

// ---- stage ----

GCBias::GCBias(const AlgoContext& ctx, int argc, char** argv) : ReadMetricsAlgo(ctx, argv[0])
{
    Param param;
    auto declare = [&](OptionTable& options) {
        options.outputFile({"summary", 1, 0, "GCBias summary metrics file"}, summaryPath_)
            .add({"accum_level", 1, 0, "accumulation levels, possible values\n{ALL_READS, SAMPLE, LIBRARY, READ_GROUP}"},
                 [&](const char* value) {
                     // The given list replaces the default set. ALL_READS needs no entry in it, as
                     // buildGroups adds that group in any case.
                     std::vector<std::string> names;
                     split(value ? value : "", ",", names);
                     param.levels = std::set<std::string>(names.begin(), names.end());
                 })
            .flag({"also_ignore_duplicates", 0, 0, "output metrics when only unique reads are used"},
                  param.alsoIgnoreDuplicates, true);
    };
    // The framework's setUp would open the output before the --summary check.
    const MetricsArguments args = parseMetricsArguments(ctx, argc, argv, kForm, declare);
    // Help mode returns before a file is opened and registers no factory.
    if (args.help) {
        supportedModes_ |= 1u << RUN_HELP;
        return;
    }
    if (summaryPath_.empty())
        throw InvalidArgument(name_ + ": missing option --summary");
    outputPath_ = args.outputPath;
    declareOutput(outputPath_);
    declareOptionFiles(*args.table);
    outputFile_.open(outputPath_);
    summaryFile_.open(summaryPath_);
    // The header line goes in first; done writes the summary table after it.
    outputFile_.write(args.headerLine + "\n");
    summaryFile_.write(args.headerLine + "\n");

    buildGroups(param);
    // The metrics reach the groups through this pointer into the stage, so groups_ must outlive
    // them and keep its contents once they exist.
    param.groups = &groups_;
    // param() reads the settings back from factory 0, so this factory has to be the first one
    // added.
    addFactory(new GCBiasMetricMetricBuilder(param));
}

GCBias::~GCBias() = default;

void GCBias::buildGroups(const Param& param)
{
    groups_.clear();
    // The variant without duplicates directly follows its plain group. With the SAMPLE level, two
    // samples and also_ignore_duplicates there are (1 + 2) * 2 = 6 groups.
    const auto add = [&](const std::string& level, const std::string& value) {
        groups_.push_back({level, false, value});
        if (param.alsoIgnoreDuplicates)
            groups_.push_back({level, true, value});
    };
    add(kAllReads, "All Reads");
    const std::vector<ReadGroup>& readGroups = ctx_->reads->getHeader()->readGroups;
    for (const char* level : kReadGroupLevels) {
        if (!param.levels.count(level))
            continue;
        // Duplicate values are dropped per level, so a sample and a library of the same name still
        // get a group each. Within a level the groups follow the header's order of first
        // appearance.
        std::set<std::string> seen;
        for (const ReadGroup& rg : readGroups) {
            const std::string value = levelValue(level, &rg);
            if (seen.insert(value).second)
                add(level, value);
        }
    }

    // Lists both variants of a matching group; countReads leaves duplicates out of the unique one
    // read by read.
    const auto membersOf = [&](const ReadGroup* rg) {
        std::vector<uint32_t> members;
        for (size_t i = 0; i < groups_.size(); ++i)
            if (groups_[i].level == kAllReads || groups_[i].value == levelValue(groups_[i].level, rg))
                members.push_back((uint32_t)i);
        return members;
    };
    // Worked out once here, so that a read needs an index lookup and no string comparisons.
    groupsByReadGroup_.assign(readGroups.size(), {});
    for (const ReadGroup& rg : readGroups)
        if (rg.index >= 0 && (size_t)rg.index < readGroups.size())
            groupsByReadGroup_[(size_t)rg.index] = membersOf(&rg);
    // A null read group has the value "unknown" at each level, so such reads join the ALL_READS
    // groups and those groups that stand for a missing field.
    groupsWithoutReadGroup_ = membersOf(nullptr);
}

const GCBias::Param& GCBias::param() const
{
    return static_cast<const GCBiasMetricMetricBuilder&>(*factories_.at(0)).settings();
}

const std::vector<uint32_t>& GCBias::groupsOf(const ReadGroup* rg) const
{
    // A read group whose index lies outside the table is treated like none.
    if (rg && rg->index >= 0 && (size_t)rg->index < groupsByReadGroup_.size())
        return groupsByReadGroup_[(size_t)rg->index];
    return groupsWithoutReadGroup_;
}

void GCBias::done()
{
    auto* metric = metrics_.empty() ? nullptr : dynamic_cast<GCBiasMetric*>(metrics_[0].get());
    ALWAYS_ASSERT(metric);
    try {
        // Must come before getSummaryOutputs, which prints finalized groups only.
        metric->finalize();
        std::string text, title;
        metric->getSummaryTitle(title);
        text = title + "\n";
        std::vector<std::string> lines;
        metric->getSummaryOutputs(lines);
        for (const std::string& line : lines)
            text += line + "\n";
        text += "\n";
        summaryFile_.write(text);
        summaryFile_.close(name_);
        // The summary is complete and closed by now but is committed only after the base class has
        // finished, so a failure there can still abandon it.
        ReadMetricsAlgo::done();
        summaryFile_.commit(name_);
    } catch (...) {
        // Neither table stays when either failed.
        summaryFile_.abandon();
        outputFile_.abandon();
        throw;
    }
}

Algo::Engine* GCBias::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

// ---- engine ----

GCBias::Engine::Engine(const AlgoContext& ctx, GCBias& algo) : ReadMetricsAlgo::Engine(ctx, algo), gcStage_(algo) {}

GCBias::Engine::~Engine() = default;

void GCBias::Engine::init()
{
    // The base set-up runs first; the fields below then drop the previous shard's table and
    // sliding count.
    ReadMetricsAlgo::Engine::init();
    table_.clear();
    tableStart_ = 0;
    counts_ = 0;
    lastBase_ = 0;
    // reset_ makes the next extendTable build a fresh table; first_ makes it count its first
    // window in full.
    first_ = reset_ = true;
}

void GCBias::Engine::handleReads(std::vector<Read*>& reads, Locus begin, Locus end, Locus maxEnd)
{
    auto* metric = metrics_.empty() ? nullptr : dynamic_cast<GCBiasMetric*>(metrics_[0].get());
    ALWAYS_ASSERT(metric);
    const int32_t w = gcStage_.param().windowSize;
    // The first step of a shard may take reads from far before the shard
    // (back to the previous interval); the table starts at the earliest
    // position a window or a read key needs, not at begin.
    uint64_t low = reset_ ? std::max<Locus>(ctx_->shard.begin, begin) : begin;
    Locus limit = std::max(end, maxEnd);
    for (const Read* r : reads) {
        // Unmapped reads are never keyed, so their positions must not stretch the table.
        if (r->flag & 0x4)
            continue;
        low = std::min<uint64_t>(low, r->pos);
        // A one-base forward read at the last position is keyed one past maxEnd.
        if (!r->isReverse())
            limit = std::max(limit, r->pos + 2);
    }
    // A reverse read is keyed at end - w, which can lie up to a window before its start: with low
    // at 1000, a read over [1000, 1050) is keyed at 950, and a table from 900 holds it. Near the
    // contig start this is held at 0.
    const Locus refStart = low >= (uint64_t)w ? (Locus)(low - (uint64_t)w) : 0;
    // The extra w bases let the window that starts at limit - 1 be counted in full. The fetch has
    // to precede the next call, which slides over refBases_.
    fetchReference(refStart, limit + (Locus)w);
    extendTable(refStart, limit, *metric);
    static Timer* handleTimer = getTimer("gc_handle");
    TimerScope t(handleTimer);
    countReads(reads, refStart, *metric);
}

void GCBias::Engine::fetchReference(Locus refStart, Locus refEnd)
{
    refBases_.assign(refEnd - refStart, '\0');
    const char* contig = ctx_->shard.contig;
    if (!ctx_->reference || !contig || std::strcmp(contig, "NO_COOR") == 0)
        return;
    const int64_t got = ctx_->reference->fetch(contig, refStart, refEnd, refBases_.data());
    // A short result is accepted, a negative one is an error.
    if (got < 0)
        throw RuntimeError(gcStage_.name() + ": cannot fetch ref in contig " + contig);
    // The shortened length tells extendTable where the contig ends.
    if ((size_t)got < refBases_.size())
        refBases_.resize((size_t)got);
}

// Moves the table to refStart, computes the bins from the old end up to limit, and counts the new
// windows that start in the shard.
void GCBias::Engine::extendTable(Locus refStart, Locus limit, GCBiasMetric& metric)
{
    const int64_t w = gcStage_.param().windowSize;
    uint64_t next;
    if (reset_) {
        reset_ = false;
        table_.assign(limit > refStart ? limit - refStart : 0, kNotComputed);
        next = refStart;
    } else {
        // Re-based to refStart; entries already computed stay.
        const uint64_t oldEnd = (uint64_t)tableStart_ + table_.size();
        // Entries before refStart are dropped, since later lookups are relative to the new start.
        if (refStart >= tableStart_) {
            const uint64_t dropped = std::min<uint64_t>(refStart - tableStart_, table_.size());
            table_.erase(table_.begin(), table_.begin() + (ptrdiff_t)dropped);
        } else {
            table_.insert(table_.begin(), tableStart_ - refStart, kNotComputed);
        }
        const uint64_t kept = oldEnd > refStart ? oldEnd - refStart : 0;
        // Never cuts off entries that were computed for a larger limit in an earlier step.
        table_.resize(std::max<uint64_t>(kept, limit > refStart ? limit - refStart : 0), kNotComputed);
        next = oldEnd;
        if (next < refStart) {
            // Nothing of the slide is left: count the next window afresh.
            next = refStart;
            first_ = true;
        }
    }
    tableStart_ = refStart;

    // Signed, because the value is negative when fewer than w bases are at hand near position 0.
    // On a contig of 10000 bases with w at 100 the bound is 9900, so the entries from 9900 on stay
    // kNotComputed.
    const int64_t bound = std::min<int64_t>((int64_t)refStart + (int64_t)refBases_.size() - w, (int64_t)limit);
    // Window counts do not depend on the group, so they are gathered once and added to every
    // accumulator at the end.
    int64_t windows[GCBiasAccumulator::kBins] = {};
    bool any = false;
    const Shard& shard = ctx_->shard;
    for (int64_t i = (int64_t)next; i < bound; ++i) {
        const char* window = refBases_.data() + (i - refStart);
        if (first_) {
            first_ = false;
            counts_ = 0;
            for (int64_t k = 0; k < w; ++k)
                counts_ += baseWeight(window[k]);
        } else {
            // Sliding by one position adds the base that enters on the right and takes away the
            // one that left on the left, two lookups instead of w.
            counts_ += baseWeight(window[w - 1]) - baseWeight(lastBase_);
        }
        // Kept in a member because the next step's refBases_ may start after this position.
        lastBase_ = window[0];
        // Unpacks the two counts: 41 GC and 3 N are stored as 3 * 256 + 41 = 809, whose low byte
        // is 41 and whose upper part is 3.
        const int32_t gc = counts_ & 0xff, n = counts_ >> 8;
        // Four N still give a bin, five do not. The percentage is of all w bases, so N bases lower
        // it.
        const int32_t bin = n > 4 ? kTooManyN : (int32_t)std::min<int64_t>((int64_t)gc * 100 / w, 100);
        // Stored for windows outside the shard as well, since reads may be keyed there; only the
        // count below is limited to the shard.
        table_[(size_t)(i - refStart)] = bin;
        // Position 0 of a contig never counts.
        if (bin >= 0 && i != 0 && i >= shard.begin && i < shard.end) {
            ++windows[bin];
            any = true;
        }
    }
    if (!any)
        return;
    for (GCBiasAccumulator& a : metric.accumulators())
        for (int g = 0; g < GCBiasAccumulator::kBins; ++g)
            a.windows[g] += windows[g];
}

int32_t GCBias::Engine::binAt(int64_t key) const
{
    // The first test also catches negative keys, so the subtraction is used as an index only when
    // it lies inside the table.
    if (key < (int64_t)tableStart_ || key - (int64_t)tableStart_ >= (int64_t)table_.size())
        return kNotComputed;
    return table_[(size_t)(key - tableStart_)];
}

void GCBias::Engine::countReads(const std::vector<Read*>& reads, Locus refStart, GCBiasMetric& metric)
{
    const int64_t w = gcStage_.param().windowSize;
    std::vector<GCBiasAccumulator>& acc = metric.accumulators();
    for (Read* r : reads) {
        // A read without sequence counts nowhere, not even as a cluster.
        if (r->len == 0)
            continue;
        const uint32_t f = r->flag;
        // True for unpaired reads and for the first read of a pair, so a pair is one cluster: flag
        // 0x41 counts, 0x81 does not.
        const bool cluster = !((f & 0x1) && !(f & 0x40));
        const bool mapped = !(f & 0x4);
        int32_t bin = kNotComputed;
        if (mapped) {
            // A reverse read ending at 500 is keyed at 400, the window [400, 500) that ends with
            // it; a forward read at 300 is keyed at 301.
            const int64_t key = r->isReverse() ? (int64_t)r->end - w : (int64_t)r->pos + 1;
            if (key > 0)
                bin = binAt(key);
        }
        // Errors are counted when the first group needs them and reused for the others, because
        // walking the CIGAR is the costly part.
        int32_t errors = 0;
        bool errorsCounted = false;
        for (uint32_t g : gcStage_.groupsOf(r->readGroup)) {
            // A duplicate skips the unique group altogether, its cluster count included.
            if (gcStage_.groups()[g].unique && (f & 0x400))
                continue;
            GCBiasAccumulator& a = acc[g];
            a.totalClusters += cluster;
            if (!mapped)
                continue;
            // Counted before the bin test, so ALIGNED_READS can exceed the sum of READ_STARTS.
            ++a.alignedReads;
            if (bin < 0)
                continue;
            if (!errorsCounted) {
                errors = countMismatchesWithInsDel(r, refBases_, refStart);
                errorsCounted = true;
            }
            ++a.readStarts[bin];
            a.bases[bin] += r->len;
            a.errors[bin] += errors;
        }
    }
}

static TemplateAlgoBuilder<GCBias> gcBiasBuilder("GCBias", "Metrics");
