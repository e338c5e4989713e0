/*
 * Runs the job chosen on the command line: the first pass that collects score info, the marking
 * pass that reads it, marking by a list of read names, or merging of partial metrics. The
 * constructor parses the options, then builds collector_ for the first pass or calls setUpMarking
 * for the rest. During the run, merge folds the Results into shared counters and output,
 * releaseEngine gathers UMI statistics, and done closes the outputs and reports. Reads go out
 * through writer_; in name-output mode names go instead into a pending file that finishNameOutput
 * commits.
 */
#include "algo/dedup/Dedup.h"

#include "algo/ReadWriterAlgo.h"
#include "algo/dedup/BarcodeSuperlist.h"
#include "algo/dedup/Dedup_internal.h"
#include "algo/dedup/LargeSpanRawReadFilter.h"
#include "algo/dedup/LibraryTable.h"
#include "algo/dedup/LocusCollector.h"
#include "algo/dedup/LongReadDedupUmi.h"
#include "algo/umi/UmiContext.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/OptionValue.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "readdata/filters/StringSet.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint64_t kNameSetMapSize = 10485760;
constexpr int32_t kRnaStepSize = 200000;
// Cell barcodes and UMIs are short: a longer one is a mistyped option.
constexpr int32_t kMaxBarcodeLength = 1024;
// The readbehind and readahead that setUpMarking puts in place of the given ones, for single-ended
// RNA data and for runs with a max_read_span.
constexpr int32_t kSingleEndedReadbehind = 200, kSingleEndedReadahead = 100;
// kMinLargeSpan is both the lowest max_read_span put to use and the bound given to the raw filter
// of spanReads_.
constexpr int32_t kMinLargeSpan = 20000, kLargeSpanReadbehind = 40000, kLargeSpanReadahead = 20000;

// argv-style pointers into texts, closed with a null entry.
std::vector<char*> argumentPointers(std::vector<std::string>& texts)
{
    // The pointers lead into the strings' own buffers, so texts must not be changed or destroyed
    // while the result is in use.
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The first "CommandLine=" value of the provenance line of algo, or "".
bool provenanceCommandLine(const VCFHeader& header, const std::string& algo, std::string& out)
{
    size_t cursor = 0;
    const VCFHeader::Field* f = header.findField(("MirovaneCommandLine." + algo).c_str(), algo.c_str(), cursor);
    if (!f)
        return false;
    for (const std::string& a : f->attributes) {
        // The prefix is 12 characters long, so "CommandLine=x y" yields "x y". When no attribute
        // has it, out is left unchanged.
        if (a.compare(0, 12, "CommandLine=") == 0) {
            out = a.substr(12);
            return true;
        }
    }
    return false;
}

}  // namespace

