// The GVCFtyper stage: options, input list, input preparation (gVCF checks,
// merged header and samples, ploidies) and the output annotation set.
#include "algo/vcall/GVCFtyper.h"

#include <getopt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cerrno>
#include <cstring>

#include "algo/vcall/GTFixer.h"
#include "algo/vcall/GVCFtyperStream_internal.h"
#include "base/Redact.h"
#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionSet.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/SystemInfo.h"
#include "base/TextUtils.h"
#include "base/thread_coop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VcfLine.h"

namespace {

// Above this many inputs the preparation reports its memory use.
constexpr size_t kVerboseInputs = 100;

long peakMiB() { return (long)(peakRssBytes() >> 20); }

bool hasGVCFBlockLine(const VCFHeader& h)
{
    for (const std::string& m : h.meta)
        if (startsWith(m, "GVCFBlock"))
            return true;
    return false;
}

bool hasMetaKey(const VCFHeader& h, const char* key)
{
    size_t cursor = 0;
    return h.nextMeta(key, cursor) != nullptr;
}

bool defines(const VCFHeader& h, const char* kind, const char* id)
{
    size_t cursor = 0;
    return h.findField(kind, id, cursor) != nullptr;
}

// Entries of the GT value at FORMAT key GT of the record's first sample
// columns, one per column; 0 when a column has no GT.
void firstRecordPloidies(const VcfEvent& e, size_t columns, std::vector<int32_t>& out)
{
    out.assign(columns, 0);
    if (e.count < 8)
        return;
    int gtIndex = -1, k = 0;
    const char* f = e.column(6);
    for (const char* p = f;; ++k) {
        const char* q = p + strcspn(p, ":\t");
        if (q - p == 2 && p[0] == 'G' && p[1] == 'T')
            gtIndex = k;
        if (*q != ':')
            break;
        p = q + 1;
    }
    if (gtIndex < 0)
        return;
    const char* col = e.column(7);
    for (size_t s = 0; s < columns && col; ++s) {
        const char* end = col + strcspn(col, "\t");
        const char* v = col;
        for (int i = 0; i < gtIndex && v < end; ++i) {
            const char* c = (const char*)memchr(v, ':', (size_t)(end - v));
            v = c ? c + 1 : end;
        }
        if (v < end) {
            const char* ve = v;
            int32_t n = 1;
            while (ve < end && *ve != ':') {
                if (*ve == '/' || *ve == '|')
                    ++n;
                ++ve;
            }
            out[s] = n;
        }
        col = *end == '\t' ? end + 1 : nullptr;
    }
}

} // namespace

GVCFtyper::GVCFtyper(const AlgoContext& ctx, int argc, char** argv) : VariantCallAlgo(ctx, argv[0])
{
    setCommandLine(argc, argv);
    bool mergeMode = false;
    std::vector<std::string> splitConfigs;
    OptionTable options;
    declareOptions(options, mergeMode, splitConfigs);
    if (printHelpRun(options, "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s "
                              "-v input.g.vcf[.gz] [algo_options] output.vcf[.gz]\nOr,\n"
                              "  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
                              "output.vcf[.gz] input.g.vcf[.gz] ...\n\n"))
        return;
    // The input files may follow the output.
    outputPath = argv[parseCommand(options, argc, argv, StageCommand{.quiet = false}.allowingMore(true))];
    declareCallerFiles();
    declareOptionFiles(options);
    // The groups name outputs: read once the other files are declared, so
    // that a group file that is an output is refused, not read.
    for (const std::string& path : splitConfigs)
        loadSplitConfig(path);
    for (const auto& [group, samples] : splitGroups)
        declareOutput(group);
    if (mergeMode) {
        bindPartialMerge(argc - optind - 1, argv + optind + 1);
        return;
    }
    size_t fromOption = inputs.size();
    for (int i = optind + 1; i < argc; ++i)
        inputs.push_back(argv[i]);
    size_t fromArguments = inputs.size();
    if (!inputs.empty() && inputs.back() == "-") {
        inputs.pop_back();
        fromArguments = inputs.size();
        fromOption = std::min(fromOption, fromArguments);
        // Whole lines, however long: a path is never cut in two.
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t n;
        size_t lineNo = 0, nulLine = 0;
        errno = 0;
        while (nulLine == 0 && (n = ::getline(&line, &capacity, stdin)) > 0) {
            std::string name(line, (size_t)n);
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.pop_back();
            ++lineNo;
            // A NUL would cut the path where the file is opened: another file.
            if (name.find('\0') != std::string::npos)
                nulLine = lineNo;
            inputs.push_back(name);
        }
        const int readError = ferror(stdin) ? errno : 0;
        free(line);
        if (nulLine != 0)
            throw InvalidArgument(formatError("%s: a NUL byte in line %zu of the input file names on standard input",
                                              name_.c_str(), nulLine));
        if (readError != 0)
            throw InvalidArgument(formatError("%s: cannot read the input file names from standard input: %s",
                                              name_.c_str(), strerror(readError)));
    }
    if (inputs.empty())
        throw InvalidArgument(name_ + ": missing input vcf files");
    std::map<std::string, int> seen;
    for (const std::string& f : inputs)
        ++seen[f];
    for (const auto& [f, count] : seen)
        if (count > 1)
            fprintf(stderr, "Warning: %s: input file %s specified more than once\n", name_.c_str(),
                    redactSecrets(f).c_str());
    // One file is one set of samples: read twice, renamed apart, its calls
    // would count twice.
    for (size_t i = 0; i < inputs.size(); ++i)
        declareSoleInput(inputs[i], i < fromOption ? "-v" : i < fromArguments ? "argument" : "standard input");
    if (param.io_threads >= 1 && !splitGroups.empty())
        throw InvalidArgument(name_ + ": option --split_by_sample and --io_threads are mutually exclusive");
    requireRunInputs(kNeedsReference);
}

