// The BAM of realigned reads that a somatic caller writes beside its VCF.
#pragma once

#include <memory>
#include <string>

class HapBamWriter;
class ReadFileHeader;

// The stage's writer of that BAM over the run's merged read header, with the
// @PG record "mirovane-<stage>" (ID and program name) holding programLine.
std::unique_ptr<HapBamWriter> makeCallerBamWriter(const ReadFileHeader* merged, const std::string& stage,
                                                  const std::string& programLine);