// A help run returns early, with neither collector_ nor writer_ set up. Otherwise the mode is
// settled first, then the arguments after the options are checked, and either the collector or
// setUpMarking takes over.
Dedup::Dedup(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    if (ctx.intervals)
        throw InvalidArgument(name_ + ": interval not supported.");
    commandLine_ = buildOutputCommandLine(ctx.commandLine, argc, argv);
    OptionTable options;
    auto writer = std::make_unique<ReadWriterAlgo>(ctx, name_);
    declareOptions(options, *writer);
    if (printHelpRun(options, "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s "
                              "--score_info score.txt[.gz] [algo_options] output.bam\n\n"))
        return;
    parseOptionRows(options, argc, argv, kDedupCommand);

    if (fun_ == "score_info")
        function_ = SCORE_INFO;
    else if (fun_ == "dedup")
        function_ = DEDUP;
    else if (fun_ == "fixmate")
        function_ = FIXMATE;
    else
        throw InvalidArgument("Dedup: unknown function " + fun_);
    // The --fixmate flag sets 1 and this adds 2, so --fun fixmate alone gives 2 and both together
    // give 3. A non-zero value of either origin selects kFixmateDetectMask below.
    if (function_ == FIXMATE)
        fixmate_ += 2;
    // A list of read names wins over whatever --fun asked for, though the fixmate_ value set above
    // is kept.
    if (!nameLists_.empty())
        function_ = READ_NAME;
    detectMask_ = fixmate_ ? kFixmateDetectMask : kDetectMask;

    // optind is getopt's index of the first argument that is not an option. One output is required
    // there; more are accepted with --merge, where the first is the result and the rest are the
    // partial files.
    if (optind >= argc)
        throw InvalidArgument(name_ + ": missing output file");
    if (optind + 1 < argc && !merge_)
        throw InvalidArgument(name_ + ": extra argument after output");
    std::vector<std::string> outputs(argv + optind, argv + argc);
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL | 1u << RUN_NON_TRAVERSAL;

    if (function_ == SCORE_INFO) {
        // The first pass reads them in command-line order, as its own stage would.
        for (const std::function<void()>& apply : passOneEffects_)
            apply();
        // Built after the deferred effects have filled firstPass_, and its settings then replace
        // impl_. The local writer is not handed on and ends with the constructor.
        collector_ = std::make_unique<LocusCollector>(ctx, name_, firstPass_, outputs);
        impl_ = collector_->settings();
        collector_->setCommandLine(commandLine_);
        return;
    }
    setUpMarking(outputs, std::move(writer));
}

Dedup::~Dedup()
{
    // Still open only when the run ended before finishNameOutput, which clears the pointer as it
    // takes the stream over.
    if (dupNameText_)
        fclose(dupNameText_);
}

