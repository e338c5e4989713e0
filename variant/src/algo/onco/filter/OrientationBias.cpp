/*
 * Prepares an orientation-prior run, gathers its counts and writes its results. In a walk, merge
 * adds the engines' counts to the histograms and appends their rows to a temporary table; in a
 * merge run the constructor itself loads the partial files. Both routes leave the same state, two
 * unfolded histogram sets and a text table, which done turns into the outputs. done has to come
 * last, since it closes the table, reads it back by path and folds the histograms. A failed table
 * write is remembered and raised only when the table is closed.
 */
#include "algo/onco/filter/OrientationBias.h"

#include "algo/AlgoReadCache.h"
#include "algo/MetricsArguments.h"
#include "algo/onco/common/RangedOption.h"
#include "base/AppendBytes.h"
#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/NumberFormat.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "readdata/filters/ReadFlagFilter.h"
#include "readdata/io/TextFileWriter.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

const char kUsage[] = "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                      "         --algo %s [algo_options] output_orientation_prior.tsv\n\n";

} // namespace

OrientationBias::OrientationBias(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    std::vector<std::string> positional;
    if (!parseOptions(argc, argv, positional))
        return;
    (void)requireOutputArgument(argc, StageCommand{}.allowingMore(mergeMode));
    output = positional[0];
    supportedModes_ = 1u << RUN_TRAVERSAL | 1u << RUN_SHARDED_TRAVERSAL | 1u << RUN_NON_TRAVERSAL;
    // The first positional argument is the output; whatever follows it counts as a partial file
    // and is used only by a merge run.
    const std::vector<std::string> parts(positional.begin() + 1, positional.end());
    if (ctx.runMode != RUN_NON_TRAVERSAL)
        checkTraversalInputs(ctx);
    // Without f1r2_stats the three paths stay empty, which the code below and done take to mean
    // that these files are not wanted. With "run1" the first becomes "run1.ref_histogram".
    if (!f1r2_stats.empty()) {
        ref_histogram_path = f1r2_stats + ".ref_histogram";
        alt_histogram_path = f1r2_stats + ".alt_histogram";
        alt_table_path = f1r2_stats + ".alt_table";
    }
    if (ctx.runMode == RUN_NON_TRAVERSAL) {
        if (!mergeMode)
            throw InvalidArgument(name_ + ": --merge is missing");
        if (parts.empty())
            throw InvalidArgument(name_ + ": No partial files to merge");
        // Reading a partial file into an output would destroy it.
        for (const std::string& p : parts)
            for (const std::string* out : {&output, &ref_histogram_path, &alt_histogram_path, &alt_table_path})
                if (p == *out)
                    throw InvalidArgument(name_ + ": output " + redactSecrets(p) + " is a partial file to merge");
        declareInputs(parts);
    }
    declareOutput(output);
    for (const std::string* p : {&ref_histogram_path, &alt_histogram_path, &alt_table_path})
        if (!p->empty())
            declareOutput(*p);
    // Opened only after the arguments and paths have been checked, and before the merge below,
    // which already writes rows to it.
    openAltTable();
    if (ctx.runMode == RUN_NON_TRAVERSAL) {
        mergePartialFiles(parts);
        // A merge run needs neither initStatistics nor a read cache: the first partial file
        // supplies the max depth and the sample, and no reads are walked.
        return;
    }
    initStatistics(max_depth);
    // The sample name is already known here, so the head goes in before merge can append a row.
    writeAltTable(altTableHead(tumor_sample));
    read_cache = std::make_unique<AlgoReadCache>(name_.c_str(), ctx_, read_flag_mask);
    char text[64];
    // The lambda reads whatever text holds at the time of the call, so each snprintf must come
    // directly before its addFilter.
    auto addFilter = [&](const char* filter) {
        if (!read_cache->add(filter, text))
            throw RuntimeError(name_ + ": failed to instantiate the \"" + filter + "\" read filter\n");
    };
    snprintf(text, sizeof text, "min_map_qual=%d", min_map_qual);
    addFilter("MapQualFilter");
    snprintf(text, sizeof text, "min_read_len=%d", 30);
    addFilter("ReadLengthFilter");
    if (trim_itr_errors == 1) {
        snprintf(text, sizeof text, "min_palindrome_size=%d", 5);
        addFilter("ClipPalindromeReadTransform");
    }
}

