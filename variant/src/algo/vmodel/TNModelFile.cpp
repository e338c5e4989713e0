// The tumor/normal model document: what both model kinds write and read
// around their learners, and the header line of the file.
#include <cmath>
#include <cstdio>

#include "algo/vmodel/TNModel.h"
#include "base/Assert.h"
#include "base/ClockText.h"
#include "external/json/JsonObject.h"

namespace {

std::string joinFeatures(const std::vector<std::string>& features)
{
    std::string s;
    for (size_t i = 0; i < features.size(); ++i) {
        if (i)
            s += ',';
        s += features[i];
    }
    return s;
}

// Pieces between commas, empty ones kept, except after a trailing comma.
std::vector<std::string> splitFeatures(const std::string& s)
{
    // "a,,b," gives "a", "" and "b": after the last comma start equals the size and the loop ends.
    // An empty string gives an empty list, which readDocument reports as incomplete. Names must
    // not contain commas, or a joined list would come back with more entries than were written.
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t comma = s.find(',', start);
        if (comma == std::string::npos)
            comma = s.size();
        out.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// The version of a document: an integer as it is, a floating-point number
// truncated. A number no unsigned 64-bit value holds gives false.
bool readVersion(const JsonObject& v, uint64_t& version)
{
    if (v.isInteger()) {
        // A negative integer is no version.
        try {
            version = v.asUnsigned();
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    const double d = v.asDouble();
    // The negated test also catches NaN. The upper bound is 2^64, the first value the cast below
    // could not represent; converting it would be undefined behaviour. 20230201.7 passes and
    // becomes 20230201.
    if (!(d >= 0) || d >= 18446744073709551616.0)
        return false;
    version = (uint64_t)d;
    return true;
}

} // namespace

// These three defaults describe a kind without a learner: nothing is written, nothing is refused,
// and the model stays untrained.
void TNModel::writeLearner(size_t, JsonObject&) const {}

bool TNModel::readLearner(size_t, const JsonObject&)
{
    return true;
}

bool TNModel::hasLearner(size_t) const
{
    return false;
}

std::string TNModel::writeDocument(bool topLevel, bool joinedFeatures) const
{
    JsonObject doc = JsonObject::object();
    if (topLevel) {
        doc.set("StencilID", stencil_id);
        doc.set("ModelType", model_type);
        doc.setUnsigned("ModelVersion", model_version);
    }
    // Empty texts are left out, and readDocument leaves a field alone when its key is absent, so
    // they come back empty in a new model.
    if (!algo_params.empty())
        doc.set("AlgoParams", algo_params);
    if (!algo_name.empty())
        doc.set("AlgoName", algo_name);
    JsonObject models = JsonObject::object();
    for (size_t t = 0; t < variant_types.size(); ++t) {
        JsonObject member = JsonObject::object();
        if (joinedFeatures)
            member.set("Features", joinFeatures(variant_types[t].features));
        else
            member.set("Features", variant_types[t].features);
        writeLearner(t, member);
        models.set(variant_types[t].name, member);
    }
    doc.set("Models", models);
    return doc.dump();
}

bool TNModel::readDocument(const std::string& text, const std::string& kind)
{
    ALWAYS_ASSERT(!is_clone);
    const JsonObject doc = JsonObject::parse(text);
    // A document that names no kind is accepted as the requested one. A mismatch returns before
    // any field changes, so the caller can try another kind on the same text.
    if (doc.has("ModelType") && !doc.stringEquals("ModelType", kind))
        return false;
    model_type = kind;
    if (doc.has("StencilID"))
        stencil_id = doc.getString("StencilID");
    if (doc.has("AlgoParams"))
        algo_params = doc.getString("AlgoParams");
    if (doc.has("AlgoName"))
        algo_name = doc.getString("AlgoName");
    bool versionOk = true;
    if (doc.has("ModelVersion"))
        versionOk = readVersion(doc.member("ModelVersion"), model_version);
    if (doc.has("Models")) {
        const JsonObject models = doc.member("Models");
        for (size_t t = 0; t < variant_types.size(); ++t) {
            if (!models.has(variant_types[t].name))
                continue;
            const JsonObject member = models.member(variant_types[t].name);
            // The learner is read before the features of its type. A refusal here comes after the
            // metadata and perhaps an earlier type have been stored, so the object should then be
            // discarded.
            if (!readLearner(t, member))
                return false;
            if (!member.has("Features"))
                continue;
            const JsonObject features = member.member("Features");
            std::vector<std::string>& list = variant_types[t].features;
            list.clear();
            if (features.isString()) {
                list = splitFeatures(features.asString());
            } else {
                for (const JsonObject& f : features.items())
                    list.push_back(f.asString());
            }
        }
    }
    // One type without features is enough to stop. The result is still true, because the kind was
    // recognised, but valid is not set and nothing is compiled.
    for (const VariantType& type : variant_types) {
        if (type.features.empty()) {
            fputs("The model is incomplete\n", stderr);
            return true;
        }
    }
    bool trained = !variant_types.empty();
    // Every type needs a learner; with SNP trained and INDEL not, the model remains untrained.
    for (size_t t = 0; t < variant_types.size(); ++t)
        trained = trained && hasLearner(t);
    if (trained)
        untrained = false;
    // Only newer versions are refused: 20230202 fails, while 20230201 and lower nonzero numbers
    // pass.
    if (!versionOk || model_version > kCurrentVersion) {
        if (versionOk)
            fprintf(stderr, "Model version %llu is not supported\n", (unsigned long long)model_version);
        else
            fputs("Model version is not supported\n", stderr);
        return true;
    }
    // Zero means the version was absent or written as 0. That is accepted just for an untrained
    // model, which then takes the current version, so untrained must be settled before this point.
    if (model_version == 0) {
        if (!untrained) {
            fputs("The model is not correctly formatted\n", stderr);
            return true;
        }
        model_version = kCurrentVersion;
    }
    valid = true;
    // Compiling comes last because it needs the feature lists read above. The qualified name
    // bypasses virtual dispatch, so a derived deserialize that calls readDocument is not entered
    // again.
    return TNModel::deserialize(text);
}

std::string modelCreatedHeader(bool trained, time_t when)
{
    // Month and day without leading zeros (glibc's "-" flag).
    const char* format =
        trained ? "##Created on %Y-%-m-%-d by Mirovane Inc \n" : "##Created on %Y-%-m-%-d by Mirovane Inc\n";
    // The date follows the machine's time zone, so one instant can give different days on two
    // machines. The seventh of March is written as 3-7.
    return formatClock(when, format, ClockZone::kLocal);
}