void Dedup::declareOptions(OptionTable& options, ReadWriterAlgo& writer)
{
    // Options of the first pass also set what the LocusCollector that
    // score_info mode runs is built from: read once, into both.
    using Apply = OptionTable::Apply;
    auto firstPass = [this](const char* name, int32_t& own) -> Apply {
        return LocusCollector::Settings::effect(firstPass_, name_, name, &own);
    };
    auto number = [this](const char* name, int32_t& target, int32_t lowest, int32_t highest) -> Apply {
        // target is captured by reference and written when the option is read, so it has to be a
        // member or another variable that outlives the table.
        return [this, name, &target, lowest, highest](const char* value) {
            target = optionInt(name_, std::string("--") + name, value ? value : "", lowest, highest);
        };
    };
    // Refused later when the run is not the first pass; read, numbers
    // checked, only when it is.
    auto passOneOnly = [this](const char* name) -> Apply {
        Apply shared = LocusCollector::Settings::effect(firstPass_, name_, name);
        return [this, name, shared](const char* value) {
            if (std::find(passOneOnly_.begin(), passOneOnly_.end(), name) == passOneOnly_.end())
                passOneOnly_.push_back(name);
            const bool given = value != nullptr;
            // The value is copied into the closure, which runs after parsing has ended, and given
            // keeps an option without a value apart from one with empty text. An option repeated
            // on the command line is named once in passOneOnly_, but its effects all run, in
            // order.
            passOneEffects_.push_back([shared, given, text = std::string(given ? value : "")] {
                shared(given ? text.c_str() : nullptr);
            });
        };
    };
    auto firstPassOption = [this](const std::string& name, const UmiOptionValue& value) {
        // Recorded twice: firstPass_ feeds the collector of the first pass, while
        // firstPassOptions_ lets setUpMarking refuse the option in a marking run. Consensus
        // carries no value and so becomes a flag rather than an entry of umiOptions.
        firstPassOptions_[name] = value.text;
        if (name == "consensus")
            firstPass_.consensus = true;
        else
            firstPass_.umiOptions[name] = value;
    };

    writer.addWriterOptions(options)
        .add({"clip", 1, 0, nullptr, OptionArg::kInteger, 0, 1}, number("clip", impl_.clip, 0, 1))
        .text({"fun", 1, 0, nullptr}, fun_)
        .flag({"merge", 0, 0, nullptr}, merge_, true)
        .outputFile({"metrics", 1, 0, "Output dedup metrics file"}, metricsPath_)
        .add({"optical_dup_pix_dist", 1, 0, "Optical duplicate distance (default: 100)", OptionArg::kInteger, 0,
              INT32_MAX},
             number("optical_dup_pix_dist", opticalDist_, 0, INT32_MAX))
        .add(LocusCollector::Settings::row("pair_start_dist_thr", nullptr),
             firstPass("pair_start_dist_thr", impl_.pair_start_dist_thr))
        .add(LocusCollector::Settings::row("readahead", nullptr), firstPass("readahead", impl_.readahead))
        .add(LocusCollector::Settings::row("readbehind", nullptr), firstPass("readbehind", impl_.readbehind))
        .flag({"optical_dup_histogram", 0, 0, nullptr}, opticalHistogram_, true)
        .flag({"rmdup", 0, 0, "Remove duplicates"}, rmdup_, 1)
        .flag({"fixmate", 0, 0, nullptr}, fixmate_, 1)
        .flag({"fixisize", 0, 0, nullptr}, fixisize_, 1)
        .inputFiles({"score_info", 1, 0, "Input score info file, output from algo LocusCollector"}, scorePaths_)
        .add({"output_dup_read_name", 0, 0, "Output duplicated read name in output"},
             [this](const char*) {
                 outputDupNames_ = true;
                 impl_.output_dup_read_name = 1;
             })
        .inputFiles({"dup_read_name", 1, 0, "Input file for duplicated read name"}, nameLists_)
        .add({"consensus", 0, 0, "consensus-dedup mode"},
             [firstPassOption](const char*) { firstPassOption("consensus", {}); });
    addUmiContextOptions(options, name_,
                         {"umi_tag", "umi_ecc_dist", "umi_ecc_lev_dist", "umi_min_reads", "umi_group_size_tag",
                          "umi_min_base_qual", "umi_polish_sc"},
                         firstPassOption)
        .add({"cell_barcode_len", 1, 0, "uncorrected cell barcode length", OptionArg::kInteger, 0, kMaxBarcodeLength},
             number("cell_barcode_len", cellBarcodeLen_, 0, kMaxBarcodeLength))
        .add({"umi_len", 1, 0, "corrected umi length", OptionArg::kInteger, 0, kMaxBarcodeLength},
             number("umi_len", umiLen_, 0, kMaxBarcodeLength))
        .outputFile({"cell_barcode_counts", 1, 0, "cell barcode counts file"}, cellBarcodeCountsPath_)
        .inputFile({"cell_barcode_superlist", 1, 0, "cell barcode superlist file"}, cellBarcodeSuperlistPath_)
        .add(LocusCollector::Settings::row("debug", nullptr), firstPass("debug", debug_))
        .add(LocusCollector::Settings::row("score_info_reduce", nullptr), passOneOnly("score_info_reduce"))
        .add({"block_size", 1, 0, nullptr}, passOneOnly("block_size"))
        .add({"rna", 0, 0, nullptr}, passOneOnly("rna"))
        .add({"single_ended", 0, 0, nullptr}, passOneOnly("single_ended"))
        .add(LocusCollector::Settings::row("coord_tol", "alignment coordinate tolerance (default: 0)"),
             passOneOnly("coord_tol"))
        .add({"coord_end5_only", 0, 0, nullptr}, passOneOnly("coord_end5_only"))
        .add(LocusCollector::Settings::row("step_size", nullptr), passOneOnly("step_size"));
}

