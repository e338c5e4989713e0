/*
 * Sets up the coverage stage, combines the results of its engines and writes the tables. The
 * constructor parses the options, sorts the read groups into partitions and opens the per-locus
 * output; each engine then counts a shard and hands back a Result. merge appends that shard's
 * lines and gathers its statistics per interval, so shards must arrive in output order and one at
 * a time. A finished interval goes into the totals, the interval table and the genes. done closes
 * the last interval, writes the remaining tables and commits all files together, or abandons them
 * all on an error.
 */
#include "algo/metrics/CoverageMetrics.h"

#include "algo/MetricsArguments.h"
#include "base/Redact.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/TextUtils.h"
#include "base/Timer.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/Interval.h"
#include "readdata/reference/RefSeqIndex.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {


const MetricsStageForm kForm = {
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s [algo_options] depth\n\n",
    true,
};

// Attribute names and group-name codes, in attribute order.
const char* const kAttributeNames[5] = {"sample", "readgroup", "library", "platform", "center"};
// The sample has no code because groupName puts it first without one. An attribute's index here is
// also its bit in a partition mask and its place in the texts of buildGroups, so the order must
// agree in all of them.
const char* const kAttributeCodes[5] = {"", "rg", "lb", "pl", "cn"};

// The lookup table holds one entry per depth up to histogram_high.
constexpr int32_t kMaxHistogramHigh = 1000000;
// Bin numbers are 16-bit.
constexpr int32_t kMaxHistogramBins = 32767;

// Opens a table; the stage's name leads the message of a failure.
void openTable(TextFileWriter& file, const std::string& algo, const std::string& path)
{
    try {
        file.open(path);
    } catch (const InvalidArgument& e) {
        throw InvalidArgument(algo + ": " + e.what());
    }
}

// The column names of a table of bins: "<format with the bin start>" per bin.
std::string binColumns(const DepthBins& bins, size_t n, const char* format)
{
    std::string line;
    for (size_t i = 0; i < n; ++i)
        appendFormat(line, format, bins.binStart((int64_t)i));
    return line;
}

std::string atLeastRow(const std::string& head, const DepthHistogram& h)
{
    // Each field starts with a tab, as in binColumns, so the head stands under the empty first
    // cell of the header line.
    std::string line = head;
    for (int64_t v : h.atLeast())
        appendFormat(line, "\t%ld", (long)v);
    return line + "\n";
}

}  // namespace

// ---- construction

CoverageMetrics::CoverageMetrics(const AlgoContext& ctx, int argc, char** argv)
    : Algo(ctx, argv[0]), mergeTimer_(getTimer("CoverageMetrics::merge"))
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    std::string highText = "500";
    MetricsArguments args = parseMetricsArguments(ctx, argc, argv, kForm,
                                                  [&](OptionTable& options) { declareOptions(options, highText); });
    // With help requested the stage stays without groups, bins and output. done() has to leave
    // early in that run mode for the same reason.
    if (args.help) {
        supportedModes_ |= 1u << RUN_HELP;
        return;
    }
    // The two limits can be compared only after parsing, since the options may come in any order.
    // On the log scale the highest must also exceed 1: low 0 with high 1 is refused there but
    // accepted on the linear scale.
    if (histHigh_ <= std::max(histLow_, histScale_ == 1 ? 1 : 0))
        throwOptionValueOutOfRange(name_, "histogram_high", highText.c_str(), "not above histogram_low");
    bins_.build(histLow_, histHigh_, histBins_, histScale_);
    outputPath_ = args.outputPath;
    // The defaults apply only if the option was never given, so a user's list replaces them rather
    // than adding to them.
    if (param_.thresholds.empty())
        param_.thresholds = {15};
    if (param_.partitions.empty())
        param_.partitions = {kPartitionSample};
    // Has to come before declareOutputs, which builds its file names from partitions_.
    buildGroups();
    declareOptionFiles(*args.table);
    declareOutputs();
    // Loaded once every output is declared: an output may not be the list.
    if (!geneListPath_.empty()) {
        genes_ = std::make_unique<RefSeqIndex>();
        if (!genes_->load(geneListPath_.c_str()))
            throw InvalidArgument(name_ + ": failed to load " + redactSecrets(geneListPath_));
    }
    if (genes_) {
        // Record 0 collects the intervals that hit no gene, so the gene with index i sits at i +
        // 1. handToGenes depends on this shift and on genesByIndex() listing the genes by
        // ascending index from 0.
        geneRecords_.emplace_back("UNKNOWN", CoverageStats());
        for (const RefSeqGene* g : genes_->genesByIndex())
            geneRecords_.emplace_back(g->name, CoverageStats());
        // Every record gets an entry for every group in advance. A gene that no interval touches
        // thus still has its row, and all rows of a gene table have the columns of its header.
        for (auto& [name, stats] : geneRecords_)
            for (const Partition& p : partitions_)
                for (const GroupKey& key : p.keys)
                    stats.groups[p.mask][key];
    }
    openTable(output_, name_, outputPath_);
    if (!param_.omitBaseOutput)
        writeLocusHeader();
}

