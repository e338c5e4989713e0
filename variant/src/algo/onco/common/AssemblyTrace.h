// The debug lines of the somatic callers' region assembly on stderr, and
// the feature-graph pass they share around their own read-threading set-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class AssemblyResultSet;
class Haplotype;
class Logger;
class Read;
struct AssemblerChoice;
struct AssemblyTools;
struct FeatureGraphSettings;
struct Interval;
struct ReadClip;

// 'N' for a read of the normal sample, else 'T'.
char tumorNormalLetter(const Read& r, int32_t normalIndex);
// One line a read: R<index>, sample letter, name, 1-based position, mapping
// quality, bases, qualities (Phred+33) and CIGAR.
void listRegionReads(const std::vector<Read*>& reads, int32_t normalIndex);
// Before assembly: the window, the reference haplotype, then the info line
// with the read count and the assemblers chosen.
void traceAssemblyStart(Logger& log, const Interval& window, const Haplotype& refHap, size_t reads,
                        const AssemblerChoice& choice);
// The feature-graph assembler into result, timed as "fg_assemble"; with
// verbosity the haplotype count after it.
void featureGraphPass(const AssemblyTools& tools, const FeatureGraphSettings* fg, int32_t verbosity,
                      const Haplotype& refHap, const std::vector<ReadClip>& clips, AssemblyResultSet& result,
                      Logger& log, const Interval& window);
// Every haplotype of result in its order.
void listAssembledHaplotypes(const AssemblyResultSet& result, const Haplotype& refHap);