void Dedup::setUpMarking(const std::vector<std::string>& outputs, std::unique_ptr<ReadWriterAlgo> writer)
{
    const AlgoContext& ctx = *ctx_;
    if (!passOneOnly_.empty()) {
        std::string message = name_ + ": invalid pass1 only options:";
        for (const std::string& opt : passOneOnly_)
            message += " --" + opt;
        throw InvalidArgument(message);
    }
    if (ctx.runMode == RUN_NON_TRAVERSAL) {
        // Without --merge there is nothing to read and nothing to write: a
        // run that forgot its inputs must not end as a success.
        if (!merge_)
            throw InvalidArgument(formatError("%s: Missing bam input", name_.c_str()));
        // With the arguments "all.txt a.txt b.txt", all.txt receives the merged metrics and a.txt
        // and b.txt are read as parts. No library table, score file or writer is set up on this
        // path.
        metricsPath_ = outputs[0];
        if (outputs.size() == 1)
            throw InvalidArgument("Dedup: no partial files for merge");
        std::vector<std::string> parts(outputs.begin() + 1, outputs.end());
        declareOutput(metricsPath_);
        for (const std::string& part : parts)
            declareInput(part);
        std::vector<char*> paths = argumentPointers(parts);
        mergePartialMetrics((int)parts.size(), paths.data());
        return;
    }
    if (merge_)
        throw InvalidArgument("Dedup: --merge must not have input reference or bam files");
    requireRunInputs(kNeedsReads);
    declareMarkingFiles(outputs);
    if (impl_.readahead < 1)
        impl_.readahead = 600;
    // Doubled in 64 bits and capped: the default 600 gives 1200, while 1500000000 would give
    // 3000000000 and is held at INT32_MAX.
    if (impl_.readbehind < 1)
        impl_.readbehind = (int32_t)std::min<int64_t>(2 * (int64_t)impl_.readahead, INT32_MAX);

    buildLibraryTable(ctx.reads->getHeader()->readGroups, rgToLib_, metrics_.libraries, libraryIndex_);
    const size_t libraries = metrics_.libraries.size();
    if (function_ != READ_NAME && scorePaths_.empty())
        throw InvalidArgument("Dedup: missing score_info file");
    // Without a metrics file the distance becomes -1, a value the option itself cannot give, as
    // its range starts at 0. This also overrides a distance given on the command line.
    if (metricsPath_.empty())
        opticalDist_ = -1;
    for (const std::string& path : scorePaths_)
        scoreFiles_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
    metrics_.counters.assign(libraries, DedupCounter{});
    histograms_.assign(libraries, Histogram{});
    haveHistograms_ = true;
    // At this point the map holds nothing but options from the command line, which belong to the
    // first pass. The check has to stay ahead of the parsing of umi_options below, which fills the
    // same map from the score file.
    if (!firstPassOptions_.empty())
        throw InvalidArgument(name_ + ": unknown option " + firstPassOptions_.begin()->first);

    VCFHeader header;
    // Settings are taken from the first score file alone; the headers of further ones are not
    // consulted here. Marking by read names may have no score file, and header then stays empty.
    if (!scoreFiles_.empty())
        scoreFiles_.front()->readHeader(header);
    const bool consensus = UmiContext::hasConsensusModel(header);

    if (!outputDupNames_) {
        writer_ = std::move(writer);
        writer_->setOutput(outputs[0]);
        std::string text;
        // The earlier commands go in front of this run's own, separated by semicolons: "<Dedup
        // command>;<LocusCollector command>;<this command>". A stage without a provenance line
        // adds nothing.
        for (const char* algo : {"Dedup", "LocusCollector"}) {
            std::string value;
            if (provenanceCommandLine(header, algo, value))
                text += value + ";";
        }
        writer_->commandLine = text + commandLine_;
        // Marking by names needs none of the UMI or RNA settings below, so the engine is built
        // from the command-line values and setup ends.
        if (function_ == READ_NAME) {
            engineImpl_ = std::make_unique<DedupImpl>(impl_);
            return;
        }
    } else {
        dupNamePath_ = outputs[0];
    }

    size_t cursor = 0;
    if (const char* umi = header.nextMeta("umi_options", cursor)) {
        fprintf(stderr, "umi_options: %s\n", umi);
        // From here on the map holds what the first pass recorded: a text "a=1,b=2" becomes the
        // entries a and b, which setUpUmi passes to the UmiContext.
        parseKeyValueMap(umi, ",", "=", firstPassOptions_);
    }
    // nextMeta moves the cursor on, so the search for another key starts again from the front.
    cursor = 0;
    if (const char* rna = header.nextMeta("rna_options", cursor)) {
        impl_.rna = 1;
        std::map<std::string, std::string> options;
        parseKeyValueMap(rna, ",", "=", options);
        const std::string owner =
            name_ + ": score file " + redactSecrets(scorePaths_.empty() ? std::string() : scorePaths_[0]);
        // A missing key keeps the value from before, and a number outside the range is reported
        // with the score file as its source.
        auto value = [&](const char* key, int32_t fallback, int32_t lowest, int32_t highest) {
            auto it = options.find(key);
            return it == options.end()
                       ? fallback
                       : optionInt(owner, std::string("rna_options ") + key, it->second.c_str(), lowest, highest);
        };
        maxReadSpan_ = value("max_read_span", 0, 0, INT32_MAX);
        impl_.single_ended = value("is_se", impl_.single_ended, 0, 1);
        impl_.coord_tol = value("coord_tol", impl_.coord_tol, 0, INT32_MAX);
        impl_.coord_end5_only = value("coord_end5_only", impl_.coord_end5_only, 0, 1);
        stepSize_ = value("step_size", stepSize_, 1, INT32_MAX);
        // Still negative means that neither the file nor an earlier setting gave a step size.
        if (stepSize_ < 0)
            stepSize_ = kRnaStepSize;
        if (impl_.single_ended) {
            impl_.readbehind = kSingleEndedReadbehind;
            impl_.readahead = kSingleEndedReadahead;
        }
        // Comes after the single-ended case, so the wide margins win when both apply. A
        // max_read_span of 5000 is raised to 20000, while 0 leaves the large-span handling off.
        if (maxReadSpan_ >= 1) {
            maxReadSpan_ = std::max(maxReadSpan_, kMinLargeSpan);
            impl_.readbehind = kLargeSpanReadbehind;
            impl_.readahead = kLargeSpanReadahead;
        }
    }
    // Has to follow the RNA block, which changes impl_, and precede setUpUmi, which stores a
    // pointer to the object made here.
    engineImpl_ = std::make_unique<DedupImpl>(impl_);

    // umi_tag can only come from the score file here, as command-line entries were refused above.
    // Either it or a consensus model in the header switches the UMI setup on.
    if (consensus || firstPassOptions_.count("umi_tag")) {
        if (outputDupNames_ || !nameLists_.empty())
            throw InvalidArgument(name_ + ": dup by read name and consensus mode are exclusive\n");
        if (consensus) {
            fprintf(stderr, "Dedup is in consensus mode (reference required)\n");
            requireRunInputs(kNeedsReference);
        } else {
            fprintf(stderr, "Dedup is in non-consensus mode with umi_tag\n");
        }
        setUpUmi(outputs, header, consensus);
    }
    // setUpUmi loads the superlist only when it counts cell barcodes.
    if (!cellBarcodeSuperlistPath_.empty() && (!umi_ || cellBarcodeCountsPath_.empty()))
        checkUnusedSuperlist(name_, cellBarcodeSuperlistPath_);
}