CoverageMetrics::~CoverageMetrics() = default;

void CoverageMetrics::declareOutputs() const
{
    declareOutput(outputPath_);
    // The suffixes and their conditions repeat those of the methods that write the tables. A new
    // table needs an entry here as well, or its name is never declared.
    std::vector<const char*> suffixes;
    if (!param_.omitSampleStat)
        suffixes.insert(suffixes.end(), {"summary", "statistics"});
    if (!param_.omitLocusStat)
        suffixes.insert(suffixes.end(), {"cumulative_coverage_counts", "cumulative_coverage_proportions"});
    if (!param_.omitIntervalStat)
        suffixes.insert(suffixes.end(), {"interval_summary", "interval_statistics"});
    if (!geneListPath_.empty())
        suffixes.push_back("gene_summary");
    for (const Partition& p : partitions_)
        for (const char* suffix : suffixes)
            declareOutput(outputName(p.mask, suffix));
}

void CoverageMetrics::declareOptions(OptionTable& options, std::string& highText)
{
    // Makes the setter of an integer option. The setter keeps a reference to the target and runs
    // later, during parsing, so the target must outlive this call; the members of the stage do.
    auto integer = [this](const char* option, int32_t& target, int32_t lowest, int32_t highest) {
        return [this, option, &target, lowest, highest](const char* value) {
            target = stageInteger(name_, option, value, lowest, highest,
                                    formatText("out of range [%d, %d]", lowest, highest));
        };
    };
    // Mapping and base qualities are bytes; -1, the default minimum, takes all.
    options.add({"min_map_qual", 1, 0, "Minimum mapping quality (default: -1)", OptionArg::kInteger, -1, 255},
                integer("min_map_qual", param_.minMapQual, -1, 255))
        .add({"max_map_qual", 1, 0, "Maximum mapping quality (default: 2147483647)", OptionArg::kInteger, 0,
              INT32_MAX},
             integer("max_map_qual", param_.maxMapQual, 0, INT32_MAX))
        .add({"min_base_qual", 1, 0, "Minimum base quality (default: -1)", OptionArg::kInteger, -1, 255},
             integer("min_base_qual", param_.minBaseQual, -1, 255))
        .add({"max_base_qual", 1, 0, "Maximum base quality (default: 127)", OptionArg::kInteger, 0, INT32_MAX},
             integer("max_base_qual", param_.maxBaseQual, 0, INT32_MAX))
        .add({"count_type", 1, 0, "Count type for overlapping reads (default: 0)", OptionArg::kInteger, 0, 2},
             integer("count_type", param_.countType, 0, 2))
        .inputFile({"gene_list", 1, 0, "Gene list file"}, geneListPath_)
        .flag({"overlapping_transcript_count_multiple", 0, 0, nullptr}, param_.transcriptMultiple, true)
        .flag({"print_base_counts", 0, 0, "Print base counts to per-locus output"}, param_.printBaseCounts, true)
        .flag({"omit_base_output", 0, 0, "Skip output at each base"}, param_.omitBaseOutput, true)
        .flag({"omit_locus_stat", 0, 0, "Skip statistics per locus"}, param_.omitLocusStat, true)
        .flag({"omit_interval_stat", 0, 0, "Skip statistics per interval"}, param_.omitIntervalStat, true)
        .flag({"omit_sample_stat", 0, 0, "Skip statistics per sample"}, param_.omitSampleStat, true)
        .flag({"include_ref_N", 0, 0, "Include sites with reference set to N"}, param_.includeRefN, true)
        .flag({"ignore_del_sites", 0, 0, "Ignore sites in deletions"}, param_.ignoreDelSites, true)
        .flag({"include_del", 0, 0, "Include deletions. Also add deletion counts"}, param_.includeDel, true)
        .add({"partition", 1, 0,
              "Partition: readgroup or comma separated combination of\nsample, platform, library, center (default: "
              "sample)"},
             [this](const char* value) { addPartition(value); })
        // A threshold below 0 has a meaning: every locus is above it.
        .add({"cov_thresh", 1, 0, "Percent coverage threshold in statistics", OptionArg::kInteger, INT32_MIN,
              INT32_MAX},
             [this, integer](const char* value) {
                 // The setter writes to a local that is used at once, so its reference does not
                 // outlive the variable. integer is captured by copy because it is itself a local
                 // of declareOptions. Repeating the option adds a threshold each time.
                 int32_t t = 0;
                 integer("cov_thresh", t, INT32_MIN, INT32_MAX)(value);
                 param_.thresholds.push_back(t);
             })
        // The lookup table holds one entry per depth up to the highest.
        .add({"histogram_low", 1, 0, "Histogram lowest depth (default: 1)", OptionArg::kInteger, 0,
              kMaxHistogramHigh},
             [this](const char* value) {
                 // Parsed over the full 32-bit range first, so that a value too large for the
                 // type, one below 0 and one above the limit each get their own message.
                 histLow_ = stageInteger(name_, "histogram_low", value, INT32_MIN, INT32_MAX, "beyond 32 bits");
                 if (histLow_ < 0)
                     throwOptionValueOutOfRange(name_, "histogram_low", value, "below 0");
                 if (histLow_ > kMaxHistogramHigh)
                     throwOptionValueOutOfRange(name_, "histogram_low", value, formatText("above %d", kMaxHistogramHigh));
             })
        .add({"histogram_high", 1, 0, "Histogram highest depth (default: 500)", OptionArg::kInteger, 1,
              kMaxHistogramHigh},
             [this, &highText](const char* value) {
                 // The typed text is kept for the constructor, which may reject the value later,
                 // once histogram_low is known. The reference leads to a local of the constructor,
                 // so this setter may run only during its parsing.
                 highText = value;
                 histHigh_ = stageInteger(name_, "histogram_high", value, INT32_MIN, INT32_MAX, "beyond 32 bits");
                 // The lowest is at least 0, so a highest below 1 is never above it.
                 if (histHigh_ < 1)
                     throwOptionValueOutOfRange(name_, "histogram_high", value, "not above histogram_low");
                 if (histHigh_ > kMaxHistogramHigh)
                     throwOptionValueOutOfRange(name_, "histogram_high", value,
                                                formatText("above %d", kMaxHistogramHigh));
             })
        .add({"histogram_bin_count", 1, 0, "Histogram bin count for depth (default: 499)", OptionArg::kInteger, 1,
              kMaxHistogramBins},
             integer("histogram_bin_count", histBins_, 1, kMaxHistogramBins))
        .add({"histogram_scale", 1, 0, "Histogram bin value scale: log or linear (default: log)"},
             [this](const char* value) {
                 if (std::strcmp(value, "linear") == 0)
                     histScale_ = 0;
                 else if (std::strcmp(value, "log") == 0)
                     histScale_ = 1;
                 else
                     throw InvalidArgument(name_ + ": unknown histogram_scale " + value);
             })
        .add({"read_flag_mask", 1, 0, nullptr}, [this](const char* value) {
            // The mask so far goes in and the result replaces it, so a repeated option works on
            // what the earlier ones left.
            param_.readFlagMask = parseReadFlagMask(param_.readFlagMask, value, param_.fixedFlagBits);
        });
}

