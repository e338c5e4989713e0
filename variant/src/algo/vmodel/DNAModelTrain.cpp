/*
 * Sets up and closes out a training run; the work per shard and the training itself are reached
 * through trainModels() and the base class. The constructor parses options and then either
 * converts a parameter file and stops, or loads the feature lists, hyper-parameters and stencil
 * and checks the VCF inputs against the reference. init() opens twelve matrix streams, and done()
 * closes them, trains from them, and either commits or discards them. The matrix arrays share one
 * index, that of kMatrixSuffixes, while weights, training readers, training headers and dbPresent
 * share the position of the training VCF. Closing must come before training and before committing,
 * because buffered rows reach the files only then.
 */
#include "algo/vmodel/DNAModelTrain.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/Exception.h"
#include "base/OptionTable.h"
#include "base/OptionValue.h"
#include "base/Redact.h"
#include "external/json/JsonObject.h"
#include "readdata/io/PendingOutput.h"
#include "readdata/io/WholeFile.h"
#include "readdata/reference/FAHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

constexpr uint64_t kOldestVersion = 20220301;

// A float holds a weight: beyond this it would be infinite.
constexpr double kMaxWeight = FLT_MAX;

// The range passed to optionDouble covers every finite double, so a value such as -2 gets past it
// and is answered by the more exact "must be positive" message below.
float parseWeight(const char* text, const std::string& stage)
{
    double w = 0;
    try {
        w = optionDouble(stage, "weight", text, -DBL_MAX, DBL_MAX);
    } catch (const InvalidArgument&) {
        throw InvalidArgument(stage + ": Invalid weights input, only numbers are allowed");
    }
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // refused together with zero and negative values.
    if (!(w > 0))
        throw InvalidArgument(stage + ": Invalid weights input, weight must be positive");
    // A float holds the weight: beyond its range it would be infinite.
    if (!std::isfinite((float)w))
        throw InvalidArgument(stage + ": Invalid weights input, only numbers are allowed");
    return (float)w;
}

// Accepts the words true (1) and false (0) in any letter case, or an integer from 0 to 2. As
// done() reads it, 0 trains and drops the matrices, 1 keeps the matrices without training, and 2
// does both.
int32_t parseMatrixMode(const char* text, const std::string& stage)
{
    if (strcasecmp(text, "true") == 0)
        return 1;
    if (strcasecmp(text, "false") == 0)
        return 0;
    int64_t v = 0;
    if (readWholeInteger(text, 0, 2, v) != NumberText::kInRange)
        throw InvalidArgument(stage + ": Invalid out_mat value");
    return (int32_t)v;
}

// Turns the parser's InvalidArgument into a RuntimeError that carries the stage and the redacted
// path, so bad file content is reported as a file failure and not as a bad option.
JsonObject readParamDocument(const std::string& path, const std::string& text, const std::string& stage)
{
    try {
        return JsonObject::parse(text);
    } catch (const InvalidArgument& e) {
        throw RuntimeError(stage + ": The parameter file " + redactSecrets(path) + " is corrupted: " + e.what());
    }
}

// Takes the first list by value: the callers pass shared static default lists, and appending to a
// reference would change those.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Keeps the document's order and any duplicates. An InvalidArgument raised on the way is left to
// readFeatureLists(), which adds the path to it.
std::vector<std::string> stringArray(const JsonObject& doc, const std::string& key)
{
    std::vector<std::string> out;
    for (const JsonObject& item : doc.member(key).items())
        out.push_back(item.asString());
    return out;
}

// Copies the text into a string at once, because a later strerror call may overwrite the buffer it
// returns.
std::string errorText()
{
    return std::strerror(errno);
}

} // namespace

// Even indexes are data files and each odd index is the weight file of the one before it; 0 to 5
// are SNP, 6 to 11 INDEL. Index 8, for example, is .INDEL.valid and 9 holds its weights.
// Reordering the list changes what each slot of matrixNames, matrixFiles, pending_ and matrices_
// refers to.
const char* const DNAModelTrain::kMatrixSuffixes[kMatrixFiles] = {
    ".SNP.train",   ".SNP.train.weight",   ".SNP.valid",   ".SNP.valid.weight",   ".SNP.test",   ".SNP.test.weight",
    ".INDEL.train", ".INDEL.train.weight", ".INDEL.valid", ".INDEL.valid.weight", ".INDEL.test", ".INDEL.test.weight",
};

const std::map<std::string, double> DNAModelTrain::metricDirections = {{"multi_error", -1}, {"multi_logloss", -1}};