OrientationBias::~OrientationBias() = default;

OrientationBias::TempTable::~TempTable()
{
    // After closeAltTable the pointer is null and only the unlink is left to do. The file itself
    // stays until the stage is destroyed, which lets done read it back.
    if (file)
        std::fclose(file);
    if (!path.empty())
        unlink(path.c_str());
}

bool OrientationBias::parseOptions(int argc, char** argv, std::vector<std::string>& positional)
{
    OptionTable options(name_);
    addRanged(options, name_, {"min_base_qual", 1, 0, "Minimum base quality (default: 20)"}, min_base_qual, 0, 255);
    addRanged(options, name_, {"min_map_qual", 1, 0, nullptr}, min_map_qual, 0, 255);
    addRanged(options, name_,
              {"min_median_map_qual", 1, 0, "Minimum median mapping quality for model training (default: 50)"},
              min_median_map_qual, 0, 255);
    addRanged(options, name_,
              {"max_depth", 1, 0, "Depth larger than this value will be under the same group (default: 200)"},
              max_depth, 1, kMaxDepthCap);
    options.text({"tumor_sample", 1, 0, "Tumor sample name"}, tumor_sample);
    // A ratio: a site with more indels than this share of its reads is left out.
    addRanged(options, name_, {"max_indel_ratio", 1, 0, nullptr}, max_indel_ratio, 0, 1);
    options.text({"f1r2_stats", 1, 0, nullptr}, f1r2_stats);
    addRanged(options, name_, {"trim_itr_errors", 1, 0, nullptr}, trim_itr_errors, 0, 1);
    options
        .add({"read_flag_mask", 1, 0, nullptr},
             [this](const char* value) { read_flag_mask = parseReadFlagMask(read_flag_mask, value, read_flag_fixed); })
        .flag({"merge", 0, 0, nullptr}, mergeMode, true);
    if (printHelpRun(options, kUsage))
        return false;
    // The result is the index of the first argument that is not an option; everything from there
    // on is positional.
    const int first = parseOptionRows(options, argc, argv, {.quiet = false});
    for (int i = first; i < argc; ++i)
        positional.push_back(argv[i]);
    return true;
}

void OrientationBias::checkTraversalInputs(const AlgoContext& ctx)
{
    if (tumor_sample.empty())
        throw InvalidArgument(name_ + ": Missing tumor sample name");
    if (mergeMode)
        throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
    requireRunInputs(kNeedsReference | kNeedsReads);
    // One read group with exactly this sample name is enough. Read groups without a sample have a
    // null pointer and are passed over before the comparison.
    for (const ReadGroup& g : ctx.reads->getHeader()->readGroups)
        if (g.sample && tumor_sample == g.sample)
            return;
    throw InvalidArgument(name_ + ": sample name not found: " + tumor_sample + ".");
}

void OrientationBias::initStatistics(int32_t maxDepth)
{
    max_depth = maxDepth;
    // readPartialFile initialises its bins with the same three expressions, 1, 201 and 200 for the
    // default depth. Change both together, or merged histograms no longer line up with those of a
    // whole run.
    depth_bins.init(1, max_depth + 1, max_depth);
    ref_histograms.init(allContexts(), &depth_bins);
    alt_histograms.init(allAltNames(), &depth_bins);
}

void OrientationBias::openAltTable()
{
    std::string dir = ctx_->tempDir;
    if (dir.empty()) {
        const size_t slash = output.rfind('/');
        // Without a temporary folder the table goes beside the output: "out/prior.tsv" gives
        // "out", "/prior.tsv" gives "/", and "prior.tsv" gives ".".
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    }
    // The path is stored before the open, so the destructor also removes the file when fopen
    // fails.
    alt_table.path = Algo::tempfile(dir, output + ".alt_table", 0);
    alt_table.file = std::fopen(alt_table.path.c_str(), "w");
    if (!alt_table.file)
        throw InvalidArgument(name_ + ": cannot open file " + redactSecrets(alt_table.path) + ", " +
                              std::strerror(errno));
}

void OrientationBias::writeAltTable(const std::string& text)
{
    // Only the first failure is kept, and nothing is thrown here; closeAltTable raises it. EIO
    // stands in when errno is zero, so that error is nonzero after a failed write.
    if (std::fwrite(text.data(), 1, text.size(), alt_table.file) != text.size() && alt_table.error == 0)
        alt_table.error = errno ? errno : EIO;
}