void Dedup::declareMarkingFiles(const std::vector<std::string>& outputs) const
{
    // The read output is declared by its writer.
    if (outputDupNames_)
        declareOutput(outputs[0]);
    if (!metricsPath_.empty())
        declareOutput(metricsPath_);
    if (!cellBarcodeCountsPath_.empty())
        declareOutput(cellBarcodeCountsPath_);
    declareInputs(scorePaths_);
    declareInputs(nameLists_);
    declareInputs({cellBarcodeSuperlistPath_});
}

void Dedup::setUpUmi(const std::vector<std::string>& outputs, const VCFHeader& header, bool consensus)
{
    umi_ = std::make_unique<UmiContext>(ctx_->reads->getHeader());
    umi_->algoName = name_;
    // The run's temporary directory comes first, then the directory of the output, then the
    // current one.
    umi_->tmpDir = !ctx_->tempDir.empty() ? ctx_->tempDir : outputs.empty() ? "." : outputDirectory(outputs[0]);
    umi_->setOptions(firstPassOptions_);
    umi_->removeDuplicates = rmdup_;
    umi_->rnaMode = impl_.rna;
    umi_->debug = debug_;
    // A plain pointer without ownership: engineImpl_ has to stay alive and in place for as long as
    // umi_ uses it.
    umi_->coordTol = engineImpl_.get();
    // Engine copies share these models, so they are loaded once, here.
    umi_->loadModels(header, scorePaths_.empty() ? std::string() : scorePaths_[0]);
    // Comes after setOptions and loadModels, so it overrides a soft-clip polishing value that they
    // may have set.
    if (!consensus)
        umi_->polishSoftClip = 0;
    if (cellBarcodeCountsPath_.empty())
        return;
    if (cellBarcodeLen_ <= 0 || umiLen_ <= 0)
        throw InvalidArgument(name_ + ": cell_barcode_counts requires positive cell_barcode_len and umi_len");
    // The barcodes must have the length given by cell_barcode_len, which is why that is checked
    // first. The loader has already printed the cause when it returns false.
    if (!cellBarcodeSuperlistPath_.empty() &&
        !loadBarcodeSuperlist(cellBarcodeSuperlistPath_, superlist_, cellBarcodeLen_))
        throw RuntimeError(formatError("%s: Failed to load barcode superlist file %s\n", name_.c_str(),
                                       redactSecrets(cellBarcodeSuperlistPath_).c_str()));
}

