// What the fuzz targets share: a private scratch directory for parsers that
// read named files, and ways to cut one input into several.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory of this process (mkdtemp), removed at exit.
const std::string& fuzzDir();

// Writes bytes to name in fuzzDir() and returns the path.
std::string fuzzFile(const std::string& name, std::string_view bytes);

// Writes bytes as a BGZF stream (level 0, so the parser sees the input
// itself) to name in fuzzDir() and returns the path.
std::string fuzzBgzfFile(const std::string& name, std::string_view bytes);

// The input as text, and split at every occurrence of separator.
std::string_view inputText(const uint8_t* data, size_t size);
std::vector<std::string> splitInput(std::string_view text, std::string_view separator);