void OrientationBias::closeAltTable()
{
    // The table is staged in the temporary folder for the output it feeds.
    const std::string shown = redactSecrets(f1r2_stats.empty() ? output : alt_table_path);
    FILE* f = alt_table.file;
    // Cleared before the fclose, because the destructor would otherwise close the same stream
    // again once one of the throws below unwinds the stage.
    alt_table.file = nullptr;
    // Flushed separately so that a failure to write the buffered tail is recorded with its own
    // errno, before fclose can change it.
    const bool flushed = std::fflush(f) == 0;
    if (!flushed && alt_table.error == 0)
        alt_table.error = errno ? errno : EIO;
    const int closeRc = std::fclose(f);
    if (alt_table.error)
        throw RuntimeError(formatError("%s: Failed to write file %s: %s (its alternate table, staged in the temporary "
                                       "folder)\n",
                                       name_.c_str(), shown.c_str(), std::strerror(alt_table.error)));
    if (closeRc != 0)
        throw RuntimeError(formatError("%s: Failed to close file %s: %s (its alternate table, staged in the temporary "
                                       "folder)\n",
                                       name_.c_str(), shown.c_str(), std::strerror(errno)));
}

void OrientationBias::merge(const Shard&, Algo::Result* result)
{
    ALWAYS_ASSERT(result != nullptr);
    // Takes ownership, so the result is freed on return and also when a write or an add throws.
    // The cast relies on the results coming from this stage's own engines.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    // The engines count by exact depth, and the binning happens only here: each entry adds n sites
    // of one depth to the histogram of its context.
    for (const auto& [context, depths] : r->refCounts)
        for (const auto& [depth, n] : depths)
            ref_histograms.add(context, depth, n);
    for (const auto& [name, depths] : r->altCounts)
        for (const auto& [depth, n] : depths)
            alt_histograms.add(name, depth, n);
    // The rows are joined first, so a result costs one write, and they keep the order they have in
    // sites.
    std::string text;
    for (const OrientationSite& s : r->sites)
        text += altRowText(s);
    writeAltTable(text);
}

// The engine holds a reference to this stage, so the stage has to outlive it.
Algo::Engine* OrientationBias::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

OrientationBias::Result::~Result() = default;

// ---- partial files ----

std::string OrientationBias::partialFileBytes(int32_t maxDepth, const std::string& sample, const HistogramSet& ref,
                                              const HistogramSet& alt, const std::vector<OrientationSite>& rows)
{
    // Integers are written in the machine's own byte order and no names are stored with the
    // blocks. readPartialFile depends on exactly this order and these widths, so the two must
    // change together.
    std::string out;
    const int32_t n = (int32_t)sample.size();
    appendBytes(out, &maxDepth, 4);
    appendBytes(out, &n, 4);
    out += sample;
    for (const HistogramSet* set : {&ref, &alt})
        for (const std::string& name : set->names) {
            auto it = set->histograms.find(name);
            for (int32_t b = 0; b < maxDepth; ++b) {
                // A name without a histogram, or with a short one, is padded with zeros. Each
                // block must hold exactly maxDepth values, since the reader finds the next block
                // only by counting.
                const int32_t v = it != set->histograms.end() && (size_t)b < it->second.counts.size()
                                      ? it->second.counts[(size_t)b]
                                      : 0;
                appendBytes(out, &v, 4);
            }
        }
    for (const OrientationSite& s : rows) {
        const int64_t length = (int64_t)s.context.size();
        // The fifth value is the sum of both counts, added as unsigned so that an overflow wraps
        // instead of being undefined. The reader rebuilds a site from the first four alone.
        const int32_t counts[5] = {s.ref_count, s.alt_count, s.ref_f1r2, s.alt_f1r2,
                                   (int32_t)((uint32_t)s.ref_count + (uint32_t)s.alt_count)};
        // The length prefix takes 8 bytes, so a row with a 3-base context and one alternate base
        // occupies 8 + 3 + 20 + 1 = 32 bytes.
        appendBytes(out, &length, 8);
        out += s.context;
        appendBytes(out, counts, sizeof counts);
        out += s.alt;
    }
    return out;
}

