// Operations the local assemblers and haplotype callers run on a Cigar. All are
// pure functions of their arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "algo/assembler/Cigar.h"

namespace CigarUtils {

/// Appends one packed element to cigar, joining an equal last operation; a
/// deletion arriving while cigar is empty is added to offset instead, so that
/// it moves the alignment start rather than being written.
void appendWithStartShift(Cigar& cigar, uint32_t element, int& offset);

/// Replaces cigar by its part whose query positions lie in [start, end). Query
/// positions advance over M, I, S, = and X. A deletion is kept whole when it
/// lies at a query position in [start, end], so one right after the last
/// kept base stays.
/// An N, H, P or B element is a broken invariant (assertion).
void trimCigar(Cigar& cigar, int start, int end);

/// Moves each insertion and deletion left as far as equal bases allow, one
/// indel at a time, within the M run just before it; an indel shifted onto an
/// earlier indel of the same operation joins it. Only an indel preceded by
/// exactly one M element since the previous indel (or the start) is moved.
/// cigar is aligned at ref[refIndex] and read[readIndex]; with refCheck an
/// insertion moves only over read bases that also equal the reference base
/// they pass. input and result may be the same object. A comparison that
/// would fall outside refLen or readLen, or a result whose reference length
/// differs from the input's, is a broken invariant (assertion).
void leftAlignCigarSequentially(const Cigar& cigar, const char* ref, size_t refLen, const char* read, size_t readLen,
                                int refIndex, int readIndex, Cigar& result, bool refCheck);

/// Joins indels that an alignment split: two deletions (or two insertions)
/// with only matched bases between them, M aD sM bD M, become one of a + b
/// bases when placing it somewhere among those s bases leaves at most one of
/// them mismatched; the leftmost best place wins, and the joined CIGAR is
/// left-aligned unless that would make it start or end with an indel.
/// Repeats until no pair joins. cigar aligns hap at ref[refIndex]; it must
/// fit both sequences. Returns whether cigar changed. The path scores, which
/// charge a second gap less than one mismatch, would otherwise write one
/// deletion and a SNP as two deletions, so the SNP differs from the same SNP
/// on another haplotype.
bool joinSplitIndels(Cigar& cigar, const char* ref, size_t refLen, const char* hap, size_t hapLen, int refIndex);

/// Composes readToHap (a read aligned to a haplotype from haplotype position
/// offset on) with hapToRef (the haplotype aligned to the reference) into a
/// read-to-reference CIGAR appended to readToRef (normally empty on entry).
/// Returns the read's start relative to the start of hapToRef on the
/// reference; a leading deletion of the read moves that start instead of
/// being written. When offset lies beyond hapToRef's query length, readToRef
/// becomes a copy of readToHap.
int composeCigar(const Cigar& readToHap, const Cigar& hapToRef, Cigar& readToRef, int offset);

}  // namespace CigarUtils

using CigarUtils::trimCigar;