GVCFtyper::~GVCFtyper() = default;

void GVCFtyper::declareOptions(OptionTable& options, bool& mergeMode, std::vector<std::string>& splitConfigs)
{
    // Numeric rows: the value is read once, within the row's range.
    auto number = [this, &options](const OptionSpec& spec, int32_t& target) {
        options.add(spec, rangedStore(name_, spec, target));
    };
    auto real = [this, &options](const OptionSpec& spec, double& target) {
        options.add(spec, rangedStore(name_, spec, target, Underflow::kNonZero));
    };
    constexpr OptionArg kInt = OptionArg::kInteger, kReal = OptionArg::kReal;
    options.add({"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
                commaListOption(annotationList))
        .text({"dbsnp", 1, 'd', "dbSNP file", OptionArg::kInputFile}, dbsnpPath)
        .inputFiles({"vcf", 1, 'v', "Input gVCF file"}, inputs);
    real({"call_conf", 1, 0, "Call confidence level (default: 30)", kReal, 0, kMaxConfidence}, callConf);
    real({"emit_conf", 1, 0, "Emit confidence level (default: 30)", kReal, 0, kMaxConfidence}, emitConf);
    options.add({"emit_mode", 1, 0, "Emit mode: variant, confident or all (default: variant)"}, emitModeOption())
        .add({"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
             genotypeModelOption());
    real({"indel_heterozygosity", 1, 0, nullptr, kReal, 0, 1}, priors.indelHeterozygosity);
    number({"max_alt_alleles", 1, 0, "Maximum number of alternate alleles (default: 100)", kInt, 0, INT32_MAX},
           param.max_alt_alleles);
    options.flag({"merge", 0, 0, nullptr}, mergeMode, true);
    real({"snp_heterozygosity", 1, 0, nullptr, kReal, 0, 1}, priors.snpHeterozygosity);
    options.inputFiles({"split_by_sample", 1, 0, nullptr}, splitConfigs)
        .flag({"uniquify_samples", 0, 0, nullptr}, param.uniquify_samples, true);
    // Below 1 each io_* value takes its default. The queue holds decoded
    // windows of every input, so its depth is bounded; so is the thread count.
    number({"io_threads", 1, 0, nullptr, kInt, 0, 1024}, param.io_threads);
    number({"io_qdepth", 1, 0, nullptr, kInt, 0, 1 << 20}, param.io_qdepth);
    number({"io_winsize", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.io_winsize);
    number({"io_minskip", 1, 0, nullptr, kInt, 0, INT32_MAX}, param.io_minskip);
}

void GVCFtyper::init()
{
    const bool traversal = ctx_->runMode != RUN_NON_TRAVERSAL && ctx_->runMode != RUN_HELP;
    if (traversal)
        mergeVCFHeaders();
    if (param.ml_inputs) {
        callConf = 0;
        emitConf = 0;
        infoAnnotations.erase("MLEAC");
        infoAnnotations.erase("MLEAF");
    }
    auto fixer = std::make_unique<GTFixer>(param.ml_inputs);
    for (const char* id : {"PL", "ML"})
        if (formatAnnotations.erase(id))
            fixer->formatKeys.insert(id);
    // First in the list: the allele-count annotators then see its genotypes.
    annotators.push_back(fixer.release());
    VariantCallAlgo::init();
    if (traversal && param.io_threads >= 1)
        streamer_ = std::make_unique<Streamer>(*ctx_, *this);
}

void GVCFtyper::done()
{
    if (streamer_) {
        streamer_->finish();
        streamer_.reset();
    }
    if (int64_t n = suppressedNoDepth.load())
        fprintf(stderr, "WARN: %s: %ld variant records without INFO DP were not written\n", name_.c_str(), (long)n);
    if (int64_t n = allelesLeftOut.load())
        fprintf(stderr, "WARN: %s: %ld input alleles without a mergeable form were left out of their sites\n",
                name_.c_str(), (long)n);
    VariantCallAlgo::done();
}

Algo::Engine* GVCFtyper::createEngine(const AlgoContext& ctx)
{
    if (streamer_)
        return new StreamEngine(ctx, *this, *streamer_);
    return new ShardEngine(ctx, *this);
}

void GVCFtyper::merge(const Shard& shard, Algo::Result* result)
{
    if (!streamer_) {
        VariantCallAlgo::merge(shard, result);
        return;
    }
    std::unique_ptr<Algo::Result> owned(result);
    if (auto* r = dynamic_cast<StreamResult*>(result))
        streamer_->submit(shard, r->steps);
}

void GVCFtyper::reportStats(RunSummary& summary)
{
    for (const std::string& f : inputs)
        summary["input file size"].push_back(std::to_string((long)IOHandle::fileSize(f.c_str())));
    if (!inputs.empty()) {
        summary["records without depth"].push_back(std::to_string((long)suppressedNoDepth.load()));
        summary["sites with alleles limited by genotype count"].push_back(
            std::to_string((long)genotypeLimitedSites.load()));
    }
    VariantCallAlgo::reportStats(summary);
}

namespace {

bool hasIndexFile(const std::string& path)
{
    for (const char* suffix : {".tbi", ".csi", ".idx"})
        if (IOHandle::fileSize((path + suffix).c_str()) >= 0)
            return true;
    return false;
}

} // namespace

void GVCFtyper::loadInputs(size_t first, size_t count, VCFHeader& hdr, std::vector<int32_t>& ploidy,
                           std::vector<uint8_t>& modelAssisted)
{
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    ctx_->reference->getContigs(contigs, positions);
    for (size_t i = first; i < first + count; ++i) {
        const std::string& path = inputs[i];
        try {
            caches[i] = std::make_unique<VCFCache>(path, GenomeIndex::Param{"vcf"});
        } catch (const RuntimeError&) {
            // The reader's own text names only the index it looked for.
            if (!hasIndexFile(path))
                throw InvalidArgument(name_ + ": input file " + redactSecrets(path) +
                                      " has no index (.tbi, .csi or .idx): " + name_ +
                                      " takes gVCFs compressed by bgzip and indexed by tabix");
            throw;
        }
        VCFHeader own;
        std::vector<uint8_t> buffer;
        const VcfEvent* firstRecord = caches[i]->readFirstRecord(own, buffer);
        if (!caches[i]->compareContigs(own, contigs, positions, true))
            throw InvalidArgument(name_ + ": contigs in vcf " + redactSecrets(path) +
                                  " are not compatible with the reference: " + caches[i]->contigProblem());
        if (!defines(own, "ALT", "NON_REF") || !defines(own, "INFO", "END") || !hasGVCFBlockLine(own))
            throw InvalidArgument("Input file " + redactSecrets(path) + " is not a gvcf file");
        modelAssisted[i] = hasMetaKey(own, "MirovaneModelID") && defines(own, "FORMAT", "ML");
        if (!hdr.merge(own, sampleMaps[i]))
            throw InvalidArgument("Incompatible input file " + redactSecrets(path));
        // Read again only by the streaming io threads or through copies: an
        // open input holds no buffers until then.
        caches[i]->releaseStream();
        int32_t largest = -1;
        for (int32_t m : sampleMaps[i])
            largest = std::max(largest, m);
        if ((int32_t)ploidy.size() < largest + 1)
            ploidy.resize((size_t)largest + 1, 2);
        if (!firstRecord)
            continue;
        std::vector<int32_t> gt;
        firstRecordPloidies(*firstRecord, own.samples.size(), gt);
        for (size_t s = 0; s < gt.size() && s < sampleMaps[i].size(); ++s)
            if (sampleMaps[i][s] >= 0 && gt[s] > 0)
                ploidy[(size_t)sampleMaps[i][s]] = gt[s];
    }
}

void GVCFtyper::mergeVCFHeaders()
{
    const size_t n = inputs.size();
    const bool verbose = n > kVerboseInputs;
    sampleMaps.assign(n, {});
    caches.clear();
    caches.resize(n);
    std::vector<uint8_t> modelAssisted(n, 0);
    if (verbose)
        fprintf(stderr, "Preparing input files (mem %ldMB)\n", peakMiB());
    thread_coop* pool = ctx_->pool;
    const size_t W = pool ? pool->threadCount() : 0;
    if (W == 0) {
        loadInputs(0, n, header, ploidies, modelAssisted);
    } else {
        // W consecutive groups, the first ones one input larger.
        const size_t p = (n + W - 1) / W;
        const size_t large = n - (p - 1) * W;
        std::vector<VCFHeader> headers(W, header);
        std::vector<std::vector<int32_t>> groupPloidies(W);
        std::vector<size_t> starts(W + 1, 0);
        for (size_t g = 0; g < W; ++g)
            starts[g + 1] = starts[g] + (g < large ? p : p - 1);
        for (size_t g = 0; g < W; ++g)
            groupPloidies[g] = ploidies;
        runTasks(pool, W, [&](size_t g) {
            loadInputs(starts[g], starts[g + 1] - starts[g], headers[g], groupPloidies[g], modelAssisted);
        });
        if (verbose)
            fprintf(stderr, "Merging input headers (mem %ldMB)\n", peakMiB());
        const size_t base = header.samples.size();
        for (size_t g = 0; g < W; ++g) {
            if (starts[g] == starts[g + 1])
                continue;
            // The group's own samples, beyond those the copy started with.
            VCFHeader part = headers[g];
            part.samples.erase(part.samples.begin(), part.samples.begin() + (long)base);
            std::vector<int32_t> mapping;
            if (!header.merge(part, mapping))
                throw InvalidArgument(name_ + ": Incompatible input file " + redactSecrets(inputs[starts[g]]));
            for (size_t i = starts[g]; i < starts[g + 1]; ++i)
                for (int32_t& m : sampleMaps[i])
                    if (m >= 0)
                        m = m < (int32_t)base ? m : mapping[(size_t)m - base];
            for (size_t s = base; s < groupPloidies[g].size(); ++s) {
                const int32_t merged = mapping[s - base];
                if ((int32_t)ploidies.size() < merged + 1)
                    ploidies.resize((size_t)merged + 1, 2);
                ploidies[(size_t)merged] = groupPloidies[g][s];
            }
        }
    }
    if (ploidies.size() < header.samples.size())
        ploidies.resize(header.samples.size(), 2);
    size_t assisted = 0;
    for (uint8_t m : modelAssisted)
        assisted += m;
    if (assisted != 0 && assisted != n)
        throw InvalidArgument(name_ + ": Mixed input file types");
    param.ml_inputs = n > 0 && assisted == n;
    checkDuplicateSamples();
    ALWAYS_ASSERT(header.samples.size() == ploidies.size());
    samples = header.samples;
    header.samples.clear();
    sampleReadIndex.assign(samples.size(), -1);
    maxPloidy = 1;
    for (int32_t p : ploidies)
        maxPloidy = std::max(maxPloidy, p);
    for (size_t i = 0; i < header.meta.size();)
        if (startsWith(header.meta[i], "GVCFBlock"))
            header.meta.erase(header.meta.begin() + (long)i);
        else
            ++i;
    header.removeField("ALT", "NON_REF");
    header.removeField("FILTER", "LowQual");
    header.removeInfo("END");
    chooseAnnotations();
    if (verbose)
        fprintf(stderr, "Input files ready (mem %ldMB)\n", peakMiB());
}

void GVCFtyper::checkDuplicateSamples()
{
    std::map<std::string, int> counts;
    for (const std::string& s : header.samples)
        ++counts[s];
    if (counts.size() == header.samples.size())
        return;
    if (param.uniquify_samples) {
        makeUniqueSampleNames(header);
        return;
    }
    for (size_t i = 0; i < inputs.size(); ++i)
        for (int32_t m : sampleMaps[i])
            if (m >= 0 && counts[header.samples[(size_t)m]] > 1)
                fprintf(stderr, "%s: sample name %s in %s is a duplicate\n", name_.c_str(),
                        header.samples[(size_t)m].c_str(), redactSecrets(inputs[i]).c_str());
    throw InvalidArgument(name_ + ": Duplicate sample names");
}

void GVCFtyper::chooseAnnotations()
{
    infoAnnotations.clear();
    formatAnnotations.clear();
    for (const char* id : {"AC", "AF", "AN"})
        addInfoAnnotation(id);
    size_t cursor = 0;
    while (const VCFHeader::Field* f = header.findField("INFO", nullptr, cursor))
        addInfoAnnotation(f->ID);
    cursor = 0;
    while (const VCFHeader::Field* f = header.findField("FORMAT", nullptr, cursor))
        addFormatAnnotation(f->ID);
    // PL and ML are written by the caller base, not by an annotator: they
    // only pass through the set on their way to the GTFixer.
    if (!param.ml_inputs)
        formatAnnotations.insert("PL");
    std::vector<std::string> rest;
    for (const std::string& a : annotationList) {
        if (a == "PL" || a == "ML")
            formatAnnotations.insert(a);
        else
            rest.push_back(a);
    }
    if (!rest.empty())
        setAnnotations(rest);
}

static TemplateAlgoBuilder<GVCFtyper> gvcftyperBuilder("GVCFtyper", "Haplotyper");