void OrientationBias::readPartialFile(FILE* in, uint64_t size, const std::string& path, const std::string& algo,
                                      bool first, int32_t& maxDepth, std::string& sample, DepthBins& bins,
                                      HistogramSet& ref, HistogramSet& alt,
                                      const std::function<void(const OrientationSite&)>& onRow)
{
    const std::string shown = redactSecrets(path);
    // Builds the exception without throwing it, so that each throw stays visible at the check that
    // failed.
    auto failed = [&]() { return InvalidArgument(formatError("Failed to load file %s\n", shown.c_str())); };
    int32_t depth = 0, length = 0;
    if (std::fread(&depth, 4, 1, in) != 1 || std::fread(&length, 4, 1, in) != 1)
        throw failed();
    // These limits come before any arithmetic or allocation that uses the two values, which also
    // keeps the casts to unsigned types below free of negative input.
    if (depth < 1 || depth > kMaxDepthCap || length < 0 || length > 1023)
        throw failed();
    // Header and both blocks must be there before anything is allocated for them.
    const uint64_t blocks = (uint64_t)(allContexts().size() + allAltNames().size()) * (uint64_t)depth * 4;
    // The 8 bytes are the two header integers. With a 6-byte sample name the file must hold at
    // least 14 bytes plus the blocks; a size of 0 is refused here too.
    if (size < 8 + (uint64_t)length + blocks)
        throw failed();
    std::string name((size_t)length, '\0');
    if (length > 0 && std::fread(&name[0], 1, (size_t)length, in) != (size_t)length)
        throw failed();
    // The first file overwrites the caller's max depth and sample, so in a merge run these replace
    // option values. Both sets keep a pointer to bins, which must therefore outlive them.
    if (first) {
        maxDepth = depth;
        sample = name;
        bins.init(1, maxDepth + 1, maxDepth);
        ref.init(allContexts(), &bins);
        alt.init(allAltNames(), &bins);
    } else if (depth != maxDepth) {
        throw InvalidArgument(algo + ": " + shown + " has inconsistent max depth.");
    } else if (name != sample) {
        throw InvalidArgument(algo + ": " + shown + " has inconsistent sample name.");
    }
    // One scratch histogram serves all blocks. Its size must equal the number of values the writer
    // stores per name, or every block after the first would be read shifted.
    DepthHistogram h{std::vector<int32_t>((size_t)bins.count), 0, &bins};
    // The position in the file is the only key: reference blocks first, then alternate ones, each
    // in the order of the name lists that initialised the sets.
    for (HistogramSet* set : {&ref, &alt})
        for (const std::string& key : set == &ref ? allContexts() : allAltNames()) {
            if (std::fread(h.counts.data(), 4, h.counts.size(), in) != h.counts.size())
                throw failed();
            // The total is not stored in the file, so it is summed again from the bins, unsigned
            // to keep an overflow defined.
            uint32_t total = 0;
            for (int32_t v : h.counts)
                total += (uint32_t)v;
            h.total = (int32_t)total;
            set->accumulate(key, h);
        }
    for (;;) {
        int64_t contextLength = 0;
        // No row count is stored, so the end of the file normally ends the loop here. The length
        // is checked before the resize, which keeps a garbage value from asking for a huge string.
        if (std::fread(&contextLength, 8, 1, in) != 1 || contextLength < 1 || contextLength > 4)
            break;
        OrientationSite s;
        s.context.resize((size_t)contextLength);
        int32_t counts[5];
        char altBase = 0;
        if (std::fread(&s.context[0], 1, (size_t)contextLength, in) != (size_t)contextLength ||
            std::fread(counts, 4, 5, in) != 5 || std::fread(&altBase, 1, 1, in) != 1)
            break;
        s.ref_count = counts[0];
        s.alt_count = counts[1];
        s.ref_f1r2 = counts[2];
        s.alt_f1r2 = counts[3];
        s.alt = altBase;
        onRow(s);
    }
}

