// Option-text helpers shared by the read filters of this folder. Each prints
// its message (starting with the filter's name) and returns false on failure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace readfilter {

// "k=v,k2" -> {k, v}, {k2, ""}: split at ',' and at each pair's first '='.
void optionPairs(const char* text, std::vector<std::pair<std::string, std::string>>& out);
// The same into a map: a repeated key keeps its last value.
void optionMap(const char* text, std::map<std::string, std::string>& out);
// "%s: Unknown option %s\n".
void unknownOption(const std::string& filter, const std::string& key);
// A whole number with an optional base prefix ("0x", leading "0"), trailing
// characters ignored, in [lo, hi]. A minus sign counts as above hi. Out of
// range stores the nearest bound and fails.
bool parseUnsignedOption(const std::string& filter, const std::string& key, const std::string& value,
                         uint32_t lo, uint32_t hi, uint32_t& out);

}  // namespace readfilter
