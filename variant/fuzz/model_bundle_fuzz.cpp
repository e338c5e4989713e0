// The JSON text inside a model file, as a stage's --model loading reads it:
// any bytes are parsed or refused with InvalidArgument, and the members the
// loader asks for are looked up on whatever document results (deep nesting,
// numbers out of range, strings of other types), never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Exception.h"
#include "external/json/JsonObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text((const char*)data, size);
    try {
        JsonObject bundle = JsonObject::parse(text);
        for (const char* key : {"algo_name", "AlgoName", "model_ID", "StencilID", "algo_param", "AlgoParams"}) {
            const bool present = bundle.has(key);
            (void)bundle.stringEquals(key, "Genotyper");
            try {
                (void)bundle.getString(key);
            } catch (const InvalidArgument&) {
                continue;
            }
            if (!present)
                abort();
        }
    } catch (const InvalidArgument&) {
    }
    return 0;
}
