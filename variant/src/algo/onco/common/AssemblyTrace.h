// The verbose lines and the feature-graph pass that the region assembly of
// the somatic callers shares, around their own read-threading set-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class AssemblyResultSet;
class Haplotype;
class Logger;
struct AssemblerChoice;
struct AssemblyTools;
struct FeatureGraphSettings;
struct Interval;
struct ReadClip;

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
