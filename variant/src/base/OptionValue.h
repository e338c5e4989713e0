// Numbers of option values and of header values in our own files, read as
// whole text within a range. A failure throws InvalidArgument with one line
// naming the owner (a stage, or a file), the key and the allowed range.
#pragma once

#include <cstdint>
#include <string>

// Base 10, the whole text (no blank, no trailing character), within
// [lowest, highest]. Message: "<owner>: invalid <key> value '<text>': an
// integer from <lowest> to <highest> is required".
int32_t optionInt(const std::string& owner, const std::string& key, const char* text, int32_t lowest,
                  int32_t highest);
int64_t optionInt64(const std::string& owner, const std::string& key, const char* text, int64_t lowest,
                    int64_t highest);
// A finite decimal number, the whole text, within [lowest, highest].
double optionDouble(const std::string& owner, const std::string& key, const char* text, double lowest,
                    double highest);
