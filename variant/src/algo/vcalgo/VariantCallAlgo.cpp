#include "algo/vcalgo/VariantCallAlgo.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>

#include "algo/annotator/Annotator.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/NumberFormat.h"
#include "base/OptionSet.h"
#include "base/OptionTable.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "base/thread_coop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VcfPartMerge.h"

namespace {

const char* const kDefaultInfoAnnotations[] = {
    "AC", "AF", "AN", "DP", "MLEAC", "MLEAF", "MQ", "MQ0", "QD", "FS", "SOR", "BaseQRankSum",
    "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet",
};

const char kDefaultGQBands[] = "1-60,60-99/10,99";
constexpr size_t kMaxGQBands = 10000;

const NamedValue kEmitModes[] = {{"variant", VariantCallAlgo::EMIT_VARIANT},
                                 {"confident", VariantCallAlgo::EMIT_CONFIDENT},
                                 {"all", VariantCallAlgo::EMIT_ALL}};
const NamedValue kGenotypeModels[] = {{"coalescent", VariantCallAlgo::COALESCENT},
                                      {"multinomial", VariantCallAlgo::MULTINOMIAL}};

bool multiThreaded(const AlgoContext& ctx) { return ctx.pool && ctx.pool->threadCount() > 1; }

// Adds or removes a name of one half when a builder serves it for the stage
// (removing a name not enabled counts as done); false when none does.
bool editAnnotations(std::set<std::string>& names, AnnotationHalf half, const std::string& name, bool add,
                     const Algo* stage)
{
    if (!findAnnotatorBuilder(half, name, stage))
        return false;
    if (add)
        names.insert(name);
    else
        names.erase(name);
    return true;
}

} // namespace

bool parseGQBands(std::vector<int32_t>& bands, const char* text)
{
    bands.clear();
    if (!text) {
        bands.push_back(INT_MAX);
        return true;
    }
    for (const std::string& item : splitByChar(text, ',')) {
        int low = 0, high = 0, step = 1;
        int n = sscanf(item.c_str(), "%d-%d/%d", &low, &high, &step);
        if (n < 1)
            return false;
        // Wide arithmetic: a single item INT_MAX has the band [INT_MAX, INT_MAX + 1).
        int64_t hi = n == 1 ? (int64_t)low + 1 : high;
        int32_t last = bands.empty() ? 0 : bands.back();
        if (low <= last || low >= hi || step <= 0)
            return false;
        for (int64_t v = low; v < hi; v += step) {
            // Each boundary becomes a header line; GQs stop at 99 anyway.
            if (bands.size() >= kMaxGQBands)
                return false;
            bands.push_back((int32_t)v);
        }
    }
    if (bands.back() != INT_MAX)
        bands.push_back(INT_MAX);
    return true;
}

// ---- stage ----

VariantCallAlgo::VariantCallAlgo(const AlgoContext& ctx, const std::string& name) : Algo(ctx, name)
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    if (ctx.reference) {
        std::vector<Contig> contigs;
        std::map<std::string, uint32_t> positions;
        ctx.reference->getContigs(contigs, positions);
        header.addContigs(contigs, ctx.reference->build().c_str());
        header.setMeta("reference", ("file://" + redactSecrets(ctx.reference->path())).c_str());
    }
    if (ctx.reads) {
        for (const char* s : ctx.reads->getHeader()->samples) {
            sampleReadIndex.push_back((int32_t)samples.size());
            readSampleColumn.push_back((int32_t)samples.size());
            samples.push_back(s);
        }
    }
    for (const char* a : kDefaultInfoAnnotations)
        addInfoAnnotation(a);
}

VariantCallAlgo::~VariantCallAlgo()
{
    delete dbsnp;
    delete given;
    for (Annotator* a : annotators)
        delete a;
    // An output not closed by done is abandoned by its writer.
    delete writer;
}

bool VariantCallAlgo::startInit()
{
    supportedModes_ |= 1u << RUN_SHARDED_TRAVERSAL | 1u << RUN_NON_TRAVERSAL;
    Algo::init();
    if (ctx_->runMode == RUN_HELP)
        return false;
    if (ctx_->runMode == RUN_NON_TRAVERSAL) {
        // A clear message instead of the library's bad-function-call error.
        if (!nonTraversalAction)
            throw InvalidArgument(name_ + ": nothing to do in non-traversal mode");
        nonTraversalAction();
        return false;
    }
    return true;
}

