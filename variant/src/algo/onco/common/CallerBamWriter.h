// The BAM of realigned reads that a somatic caller writes beside its VCF.
#pragma once

#include <memory>
#include <string>

class HapBamWriter;
class ReadFileHeader;
namespace variant {
struct bam1_t;
}

// The stage's writer of that BAM over the run's merged read header, with the
// @PG record "mirovane-<stage>" (ID and program name) holding programLine.
std::unique_ptr<HapBamWriter> makeCallerBamWriter(const ReadFileHeader* merged, const std::string& stage,
                                                  const std::string& programLine);

// A read goes into that BAM once per region it falls in, cut to its clip, and
// a haplotype borrows its template's flags: kept as pairs, the copies would
// name mates the file does not hold and repeat a pair's name (picard refuses
// such a file). Clears b's pair bits (0x1, 0x2, 0x8, 0x20, 0x40, 0x80) and
// mate fields; returns b.
variant::bam1_t* unpairedRecord(variant::bam1_t* b);
