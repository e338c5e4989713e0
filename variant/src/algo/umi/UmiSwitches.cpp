/*
 * Reads the UMI switches from the environment: the first call of get fills one static object under
 * the language's thread-safe initialisation, so later changes to a variable do not reach it, while
 * the two env helpers look afresh on each call.
 */
#include "algo/umi/UmiSwitches.h"

#include <climits>
#include <cstdlib>

int32_t umiLeadingInt(const char* text)
{
    long long v = std::strtoll(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int32_t)v;
}

int32_t umiEnvInt(const char* name, int32_t fallback)
{
    const char* text = std::getenv(name);
    return text ? umiLeadingInt(text) : fallback;
}

double umiEnvDouble(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    return text ? std::strtod(text, nullptr) : fallback;
}

const UmiSwitches& UmiSwitches::get()
{
    static const UmiSwitches switches = [] {
        UmiSwitches s;
        // Presence alone turns this on, so an empty value or 0 does too; model_combine_overlap
        // below is parsed instead, and 0 leaves it off.
        s.debugLocalRealign = std::getenv("debug_local_realign") != nullptr;
        s.skipGroupIndex = umiEnvInt("skip_group_index", 0);
        s.debugTagMatch = std::getenv("debug_tag_match") != nullptr;
        if (const char* tag = std::getenv("gs_tag"))
            s.gsTag = tag;
        s.debugPolishSc = std::getenv("debug_polish_sc") != nullptr;
        s.skipOverlapConsensus = std::getenv("skip_overlap_consensus") != nullptr;
        s.combineOverlap = umiEnvInt("model_combine_overlap", 0) != 0;
        return s;
    }();
    return switches;
}
