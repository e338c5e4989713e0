/*
 * Moves germline models between model files and memory. Loading parses the file into one JSON
 * document, checks the identity keys and the version, and then fills either a model for applying
 * (loadApplyModel) or a stencil whose settings start a new model document (loadStencil). Saving
 * goes the other way: convertParamFile builds a document from a parameter file and hands it to
 * saveGermlineModel, which puts a dated header line before the JSON text. Failures leave as
 * exceptions that begin with the caller's name, so a target being filled may be half changed when
 * one is thrown.
 */
#include "algo/vmodel/DNAModelFile.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/ClockText.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/ModelFile.h"
#include "readdata/io/WholeFile.h"
#include "readdata/vcf/VCFHeader.h"

namespace {

// Reads and parses a model file; sep joins "is corrupted" to the reason.
JsonObject readDocument(const std::string& path, const std::string& name, const char* sep)
{
    std::string header, text;
    if (!loadModelFile(path, header, text))
        throw RuntimeError(name + ": Failed to load model file " + redactSecrets(path));
    try {
        // Only the parser's InvalidArgument is turned into a RuntimeError here, which adds the
        // path to the parser's reason. The file's header text is read but not used.
        return JsonObject::parse(text);
    } catch (const InvalidArgument& e) {
        throw RuntimeError(name + ": The model file " + redactSecrets(path) + " is corrupted" + sep + e.what());
    }
}

// Declared noreturn because callers go straight on to doc.member() for the keys just tested.
[[noreturn]] void missingKeys(const std::string& path, const std::string& name)
{
    throw RuntimeError(name + ": The model file " + redactSecrets(path) +
                       " is invalid, some required parameters are missing");
}

bool hasIdentity(const JsonObject& doc)
{
    // Tests presence only. An empty model_ID passes, and loadApplyModel then skips the comparison
    // with the VCF.
    return hasKey("model_ID", doc) && hasKey("algo_name", doc) && hasKey("algo_param", doc);
}

// A number, truncated when it is a floating value; negative ones read as 0.
uint64_t versionOf(const JsonObject& value)
{
    const double d = value.asDouble();
    // Integers are read as unsigned directly, since a double holds whole numbers exactly only up
    // to 2^53.
    if (value.isInteger() && d >= 0)
        return value.asUnsigned();
    // Written as a negation so that NaN also gives 0. Thus -3 and 0.5 both become 0, while 2.9
    // becomes 2.
    if (!(d > 0))
        return 0;
    // The constant rounds to 2^64 as a double, the first value that does not fit. Converting it or
    // anything larger to uint64_t would be undefined, so such values are clamped.
    if (d >= 18446744073709551615.0)
        return UINT64_MAX;
    return (uint64_t)d;
}

void checkVersion(uint64_t version, const std::string& path, const std::string& name)
{
    // The newest known version itself is accepted, and so is 0, which both loaders use for a file
    // without a version.
    if (version > kGermlineModelVersion)
        throw RuntimeError(name + ": The model file " + redactSecrets(path) + " version " + std::to_string(version) +
                           " is not supported");
}

std::vector<std::string> stringList(const JsonObject& doc, const std::string& key)
{
    std::vector<std::string> out;
    for (const JsonObject& item : doc.member(key).items())
        out.push_back(item.asString());
    return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    // The first list arrives by value, so the shared default list passed by loadApplyModel stays
    // unchanged.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool contains(const std::vector<std::string>& list, const char* value)
{
    for (const std::string& s : list)
        if (s == value)
            return true;
    return false;
}

JsonObject stringObject(const std::map<std::string, std::string>& values)
{
    JsonObject out = JsonObject::object();
    for (const auto& [k, v] : values)
        out.set(k, v);
    return out;
}

// "dbgloc": regions (comma-separated, "*" for all) and "#level".
void readDebugSettings(DNAModelApply::Model& model)
{
    model.debugLevel = 0;
    model.debugRegions.clear();
    const char* env = std::getenv("dbgloc");
    if (!env)
        return;
    // A variable that is set, even to an empty text, means level 1 unless a "#" follows. For
    // example "chr1,chr2#3" gives level 3 and leaves "chr1,chr2" to be split, while a bare "#"
    // gives level 0 because strtol finds no digits.
    model.debugLevel = 1;
    std::string value = env;
    const size_t hash = value.find('#');
    if (hash != std::string::npos) {
        model.debugLevel = (int32_t)std::strtol(value.c_str() + hash + 1, nullptr, 10);
        value.resize(hash);
    }
    // The text is split in place, so it needs a writable copy with its terminator. The model owns
    // that copy, which therefore outlives this call.
    model.debugText.reset(new char[value.size() + 1]);
    std::memcpy(model.debugText.get(), value.c_str(), value.size() + 1);
    char* piece = model.debugText.get();
    for (;;) {
        char* comma = std::strchr(piece, ',');
        if (comma)
            *comma = 0;
        // Empty pieces, as between the commas of "chr1,,chr2", and texts that do not parse to a
        // named contig are skipped silently.
        Interval region;
        if (*piece && region.parse(piece) && region.contig && *region.contig)
            model.debugRegions.push_back(region);
        if (!comma)
            break;
        piece = comma + 1;
    }
}

bool isGvcfHeader(const VCFHeader& header)
{
    // Two signs are required together: an ALT definition of NON_REF and a meta line beginning with
    // "GVCFBlock". Matching the prefix alone lets any block range follow the word.
    size_t cursor = 0;
    if (!header.findField("ALT", "NON_REF", cursor))
        return false;
    for (const std::string& line : header.meta)
        if (line.compare(0, 9, "GVCFBlock") == 0)
            return true;
    return false;
}

} // namespace

bool hasKey(const std::string& key, const JsonObject& value)
{
    return value.has(key);
}

std::string germlineModelHeaderLine()
{
    return formatClockNow("##Created on %F by Mirovane Inc\n", ClockZone::kLocal);
}

DNAModelApply::Model::Model() = default;
DNAModelApply::Model::~Model() = default;

void loadApplyModel(DNAModelApply::Model& model, const std::string& path, const VCFHeader& header,
                    const std::string& name)
{
    const JsonObject doc = readDocument(path, name, ", ");
    if (!hasIdentity(doc) || (!hasKey("SNP_model", doc) && !hasKey("INDEL_model", doc)))
        missingKeys(path, name);
    model.modelId = doc.member("model_ID").asString();
    // A model with an empty ID fits any VCF. Otherwise one lookup is made from the start of the
    // header, and the ID found must be equal to the model's.
    if (!model.modelId.empty()) {
        size_t cursor = 0;
        const char* id = header.nextMeta("MirovaneModelID", cursor);
        if (!id)
            throw InvalidArgument(name + ": The Quenlith output VCF does not contain a model ID. Please include the "
                                         "model file when running Quenlith.");
        if (model.modelId != id)
            throw InvalidArgument(name + ": The Model ID does not match. Please check your VCF input.");
    }
    // One of the two models may be absent, and its text is then empty.
    model.snpModel = hasKey("SNP_model", doc) ? doc.member("SNP_model").asString() : "";
    model.indelModel = hasKey("INDEL_model", doc) ? doc.member("INDEL_model").asString() : "";
    // Defaults replace a missing key only. A list that is present but empty stays empty.
    const std::vector<std::string> snp = hasKey("SNP_features", doc)
                                             ? stringList(doc, "SNP_features")
                                             : concat(DNAModelData::defaultFeatureNames,
                                                      DNAModelData::snpExtraFeatureNames);
    const std::vector<std::string> indel = hasKey("INDEL_features", doc)
                                               ? stringList(doc, "INDEL_features")
                                               : concat(DNAModelData::defaultFeatureNames,
                                                        DNAModelData::indelExtraFeatureNames);
    model.version = hasKey("model_version", doc) ? versionOf(doc.member("model_version")) : 0;
    checkVersion(model.version, path, name);
    model.params.clear();
    if (hasKey("model_params", doc))
        for (auto& [k, v] : doc.member("model_params").stringEntries())
            model.params[k] = v;
    // Older models mirrored repeat indels only, whatever their parameters say.
    if (model.version < kGermlineMirrorVersion && contains(indel, "RPA_0"))
        model.params["mirror"] = "1";
    // Must follow the mirror override above, because setModel takes the mirror mode from these
    // parameters.
    model.data.setModel(model.version, model.params, snp, indel);
    const char *number, *type, *description;
    model.dbDefined = header.getInfoDef("DB", number, type, description) ? 1 : 0;
    model.ploidy = 0;
    model.gvcfInput = isGvcfHeader(header) ? 1 : 0;
    readDebugSettings(model);
}

std::string loadStencil(const std::string& path, const std::string& name, GermlineStencil& stencil)
{
    const JsonObject doc = readDocument(path, name, ": ");
    if (!hasIdentity(doc))
        missingKeys(path, name);
    const std::string id = doc.member("model_ID").asString();
    for (const char* key : {"model_ID", "algo_name", "algo_param"})
        stencil.doc.set(key, doc.member(key));
    // The file's parameters are laid over those already in the stencil: {a:1, b:2} with a file
    // holding {b:3} becomes {a:1, b:3}. The document gets the merged set, so this must come before
    // it is written there.
    if (hasKey("model_params", doc))
        for (auto& [k, v] : doc.member("model_params").stringEntries())
            stencil.params[k] = v;
    stencil.doc.set("model_params", stringObject(stencil.params));
    stencil.version = hasKey("model_version", doc) ? versionOf(doc.member("model_version")) : 0;
    checkVersion(stencil.version, path, name);
    stencil.doc.setUnsigned("model_version", stencil.version);
    if (hasKey("SNP_features", doc))
        stencil.snpFeatures = stringList(doc, "SNP_features");
    if (hasKey("INDEL_features", doc))
        stencil.indelFeatures = stringList(doc, "INDEL_features");
    // Lists the file lacks keep the stencil's earlier content, and both keys are written even when
    // empty.
    stencil.doc.set("SNP_features", stencil.snpFeatures);
    stencil.doc.set("INDEL_features", stencil.indelFeatures);
    return id;
}

void convertParamFile(const JsonObject& params, const std::string& paramPath, const std::string& outputPath,
                      const std::string& name)
{
    // A document without its identity names no model: refused, never read
    // where it is absent.
    if (!hasIdentity(params))
        missingKeys(paramPath, name);
    JsonObject doc = JsonObject::object();
    for (const char* key : {"model_ID", "algo_name", "algo_param"})
        doc.set(key, params.member(key));
    if (hasKey("model_params", params))
        doc.set("model_params", params.member("model_params"));
    // Without a version the document gets the current one, unlike the loaders, which assume 0.
    doc.setUnsigned("model_version",
                    hasKey("model_version", params) ? versionOf(params.member("model_version")) : kGermlineModelVersion);
    // A missing list stays missing, so that loadApplyModel falls back to its defaults. An empty
    // list would select no features.
    for (const char* key : {"SNP_features", "INDEL_features"})
        if (hasKey(key, params))
            doc.set(key, params.member(key));
    for (const char* key : {"SNP_model", "INDEL_model"}) {
        if (!hasKey(key, params))
            continue;
        // In a parameter file these keys hold paths. The content of the named file takes the
        // path's place, which makes the saved model self-contained.
        const std::string file = params.member(key).asString();
        std::string text, why;
        if (readWholeFile(file, text, kModelFileLimit, why) != WholeFileRead::kRead)
            throw RuntimeError(name + ": Failed to load model file " + redactSecrets(file));
        doc.set(key, text);
    }
    saveGermlineModel(doc, outputPath, name);
}

void saveGermlineModel(const JsonObject& doc, const std::string& path, const std::string& name)
{
    if (!saveModelFile(path, germlineModelHeaderLine(), doc.dump()))
        throw RuntimeError(name + ": Failed to save the model to file.");
}
