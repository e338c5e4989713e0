// A candidate sequence of an active region with its alignment (Cigar)
// against the region's reference haplotype, and the variant events that
// alignment implies.
#pragma once

#include "algo/assembler/Cigar.h"
#include "algo/assembler/GenomeLoc.h"
#include "base/Exception.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class Haplotype;

// A haplotype whose Cigar does not fit its bases or the reference
// haplotype's: its events cannot be read.
class HaplotypeCigarError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// One variant of a haplotype against the reference haplotype. The reference
// allele is the reference bases over loc, the alternate allele the
// haplotype's bases [offset, offset + length). Insertions, deletions and
// soft-clip events include one anchor base, as in VCF.
struct Event {
    static constexpr int SUBSTITUTION = 0;   // one base, or several joined
    static constexpr int INSERTION = 1;
    static constexpr int DELETION = 2;
    static constexpr int SOFTCLIP = 3;

    int type = SUBSTITUTION;
    GenomeLoc loc;                          // contig name of the reference haplotype
    const Haplotype* haplotype = nullptr;   // borrowed
    int offset = 0;
    int length = 0;
};

class Haplotype {
public:
    Haplotype() = default;
    // Owned bases must be freed exactly once: no copies.
    Haplotype(const Haplotype&) = delete;
    Haplotype& operator=(const Haplotype&) = delete;
    /// Frees the bases with free() when ownsBases is set.
    virtual ~Haplotype();

    /// Appends the events of this haplotype against ref in Cigar order.
    /// Mismatches at most maxDistance apart (within one element) join one
    /// substitution; below 1 every mismatch is its own. Events that need a
    /// base other than A, C, G, T (either case) are not produced. A soft
    /// clip inside the Cigar or before ref's start stops the process
    /// (assertion); a Cigar that reaches outside either haplotype's bases
    /// throws HaplotypeCigarError naming this haplotype.
    void getEvents(const Haplotype& ref, std::vector<Event>& events, int maxDistance) const;
    /// As getEvents, with no condition on the bases: any byte difference is a
    /// mismatch and indels and soft clips are kept whatever their bases.
    /// Throws HaplotypeCigarError as getEvents does.
    void getEventsWithoutBaseCheck(const Haplotype& ref, std::vector<Event>& events, int maxDistance) const;
    /// "bases=<bases>,len=..,GenomeLoc=..,isRef=t|f,score=<score*1000 or 0>*.001,cigar=..";
    /// the part after the bases is cut at 1023 characters.
    std::string toString(bool withScore) const;
    /// Writes toString, then ",events=EventMap{" with "<loc>/<alt bases>,"
    /// per event (getEvents with maxDistance 0) and "}" (no line end).
    void print(FILE* out, const Haplotype& ref, bool withScore) const;
    /// Makes this the reference haplotype of a window over the borrowed
    /// bases: isRef set and a Cigar of one M over all of them (empty for none).
    void setReference(const char* refBases, size_t refLen, const GenomeLoc& refLoc);

    const char* bases = nullptr;   // letters, not terminated
    size_t len = 0;
    GenomeLoc loc;
    bool isRef = false;
    bool ownsBases = false;        // bases came from malloc
    double score = 0;
    Cigar cigar;                   // against the reference haplotype

private:
    void collectEvents(const Haplotype& ref, std::vector<Event>& events, int maxDistance, bool checkBases) const;
};