void Dedup::mergePartialMetrics(int count, char** paths)
{
    mergePartialMetricsFiles(metrics_, std::vector<std::string>(paths, paths + count));
}

bool Dedup::ignoreNoCoor() const { return collector_ ? collector_->ignoreNoCoor() : false; }

void Dedup::init()
{
    Algo::init();
    if (collector_)
        collector_->init();
    if (writer_)
        writer_->init();
    if (!dupNamePath_.empty())
        openNameOutput();
    if (function_ == READ_NAME) {
        std::string files = joinWithChar(nameLists_, '|');
        std::string params = "read_name_file=" + files + ",exclude=true";
        ReadFilter* f = nullptr;
        try {
            f = createReadFilter("ReadNameFilter", "ReadNameFilter", params.c_str());
        } catch (const RuntimeError&) {
            f = nullptr;
        }
        // Owned before its init runs, so the throw below does not leak it. A filter that could not
        // be created and one that fails to initialize end in the same message.
        nameFilter_.reset(f);
        if (!f || !f->init(ctx_->reads->getHeader(), ctx_->reference, ctx_->pool))
            throw InvalidArgument(name_ + ": Cannot open files " + files);
    }
    // Built here rather than at construction so the far-mate cache runs the
    // driver's read filters, installed just before init, like every walker.
    if (maxReadSpan_ >= 1 && ctx_->reads) {
        // The far-mate cache gets a reference handle and a clone of the reads of its own, so its
        // fetches do not go through the driver's objects. Without a reference the clone is given
        // null.
        if (ctx_->reference)
            spanReference_ = std::make_unique<FAHandle>(*ctx_->reference);
        spanReads_.reset(ctx_->reads->clone(spanReference_.get()));
        spanReads_->addRawReadFilter(new LargeSpanRawReadFilter(kMinLargeSpan));
    }
}

