// What the Kaltrin caller's own annotators read and leave behind: the
// annotation context the region calling fills per site and alternate allele,
// and the trace switches of the annotators. The annotators themselves
// (allele depth with read hashes, base-quality sums, pair-orientation
// counts, position in read, per-sample rank sums, tandem repeats) are
// private to KaltrinAnnotators.cpp and reach the caller through the
// annotator registry: their builders serve TNhaplotyperNovoBase stages only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/annotator/AnnotationContext.h"
#include "algo/onco/common/KaltrinAnnotatorTables.h"

// The base fields the annotators read: pos, ref, alts (the site's alternate
// alleles; their count fixes the width of a likelihood row), reads with
// readLikelihoods (one row of alts->size() + 1 per read, REF first; a NaN
// REF cell excludes the read), refStart, refEnd, refBases, samples and
// sampleReadIndex. A null reads means no read list.
class AnnotationContextTNnovo : public AnnotationContext, public SomaticReadSite {
public:
    ~AnnotationContextTNnovo() override;
    // The column's counted reads with the allele each informs on.
    void forCountedReads(size_t col, const std::function<void(const Read&, int32_t)>& f) const override;
    bool isNormalColumn(size_t col) const override { return (*sampleReadIndex)[col] == normalSample; }

    // ---- filled by the caller
    int32_t normalSample = -1;   // read-group sample index of the normal; -1 without one
    int32_t tumorSample = -1;
    Allele refAllele;            // the site's REF
    std::vector<const Allele*> altAlleles;   // the site's alternate alleles
    const std::vector<int32_t>* readClasses = nullptr;   // class bits per entry of reads
    int32_t readClassMask = 128; // a read counts only when its class bits hold all of these
    int32_t altIndex = 0;        // the annotated allele, 0-based in alts

    // ---- written by the annotators; a field none wrote keeps its value
    int32_t normalAltQualSum = 0;
    int32_t normalAltDepth = 0;
    // Median left, median right, MAD left, MAD right offset of the tumor's
    // alternate-supporting reads; -1 where there is none.
    double readOffsetStats[4] = {-1.0, -1.0, -1.0, -1.0};
    int32_t repeatUnitLength = 0;
    std::string repeatUnit;
    int32_t refRepeatCount = 0;
    int32_t altRepeatCount = 0;
};

// Trace switches of the annotators (lines on standard error): the caller
// turns them on while it traces a debug locus; the annotators only read them.
struct TNnovoAnnotatorTraces {
    static std::atomic<bool> depth;      // "AD alt for ..."
    static std::atomic<bool> qualSum;    // "QSS alt : ..."
    static std::atomic<bool> position;   // "LEFT_PIR ..." / "RIGHT_PIR ..."
};
