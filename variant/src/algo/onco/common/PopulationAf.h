// The population allele frequencies of a germline resource (INFO AF of a
// population VCF), as every somatic stage that reads one takes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One entry of a record's AF list. "." (a missing value) gives false; a whole
// decimal number in [0, 1] gives true and out. Anything else throws
// RuntimeError "<stage>: invalid AF value <text> in the germline file <path>
// at <contig>:<pos1>, INFO field AF (a frequency in [0, 1])".
bool populationAf(std::string_view text, const std::string& stage, const std::string& path, const char* contig,
                  uint32_t pos1, double& out);
