// Comparisons of duplicate-marking outputs shared by the stage tests.
#pragma once

#include <set>
#include <string>

// The records of a BAM or SAM file as SAM lines (samtools view --no-PG) with
// 0x400 cleared, leaving out the records named in skip.
std::multiset<std::string> recordsWithoutDupFlag(const std::string& bam, const std::set<std::string>& skip = {});
// The lines of a missing from b, each indented and on its own line.
std::string difference(const std::set<std::string>& a, const std::set<std::string>& b);
