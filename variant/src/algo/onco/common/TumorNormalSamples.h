#pragma once

#include <cstdint>
#include <string>

class ReadFileHeader;

// The somatic callers' sample resolution: the read groups whose SM is the
// tumor's (every sample, in panel-of-normals detection, which then names the
// tumor) and the normal's; any other sample, a second id for either, or a
// named sample missing is refused with the stage's name.
void resolveTumorNormalSamples(const ReadFileHeader& header, const std::string& stage, bool detectPon,
                               std::string& tumorSample, const std::string& normalSample, int32_t& tumorIndex,
                               int32_t& normalIndex);

// Refuses a normal named by the tumor's own sample name: its reads would all
// be taken as the tumor's, and the normal would be reported missing.
void refuseOneSampleAsTumorAndNormal(const std::string& stage, const std::string& tumorSample,
                                     const std::string& normalSample);