void VariantCallAlgo::init()
{
    if (!startInit())
        return;
    for (const std::string& s : samples)
        header.addSample(s);
    initLog10Caches((int32_t)(2 * samples.size() + 1));
    if (genotypeModel == MULTINOMIAL) {
        priors.refPseudocount =
            priors.snpHeterozygosity / (priors.heterozygosityStdev * priors.heterozygosityStdev);
        priors.snpPseudocount = priors.snpHeterozygosity * priors.refPseudocount;
        priors.indelPseudocount = priors.indelHeterozygosity * priors.refPseudocount;
    } else {
        checkHeterozygosity();
    }
    if (emitConf < callConf || emitMode == EMIT_ALL || given)
        header.addLine("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
    if (varTypes & VT_BND) {
        header.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
        header.addInfo("BNDHAP", "A", "String", "\"Aligned part of the breakend haplotype\"");
    }
    if (!dbsnpPath.empty()) {
        dbsnp = new VCFCache(dbsnpPath, GenomeIndex::Param{"vcf"});
        if (ctx_->reference) {
            std::vector<Contig> contigs;
            std::map<std::string, uint32_t> positions;
            ctx_->reference->getContigs(contigs, positions);
            if (!dbsnp->checkContigs(contigs, positions, ContigRule::kShared))
                throw InvalidArgument(name_ + ": contigs in vcf " + redactSecrets(dbsnpPath) +
                                      " are not compatible with the reference: " + dbsnp->contigProblem());
        }
        header.addInfo("DB", "0", "Flag", "\"dbSNP membership\"");
    }
    for (const char* id : {"GT", "AD", "DP", "GQ", "PL"})
        header.addStandardFormat(id);
    if (emitMode == EMIT_GVCF) {
        if (samples.size() != 1)
            throw InvalidArgument(name_ + ": Only a single sample is allowed in GVCF emit mode");
        header.addLine("ALT", "NON_REF", "Description", "\"Represents any possible alternative allele at this location\"",
                       nullptr);
        header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
        if (gqBands.empty())
            ALWAYS_ASSERT(parseGQBands(gqBands, kDefaultGQBands));
        int32_t lo = 0;
        for (int32_t b : gqBands) {
            char key[64], value[256];
            snprintf(key, sizeof key, "GVCFBlock%d-%d", lo, b);
            snprintf(value, sizeof value, "minGQ=%d(inclusive),maxGQ=%d(exclusive)", lo, b);
            header.setMeta(key, value);
            lo = b;
        }
    }
    initAnnotators();
    // Reference blocks always carry MIN_DP, whatever annotations are enabled.
    if (emitMode == EMIT_GVCF)
        header.addFormat("MIN_DP", "1", "Integer", "\"Minimum DP observed within the GVCF block\"");
    VcfWriterOptions options{"vcf", ctx_->runMode == RUN_SHARDED_TRAVERSAL, emitMode == EMIT_GVCF, false};
    writer = createVcfWriter(name_, outputPath, splitGroups, header, options);
    std::map<std::string, std::vector<Contig>> declared = header.getContigs();
    if (!declared.empty())
        writer->index->setContigs(declared.begin()->second);
    if (multiThreaded(*ctx_))
        writer->setAsync(ctx_->pool);
    writer->writeHeader(header);
}

void VariantCallAlgo::done()
{
    if (!writer)
        return;
    writer->close();
    delete writer;
    writer = nullptr;
}

void VariantCallAlgo::merge(const Shard&, Algo::Result* result)
{
    if (!result)
        return;
    std::unique_ptr<Result> r(dynamic_cast<Result*>(result));
    ALWAYS_ASSERT(r != nullptr);
    mergeAndRemovePart(*writer, r.get(), r->tempPath);
}

void VariantCallAlgo::reportStats(RunSummary& summary)
{
    for (const std::string& f : mergedFiles)
        summary["input file size"].push_back(std::to_string((long)IOHandle::fileSize(f.c_str())));
    summary["output file size"].push_back(std::to_string((long)IOHandle::fileSize(outputPath.c_str())));
}

bool VariantCallAlgo::applyModel(const std::string&)
{
    if (!modelId_.empty()) {
        header.removeMeta("MirovaneModelID");
        header.setMeta("MirovaneModelID", modelId_.c_str());
    }
    return true;
}

bool lookupNamedValue(const NamedValue* table, size_t count, const char* name, int32_t& out)
{
    for (size_t i = 0; i < count; ++i)
        if (strcasecmp(table[i].name, name) == 0) {
            out = table[i].value;
            return true;
        }
    return false;
}

bool VariantCallAlgo::parseEmitMode(const char* text, int32_t& out)
{
    return lookupNamedValue(kEmitModes, std::size(kEmitModes), text, out);
}

bool VariantCallAlgo::parseGenotypeModel(const char* text, int32_t& out)
{
    return lookupNamedValue(kGenotypeModels, std::size(kGenotypeModels), text, out);
}

void VariantCallAlgo::bindPartialMerge(int count, char** files)
{
    if (ctx_->runMode != RUN_NON_TRAVERSAL)
        throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
    if (count < 1)
        throw InvalidArgument(name_ + ": no partial files for merge");
    for (int i = 0; i < count; ++i)
        declareInput(files[i]);
    nonTraversalAction = [this, count, files] { mergePartialFiles(count, files); };
}

void VariantCallAlgo::setCommandLine(int argc, char** argv)
{
    std::string text = ctx_->commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        text += std::string(" ") + argv[i];
    addCommandLineHeader("\"" + redactSecrets(text) + "\"");
}

void VariantCallAlgo::addCommandLineHeader(const std::string& commandLine)
{
    addCommandLineLine(header, name_, commandLine);
}

// ---- annotations ----

void VariantCallAlgo::setAnnotations(const std::vector<std::string>& names)
{
    int unknown = 0;
    for (const std::string& entry : names) {
        if (entry.empty())
            continue;
        if (entry == "none") {
            infoAnnotations.clear();
            formatAnnotations.clear();
            continue;
        }
        bool removal = entry[0] == '!';
        std::string name = removal ? entry.substr(1) : entry;
        bool known = removal ? removeInfoAnnotation(name) || removeFormatAnnotation(name)
                             : addInfoAnnotation(name) || addFormatAnnotation(name);
        if (!known) {
            fprintf(stderr, "%s: unknown annotation %s\n", name_.c_str(), name.c_str());
            ++unknown;
        }
    }
    if (unknown)
        throw InvalidArgument(name_ + ": unknown annotations");
}

bool VariantCallAlgo::addInfoAnnotation(const std::string& name)
{
    return editAnnotations(infoAnnotations, AnnotationHalf::INFO, name, true, this);
}

bool VariantCallAlgo::addFormatAnnotation(const std::string& name)
{
    return editAnnotations(formatAnnotations, AnnotationHalf::FORMAT, name, true, this);
}

bool VariantCallAlgo::removeInfoAnnotation(const std::string& name)
{
    return editAnnotations(infoAnnotations, AnnotationHalf::INFO, name, false, this);
}

bool VariantCallAlgo::removeFormatAnnotation(const std::string& name)
{
    return editAnnotations(formatAnnotations, AnnotationHalf::FORMAT, name, false, this);
}

void VariantCallAlgo::initAnnotators()
{
    // One annotator per builder, however many of its keys are enabled, in
    // the builders' registration order.
    std::map<int32_t, Annotator*> made;
    try {
        auto enable = [&](AnnotationHalf half, const std::set<std::string>& names) {
            for (const std::string& name : names) {
                AnnotatorBuilder* builder = findAnnotatorBuilder(half, name, this);
                ALWAYS_ASSERT(builder != nullptr);
                Annotator*& a = made[builder->order];
                if (!a)
                    a = builder->create(emitMode == EMIT_GVCF);
                (half == AnnotationHalf::INFO ? a->infoKeys : a->formatKeys).insert(name);
            }
        };
        enable(AnnotationHalf::INFO, infoAnnotations);
        enable(AnnotationHalf::FORMAT, formatAnnotations);
    } catch (...) {
        for (auto& [order, a] : made)
            delete a;
        throw;
    }
    for (auto& [order, a] : made)
        annotators.push_back(a);
    for (Annotator* a : annotators)
        a->addHeader(&header);
}

void VariantCallAlgo::checkHeterozygosity() const
{
    const int32_t chromosomes = maxPloidy * (int32_t)samples.size();
    for (double h : {priors.snpHeterozygosity, priors.indelHeterozygosity}) {
        if (!(h >= 0))
            throw InvalidArgument(formatText("%s: invalid heterozygosity %g", name_.c_str(), h));
        double sum = CallPriors::priorSum(h, chromosomes);
        if (sum > 1) {
            fprintf(stderr, "The heterozygosity value is set too high, please reduce it to below %g\n", h / sum);
            throw InvalidArgument(name_ + ": Invalid sum of priors");
        }
    }
}

void VariantCallAlgo::openGiven(const std::string& path)
{
    declareInput(path);
    given = new VCFCache(path, GenomeIndex::Param{"vcf"});
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> names;
    ctx_->reference->getContigs(contigs, names);
    if (!given->checkContigs(contigs, names, ContigRule::kShared))
        throw InvalidArgument(name_ + ": contigs in vcf " + redactSecrets(path) +
                              " are not compatible with the reference: " + given->contigProblem());
}

void VariantCallAlgo::selectSamples(const std::vector<std::string>& names)
{
    const std::vector<std::string> inputSamples = samples;
    const std::vector<int32_t> inputIndex = sampleReadIndex;
    samples.clear();
    sampleReadIndex.clear();
    std::fill(readSampleColumn.begin(), readSampleColumn.end(), -1);
    int errors = 0;
    for (const std::string& name : names) {
        if (std::find(samples.begin(), samples.end(), name) != samples.end()) {
            fprintf(stderr, "%s: sample name %s is already specified\n", name_.c_str(), name.c_str());
            ++errors;
            continue;
        }
        auto it = std::find(inputSamples.begin(), inputSamples.end(), name);
        if (it == inputSamples.end()) {
            fprintf(stderr, "%s: sample name %s is not in input\n", name_.c_str(), name.c_str());
            ++errors;
            continue;
        }
        const int32_t k = inputIndex[(size_t)(it - inputSamples.begin())];
        readSampleColumn[(size_t)k] = (int32_t)samples.size();
        samples.push_back(name);
        sampleReadIndex.push_back(k);
    }
    if (errors)
        throw InvalidArgument(name_ + ": invalid sample list");
}

bool VariantCallAlgo::callerHelpRun(const OptionTable& table)
{
    return printHelpRun(table, "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
                               "         --algo %s [algo_options] output.vcf[.gz]\n\n");
}

bool VariantCallAlgo::parseCallerOptions(OptionTable& table, int argc, char** argv)
{
    if (callerHelpRun(table))
        return false;
    parseOptionRows(table, argc, argv, {": unknown option "});
    return true;
}

std::function<void(const char*)> VariantCallAlgo::wholeIntOption(const std::string& name, int32_t& target,
                                                                  int32_t lowest, int32_t highest) const
{
    return [this, name, &target, lowest, highest](const char* value) {
        int v = 0;
        if (parseWholeInt(value, lowest, highest, v) != 0)
            throw InvalidArgument(name_ + ": invalid " + name + " " + value);
        target = v;
    };
}

std::function<void(const char*)> VariantCallAlgo::emitModeOption()
{
    return [this](const char* value) {
        if (!parseEmitMode(value, emitMode))
            throw InvalidArgument(name_ + ": unknown emit mode " + value);
    };
}

std::function<void(const char*)> VariantCallAlgo::genotypeModelOption()
{
    return [this](const char* value) {
        if (!parseGenotypeModel(value, genotypeModel))
            throw InvalidArgument(name_ + ": unknown genotype model " + value);
    };
}

std::function<void(const char*)> VariantCallAlgo::commaListOption(std::vector<std::string>& list)
{
    return [&list](const char* value) {
        for (std::string& piece : splitByChar(value, ','))
            list.push_back(std::move(piece));
    };
}

void VariantCallAlgo::declareCallerFiles() const
{
    declareOutput(outputPath);
    for (const auto& [group, samples] : splitGroups)
        declareOutput(group);
    if (!dbsnpPath.empty())
        declareInput(dbsnpPath);
}

bool VariantCallAlgo::takeOutputArguments(int argc, char** argv, bool mergeMode)
{
    const int first = requireOutputArgument(argc, StageCommand{}.allowingMore(mergeMode));
    outputPath = argv[first];
    declareCallerFiles();
    if (!mergeMode)
        return false;
    bindPartialMerge(argc - first - 1, argv + first + 1);
    return true;
}

