// Keeps, drops or marks reads by their names, listed in memory or in LMDB
// files: "include" lists keep only the reads they name, "exclude" lists drop
// (or, with mark_dup, flag as duplicates) the reads they name; exclusion is
// tested first. Option groups are separated by ';', each
// "include|exclude=true|false,mark_dup,read_name=N1|N2,read_name_file=F1|F2"
// (a file name ending in ".db" is an LMDB file).
#pragma once

#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class StringSetBase;

class ReadNameFilter : public ReadFilter {
public:
    explicit ReadNameFilter(std::string name) : ReadFilter(std::move(name)) {}
    ~ReadNameFilter() override;
    // Null or empty text keeps every read. LMDB files are opened here; one
    // that cannot be opened throws RuntimeError("mdb failed").
    bool setOptions(const char* options) override;
    Read* apply(Read* read) override;
    // Shares the name sets.
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    std::vector<std::shared_ptr<StringSetBase>> includeSets;
    std::vector<std::shared_ptr<StringSetBase>> excludeSets;
    uint32_t markFlags = 0;
    bool isClone = false;
};