void CoverageMetrics::addPartition(const char* value)
{
    std::vector<std::string> pieces = splitByChar(value, ',');
    // One trailing comma is tolerated: "sample," gives the pieces "sample" and "", and the empty
    // one is dropped. An empty piece in the middle matches no attribute and is refused.
    if (!pieces.empty() && pieces.back().empty())
        pieces.pop_back();
    int32_t mask = 0;
    for (const std::string& piece : pieces) {
        int k = 0;
        while (k < 5 && piece != kAttributeNames[k])
            ++k;
        if (k == 5)
            throw InvalidArgument(name_ + ": unknown partition " + value);
        // "sample,library" sets bits 0 and 2 and gives 5. "library,sample" gives the same mask, so
        // order and repeats within a value make no difference.
        mask |= 1 << k;
    }
    if ((mask & kPartitionReadGroup) && mask != kPartitionReadGroup)
        throw InvalidArgument(name_ + ": unsupported partition " + value +
                              ", readgroup cannot combine with the others");
    param_.partitions.insert(mask);
}

void CoverageMetrics::buildGroups()
{
    const std::vector<ReadGroup>& groups = ctx_->reads->getHeader()->readGroups;
    // Sized once, before any key is made. Each GroupKey keeps a pointer into this vector, so it
    // must not grow or be reassigned afterwards.
    attributes_.assign(groups.size(), ReadGroupAttributes());
    for (const ReadGroup& rg : groups) {
        const char* texts[5] = {rg.sample, rg.id, rg.library, rg.platform, rg.center};
        // Entries are placed by the read group's own index, the one the engine counts under. The
        // indexes must therefore run from 0 to below the number of read groups.
        ReadGroupAttributes& a = attributes_[(size_t)rg.index];
        for (int k = 0; k < 5; ++k) {
            if (!texts[k])
                continue;
            // Each distinct text gets the next free number for its attribute, and a text seen
            // before returns its old one. Groups can then be told apart by small integers, and
            // values_ leads back to the text. A missing text gets no number.
            auto [it, added] = valueIndex_[k].emplace(texts[k], (int32_t)values_[k].size());
            if (added)
                values_[k].push_back(texts[k]);
            a.values[k] = it->second;
        }
    }
    for (int32_t mask : param_.partitions) {
        Partition p;
        p.mask = mask;
        // The map reduces the read groups to the distinct keys under this mask. Numbers are handed
        // out only afterwards, in a second pass, so that they follow the sorted order of the keys
        // and not the order of the header.
        std::map<GroupKey, int32_t, GroupKeyLess> index;
        for (const ReadGroupAttributes& a : attributes_)
            index.emplace(GroupKey{&a, mask}, 0);
        for (auto& [key, i] : index) {
            i = (int32_t)p.keys.size();
            p.keys.push_back(key);
        }
        // Runs over attributes_ in index order, so groupOf[i] is the group of read group i. Three
        // read groups with samples A, B and A give two keys, and the first and third entries are
        // equal.
        for (const ReadGroupAttributes& a : attributes_)
            p.groupOf.push_back(index.at(GroupKey{&a, mask}));
        partitions_.push_back(std::move(p));
    }
}

