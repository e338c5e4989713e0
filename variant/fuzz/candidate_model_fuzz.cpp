// The long-read candidate model's JSON (model id, version, features, the
// booster text and other options) on arbitrary bytes: a model, or an error
// naming the file, never a crash.
#include "FuzzSupport.h"
#include "algo/sv/longread/CandidateModel.h"
#include "base/Exception.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CandidateModel model;
    try {
        model.loadModelJson("fuzz.model", std::string(inputText(data, size)));
    } catch (const Exception& e) {
        if (std::string(e.what()).find("fuzz.model") == std::string::npos)
            abort();
    }
    return 0;
}