void Dedup::openNameOutput()
{
    const std::string shown = redactSecrets(dupNamePath_);
    dupNamePending_ = std::make_unique<PendingOutput>();
    if (dupNamePending_->open(dupNamePath_) != 0)
        throw RuntimeError("Dedup: cannot open file " + shown + ", " + std::strerror(errno));
    const int fd = dupNamePending_->releaseFd();
    if (dupNamePath_.ends_with(".db")) {
        // StringMdbSet opens the pending path by itself, so the descriptor is not needed. In the
        // text case below fdopen takes it over instead, and fclose closes it.
        close(fd);
        dupNameDb_ = std::make_unique<StringMdbSet>(dupNamePending_->writePath(), "w", kNameSetMapSize);
        return;
    }
    dupNameText_ = fdopen(fd, "w");
    if (!dupNameText_) {
        // Saved first, since close may overwrite errno before the message is built.
        const int saved = errno;
        close(fd);
        throw RuntimeError("Dedup: cannot open file " + shown + ", " + std::strerror(saved));
    }
}

// Adds one finished part file to the name output and deletes it. The part is removed as the last
// step, after the read check, so a failure that throws leaves it on disk.
void Dedup::appendNamePart(const std::string& part)
{
    const std::string shown = redactSecrets(dupNamePath_);
    FILE* in = fopen(part.c_str(), "r");
    if (!in)
        throw RuntimeError(formatError("Failed to open file %s: %s\n", redactSecrets(part).c_str(), std::strerror(errno)));
    // Closes the part when one of the throws below leaves the function.
    std::unique_ptr<FILE, int (*)(FILE*)> closer(in, fclose);
    if (dupNameText_) {
        char buffer[16384];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
            if (fwrite(buffer, 1, n, dupNameText_) != n)
                throw RuntimeError(
                    formatError("Failed to write to file %s, %s\n", shown.c_str(), std::strerror(errno)));
    } else if (dupNameDb_) {
        // Names are stored as written: a name may begin with '#', which a
        // list-file reader would skip.
        std::vector<std::string> names;
        // getline allocates and grows this buffer, and it is reused for the next line; the names
        // are copies, so one free after the loop is enough.
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t n;
        while ((n = getline(&line, &capacity, in)) > 0) {
            if (line[n - 1] == '\n')
                --n;
            names.emplace_back(line, (size_t)n);
        }
        free(line);
        try {
            dupNameDb_->putAll(names);
        } catch (const RuntimeError&) {
            throw RuntimeError(formatError("Failed to write to file %s, %s\n", shown.c_str(), "mdb failed"));
        }
    }
    // fread and getline stop in the same way at an error and at the end of the file, so this tells
    // a damaged part from a complete one. It has to run before closer.reset, which closes the
    // stream.
    if (ferror(in))
        throw RuntimeError(formatError("Failed to open file %s: %s\n", redactSecrets(part).c_str(), std::strerror(EIO)));
    closer.reset();
    unlink(part.c_str());
}

// Completes whichever name output is open and does nothing but clear an empty pointer in the modes
// without one. The pending file is committed only after its contents were written and closed
// without error.
void Dedup::finishNameOutput()
{
    const std::string shown = redactSecrets(dupNamePath_);
    if (dupNameText_) {
        FILE* f = dupNameText_;
        // Cleared before anything can throw, so the destructor does not close the same stream
        // again.
        dupNameText_ = nullptr;
        // Reset so that a value left by an earlier call is not reported. ferror does not set
        // errno, so a failure seen through it alone is shown as EIO.
        errno = 0;
        bool failed = fflush(f) != 0 || ferror(f);
        int saved = errno ? errno : EIO;
        // The stream is closed even after a failed flush, but an error from here is kept only when
        // there was none before: the first cause is the one reported.
        if (fclose(f) != 0 && !failed) {
            failed = true;
            saved = errno;
        }
        if (!failed && dupNamePending_->commit() != 0) {
            failed = true;
            saved = errno;
        }
        if (failed)
            throw RuntimeError("Dedup: Failed to write to file " + shown + ", " + std::strerror(saved));
    } else if (dupNameDb_) {
        // Closed before the commit, so the file is complete when it is put in place.
        dupNameDb_->close();
        dupNameDb_.reset();
        if (dupNamePending_->commit() != 0)
            throw RuntimeError("Dedup: Failed to write to file " + shown + ", " + std::strerror(errno));
    }
    dupNamePending_.reset();
}

