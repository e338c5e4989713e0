/*
 * Packs model text into a JSON parameter document and takes it out again. createModelFile reads
 * and parses the parameter line, sets the member, serialises the result and hands it to
 * saveModelFile with a dated header. applyModel is the reading side and works on JSON text already
 * in memory. The two share no state and meet in the "repeat_model" key, which must stay the same
 * in both.
 */
#include "algo/vcall/hifihp/RepeatModelBundle.h"

#include "base/ClockText.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "external/json/JsonObject.h"
#include "readdata/io/ModelFile.h"
#include "readdata/io/TextFileReader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace RepeatUtils {

namespace {

struct FileCloser {
    // unique_ptr skips its deleter for a null pointer, so a failed fopen does not reach fclose.
    void operator()(FILE* f) const { std::fclose(f); }
};

std::string createdHeader()
{
    return formatClockNow("##Created on %F by Mirovane Inc\n", ClockZone::kLocal);
}

}  // namespace

void createModelFile(const std::string& algoName, const std::string& paramPath, const std::string& outputPath,
                     const std::string& modelText)
{
    // Opened here first so that a missing file keeps this stage's message.
    if (std::unique_ptr<FILE, FileCloser> probe(std::fopen(paramPath.c_str(), "r")); !probe)
        throw RuntimeError(algoName + ": failed to open param file " + redactSecrets(paramPath) + ": " +
                           std::strerror(errno));
    std::string line;
    {
        TextFileReader in(algoName, paramPath);
        // An empty file leaves the line empty, which the parser refuses.
        (void)in.next(line);
    }
    std::unique_ptr<JsonObject> json;
    try {
        json = std::make_unique<JsonObject>(JsonObject::parse(line));
    } catch (const Exception& e) {
        throw RuntimeError(algoName + ": failed to parse param file " + redactSecrets(paramPath) + ": " + e.what());
    }
    // With empty model text the document is written as parsed, including a "repeat_model" member
    // it may already have.
    if (!modelText.empty()) {
        const std::string type = json->typeName();
        if (!json->isObject() && type != "null")
            throw RuntimeError(algoName + ": cannot use operator[] with " + type);
        json->set("repeat_model", modelText);
    }
    std::string text;
    try {
        text = json->dump();
    } catch (const Exception& e) {
        throw RuntimeError(algoName + ": failed to save to model file " + redactSecrets(outputPath) + ": " + e.what());
    }
    // saveModelFile reports failure by its return value, which is turned into an exception here.
    if (!saveModelFile(outputPath, createdHeader(), text))
        throw RuntimeError(algoName + ": failed to save to model file " + redactSecrets(outputPath));
}

bool applyModel(const std::string& json, std::string& modelText)
{
    const JsonObject doc = JsonObject::parse(json);
    // A document that is valid JSON but not an object, such as an array, also leaves modelText
    // unchanged.
    if (doc.isObject() && doc.has("repeat_model"))
        modelText = doc.getString("repeat_model");
    return true;
}

}  // namespace RepeatUtils
