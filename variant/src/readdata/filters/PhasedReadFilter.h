// Haplotype selection from a phased VCF: PhasedReadFilter assigns each read
// to haplotype 1 or 2 of the phased heterozygous sites it covers
// (quality-weighted mismatches against each haplotype's allele), then either
// keeps only the reads of the selected haplotype numbers or keeps every read
// and tags the assigned ones with "PS" and a haplotype tag ("HP").
//
// Only phased genotypes ("|") with a numeric phase set take part; sites are
// copied out of the VCF window, so they stay valid as it moves.
#pragma once

#include "readdata/reads/ReadFilter.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class VCFCache;
struct VcfEvent;

struct PhasedVariant {
    uint32_t pos = 0;
    std::vector<std::string> alleles;   // REF first; a symbolic allele as its one-byte code
    std::vector<int> gt;                 // allele indices; -1 for "."
    int ps = 0;
};

// One read's view of the sites it covers.
struct ReadEvtThread {
    const char* name = nullptr;
    uint32_t start = 0, end = 0;
    size_t iEvt_s = 0, iEvt_e = 0;
    std::vector<std::pair<uint8_t, uint8_t>> basequals;   // (base, quality) per site
};

class ReadPhaser {
public:
    ReadPhaser(uint32_t selectMask, const std::string& phaseTag, bool dbg, VCFCache* vcf)
        : selectMask(selectMask), phaseTag(phaseTag), dbg(dbg), vcf(vcf)
    {
    }
    // Moves the site window over the read (a new contig starts afresh).
    void update(Read* read);
    // Phase set (-1 when none) and haplotype (0 when unassigned) of the read.
    void assign(Read* read, int& phaseSet, int& haplotype);
    // The read kept, a tagged or untagged replacement, or null (dropped).
    Read* apply(Read* read);
    // Sites of [iEvt_s, iEvt_e) with the read's base and quality at each.
    void getReadEvtThread(Read* read, ReadEvtThread& out) const;

    uint32_t selectMask;
    std::string phaseTag;
    bool dbg;
    VCFCache* vcf;
    const char* currentContig = nullptr;
    uint32_t windowStart = 0, windowEnd = 0;
    std::deque<PhasedVariant> events;
    std::deque<uint32_t> totLocus;

private:
    // Sites of the records starting in [from, to), in file order.
    std::vector<PhasedVariant> load(uint32_t from, uint32_t to);
};

class PhasedReadFilter : public ReadFilter {
public:
    explicit PhasedReadFilter(std::string name);
    ~PhasedReadFilter() override;
    // "phased_vcf" (required), "phase_select" (N[+N...] with N in 0..31, or
    // "tag" / "tag:XY"), "dbg". Throws RuntimeError when the VCF cannot be opened.
    bool setOptions(const char* options) override;
    // False when the VCF's contigs do not fit the reads' header.
    bool init(const ReadFileHeader* header, FAHandle* reference, thread_coop* pool) override;
    Read* apply(Read* read) override;
    ReadFilter* clone(FAHandle* reference) override;
    static void help(const char* name);

    uint32_t selectMask = 0;
    std::string phaseTag = "HP";
    bool dbg = false;

private:
    bool parseSelect(const std::string& value);

    std::unique_ptr<VCFCache> phasedVcf;
    std::unique_ptr<ReadPhaser> phaser;
};