DNAModelTrain::DNAModelTrain(const AlgoContext& ctx, int argc, char** argv) : Algo(ctx, argv[0])
{
    supportedModes_ = 1u << RUN_TRAVERSAL;
    std::string paramPath, stencilPath, hyperPath;
    OptionTable options;
    options
        .inputFiles({"truth", 1, 't', "Truth File"}, truthVcfs)
        .inputFiles({"vcf", 1, 'v', "Input VCF file for model prediction"}, trainingVcfs)
        .inputFile({"param", 1, 'p', nullptr}, paramPath)
        .inputFile({"model", 1, 'm', "Model Stencil"}, stencilPath)
        .add({"weight", 1, 'w', "Sample weights", OptionArg::kReal, 0, kMaxWeight},
             [this](const char* text) { weights.push_back(parseWeight(text, name_)); })
        .inputFile({"hyper_param", 1, 'h', "Model hyperparameters"}, hyperPath)
        .add({"out_mat", 1, 0, nullptr}, [this](const char* text) { matrixMode = parseMatrixMode(text, name_); })
        .text({"holdout", 1, 0, "The holdout chromosome for testing"}, holdout);
    // After printing help the object stays partly built: no output name, stencil or readers have
    // been set.
    if (printHelpRun(options, "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s "
                              "[algo_options] output_model\n\n"))
        return;
    // parseCommand gives the argv index of the output name, the one positional argument.
    output = argv[parseCommand(options, argc, argv,
                               {": Unkown option", ": Missing output file", ": Extra argument after output"})];
    declareOutput(output);
    declareOptionFiles(options);

    // Conversion does all its work here in the constructor, before the reference is required;
    // done() then returns early for this run mode.
    if (ctx.runMode == RUN_NON_TRAVERSAL) {
        convert(paramPath);
        return;
    }
    // Only modes 1 and 2 leave matrices behind as outputs. In mode 0 they are scratch files under
    // a temporary base name, so they are not declared.
    if (matrixMode != 0)
        for (const char* suffix : kMatrixSuffixes)
            declareOutput(output + suffix);
    requireRunInputs(kNeedsReference);
    readFeatureLists(paramPath);
    loadHyperParams(hyperPath);
    checkHyperParams(snpHyperParams);
    checkHyperParams(indelHyperParams);
    (void)loadStencil(stencilPath, name_, stencil);
    // The bound itself is accepted: version 20220301 passes and 20220300 is refused.
    if (stencil.version < kOldestVersion)
        throw RuntimeError(name_ + ": Model with version older than " + std::to_string(kOldestVersion) +
                           " is no longer supported");
    // Comes before checkInputs(), which already builds a record through data.makeRecord().
    data.setModel(stencil.version, stencil.params, stencil.snpFeatures, stencil.indelFeatures);
    // Weights pair with training VCFs by position. Three VCFs and no weight option give 1, 1, 1;
    // three VCFs and two weights are refused.
    if (weights.empty())
        weights.assign(trainingVcfs.size(), 1.0f);
    else if (weights.size() != trainingVcfs.size())
        throw InvalidArgument(name_ + ": Number of weights does not match number of training VCF files.");
    // Truth files are optional, but when given they pair with the training VCFs by position. The
    // counts are compared before checkInputs(), which may empty the truth list.
    if (!truthVcfs.empty() && truthVcfs.size() != trainingVcfs.size())
        throw InvalidArgument(name_ + ": Number of truth VCF files does not match number of training VCF files.");
    if (!checkInputs())
        throw InvalidArgument(name_ + ": Invalid input files");
    // Records for each training VCF, in header order, whether its header declares the INFO field
    // DB.
    for (const VCFHeader& header : trainingHeaders) {
        const char *number, *type, *description;
        dbPresent.push_back(header.getInfoDef("DB", number, type, description) ? 1 : 0);
    }
}

DNAModelTrain::~DNAModelTrain()
{
    // Streams are still open here only when the run ended before closeMatrices(), which nulls each
    // entry it closes. The result of fclose is ignored, as a destructor must not throw.
    for (FILE*& f : matrices_)
        if (f) {
            fclose(f);
            f = nullptr;
        }
}

void DNAModelTrain::convert(const std::string& paramPath)
{
    std::string text, why;
    if (readWholeFile(paramPath, text, kModelFileLimit, why) != WholeFileRead::kRead)
        throw RuntimeError(name_ + ": Missing parameter file " + redactSecrets(paramPath));
    convertParamFile(readParamDocument(paramPath, text, name_), paramPath, output, name_);
}

