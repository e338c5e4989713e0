#include "algo/vcall/HapRealign.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "algo/assembler/CigarUtils.h"
#include "algo/assembler/Haplotype.h"
#include "algo/assembler/PathCigar.h"
#include "algo/assembler/RealignedRead.h"
#include "algo/assembler/SWPairwiseAlignment.h"
#include "algo/vcall/HapRead.h"
#include "base/Exception.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

namespace {

void addStringTag(variant::bam1_t* b, const char* tag, const char* text, const std::string& stage)
{
    if (!variant::bam1_aux_add(b, tag, 'Z', (int32_t)strlen(text) + 1, text))
        throw RuntimeError(stage + ": out of memory for a realigned read");
}

// The one place where bases, all of A, C, G and T, occur in hap as they are,
// or -1 when they occur nowhere or more than once. Matching as the engines
// do (either case) for the count, so that no engine could see a second one.
// The local alignment of such bases is that full match alone: any other
// scores less than a match of every base.
int32_t onlyExactPlace(const char* hap, int32_t hapLen, const uint8_t* bases, int32_t len)
{
    for (int32_t i = 0; i < len; ++i)
        if (bases[i] != 'A' && bases[i] != 'C' && bases[i] != 'G' && bases[i] != 'T')
            return -1;
    auto same = [](char h, uint8_t b) { return (h & ~0x20) == (char)b; };
    int32_t place = -1;
    for (int32_t o = 0; o + len <= hapLen; ++o) {
        int32_t i = 0;
        while (i < len && same(hap[o + i], bases[i]))
            ++i;
        if (i < len)
            continue;
        if (place >= 0)
            return -1;
        place = o;
    }
    return place >= 0 && std::memcmp(hap + place, bases, (size_t)len) == 0 ? place : -1;
}

} // namespace

RealignOutcome realignClip(SMITHWATERMAN::SWPairwiseAlignment& sw, const Haplotype& hap, int32_t hapIndex,
                           ReadClip& clip, const char* ref, Locus refStart, Locus refEnd,
                           std::unique_ptr<RealignedRead>& out, bool dropTrailingDeletions)
{
    const int32_t len = clip.readEnd - clip.readStart;
    const uint8_t* bases = clip.read->getBases() + clip.readStart;
    if (len <= 0 || hap.len == 0)
        return RealignOutcome::NoAlignment;
    Cigar aligned;
    SMITHWATERMAN::SWPairwiseAlignmentResult result(&aligned);
    // Most reads match their haplotype base for base: the engine's answer needs no fill.
    const int32_t place = onlyExactPlace(hap.bases, (int32_t)hap.len, bases, len);
    if (place >= 0) {
        aligned.append((uint32_t)len, CigarOperator::M);
        result.offset = place;
    } else {
        sw.align(result, (const uint8_t*)hap.bases, (int32_t)hap.len, bases, len, CigarUtils::pathAlignParameters);
    }
    if (result.offset < 0)
        return RealignOutcome::NoAlignment;
    Cigar composed, leftAligned;
    const int64_t start = (int64_t)hap.loc.start + CigarUtils::composeCigar(aligned, hap.cigar, composed, result.offset);
    // A CIGAR that does not fit its sequence would make an invalid record.
    const bool fits = aligned.getReadLength() == len && composed.getReadLength() == len && start >= refStart &&
                      start + composed.getReferenceLength() <= (int64_t)refEnd;
    if (fits)
        CigarUtils::leftAlignCigarSequentially(composed, ref, refEnd - refStart, (const char*)bases, (size_t)len,
                                               (int)(start - refStart), 0, leftAligned, false);
    if (!fits || leftAligned.getReadLength() != len)
        return RealignOutcome::Misfit;
    out = std::make_unique<RealignedRead>(clip, (Locus)start,
                                          std::span<const uint32_t>(leftAligned.data(), leftAligned.size()), hapIndex,
                                          true, dropTrailingDeletions);
    return RealignOutcome::Realigned;
}

variant::bam1_t* haplotypeRecord(const Haplotype& hap, const Read& templ, Locus begin, Locus end, size_t index,
                                 const std::string& stage)
{
    HapRead hr(hap, templ);
    variant::bam1_t* b = variant::bam1_init();
    if (!b || !hr.toBam(b)) {
        variant::bam1_destroy(b);
        throw RuntimeError(stage + ": cannot build a haplotype record");
    }
    char text[96];
    snprintf(text, sizeof text, "A%u_%u_H%zu", begin, end, index);
    addStringTag(b, "ZH", text, stage);
    return b;
}

variant::bam1_t* realignedRecord(RealignedRead& rr, Locus begin, Locus end, size_t r, const double* row, size_t H,
                                 const std::string& stage)
{
    variant::bam1_t* b = variant::bam1_init();
    if (!b || !rr.toBam(b)) {
        variant::bam1_destroy(b);
        throw RuntimeError(stage + ": cannot build a realigned record");
    }
    char text[96];
    snprintf(text, sizeof text, "A%u_%u_H%d", begin, end, rr.haplotypeIndex);
    addStringTag(b, "ZH", text, stage);
    snprintf(text, sizeof text, "A%u_%u_H%d_R%zu", begin, end, rr.haplotypeIndex, r);
    addStringTag(b, "ZR", text, stage);
    if (!std::isnan(row[0])) {
        double best = -INFINITY, second = -INFINITY;
        for (size_t h = 0; h < H; ++h) {
            if (row[h] > best) {
                second = best;
                best = row[h];
            } else if (row[h] > second) {
                second = row[h];
            }
        }
        // 255 means unavailable; one haplotype gives an infinite margin.
        const double q = std::round(10.0 * (best - second));
        b->core.qual = (uint8_t)(std::isnan(q) ? 0.0 : std::clamp(q, 0.0, 254.0));
    } else if (!std::signbit(row[0])) {
        b->core.qual = 0;
    }
    return b;
}
