/*
 * Numbers the libraries through the map in one pass, then inverts the map into the name list.
 */
#include "algo/dedup/LibraryTable.h"

#include "readdata/reads/ReadFileHeader.h"

void buildLibraryTable(const std::vector<ReadGroup>& readGroups, std::vector<int32_t>& rgToLib,
                       std::vector<std::string>& names, std::map<std::string, int32_t>& index)
{
    rgToLib.resize(readGroups.size(), 0);
    for (size_t i = 0; i < readGroups.size(); ++i) {
        std::string name = readGroups[i].library ? readGroups[i].library : "";
        // The size is taken before the insertion, so read groups of libraries A, B, A get 0, 1, 0.
        auto it = index.try_emplace(name, (int32_t)index.size()).first;
        rgToLib[i] = it->second;
    }
    names.resize(index.size());
    for (const auto& [name, lib] : index)
        names[(size_t)lib] = name;
}