void DNAModelTrain::readFeatureLists(const std::string& paramPath)
{
    std::string text, why;
    // Without a parameter file each type gets the common features followed by its own extras.
    if (paramPath.empty()) {
        stencil.snpFeatures = concat(DNAModelData::defaultFeatureNames, DNAModelData::snpExtraFeatureNames);
        stencil.indelFeatures = concat(DNAModelData::defaultFeatureNames, DNAModelData::indelExtraFeatureNames);
        return;
    }
    // A file named but unreadable is refused: training on the default lists
    // instead would give a model other than the one asked for, without a word.
    if (readWholeFile(paramPath, text, kModelFileLimit, why) != WholeFileRead::kRead)
        throw RuntimeError(name_ + ": Failed to read param file " + redactSecrets(paramPath) + ": " +
                           wholeFileFailure(why));
    const JsonObject doc = readParamDocument(paramPath, text, name_);
    // Both lists must be present; a file with just one is refused and the other is not filled in
    // from the defaults.
    if (!doc.has("SNP_features") || !doc.has("INDEL_features"))
        throw RuntimeError(name_ + ": The parameter file does not contain features information. " +
                           redactSecrets(paramPath));
    try {
        stencil.snpFeatures = stringArray(doc, "SNP_features");
        stencil.indelFeatures = stringArray(doc, "INDEL_features");
    } catch (const InvalidArgument& e) {
        throw RuntimeError(name_ + ": The parameter file " + redactSecrets(paramPath) + " is corrupted: " + e.what());
    }
}

// Every problem is printed before the caller fails, so one run lists all.
bool DNAModelTrain::checkInputs()
{
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    ctx_->reference->getContigs(contigs, positions);
    bool good = true;
    auto problem = [&](const std::string& text) {
        fprintf(stderr, "%s%s\n", name_.c_str(), text.c_str());
        good = false;
    };
    // Returns null after reporting a contig mismatch, and the callers then skip the file. The
    // reader lists may so become shorter than the path lists, but the constructor throws in that
    // case, so later code can rely on matching positions.
    auto open = [&](const std::string& path, VCFHeader& header) -> std::unique_ptr<VCFCache> {
        auto cache = std::make_unique<VCFCache>(path, GenomeIndex::Param{"vcf"});
        if (!cache->checkContigs(contigs, positions, true)) {
            problem(": Contigs in vcf " + redactSecrets(path) + " are not compatible with reference: " +
                    cache->contigProblem());
            return nullptr;
        }
        cache->readHeader(header);
        return cache;
    };
    // Zero until a file shows a positive ploidy, which later files must then match: with 2, 2, 1
    // the third file is reported as inconsistent.
    int32_t commonPloidy = 0;
    for (const std::string& path : trainingVcfs) {
        VCFHeader header;
        std::unique_ptr<VCFCache> cache = open(path, header);
        if (!cache)
            continue;
        std::vector<uint8_t> buffer;
        VCFHeader first;
        // Ploidy is judged from the first record alone. When no record comes back, these checks
        // are skipped and the file is still accepted.
        const VcfEvent* event = cache->readFirstRecord(first, buffer);
        if (event) {
            VariantGetter handle;
            VariantContext vc;
            parseVariantContext(handle, *event, header, vc);
            DNAModelData::Record rec;
            data.makeRecord(vc, header, rec);
            const std::string ploidy = std::to_string(rec.ploidy);
            const char *number, *type, *description;
            // The chain reports at most one ploidy problem per file, and asks for INFO/LABEL only
            // at ploidy 1, where truth files cannot supply the labels.
            if (rec.ploidy == 0)
                problem(": missing GT annotation in vcf " + redactSecrets(path));
            else if (rec.ploidy >= 3)
                problem(": unsupported ploidy " + ploidy + " in vcf " + redactSecrets(path));
            else if (commonPloidy != 0 && rec.ploidy != commonPloidy)
                problem(": inconsistent ploidy " + ploidy + " in vcf " + redactSecrets(path));
            else if (rec.ploidy == 1 && !header.getInfoDef("LABEL", number, type, description))
                problem(": annotation INFO/LABEL is required for vcf " + redactSecrets(path) + " with ploidy " +
                        ploidy);
            if (commonPloidy == 0 && rec.ploidy > 0)
                commonPloidy = rec.ploidy;
        }
        trainingReaders.push_back(std::move(cache));
        trainingHeaders.push_back(std::move(header));
    }
    if (commonPloidy == 1 && !truthVcfs.empty()) {
        problem(": truth files not supported for ploidy 1");
        // Emptied so that the loop below does not open files already refused.
        truthVcfs.clear();
    }
    for (const std::string& path : truthVcfs) {
        VCFHeader header;
        std::unique_ptr<VCFCache> cache = open(path, header);
        if (!cache)
            continue;
        if (header.samples.size() != 2)
            problem(": Truth vcf " + redactSecrets(path) + " has other than 2 samples");
        truthReaders.push_back(std::move(cache));
        truthHeaders.push_back(std::move(header));
    }
    const std::string modelId = stencil.doc.member("model_ID").asString();
    // A stencil with an empty model ID turns this comparison off.
    if (!modelId.empty()) {
        // Runs over the opened readers, not the paths, because a skipped file would shift the
        // paths against trainingHeaders.
        for (size_t i = 0; i < trainingReaders.size(); ++i) {
            const std::string path = redactSecrets(trainingReaders[i]->path());
            size_t cursor = 0;
            const char* id = trainingHeaders[i].nextMeta("MirovaneModelID", cursor);
            if (!id)
                problem(": The Quenlith output VCF " + path +
                        " does not contain a model ID. Please include the model file when running Quenlith.");
            else if (modelId != id)
                problem(": The Model ID does not match. Please check your VCF input. " + path);
        }
    }
    return good;
}

