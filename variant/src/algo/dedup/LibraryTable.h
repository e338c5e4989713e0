// The library table of duplicate marking: libraries numbered from 0 in order
// of first appearance among the read groups, read groups without a library
// sharing the library "".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ReadGroup;

// Fills index (name -> library), names (library -> name) and rgToLib (read
// group position -> library) from the merged header's read groups, in header
// order. Earlier contents of the map are kept and numbered first.
void buildLibraryTable(const std::vector<ReadGroup>& readGroups, std::vector<int32_t>& rgToLib,
                       std::vector<std::string>& names, std::map<std::string, int32_t>& index);