void CoverageMetrics::writeLocusHeader()
{
    // The columns must follow the order in which the engine's writeLine fills them: the total, one
    // average per partition, then each group's depth and, if asked for, its base counts.
    std::string line = "Locus\tTotal_Depth";
    for (const Partition& p : partitions_)
        line += "\t" + partitionName(p.mask) + "_Average_Depth";
    for (const Partition& p : partitions_)
        for (const GroupKey& key : p.keys) {
            const std::string name = groupName(key);
            line += "\t" + name + "_Depth";
            if (param_.printBaseCounts)
                line += "\t" + name + "_base_counts";
        }
    output_.write(line + "\n");
}

// ---- names

std::string CoverageMetrics::partitionName(int32_t mask)
{
    std::string name;
    // The parts come in attribute order, so mask 5 is named "sample_library".
    for (int k = 0; k < 5; ++k)
        if (mask >> k & 1)
            name += (name.empty() ? "" : "_") + std::string(kAttributeNames[k]);
    return name;
}

std::string CoverageMetrics::groupName(const GroupKey& key) const
{
    auto value = [&](int k) {
        const int32_t i = key.rg->values[k];
        // A negative value stands for an attribute the read group does not have.
        return i < 0 ? std::string("null") : values_[k][(size_t)i];
    };
    // The sample leads the name whatever the mask says; the mask only adds the other attributes.
    // Read group R1 of sample S1 is called "S1_rg_R1" under the readgroup partition.
    std::string name = value(0);
    for (int k = 1; k < 5; ++k)
        if (key.mask >> k & 1)
            name += "_" + std::string(kAttributeCodes[k]) + "_" + value(k);
    return name;
}