void Dedup::merge(const Shard& shard, Algo::Result* result)
{
    // Takes ownership of the result, which is freed on return and also when a merge step throws.
    std::unique_ptr<Result> r(static_cast<Result*>(result));
    addCounterRows(metrics_.counters, r->counters);
    // Grown to the longest result seen and never shrunk, so the additions below stay in range.
    if (histograms_.size() < r->histograms.size())
        histograms_.resize(r->histograms.size());
    for (size_t i = 0; i < r->histograms.size(); ++i)
        histograms_[i] += r->histograms[i];
    if (writer_ && r->writerResult) {
        Algo::Result* part = r->writerResult;
        // Cleared before the call because the part now belongs to the writer; otherwise the
        // destructor of r would delete it a second time. The collector branch follows the same
        // rule.
        r->writerResult = nullptr;
        writer_->merge(shard, part);
    } else if (collector_ && r->collectorResult) {
        Algo::Result* part = r->collectorResult;
        r->collectorResult = nullptr;
        collector_->merge(shard, part);
    } else if (!r->partPath.empty()) {
        appendNamePart(r->partPath);
    }
}

Algo::Engine* Dedup::createEngine(const AlgoContext& ctx) { return new Engine(ctx, *this); }

void Dedup::releaseEngine(Algo::Engine* engine)
{
    std::unique_ptr<Engine> e(static_cast<Engine*>(engine));
    // The inner engine goes back through the collector's own releaseEngine instead of being
    // destroyed along with e.
    if (collector_ && e->collector_)
        collector_->releaseEngine(e->collector_.release());
    if (umi_ && e->umi_) {
        // The totals are shared by the engines, so the lock keeps two released at the same time
        // from mixing their additions.
        std::lock_guard<std::mutex> lock(umiMutex_);
        umi_->stat += e->umi_->stat;
        cellBarcodeCounts_.merge(e->cellBarcodeCounts_);
    }
}

// Finishes the outputs first and reports afterwards, so a failed write of reads or names throws
// before metrics are written. Marking by names ends without a report.
void Dedup::done()
{
    if (collector_) {
        collector_->done();
        collector_.reset();
    }
    if (writer_) {
        writer_->done();
        writer_.reset();
    }
    finishNameOutput();
    if (function_ == READ_NAME)
        return;
    // setUpMarking sets haveHistograms_ past its merge branch and after giving each library a
    // histogram, so a run that has not come that far passes null.
    printDedupReport(stderr, metrics_, haveHistograms_ ? &histograms_ : nullptr, opticalHistogram_);
    if (!metricsPath_.empty())
        writeDedupMetrics(metrics_, metricsPath_, ctx_->runMode, commandLine_);
    scoreFiles_.clear();
    // The counts were added up in releaseEngine, so all engines must have been released before
    // this point.
    if (umi_ && !cellBarcodeCountsPath_.empty())
        writeCellBarcodeCounts(cellBarcodeCounts_, cellBarcodeCountsPath_, name_);
    umi_.reset();
}

// Takes ownership of the two raw result pointers. partPath names a part file of read names and is
// looked at in merge when neither of the pointers is used.
Dedup::Result::Result(Algo::Result* writerResult, Algo::Result* collectorResult,
                      const std::vector<DedupCounter>& counters, const std::vector<Histogram>& histograms,
                      const std::string& partPath)
    : writerResult(writerResult),
      collectorResult(collectorResult),
      counters(counters),
      histograms(histograms),
      partPath(partPath)
{
}

Dedup::Result::~Result()
{
    // merge clears the pointer it hands on, so what is deleted here is a part that was not merged;
    // deleting null does nothing.
    delete writerResult;
    delete collectorResult;
}

static TemplateAlgoBuilder<Dedup> dedupBuilder("Dedup", "Dedup");
