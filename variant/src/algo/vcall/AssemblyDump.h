// Debug listings of a region's read-threading assembly, printed to standard
// error by the haplotype callers inside their debugging loci.
#pragma once

class AssemblyResultSet;
class Haplotype;
namespace GRAPH {
class ReadSequenceList;
}

// "read clips matching haps:", every input sequence with the haplotypes whose
// bases hold it (index, offset), then the count of those held by none.
void listMatchingHaps(const GRAPH::ReadSequenceList& input, const AssemblyResultSet& results);
// The haplotypes ranked by the input sequences they explain, under the timer
// "assemble_evaluateHaps".
void listHapEvaluation(const GRAPH::ReadSequenceList& input, const AssemblyResultSet& results,
                       const Haplotype& refHap);
