// Phasing of the Kaltrin caller's calls within one active region. Each call
// is described by which of the selected haplotypes carry its allele, relative
// to an anchor haplotype; calls with the same description are in phase.
// Calls at risk of being germline absorb the compatible groups of the other
// calls, and every group of two or more calls gets FORMAT PID (named after
// its first call "POS_REF_ALT") and PGT ("0|1" on the first call's side,
// "1|0" on the other) for each sample written.
//
// A phaser belongs to one region call on one walker thread: built before the
// region's first position, fed by addCall as each record joins the region's
// list, asked to write each sample once, then its phaseSpan read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/vcf/VariantContext.h"

class TNPhaser {
public:
    virtual ~TNPhaser();
    // One emitted call whose record is the last of the region's list.
    // siteAlts: the position's alternates, a length of 0 marking one that
    // did not pass; support: the haplotypes carrying each allele, entry 0
    // the reference and entry i + 1 alternate i; germlineRisk: the record's
    // filters hold "germline_risk". A germline-risk call with other than one
    // passing alternate, or a call with none, is not phased.
    virtual void addCall(const std::vector<Allele>& siteAlts, const std::vector<std::vector<int>>& support,
                         bool germlineRisk) = 0;
    // Writes PID and PGT of sample into the grouped records and adds the
    // groups' spans to phaseSpan.
    virtual void writeSample(const std::string& sample) = 0;

    int32_t phaseSpan = 0;
};

// The phaser of the Kaltrin caller. Its phase span grows on every
// writeSample, so a run with a normal sample reports twice the span of a
// tumor-only run; the area-info column is compared with the other callers'
// outputs, which count it the same way.
class BuggyTNPhaser : public TNPhaser {
public:
    // haplotypes: the region's haplotypes (their count is the pattern
    // width), the reference first; calls: the region's record list, not
    // owned, which must outlive the phaser; selection: one entry per
    // haplotype, non-zero for those the read-support selection kept,
    // already filled (it is copied).
    BuggyTNPhaser(const std::vector<Allele>& haplotypes, std::vector<VariantContext>* calls,
                  const std::vector<int32_t>& selection);
    ~BuggyTNPhaser() override;

    void addCall(const std::vector<Allele>& siteAlts, const std::vector<std::vector<int>>& support,
                 bool germlineRisk) override;
    void writeSample(const std::string& sample) override;

private:
    using Pattern = std::vector<bool>;

    size_t width_;
    std::vector<VariantContext>* calls_;
    std::vector<int32_t> selection_;
    int32_t anchor_;
    std::vector<Pattern> patterns_;
    // +-(1-based index of the call's record), negative when the anchor does
    // not carry the call's allele.
    std::vector<int32_t> callNumbers_;
    std::vector<bool> germline_;
};
