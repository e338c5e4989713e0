// One input record of ApplyVarCal being rewritten as text: its FILTER values
// and INFO entries are taken apart and rebuilt, every other column is copied
// exactly as read from the cache's line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/vcf/VcfLine.h"

class VcfRecordEdit {
public:
    // Fills the edit from a record of a cache window (the event must stay
    // valid while the edit is used): the allele classes of REF against ALT,
    // FILTER split at ";" (empty values kept, an empty text gives none) and
    // INFO split at ";" and each entry at its first "=" (a later key replaces
    // an earlier one; "." and empty entries give none).
    void parse(const VcfEvent* event);
    // Sets f when there is no FILTER value or the first is "", "." or "PASS"
    // (any case); otherwise appends it unless it is already one of them.
    void addFilter(const std::string& f);
    // Appends the record line with its newline: FILTER joined by ";" ("PASS"
    // when empty), INFO in key order ("." when empty, flags bare).
    void write(std::string& out) const;

    int varType = 0; // 1 SNP, 2 INDEL, 4 MNP, ORed over the ALT alleles
    const VcfEvent* event = nullptr;
    std::vector<std::string> filters;
    std::map<std::string, std::string> info; // byte order; a flag has an empty value
};