void DNAModelTrain::init()
{
    supportedModes_ |= 1u << RUN_NON_TRAVERSAL;
    Algo::init();
    if (ctx_->runMode != RUN_TRAVERSAL)
        return;
    // The suffixes are appended to this base: with output "m" in mode 2 the first matrix is named
    // "m.SNP.train".
    matrixBase = matrixMode == 0 ? Algo::tempfile(ctx_->tempDir, output, 0) : output;
    for (int k = 0; k < kMatrixFiles; ++k) {
        matrixNames[k] = matrixBase + kMatrixSuffixes[k];
        pending_[k] = std::make_unique<PendingOutput>();
        if (pending_[k]->open(matrixNames[k]) != 0)
            throw InvalidArgument(name_ + ": failed to create output file " + redactSecrets(matrixNames[k]) + ": " +
                                  errorText());
        // The descriptor passes to the stream, so fclose closes it. The PendingOutput is kept for
        // the temporary path and the later commit.
        matrices_[k] = fdopen(pending_[k]->releaseFd(), "w");
        if (!matrices_[k])
            throw InvalidArgument(name_ + ": failed to create output file " + redactSecrets(matrixNames[k]) + ": " +
                                  errorText());
    }
}

void DNAModelTrain::closeMatrices()
{
    for (int k = 0; k < kMatrixFiles; ++k) {
        FILE* f = matrices_[k];
        // Cleared before closing, so that if this throws, the destructor does not close the same
        // stream again.
        matrices_[k] = nullptr;
        if (!f)
            continue;
        // Read before fclose, after which the stream may not be touched. An earlier failed write
        // sets this flag even when the final close succeeds.
        const bool failed = std::ferror(f) != 0;
        if (std::fclose(f) != 0 || failed)
            throw RuntimeError(name_ + ": Failed to close file " + redactSecrets(matrixNames[k]) + ": " + errorText());
        // Training opens the matrices by these paths, since the final names do not apply until the
        // commit.
        matrixFiles[k] = pending_[k]->writePath();
    }
}

// Needs closeMatrices() first, and the temporary paths in matrixFiles are not to be used for
// training afterwards.
void DNAModelTrain::commitMatrices()
{
    for (int k = 0; k < kMatrixFiles; ++k) {
        if (pending_[k]->commit() != 0)
            throw RuntimeError(name_ + ": Failed to close file " + redactSecrets(matrixNames[k]) + ": " + errorText());
        pending_[k].reset();
    }
}

void DNAModelTrain::done()
{
    if (ctx_->runMode != RUN_TRAVERSAL)
        return;
    closeMatrices();
    // Training runs before the commit, so if it throws, no matrix is put into place.
    if (matrixMode != 1)
        trainModels();
    if (matrixMode != 0) {
        commitMatrices();
        return;
    }
    // Scratch matrices in the run directory: never put into place.
    for (auto& pending : pending_)
        pending.reset();
    // Removes the temporary base file itself, which is separate from the twelve suffixed ones. The
    // comparison keeps the model just written from being deleted should the base ever equal the
    // output name.
    if (matrixBase != output)
        unlink(matrixBase.c_str());
}

TemplateAlgoBuilder<DNAModelTrain> dnaModelTrainBuilder("DNAModelTrain", "_DNAModelTrain_");