std::string CoverageMetrics::outputName(int32_t mask, const std::string& suffix) const
{
    return outputPath_ + "." + partitionName(mask) + "_" + suffix;
}

Algo::Engine* CoverageMetrics::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

uint64_t CoverageMetrics::Result::size() const
{
    // Counts the capacity of the chunks and not their filled part, because a chunk stays allocated
    // as a whole. Lines already spilled to the part file take no memory and are left out.
    uint64_t held = 1024;
    for (const LineChunk& chunk : lines)
        held += chunk.capacity;
    return held;
}

// Engines take chunks while merge gives others back, so the pool is guarded by a mutex. Only
// chunks of the standard size are pooled, which means any free one fits any standard request.
CoverageMetrics::LineChunk CoverageMetrics::takeChunk(size_t bytes)
{
    LineChunk chunk;
    chunk.capacity = std::max(bytes, kChunkBytes);
    if (chunk.capacity == kChunkBytes) {
        std::lock_guard<std::mutex> lock(chunkMutex_);
        if (!freeChunks_.empty()) {
            chunk.bytes = std::move(freeChunks_.back());
            freeChunks_.pop_back();
            return chunk;
        }
    }
    // Reached with the lock released, so a slow allocation does not hold up other threads. The
    // bytes are left uninitialised; only the part up to used may be read.
    chunk.bytes.reset(new char[chunk.capacity]);
    return chunk;
}

void CoverageMetrics::giveChunks(std::vector<LineChunk>& chunks)
{
    // Enough for every walker's shard in flight; the rest goes back to the system.
    constexpr size_t kKept = 512;
    std::lock_guard<std::mutex> lock(chunkMutex_);
    // Oversized chunks and those beyond the limit stay in the vector and are freed by clear(). The
    // caller's vector is empty afterwards, and its pointers must not be used any more.
    for (LineChunk& chunk : chunks)
        if (chunk.capacity == kChunkBytes && chunk.bytes && freeChunks_.size() < kKept)
            freeChunks_.push_back(std::move(chunk.bytes));
    chunks.clear();
}

CoverageMetrics::Result::~Result()
{
    // Runs whether the shard was merged, failed or was dropped, so a part file does not outlive
    // its result.
    if (!partPath.empty())
        unlink(partPath.c_str());
}

// ---- merge

