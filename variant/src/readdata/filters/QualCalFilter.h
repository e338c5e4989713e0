// The base-quality recalibration filter behind the driver's "qual_cal"
// option. The recalibration engine is not part of this build: the filter is
// registered (and listed), can be created with its table, and refuses to run:
// init prints why and fails, so the driver stops before any read is loaded.
#pragma once

#include "readdata/reads/ReadFilter.h"

#include <string>

class QualCalFilter : public ReadFilter {
public:
    explicit QualCalFilter(std::string name) : ReadFilter(std::move(name)) {}
    // "table=FILE".
    bool setOptions(const char* options) override;
    // Prints "<name>: base quality recalibration is not available in this
    // build (table <table>)" and returns false.
    bool init(const ReadFileHeader* header, FAHandle* reference, thread_coop* pool) override;
    // Never reached after a failed init; throws RuntimeError.
    Read* apply(Read* read) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    std::string table;
};

// The filter of the driver's "qual_cal" option, named "QualCalFilter", with
// the table path taken whole: a path is never parsed as option text, so a
// ',' in it cannot add options.
ReadFilter* createQualCalFilter(const char* table);
