// Cuts the assembled haplotypes of an active region down to the stretch the
// caller keeps. From the events the haplotypes carry (and any given events)
// it derives the final active region, the extended active region (with the
// padding used for genotyping) and the haplotype region, and cuts every
// haplotype with its Cigar to the haplotype region. Copied by value; all work
// happens on the caller's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/assembler/Cigar.h"
#include "algo/assembler/GenomeLoc.h"
#include "algo/assembler/Haplotype.h"

struct Trimmer {
    int32_t indelPadding = 150;      // around events when an indel or soft clip is involved
    int32_t snpPadding = 20;         // around events when only substitutions are
    int32_t strPadding = 75;         // beyond a tandem repeat around an indel (trimWithGivenEvents)
    int32_t regionPadding = 25;      // how far padding may reach beyond the caller's region
    bool eventSpanOnly = false;      // trim: the active region is the events' span, not the padded span
    bool extendOverIndels = false;   // never cut through an indel or soft-clip event
    bool extendByDeletions = false;  // grow by the largest total deletion of one haplotype

    /// Collects the given events and those of every haplotype against
    /// refHaplotype; without any, returns with nothing changed. Otherwise sets
    /// activeRegion and extendedRegion from the events overlapping region
    /// (padded by snpPadding, or indelPadding when an indel or soft clip is
    /// among them, then grown by at most extension) and appends to trimmed,
    /// owned by the caller, each haplotype cut to the haplotype region: one per
    /// distinct sequence (the earliest input wins), none whose cut Cigar would
    /// start or end with an indel, shortest first, then by bases. A debug
    /// stream, when given, receives the regions and the haplotypes. A
    /// haplotype whose Cigar does not cover its location stops the process
    /// (assertion).
    void trim(const GenomeLoc& region, int32_t extension, const Haplotype& refHaplotype,
              const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
              GenomeLoc& activeRegion, GenomeLoc& extendedRegion, std::vector<Haplotype*>& trimmed,
              FILE* debug) const;

    /// As trim, with each event padded on its own: a substitution by
    /// snpPadding, an indel or soft clip in a tandem repeat by the repeat's
    /// length plus strPadding, any other by indelPadding.
    void trimWithGivenEvents(const GenomeLoc& region, const Haplotype& refHaplotype,
                             const std::vector<Haplotype*>& haplotypes, const std::vector<Event>& givenEvents,
                             GenomeLoc& activeRegion, GenomeLoc& extendedRegion, std::vector<Haplotype*>& trimmed,
                             FILE* debug) const;

    /// What cigar holds over its reference offsets [start, end) into out,
    /// with the bases it keeps, [alnStart, alnEnd). A deletion or insertion at
    /// the cut stays in out; a leading soft clip stays when the cut starts at
    /// the first reference offset, a trailing one when it ends at the last.
    /// An operation other than M, I, D, S, = or X, or a cut the Cigar never
    /// reaches, stops the process (assertion).
    static void trimCigar(const Cigar& cigar, int start, int end, Cigar& out, int& alnStart, int& alnEnd);

    /// The padding of an insertion, deletion or soft-clip event of trimWithGivenEvents.
    int32_t repeatPadding(const Event& event, const Haplotype& refHaplotype) const;
};