void CoverageMetrics::merge(const Shard& shard, Algo::Result* result)
{
    if (!result)
        return;
    TimerScope scope(mergeTimer_);
    // Takes ownership at once, so every way out, a throw included, frees the result and deletes
    // its part file.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    if (!r->partPath.empty()) {
        const int in = ::open(r->partPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            throw InvalidArgument(name_ + ": cannot open file " + redactSecrets(r->partPath) + ", " +
                                  std::strerror(errno));
        // The part file holds the shard's earlier lines and the chunks its later ones, so it has
        // to be copied first.
        const int readErrno = output_.appendFile(in);
        ::close(in);
        if (readErrno)
            throw RuntimeError(formatError("%s: Failed to read file %s: %s\n", name_.c_str(),
                                           redactSecrets(r->partPath).c_str(), std::strerror(readErrno)));
    }
    for (const LineChunk& chunk : r->lines)
        output_.write(chunk.bytes.get(), chunk.used);
    giveChunks(r->lines);
    // Checked once after all writes of the shard, since write() is called above without looking at
    // a result.
    if (output_.failed())
        throw RuntimeError(formatError("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                       redactSecrets(outputPath_).c_str(), std::strerror(output_.failed())));
    // Without a region all shards share the same default interval and are treated as one.
    Interval iv;
    if (shard.region) {
        iv.contig = shard.region->contig ? shard.region->contig : "";
        iv.start = shard.region->start;
        iv.end = shard.region->end;
    }
    if (!interval_) {
        interval_ = iv;
        intervalStats_.clear();
    }
    // A region may be split over several shards, whose statistics add up until another region
    // appears. Two shards of one region followed by one of the next give a single row, written
    // when the third arrives. Shards of a region must therefore come one after the other.
    if (interval_->contig == iv.contig && interval_->start == iv.start && interval_->end == iv.end) {
        intervalStats_.add(r->stats);
        return;
    }
    total_.add(intervalStats_);
    writeInterval(*interval_, intervalStats_);
    // The finished interval has been added to the totals and written by now, so its statistics can
    // be overwritten. The new shard's statistics begin the next interval.
    intervalStats_ = std::move(r->stats);
    interval_ = iv;
}

void CoverageMetrics::writeInterval(const Interval& interval, const CoverageStats& block)
{
    std::vector<double> medians;
    for (const auto& [mask, groups] : block.groups) {
        std::vector<DepthHistogram>& ranks = intervalRanks_[mask];
        // The ranks are sized by the first interval that has groups, one per group of the
        // partition.
        if (ranks.empty()) {
            ranks.resize(groups.size());
            for (DepthHistogram& h : ranks)
                h.reset(&bins_);
        }
        medians.clear();
        for (const auto& [key, g] : groups)
            medians.push_back(g.medianStart());
        // As with the depths per locus, rank j receives the (j + 1)th highest median of this
        // interval. The rows of writeIntervalStatistics are read from these ranks.
        std::sort(medians.begin(), medians.end(), std::greater<double>());
        for (size_t j = 0; j < medians.size() && j < ranks.size(); ++j)
            ranks[j].add((int64_t)medians[j]);
        // Skips only the table row. The loop must go on for the other partitions, and the genes
        // below still need the interval.
        if (param_.omitIntervalStat)
            continue;
        std::unique_ptr<TextFileWriter>& file = intervalFiles_[mask];
        if (!file) {
            file = std::make_unique<TextFileWriter>();
            openTable(*file, name_, outputName(mask, "interval_summary"));
            file->write(groupTableHeader("Target", groups));
        }
        // The interval is 0-based and half-open, the text 1-based and inclusive: start 0 and end
        // 1000 become "1-1000".
        const std::string target = formatText("%s:%u-%u", interval.contig.c_str(), interval.start + 1, interval.end);
        // The added 1e-12 is far below the two printed decimals but settles exact ties upwards: a
        // sum of 1 over 8 loci is 0.125 and prints as 0.13 instead of 0.12.
        file->write(groupTableRow(target, block.depthSum, (double)block.depthSum / (double)block.loci + 1e-12, groups,
                                  block.loci, false));
    }
    if (genes_)
        handToGenes(interval, block);
}

void CoverageMetrics::handToGenes(const Interval& interval, const CoverageStats& block)
{
    std::vector<RefSeqGene*> hits;
    genes_->findOverlapping(interval.contig, (int32_t)interval.start, (int32_t)interval.end, hits,
                            param_.transcriptMultiple);
    if (hits.empty()) {
        geneRecords_[0].second.add(block);
        return;
    }
    // Each gene hit receives the whole interval, not just the part that overlaps it, so the genes'
    // sums together can exceed the total.
    for (const RefSeqGene* g : hits)
        geneRecords_[(size_t)g->index + 1].second.add(block);
}

// ---- tables

std::string CoverageMetrics::groupTableHeader(const char* head, const GroupDepths& groups) const
{
    std::string line = std::string(head) + "\ttotal_coverage\taverage_coverage";
    // Five columns per group, then one per threshold. groupTableRow must write the same number in
    // the same order, and both walk the groups in the order of the same container.
    for (const auto& [key, g] : groups) {
        const std::string n = groupName(key);
        line += "\t" + n + "_total_cvg\t" + n + "_mean_cvg\t" + n + "_granular_Q1\t" + n + "_granular_median\t" + n +
                "_granular_Q3";
        for (int32_t t : param_.thresholds)
            appendFormat(line, "\t%s_%%_above_%d", n.c_str(), t);
    }
    return line + "\n";
}

std::string CoverageMetrics::groupTableRow(const std::string& head, int64_t depthSum, double average,
                                           const GroupDepths& groups, int64_t loci, bool groupLoci) const
{
    std::string line = formatText("%s\t%ld\t%.2f", head.c_str(), (long)depthSum, average);
    for (const auto& [key, g] : groups) {
        // groupLoci selects the divisor: gene rows take each group's own mean, interval rows
        // divide by the loci of the interval. A group with no depth prints exactly 0.00.
        const double mean = groupLoci ? g.mean() : g.total == 0 ? 0.0 : (double)g.total / (double)loci + 1e-12;
        appendFormat(line, "\t%ld\t%.2f\t%s\t%s\t%s", (long)g.total, mean, g.granular(0.25).c_str(),
                     g.granular(0.5).c_str(), g.granular(0.75).c_str());
        for (int32_t t : param_.thresholds)
            appendFormat(line, "\t%.1f", g.percentAbove(t));
    }
    return line + "\n";
}

void CoverageMetrics::done()
{
    if (ctx_->runMode == RUN_HELP)
        return;
    try {
        // merge writes an interval only when the next one begins, so the last one is still pending
        // here. It must be added before the summary reads total_ and before the interval files are
        // closed.
        if (interval_) {
            total_.add(intervalStats_);
            writeInterval(*interval_, intervalStats_);
            interval_.reset();
        }
        writeSummary();
        writeStatistics();
        writeCumulativeCoverage();
        for (auto& [mask, file] : intervalFiles_)
            file->close(name_);
        writeIntervalStatistics();
        writeGeneSummary();
        output_.close(name_);
        // Renamed only once every table is written: a failed run leaves none.
        output_.commit(name_);
        for (auto& [mask, file] : intervalFiles_)
            file->commit(name_);
        for (auto& file : tables_)
            file->commit(name_);
    } catch (...) {
        // The driver exits without destroying stages: no table may stay half written.
        abandonAll();
        throw;
    }
}

void CoverageMetrics::abandonAll()
{
    output_.abandon();
    for (auto& [mask, file] : intervalFiles_)
        file->abandon();
    for (auto& file : tables_)
        file->abandon();
}

void CoverageMetrics::writeSummary()
{
    if (param_.omitSampleStat)
        return;
    for (const auto& [mask, groups] : total_.groups) {
        TextFileWriter& file = newTable(outputName(mask, "summary"));
        std::string text = "sample_id\ttotal\tmean\tgranular_Q1\tgranular_median\tgranular_Q3";
        for (int32_t t : param_.thresholds)
            appendFormat(text, "\t%%_bases_above_%d", t);
        text += "\n";
        for (const auto& [key, g] : groups) {
            // The divisor is the number of reported loci of the whole run, the same for every
            // group, so the means in one table can be compared and add up to the mean in the Total
            // row.
            const double mean = g.total == 0 ? 0.0 : (double)g.total / (double)total_.loci + 1e-12;
            appendFormat(text, "%s\t%ld\t%.2f\t%s\t%s\t%s", groupName(key).c_str(), (long)g.total, mean,
                         g.granular(0.25).c_str(), g.granular(0.5).c_str(), g.granular(0.75).c_str());
            for (int32_t t : param_.thresholds)
                appendFormat(text, "\t%.1f", g.percentAbove(t));
            text += "\n";
        }
        appendFormat(text, "%s\t%ld\t%.2f\tN/A\tN/A\tN/A\n", "Total", (long)total_.depthSum,
                     (double)total_.depthSum / (double)total_.loci + 1e-12);
        file.write(text);
        file.close(name_);
    }
}

void CoverageMetrics::writeStatistics()
{
    if (param_.omitSampleStat)
        return;
    for (const auto& [mask, groups] : total_.groups) {
        TextFileWriter& file = newTable(outputName(mask, "statistics"));
        // All groups share the bins of the stage, so the first one tells the number of columns.
        const size_t n = groups.empty() ? 0 : groups.begin()->second.counts.size();
        std::string text = "Source_of_reads";
        // Builds n - 1 bounded columns, and the open one after the loop makes n, one for each
        // count in a row.
        for (size_t i = 1; i < n; ++i)
            appendFormat(text, "\tfrom_%d_to_%d)", bins_.binStart((int64_t)i - 1), bins_.binStart((int64_t)i));
        appendFormat(text, "\tfrom_%d_to_inf\n", bins_.binStart((int64_t)n - 1));
        for (const auto& [key, g] : groups) {
            text += "sample_" + groupName(key);
            for (int64_t c : g.counts)
                appendFormat(text, "\t%ld", (long)c);
            text += "\n";
        }
        file.write(text);
        file.close(name_);
    }
}

void CoverageMetrics::writeCumulativeCoverage()
{
    if (param_.omitLocusStat)
        return;
    for (const auto& [mask, ranks] : total_.ranks) {
        TextFileWriter& file = newTable(outputName(mask, "cumulative_coverage_counts"));
        std::string text = binColumns(bins_, ranks.empty() ? 0 : ranks[0].counts.size(), "\tgte_%d") + "\n";
        // Row k shows for each bin at how many loci the kth deepest group reached the bin's start,
        // which is the number of loci where at least k groups did.
        for (size_t k = 1; k <= ranks.size(); ++k)
            text += atLeastRow(formatText("NSamples_%lu", (unsigned long)k), ranks[k - 1]);
        file.write(text);
        file.close(name_);
    }
    for (const auto& [mask, groups] : total_.groups) {
        TextFileWriter& file = newTable(outputName(mask, "cumulative_coverage_proportions"));
        const size_t n = groups.empty() ? 0 : groups.begin()->second.counts.size();
        std::string text = binColumns(bins_, n, "\tgte_%d") + "\n";
        for (const auto& [key, g] : groups) {
            text += groupName(key);
            int64_t all = 0;
            for (int64_t c : g.counts)
                all += c;
            int64_t suffix = all;
            // suffix is what remains from the current bin upwards and is lowered only after
            // printing. Counts 2, 3 and 5 give 1.00, 0.80 and 0.50, so the first column is always
            // the full share.
            for (int64_t c : g.counts) {
                appendFormat(text, "\t%.2f", (double)suffix / (double)all);
                suffix -= c;
            }
            text += "\n";
        }
        file.write(text);
        file.close(name_);
    }
}

void CoverageMetrics::writeIntervalStatistics()
{
    if (param_.omitIntervalStat)
        return;
    for (const auto& [mask, ranks] : intervalRanks_) {
        TextFileWriter& file = newTable(outputName(mask, "interval_statistics"));
        std::string text = binColumns(bins_, ranks.empty() ? 0 : ranks[0].counts.size(), "\tdepth>=%d") + "\n";
        // Row k counts the intervals in which at least k groups have a median that reaches the
        // bin's start. It counts intervals, not loci.
        for (size_t k = 1; k <= ranks.size(); ++k)
            text += atLeastRow(formatText("At_least_%lu_samples", (unsigned long)k), ranks[k - 1]);
        file.write(text);
        file.close(name_);
    }
}

void CoverageMetrics::writeGeneSummary()
{
    std::map<int32_t, TextFileWriter*> files;
    // Without a gene list there are no records, so the loop opens no file and needs no option
    // test. The rows begin with UNKNOWN and then follow the gene index.
    for (const auto& [name, stats] : geneRecords_) {
        for (const auto& [mask, groups] : stats.groups) {
            TextFileWriter*& file = files[mask];
            if (!file) {
                // The pointer stays valid while tables_ grows, because the vector holds owning
                // pointers and only those move.
                file = &newTable(outputName(mask, "gene_summary"));
                file->write(groupTableHeader("Gene", groups));
            }
            const double average = stats.depthSum == 0 ? 0.0 : (double)stats.depthSum / (double)stats.loci + 1e-12;
            file->write(groupTableRow(name, stats.depthSum, average, groups, stats.loci, true));
        }
    }
    for (auto& [mask, file] : files)
        file->close(name_);
}

TextFileWriter& CoverageMetrics::newTable(const std::string& path)
{
    // The file joins tables_ before it is opened, so abandonAll reaches it even if opening or a
    // later write throws. done() commits it together with the others.
    tables_.push_back(std::make_unique<TextFileWriter>());
    openTable(*tables_.back(), name_, path);
    return *tables_.back();
}

namespace {
TemplateAlgoBuilder<CoverageMetrics> builder("CoverageMetrics", "Metrics");
}
