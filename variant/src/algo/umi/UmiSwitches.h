// Environment switches of the UMI code, read once per process at first use.
#pragma once

#include <cstdint>
#include <string>

struct UmiSwitches {
    bool debugLocalRealign = false;   // "debug_local_realign" set: pair consensus traces its realignment
    int32_t skipGroupIndex = 0;       // "skip_group_index": family names without the first read's name
    bool debugTagMatch = false;       // "debug_tag_match" set: UMI matching and family consensus trace tags
    std::string gsTag = "XZ";         // "gs_tag": group-size tag of the read helpers
    bool debugPolishSc = false;       // "debug_polish_sc" set: soft-clip polishing traces its work
    bool skipOverlapConsensus = false;   // "skip_overlap_consensus" set: pair families neither realigned nor merged
    bool combineOverlap = false;   // "model_combine_overlap" not 0: a pair family trains as one family of both mates

    static const UmiSwitches& get();
};

// text's leading base-10 digits, as strtoll takes them (blanks and a sign
// before them pass; none give 0), a value beyond 32 bits saturated: the rule
// of these switches and of the score file's "umi_options" line.
int32_t umiLeadingInt(const char* text);
// The environment variable read so, or fallback when it is unset.
int32_t umiEnvInt(const char* name, int32_t fallback);

// The environment variable as a double (strtod's leading number; none gives
// 0), or fallback when it is unset.
double umiEnvDouble(const char* name, double fallback);