void OrientationBias::mergePartialFiles(const std::vector<std::string>& paths)
{
    // The head names the first file's sample, known once its header is read.
    bool headWritten = false;
    auto row = [this, &headWritten](const OrientationSite& s) {
        if (!headWritten)
            writeAltTable(altTableHead(tumor_sample));
        headWritten = true;
        writeAltTable(altRowText(s));
    };
    for (size_t k = 0; k < paths.size(); ++k) {
        const std::string& path = paths[k];
        FILE* in = std::fopen(path.c_str(), "rb");
        if (!in)
            throw InvalidArgument(formatError("Failed to open file %s\n", redactSecrets(path).c_str()));
        struct stat st;
        // When fstat fails the size becomes 0, and readPartialFile then rejects the file as too
        // short.
        const uint64_t size = fstat(fileno(in), &st) == 0 ? (uint64_t)st.st_size : 0;
        // The stream is a plain FILE pointer without an owner, so it has to be closed by hand
        // before the error travels on.
        try {
            // Only the file at index 0 initialises the bins and sets; the later ones are checked
            // against it and added.
            readPartialFile(in, size, path, name_, k == 0, max_depth, tumor_sample, depth_bins, ref_histograms,
                            alt_histograms, row);
        } catch (...) {
            std::fclose(in);
            throw;
        }
        if (std::fclose(in) != 0)
            throw RuntimeError(
                formatError("Failed to close file %s: %s\n", redactSecrets(path).c_str(), std::strerror(errno)));
    }
    // Without a single row the table still gets its head, as it does in a walk that finds no
    // sites.
    if (!headWritten)
        writeAltTable(altTableHead(tumor_sample));
}

// ---- the end of the run ----

void OrientationBias::done()
{
    // A help run left the constructor before the table was opened, so there is no stream to close.
    if (ctx_->runMode == RUN_HELP)
        return;
    // Must come first: the rows are read back through the path below, and some could still sit in
    // the stream's buffer.
    closeAltTable();
    std::vector<std::unique_ptr<TextFileWriter>> files;
    auto open = [&](const std::string& path) -> TextFileWriter& {
        files.push_back(std::make_unique<TextFileWriter>());
        if (!files.back()->tryOpen(path))
            throw InvalidArgument(name_ + ": cannot open file " + redactSecrets(path) + ", " + std::strerror(errno));
        // The writer lives on the heap, so the reference stays valid when files grows with later
        // calls.
        return *files.back();
    };
    if (!f1r2_stats.empty()) {
        // Written before the folding further down, so these files show the counts per original
        // context.
        open(ref_histogram_path).write(histogramText(ref_histograms, tumor_sample));
        open(alt_histogram_path).write(histogramText(alt_histograms, tumor_sample));
        TextFileWriter& table = open(alt_table_path);
        const int fd = ::open(alt_table.path.c_str(), O_RDONLY | O_CLOEXEC);
        // rc is an errno value either way, from the failed open or from the copy, with 0 for
        // success.
        const int rc = fd < 0 ? errno : table.appendFile(fd);
        if (fd >= 0)
            ::close(fd);
        if (rc != 0)
            throw RuntimeError(formatError("Failed to read file %s: %s\n", redactSecrets(alt_table.path).c_str(),
                                           std::strerror(rc)));
    }
    if (ctx_->runMode == RUN_SHARDED_TRAVERSAL) {
        // The partial file takes the histograms unfolded. The run that merges the shards adds them
        // up first and then folds the sums once, as a whole run does.
        const std::vector<OrientationSite> rows = readAltRows(alt_table.path, tumor_sample, name_);
        open(output).write(partialFileBytes(max_depth, tumor_sample, ref_histograms, alt_histograms, rows));
    } else {
        const std::map<std::string, std::vector<OrientationSite>> sites =
            readAltTable(alt_table.path, tumor_sample, name_);
        // Folding has to precede learn, which expects its counts on the canonical contexts.
        foldReferenceSet(ref_histograms);
        foldAlternateSet(alt_histograms);
        OrientationModel model;
        model.initialize();
        Logger logger(name_.c_str());
        // The messages learn returns are logged as warnings and do not stop the run; the prior
        // table is written regardless.
        for (const std::string& message : model.learn(ref_histograms, alt_histograms, sites))
            logger.log(Logger::kWarn, "%s", message.c_str());
        open(output).write(priorTableText(model, tumor_sample));
    }
    // Every file written and closed before any is put into place.
    for (auto& f : files) {
        // Write errors are collected by the writer and checked here, once per file, instead of
        // after each write above.
        if (f->failed())
            throw RuntimeError(formatError("%s: Failed to write file %s: %s\n", name_.c_str(),
                                           redactSecrets(f->path()).c_str(), std::strerror(f->failed())));
        f->close(name_);
    }
    for (auto& f : files)
        f->commit(name_);
}

static TemplateAlgoBuilder<OrientationBias> builder("OrientationBias", "TNhaplotyper");
