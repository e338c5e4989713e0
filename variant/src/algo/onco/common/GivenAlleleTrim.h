#pragma once

#include <string>
#include <vector>

#include "base/Contig.h"

// A given record's alleles trimmed as the somatic callers use them: the
// bases every allele shares at the end, then at the start (moving pos),
// while every allele keeps at least two bases. False when what is left is
// no variant or ends past `end`.
bool trimGivenAlleles(std::string& ref, std::vector<std::string>& alts, Locus& pos, uint64_t end);
