// Read-backed phasing of the variants of one active region: a haplotype
// caller knows which candidate haplotypes carry each ALT, so variants whose
// ALTs sit on the same haplotypes (or on exactly the complementary ones,
// the reference and one pivot haplotype aside) are physically phased. For
// one sample the phaser writes FORMAT PID (the group, named after its first
// variant "POS_REF_ALT"), PGT (the record's own GT phased: "0|1" or "1|0"
// relative to that variant for a heterozygous call, "1|1" or "0|0" for a
// homozygous one) and, when asked, PS (the first variant's position) into
// the caller's pending records. PhaserAnnotator only owns the header lines of PGT and PID.
//
// A phaser belongs to one engine's calling step: built per region, fed by
// add as each variant's record joins the pending list, asked to phase once
// per sample, deleted before the records are written.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/annotator/Annotator.h"
#include "readdata/vcf/VariantContext.h"

class Phaser {
public:
    virtual ~Phaser();
    // One emitted variant whose record is the last of the pending list:
    // alts are its ALTs, alleleHaplotypes[0] the haplotypes carrying REF and
    // alleleHaplotypes[k] those carrying ALT k. Variants with other than one
    // ALT of non-zero length that is not <NON_REF> are not phased.
    virtual void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaplotypes) = 0;
    // Writes the sample's phasing values into the records; the variants stay
    // collected for further samples.
    virtual void phase(const char* sample) = 0;
};

// The phaser the haplotype callers use. It reproduces a defect of the
// grouping on purpose, because outputs are compared with it: groups are
// formed pair by pair in add order, and when a variant without a group
// links to one that already has a group, phasing stops at once for that
// sample and nothing at all is written for it in the region (a union-find
// grouping would have joined them). phasedSpan likewise grows again for
// every sample phased.
class BuggyPhaser : public Phaser {
public:
    // haplotypeCount candidate haplotypes of which refHaplotype is the
    // reference; records is the caller's pending list (not owned).
    BuggyPhaser(int32_t haplotypeCount, int32_t refHaplotype, std::vector<VariantContext>* records);
    ~BuggyPhaser() override;

    void add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaplotypes) override;
    void phase(const char* sample) override;
    // Also writes PS (the tumor/normal callers).
    virtual void setEmitPhaseSet(bool on);

    // Grows by the span of every group written (last minus first position).
    int32_t phasedSpan = 0;

private:
    using Signature = std::vector<uint64_t>;

    int32_t haplotypeCount_;
    int32_t refHaplotype_;
    std::vector<VariantContext>* records_;
    std::vector<Signature> signatures_;
    // +-(pending records at add time): the record, and by its sign whether
    // the pivot haplotype carries the ALT.
    std::vector<int32_t> recordRefs_;
    bool emitPhaseSet_ = false;
};

// Owns the key table of FORMAT PGT and PID; the values come from the phaser.
class PhaserAnnotator : public Annotator {
public:
    using Annotator::Annotator;
    void annotate(VariantContext& record, AnnotationContext& context) const override;
    static Annotator::RawData* newRawData(const char* key);
    static const AnnotationKey keyTable[];
};
