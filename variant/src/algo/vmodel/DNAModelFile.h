// The germline model file: a header line "##Created on <date> by Mirovane
// Inc" and one compact JSON document (keys in byte order) holding the model
// ID, training algorithm, parameters, version, the feature lists and the SNP
// and INDEL models as LightGBM texts. Versions up to 20220301 are read.
//
// Messages start with the caller's stage name; every failure throws.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/vmodel/DNAModelApply.h"
#include "external/json/JsonObject.h"

class VCFHeader;

// The newest version read, and the first whose records are mirrored by default.
constexpr uint64_t kGermlineModelVersion = 20220301;
constexpr uint64_t kGermlineMirrorVersion = 20220112;

// True when value is a JSON object holding key.
bool hasKey(const std::string& key, const JsonObject& value);

// "##Created on %F by Mirovane Inc\n" in local time.
std::string germlineModelHeaderLine();

// Loads a model for application and checks it against the input header
// (model ID, DB and gVCF flags); reads "dbgloc". Fills all but the ploidy.
void loadApplyModel(DNAModelApply::Model& model, const std::string& path, const VCFHeader& header,
                    const std::string& name);

// What the training stage keeps of a stencil model and writes back.
struct GermlineStencil {
    JsonObject doc = JsonObject::object();
    std::map<std::string, std::string> params;
    uint64_t version = 0;
    std::vector<std::string> snpFeatures;
    std::vector<std::string> indelFeatures;
};

// Reads the stencil at path into stencil (its lists and parameters replace
// or join the current ones, the document receives them); returns the model ID.
std::string loadStencil(const std::string& path, const std::string& name, GermlineStencil& stencil);

// Writes a model file at outputPath from the parameter document read from
// paramPath, whose "SNP_model" and "INDEL_model" name files of LightGBM model
// text. A document without "model_ID", "algo_name" or "algo_param", or a
// model text that cannot be read, is refused.
void convertParamFile(const JsonObject& params, const std::string& paramPath, const std::string& outputPath,
                      const std::string& name);

// Writes doc behind a fresh header line; throws name + ": Failed to save the
// model to file." on failure.
void saveGermlineModel(const JsonObject& doc, const std::string& path, const std::string& name);
