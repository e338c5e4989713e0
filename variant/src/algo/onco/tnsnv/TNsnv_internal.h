// What the files of the TNsnv engine share: the per-allele status and the
// locus flag bits, the tumor LOD term of one base, and the trace helpers.
// Only this folder includes it.
#pragma once

#include "algo/onco/tnsnv/VarAlleleDiploidModel.h"

#include <cmath>
#include <cstdint>
#include <mutex>

class Read;

namespace tnsnv {

enum : uint32_t { ST_OPEN = 0, ST_REF = 1, ST_FRACTION = 2, ST_LOD = 4, ST_NO_CLEAN = 8, ST_NO_GOOD_ALT = 16 };
enum : uint8_t { F_DBSNP = 1, F_COSMIC = 2, F_PON = 4, F_COVERED = 8, F_TOUCHED = 16 };

// One base's term of the tumor LOD for alternate a at fraction f: the
// variant hypothesis against the pure-reference one; other bases cancel.
inline double lodTerm(const DiploidTables& t, int r, int a, int b, int q, double f)
{
    const double e = t.errorProbability[q];
    if (b == r)
        return std::log10(f * e / 3 + (1 - e) * (1 - f)) - t.refOnlyLikelihood[r][a][b][q];
    if (b == a)
        return std::log10((1 - f) * e / 3 + (1 - e) * f) - t.refOnlyLikelihood[r][a][b][q];
    return 0;
}

bool hasIndel(const Read* r);
// One read of a trace: name, flag, contig, 1-based start, mapping quality,
// CIGAR, mate contig, 1-based mate start, insert size, bases, qualities + 33.
void printRead(Read* r);
// Serialises the trace lines of the walkers.
std::mutex& traceMutex();

} // namespace tnsnv
