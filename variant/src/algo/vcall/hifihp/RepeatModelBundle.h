// The model bundle of the repeat-length caller: the model-file container
// holding a JSON object whose "repeat_model" member carries the model text,
// beside the members of a parameter file.
#pragma once

#include <string>

namespace RepeatUtils {

// Parses the first line of paramPath as JSON, sets "repeat_model" to
// modelText when that is not empty, and writes the bundle to outputPath
// with the header "##Created on <local date> by Mirovane Inc". Throws
// RuntimeError (prefixed "<algoName>: ") "failed to open param file",
// "failed to parse param file", "failed to save to model file", or
// "cannot use operator[] with <type>" for a first line that is neither an
// object nor null.
void createModelFile(const std::string& algoName, const std::string& paramPath, const std::string& outputPath,
                     const std::string& modelText);

// Takes the "repeat_model" member of a bundle's JSON text into modelText
// (unchanged without the member) and answers true. Throws InvalidArgument
// for text that is not JSON and "type must be string, but is <type>" for a
// member of another type.
bool applyModel(const std::string& json, std::string& modelText);

}  // namespace RepeatUtils
