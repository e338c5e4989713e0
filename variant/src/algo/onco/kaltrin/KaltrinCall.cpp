// The Kaltrin caller's calling of one trimmed active region: per candidate
// position the alleles, the read filters, the tumor/normal likelihoods and
// the pass test; per passing allele a record with its counts, annotations,
// filters, ID, QUAL and phasing; then the region's event counts, the
// synthetic-mode selection and family filters, and emission in order.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/Haplotype.h"
#include "algo/onco/common/ShardSeam.h"
#include "algo/onco/common/TNhaplotyperDownsample.h"
#include "algo/onco/kaltrin/KaltrinCaller.h"
#include "algo/onco/kaltrin/KaltrinAnnotators.h"
#include "algo/onco/kaltrin/KaltrinPhaser.h"
#include "algo/onco/kaltrin/KaltrinSomatic.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/Interval.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VariantContext.h"

namespace {

using Base = TNhaplotyperNovoBase;

// Writes one clip as a tab-separated line on standard error, its start raised by one and its
// length taken on the reference. With a null row it stops there, which suits filtered clips;
// otherwise a second line follows with the n likelihoods of that row.
void traceClip(const ReadClip& c, char sample, const double* row, size_t n)
{
    Read& r = *c.read;
    fprintf(stderr, "%s\t%u\t%d\t%s\t%c\n", r.qname, c.refStart + 1, c.readEnd - c.readStart,
            r.cigarString().c_str(), sample);
    if (!row)
        return;
    for (size_t a = 0; a < n; ++a)
        fprintf(stderr, "\t%f", row[a]);
    fputc('\n', stderr);
}

} // namespace

// All that one call_region run shares with its helper methods. The reference members point at the
// arguments of call_region, so the object must not outlive that call. calls and records run in
// parallel: index k is the same allele in both, and the helpers work on back(). The position
// fields are rewritten by callSite, the allele fields by setTumorValues.
struct TNhaplotyperNovo::Engine::RegionCall {
    RegionCall(std::vector<ReadClip>& clips_, std::vector<int32_t>& clipstatus_, std::vector<int32_t>& mates_,
               const std::vector<double>& likelihoods_, const AreaInfo& tumorArea_, const AreaInfo& normalArea_,
               int32_t flags_, size_t H_, const Samples& sides_)
        : clips(clips_), clipstatus(clipstatus_), mates(mates_), likelihoods(likelihoods_), tumorArea(tumorArea_),
          normalArea(normalArea_), flags(flags_), H(H_), nClips(clips_.size()), sides(sides_)
    {
    }

    std::vector<ReadClip>& clips;
    std::vector<int32_t>& clipstatus;
    std::vector<int32_t>& mates;
    const std::vector<double>& likelihoods;
    const AreaInfo& tumorArea;
    const AreaInfo& normalArea;
    const int32_t flags;
    const size_t H, nClips;
    const Samples sides;
    bool withNormal = false, givenVcf = false, synthetic = false, trace = false;
    const char* contig = nullptr;
    size_t cursor = 0;
    std::vector<int32_t> selection;   // the phaser keeps a reference
    std::vector<VariantContext> calls;
    std::vector<TNCallRecord> records;
    // Holds a pointer to calls and refers to selection; as it is declared after both, it is
    // destroyed before them.
    std::unique_ptr<TNPhaser> phaser;
    // Kept across positions, as their buffers are.
    SiteAlleles site;
    // A is computed over the clips marked CLIP_ALLELE_PASS_OVERLAP, B over those marked
    // CLIP_ALLELE_PASS_OVERLAP_LOWMQ. C and D below pair up the same way, but D is filled in
    // synthetic modes only, so nothing may read it otherwise.
    TNInfo A, B;
    AltRefCounts C{}, D{};
    // The current position.
    Locus p = 0;
    SiteRows view;
    bool dbsnpSite = false, multiAllelic = false;
    // The normal LOD a record must reach to escape germline_risk. Without a normal it stays at the
    // lowest double, and the comparison is skipped as well.
    double threshold = -DBL_MAX;
    double minTumor = 0, minNormal = 0;
    std::vector<int32_t> altLength;
    // The current allele.
    Allele ref{}, alt{};
};

// Calls one active region in three steps: callSite runs for each event position in order and
// appends to rc.calls and rc.records, the phaser then writes its sample fields, and emitRegion
// selects, filters and writes. Nothing is written before the last position is done, because the
// event counts and distances need the whole region.
void TNhaplotyperNovo::Engine::call_region(const Interval& active, const Haplotype&, const std::vector<Read*>&,
                                           std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
                                           const AreaInfo& tumorArea, const AreaInfo& normalArea, int32_t flags,
                                           std::vector<int32_t>& mates, const std::vector<double>& likelihoods,
                                           VarMap& events, std::vector<int32_t>& clipstatus, int32_t& phaseSpan)
{
    const size_t H = alleles.size();
    RegionCall rc(clips, clipstatus, mates, likelihoods, tumorArea, normalArea, flags, H,
                  Samples{tumorIndex_, caller_.tumorSample, caller_.normalSample});
    rc.withNormal = normalIndex_ >= 0;
    rc.givenVcf = given != nullptr;
    // Modes 1 to 4 gather the extra low mapping quality values; only modes 2 to 4 also drop
    // records in emitRegion.
    rc.synthetic = synMode_ >= 1 && synMode_ <= 4;
    rc.trace = flags & 0x100;
    rc.contig = ctx_->shard.contig;
    if (rc.trace)
        TNnovoAnnotatorTraces::depth = TNnovoAnnotatorTraces::qualSum = TNnovoAnnotatorTraces::position = true;

    // Sized once for all events of the region. The loop below neither resizes it nor resets
    // rc.cursor, which runs on from site to site.
    alleleText_.assign(alleleTextSize(active, events), 0);
    rc.selection.assign(H, 0);
    selectHaplotypesByReadSupport((int32_t)rc.nClips, (int32_t)H, likelihoods.data(), rc.selection,
                                  param.prune_factor);
    // One slot per event position is only an estimate: a position with two called alleles takes
    // two. The vectors can therefore grow and move, which is why the phaser gets the address of
    // the vector and not of an element.
    rc.calls.reserve(events.size());
    rc.records.reserve(events.size());
    if (param.phasing)
        rc.phaser = std::make_unique<BuggyTNPhaser>(alleles, &rc.calls, rc.selection);
    hapBits_.assign(H, 0);

    // The region is half open: with active 100 to 200, an event at 100 is called and one at 200 is
    // not.
    for (auto it = events.lower_bound(active.start); it != events.end() && it->first < active.end; ++it)
        callSite(rc, it->first, it->second);

    // The samples must be written before emitRegion, as that sends the records out. phaseSpan is
    // taken even when no call was made, but keeps the caller's value when phasing is off.
    if (rc.phaser) {
        if (!rc.calls.empty()) {
            rc.phaser->writeSample(rc.sides.tumorName);
            if (rc.withNormal)
                rc.phaser->writeSample(rc.sides.normalName);
        }
        phaseSpan = rc.phaser->phaseSpan;
        rc.phaser.reset();
    }
    if (!rc.calls.empty())
        emitRegion(rc);
}

// Works out one position. It gathers the alleles and the likelihood matrix, thins and marks the
// clips, computes the LODs, counts the passing alleles and hands each alternate allele to
// callAllele. The steps share rc.clipstatus and rc.site.matrix, so each one sees what the earlier
// ones left there.
void TNhaplotyperNovo::Engine::callSite(RegionCall& rc, Locus p, std::vector<VarEntry>& entries)
{
    const bool trace = rc.trace;
    // Null when p lies outside the loaded reference window.
    const uint8_t* refAtPos = p >= refStart && p < refEnd ? (const uint8_t*)refBases.data() + (p - refStart) : nullptr;
    // With a given VCF a negative answer does not end the site, so its alleles are still called;
    // only an empty allele list stops it.
    if (!site_alleles(param, p, rc.clips, rc.H, entries, rc.flags, refAtPos, rc.givenVcf, rc.mates, rc.likelihoods,
                      rc.clipstatus, hapBits_, alleleText_, rc.cursor, tumorIndex_, rc.site) &&
        !rc.givenVcf)
        return;
    SiteAlleles& site = rc.site;
    if (site.alts.empty())
        return;
    // Set before markOverlapPasses, which reads the position from rc.
    rc.p = p;
    // A matrix row has N cells, REF in cell 0 and alternate a in cell a + 1.
    const size_t nAlt = site.alts.size(), N = nAlt + 1;
    std::vector<double>& rows = site.matrix;
    downsampleForContamination(param, rc.sides, rc.clips, site.names, rows, rc.flags, rc.clipstatus);
    markOverlapPasses(rc, N);

    // Built anew for each position and only after the downsampling, which is handed the matrix and
    // the status words the view points to.
    rc.view = SiteRows{};
    rc.view.clips = &rc.clips;
    rc.view.status = &rc.clipstatus;
    rc.view.rows = rows.data();
    rc.view.alts = (int32_t)nAlt;
    rc.view.tumorIndex = tumorIndex_;
    rc.view.normalIndex = normalIndex_;
    computeInfos(rc, 0, "");

    rc.dbsnpSite = false;
    rc.threshold = -DBL_MAX;
    // The site's dbSNP standing picks which of two normal LOD limits applies, and is kept for the
    // record's dbsnp field.
    if (rc.withNormal) {
        rc.dbsnpSite = isGermlineAtRisk(dbsnp, cosmic_, dbsnpScratch_, p, rc.flags);
        rc.threshold = rc.dbsnpSite ? param.min_dbsnp_normal_lod : param.min_normal_lod;
    }
    if (trace)
        fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", rc.threshold);

    // The allele lengths are their pass marks; the texts keep theirs here.
    rc.altLength.assign(nAlt, 0);
    // Has to come before countPassingAlleles, which is given site.alts: from then on a length
    // there may be a pass mark, with 0 for an allele that does not pass. setTumorValues takes the
    // true length from this copy.
    for (size_t a = 0; a < nAlt; ++a)
        rc.altLength[a] = site.alts[a].length;
    rc.minTumor = param.min_init_tumor_lod;
    rc.minNormal = param.min_init_normal_lod;
    int32_t callIdx = -1;
    int32_t numPass =
        countPassingAlleles(rc.A, site.alts, rc.withNormal, rc.givenVcf, rc.minTumor, rc.minNormal, false, callIdx);
    if (trace)
        fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, callIdx);
    if (numPass == 0)
        return;
    rc.multiAllelic = false;
    // Several passing alleles call for a second computation in mode 1, which overwrites rc.A and
    // rc.B. The site counts as multiallelic only if more than one allele still passes: going from
    // 2 to 1 leaves a plain site, though one with the recomputed LODs.
    if (numPass > 1) {
        computeInfos(rc, 1, " at triallelic sites");
        numPass =
            countPassingAlleles(rc.A, site.alts, rc.withNormal, rc.givenVcf, rc.minTumor, rc.minNormal, true, callIdx);
        if (trace)
            fprintf(stderr, "Recalc at triallelic sites, numPass %d call_alt_idx %d\n", numPass, callIdx);
        rc.multiAllelic = numPass > 1;
    }
    // Every alternate allele is tried, not just callIdx, since callAllele applies the somatic test
    // again to the current rc.A.
    for (size_t a = 0; a < nAlt; ++a)
        callAllele(rc, a);
}

// Decides which allele clips count in the LODs. In synthetic modes all of them get the low mapping
// quality mark and those of at least min_map_qual the ordinary one too: with a limit of 20, a read
// of quality 5 counts in B but not in A. In the other modes either keep_overlap passes every
// allele clip or call_region_removeOverlap chooses.
void TNhaplotyperNovo::Engine::markOverlapPasses(RegionCall& rc, size_t alleles)
{
    std::vector<int32_t>& clipstatus = rc.clipstatus;
    for (size_t c = 0; c < rc.nClips; ++c) {
        if (!(clipstatus[c] & CLIP_ALLELE))
            continue;
        if (rc.synthetic) {
            clipstatus[c] |= CLIP_ALLELE_PASS_OVERLAP_LOWMQ;
            if (rc.clips[c].read->qual >= param.min_map_qual)
                clipstatus[c] |= CLIP_ALLELE_PASS_OVERLAP;
        } else if (param.keep_overlap) {
            clipstatus[c] |= CLIP_ALLELE_PASS_OVERLAP;
        }
    }
    if (!rc.synthetic && !param.keep_overlap)
        call_region_removeOverlap(rc.p, rc.clips, rc.site.matrix, (int32_t)alleles, tumorIndex_, rc.flags, rc.mates,
                                  clipstatus);
}

// Fills A and B from the same view, differing only in the status bit that admits a clip. It relies
// on markOverlapPasses having set those bits for this position.
void TNhaplotyperNovo::Engine::computeInfos(RegionCall& rc, int32_t mode, const char* suffix)
{
    if (rc.trace)
        fprintf(stderr, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP%s:\n", suffix);
    calcTNInfo(rc.view, CLIP_ALLELE_PASS_OVERLAP, mode, rc.flags, ext.tumor_lod_min_af, ext.normal_lodf_min_af, rc.A);
    if (rc.trace)
        fprintf(stderr, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP_LOWMQ%s:\n", suffix);
    calcTNInfo(rc.view, CLIP_ALLELE_PASS_OVERLAP_LOWMQ, mode, rc.flags, ext.tumor_lod_min_af,
               ext.normal_lodf_min_af, rc.B);
}

// Turns alternate allele a, counted from 0, into one call and one record, or into nothing if it
// fails the somatic test or has no supporting read for either allele. A given VCF overrides both
// reasons to skip.
void TNhaplotyperNovo::Engine::callAllele(RegionCall& rc, size_t a)
{
    const bool trace = rc.trace;
    if (!rc.givenVcf && !passesSomaticTest(rc.A, a + 1, rc.withNormal, rc.minTumor, rc.minNormal))
        return;
    if (trace)
        fputs("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP:\n", stderr);
    calcAltRefCnt(rc.view, CLIP_ALLELE_PASS_OVERLAP, (int32_t)a, ext.alt_margin_factor, rc.flags, rc.multiAllelic,
                  rc.C);
    if (rc.synthetic) {
        if (trace)
            fputs("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n", stderr);
        calcAltRefCnt(rc.view, CLIP_ALLELE_PASS_OVERLAP_LOWMQ, (int32_t)a, ext.alt_margin_factor, rc.flags,
                      rc.multiAllelic, rc.D);
    }
    if (rc.A.altSupport[a] + rc.A.refSupport[a] == 0 && !rc.givenVcf)
        return;

    // Both vectors grow together and only after the last early return, so their indexes stay
    // equal. The setters below then fill the new last elements.
    rc.calls.emplace_back();
    rc.records.emplace_back();
    setTumorValues(rc, a);
    // Must precede annotateAllele, which passes these marks on through clipstatus.
    markAnnotatedClips(rc);
    if (rc.withNormal)
        setNormalValues(rc);
    annotateAllele(rc, a);
    finishAllele(rc, a);
}

// Fills the tumor side of the newest call and record: alleles, LODs, fraction, depth and the first
// filters. Index i is the allele's place in the likelihood arrays, where REF is 0, while fraction
// and support are indexed by a.
void TNhaplotyperNovo::Engine::setTumorValues(RegionCall& rc, size_t a)
{
    VariantContext& vc = rc.calls.back();
    TNCallRecord& r = rc.records.back();
    const SiteAlleles& site = rc.site;
    const TNInfo &A = rc.A, &B = rc.B;
    const AltRefCounts &C = rc.C, &D = rc.D;
    const std::string& tumorName = rc.sides.tumorName;
    const size_t i = a + 1;
    const VarEntry& origin = *site.origin[a];
    // Alleles at a site share one long REF, and the trim takes this allele's surplus bases off the
    // end of both texts. With a site REF of ATT and an alternate GTT, a trim of 2 leaves A and G.
    const int32_t trim = (int32_t)origin.word;
    rc.ref = Allele{site.ref, site.R - trim, 0};
    rc.alt = Allele{site.alts[a].bases, rc.altLength[a] - trim, 0};
    vc.CHROM = rc.contig;
    vc.POS = (int32_t)rc.p;
    vc.end = (int32_t)rc.p + origin.refLen;
    vc.REF = rc.ref;
    vc.ALT = {rc.alt};
    if (param.ann_entropy) {
        vc.setFormatF(tumorName, "HENTROPY", "%0.3f", rc.tumorArea.entropy);
        if (rc.withNormal)
            vc.setFormatF(rc.sides.normalName, "HENTROPY", "%0.3f", rc.normalArea.entropy);
    }

    // The tumor LOD is alternate minus REF and the normal LOD is REF minus alternate, so larger
    // values favour a somatic variant in both. Tumor values of -20 for REF and -12 for the
    // alternate give 8; normal values of -3 and -9 give 6.
    r.tlod = A.tumorGLs[i] - A.tumorGLs[0];
    r.tlodMargin = r.tlod - param.min_tumor_lod;
    r.nlod = A.normalGLs[0] - A.normalGLs[i];
    r.nlodMargin = r.nlod - rc.threshold;
    r.nlodf = A.normalGLFs[0] - A.normalGLFs[i];
    if (rc.withNormal && r.nlod < rc.threshold)
        r.filters.insert("germline_risk");
    // The mark is stored on the call as well because emitRegion clears the record's own filters
    // for selected synthetic records.
    if (rc.multiAllelic) {
        r.filters.insert("triallelic_site");
        vc.FILTER.insert("triallelic_site");
    }
    vc.setFormatF(tumorName, "GT", "%s", "0/1");
    vc.setInfo("HCNT", site.haplotypes[i].size());
    vc.setInfoF("NLOD", "%.2f", r.nlod);
    vc.setInfoF("NLODF", "%.2f", r.nlodf);
    vc.setInfoF("TLOD", "%.2f", r.tlod);
    if (rc.synthetic) {
        r.tlodLowmq = B.tumorGLs[i] - B.tumorGLs[0];
        r.nlodLowmq = B.normalGLs[0] - B.normalGLs[i];
        r.nlodfLowmq = B.normalGLFs[0] - B.normalGLFs[i];
        vc.setInfoF("TLODLOWMQ", "%.2f", r.tlodLowmq);
        vc.setInfoF("NLODLOWMQ", "%.2f", r.nlodLowmq);
        vc.setInfoF("NLODFLOWMQ", "%.2f", r.nlodfLowmq);
    }

    r.tumorFraction = A.fraction[a];
    // Falls back to the two support counts when no read was informative: 3 alternate and 17
    // reference reads give a depth of 20.
    r.tumorDepth = A.informative != 0 ? A.informative : A.altSupport[a] + A.refSupport[a];
    r.tumorAltHC = C[TUMOR_ALT_HC];
    vc.setFormat(tumorName, "ALTHC", C[TUMOR_ALT_HC]);
    vc.setFormat(tumorName, "DPHC", C[TUMOR_DEPTH_HC]);
    if (rc.synthetic) {
        r.tumorFractionLowmq = B.fraction[a];
        r.tumorDepthLowmq = B.informative != 0 ? B.informative : B.altSupport[a] + B.refSupport[a];
        r.tumorAltHCLowmq = D[TUMOR_ALT_HC];
        vc.setFormatF(tumorName, "AFLOWMQ", "%0.3f", r.tumorFractionLowmq);
        vc.setFormat(tumorName, "AFDPLOWMQ", r.tumorDepthLowmq);
        vc.setFormat(tumorName, "ALTHCLOWMQ", D[TUMOR_ALT_HC]);
        vc.setFormat(tumorName, "DPHCLOWMQ", D[TUMOR_DEPTH_HC]);
    }
}

// Marks the clips the annotators may use for the current allele. A clip needs to cover the site
// and overlap it with its unclipped span. One that failed the base filter is taken back in,
// whereas one that passed it must also be informative.
void TNhaplotyperNovo::Engine::markAnnotatedClips(RegionCall& rc)
{
    const std::vector<ReadClip>& clips = rc.clips;
    std::vector<int32_t>& clipstatus = rc.clipstatus;
    const Locus p = rc.p;
    for (size_t c = 0; c < rc.nClips; ++c) {
        int32_t& s = clipstatus[c];
        // The status words outlive the allele, so a mark from the previous one has to go first.
        s &= ~CLIP_ANNOTATE;
        const bool usable = !(s & CLIP_PASS_BASE_FILTER) || (s & CLIP_INFORMATIVE);
        const Read& read = *clips[c].read;
        // With p at 100 and a site REF of 3 bases, the unclipped read must end at 101 or later and
        // start at 102 or earlier.
        if ((s & CLIP_COVERS_SITE) && usable && read.unclippedEnd() > p &&
            read.unclippedStart() < p + (Locus)rc.site.R)
            s |= CLIP_ANNOTATE;
    }
    // What follows only prints and changes no mark.
    if (!rc.trace)
        return;
    const size_t N = rc.site.alts.size() + 1;
    fputs("recover filtered reads\n", stderr);
    for (size_t c = 0; c < rc.nClips; ++c)
        if ((clipstatus[c] & CLIP_COVERS_SITE) && !(clipstatus[c] & CLIP_PASS_BASE_FILTER))
            traceClip(clips[c], isTumorRead(clips[c].read, tumorIndex_) ? 'T' : 'N', nullptr, 0);
    fputs("annotation read likelihoods per allele\n", stderr);
    for (const bool tumorSide : {false, true})
        for (size_t c = 0; c < rc.nClips; ++c)
            if ((clipstatus[c] & CLIP_ANNOTATE) && isTumorRead(clips[c].read, tumorIndex_) == tumorSide)
                traceClip(clips[c], tumorSide ? 'T' : 'N', rc.site.matrix.data() + c * N, N);
}

// Fills the normal's counts from C, and from D in synthetic modes. callAllele runs it only with a
// normal; without one these record fields keep their initial values.
void TNhaplotyperNovo::Engine::setNormalValues(RegionCall& rc)
{
    VariantContext& vc = rc.calls.back();
    TNCallRecord& r = rc.records.back();
    const AltRefCounts &C = rc.C, &D = rc.D;
    const std::string& normalName = rc.sides.normalName;
    r.normalDepth = C[NORMAL_DEPTH];
    // A normal without depth gets fraction 0 and avoids a division by zero; 2 alternate reads in a
    // depth of 40 give 0.05.
    r.normalFraction = C[NORMAL_DEPTH] ? (double)C[NORMAL_ALT] / C[NORMAL_DEPTH] : 0.0;
    r.normalAltHC = C[NORMAL_ALT_HC];
    r.dbsnp = rc.dbsnpSite;
    vc.setFormatF(normalName, "GT", "%s", "0/0");
    vc.setFormat(normalName, "ALTHC", C[NORMAL_ALT_HC]);
    vc.setFormat(normalName, "DPHC", C[NORMAL_DEPTH_HC]);
    if (rc.synthetic) {
        r.normalDepthLowmq = D[NORMAL_DEPTH];
        r.normalFractionLowmq = D[NORMAL_DEPTH] ? (double)D[NORMAL_ALT] / D[NORMAL_DEPTH] : 0.0;
        r.normalAltHCLowmq = D[NORMAL_ALT_HC];
        vc.setFormatF(normalName, "AFLOWMQ", "%0.3f", r.normalFractionLowmq);
        vc.setFormat(normalName, "AFDPLOWMQ", r.normalDepthLowmq);
        vc.setFormat(normalName, "ALTHCLOWMQ", D[NORMAL_ALT_HC]);
        vc.setFormat(normalName, "DPHCLOWMQ", D[NORMAL_DEPTH_HC]);
    }
}

// Gathers the site's data, runs the annotators on the newest call and copies back the values that
// finishAllele filters on. The inputs are mostly pointers into rc, the engine and locals, valid
// just for this call.
void TNhaplotyperNovo::Engine::annotateAllele(RegionCall& rc, size_t a)
{
    TNCallRecord& r = rc.records.back();
    SiteAnnotationInputs in;
    in.contig = rc.contig;
    in.pos = rc.p;
    in.refStart = refStart;
    in.refEnd = refEnd;
    in.refBases = &refBases;
    in.clips = &rc.clips;
    in.rows = &rc.site.matrix;
    in.alts = &rc.site.alts;
    in.status = &rc.clipstatus;
    in.altIndex = (int32_t)a;
    // The untrimmed site REF, not rc.ref, because the likelihood rows and site.alts describe the
    // alleles in their site-wide form.
    const Allele siteRef{rc.site.ref, rc.site.R, 0};
    in.ref = &siteRef;
    in.tumorIndex = tumorIndex_;
    in.normalIndex = normalIndex_;
    in.samples = samples;
    in.sampleReadIndex = sampleReadIndex;
    in.readSampleColumn = readSampleColumn;
    in.header = header;
    in.annotators = annotators;
    // A fresh context for each allele: a field no annotator writes then reads as its initial value
    // and not as that of the allele before.
    AnnotationContextTNnovo ann;
    annotateSite(in, rc.calls.back(), ann);
    r.normalAltCount = ann.normalAltDepth;
    r.normalAltQualSum = ann.normalAltQualSum;
    r.repeatUnitLength = ann.repeatUnitLength;
    r.repeatUnit = ann.repeatUnit;
    r.refRepeatCount = ann.refRepeatCount;
    r.altRepeatCount = ann.altRepeatCount;
}

// Adds the filters that need annotations or outside resources, then the ID, QUAL and phasing. It
// has to run after annotateAllele, which supplies the normal's alternate counts and the repeat
// counts.
void TNhaplotyperNovo::Engine::finishAllele(RegionCall& rc, size_t a)
{
    VariantContext& vc = rc.calls.back();
    TNCallRecord& r = rc.records.back();
    const Locus p = rc.p;
    if (r.tlod < param.min_tumor_lod)
        r.filters.insert("t_lod_fstar");
    if (r.tumorFraction < param.filter_t_alt_frac)
        r.filters.insert("low_t_alt_frac");
    // The panel lookup goes by start position alone, and once one panel has a record there the
    // others are not searched.
    if (!param.detect_pon) {
        bool inPon = false;
        for (auto& pon : pon_)
            inPon = inPon || hasRecordStartingAt(*pon, p, dbsnpScratch_);
        if (inPon)
            r.filters.insert("panel_of_normals");
    }
    // Count and fraction trigger at their limit, but the quality sum must exceed its own. With
    // limits of 2 reads and 20, two alternate reads summing to 20 stay unfiltered and a sum of 21
    // is filtered.
    if (rc.withNormal &&
        (r.normalAltCount >= param.max_normal_alt_cnt || r.normalFraction >= param.max_normal_alt_frac) &&
        r.normalAltQualSum > param.max_normal_alt_qsum)
        r.filters.insert("alt_allele_in_normal");
    // Holds for the loss of exactly one unit of two or more bases, such as CA going from 8 copies
    // to 7; a shortened single-base run does not count.
    if ((param.flag_bits & FILTER_STR_CONTRACTION) && r.repeatUnitLength > 1 &&
        r.refRepeatCount - r.altRepeatCount == 1)
        r.filters.insert("str_contraction");
    setDbsnpId(dbsnp, dbsnpScratch_, p, vc, std::string_view((const char*)rc.ref.bases, (size_t)rc.ref.length),
               std::string_view((const char*)rc.alt.bases, (size_t)rc.alt.length));
    vc.QUAL = somaticQual(r.tlodMargin, rc.withNormal, r.nlodMargin);
    if (rc.phaser) {
        // The phaser sees this allele as the only one passing, as
        // the annotators do; the site's own marks stay for the others.
        const size_t nAlt = rc.site.alts.size();
        std::vector<Allele> marks = rc.site.alts;
        for (size_t k = 0; k < nAlt; ++k)
            if (k != a)
                marks[k].length = 0;
        // Runs once for every appended call, so the phaser's calls follow the order of rc.calls.
        // The germline_risk filter was settled earlier, in setTumorValues.
        rc.phaser->addCall(marks, rc.site.haplotypes, r.filters.count("germline_risk") != 0);
    }
}

// Finishes the region in passes over the records: selection and Fisher values, event distances
// among those kept, family filters, then writing. The order matters, since a dropped record must
// not count as a neighbour and the family filter comes after the event counts.
void TNhaplotyperNovo::Engine::emitRegion(RegionCall& rc)
{
    std::vector<VariantContext>& calls = rc.calls;
    std::vector<TNCallRecord>& records = rc.records;
    const bool withNormal = rc.withNormal;
    // The records that stay, in position order.
    std::vector<size_t> kept;
    const bool selecting = synMode_ >= 2 && synMode_ <= 4;
    for (size_t k = 0; k < calls.size(); ++k) {
        TNCallRecord& r = records[k];
        VariantContext& vc = calls[k];
        if (selecting) {
            bool fisher = false;
            if (!keepSyntheticRecord(r, synMode_, withNormal, rc.givenVcf, fisher))
                continue;
            if (fisher) {
                vc.setInfoF("PV", "%.2f", r.pv);
                vc.setInfoF("PV2", "%.2f", r.pv2);
                vc.setInfoF("PVLOWMQ", "%.2f", r.pvLowmq);
                vc.setInfoF("PVLOWMQ2", "%.2f", r.pvLowmq2);
            }
            // Selection has already judged the record, so the ordinary filters gathered so far are
            // dropped. Mode 4 may add a family filter further down.
            r.filters.clear();
        } else if (withNormal) {
            fisherValues(r);
            vc.setInfoF("PV", "%.4f", r.pv);
            vc.setInfoF("PV2", "%.4f", r.pv2);
        }
        kept.push_back(k);
    }
    std::vector<int32_t> starts;
    // Pointers into records are sound here because the vector no longer grows.
    std::vector<TNCallRecord*> keptRecords;
    for (size_t k : kept) {
        starts.push_back(calls[k].POS);
        keptRecords.push_back(&records[k]);
    }
    eventDistances(starts, keptRecords);
    for (size_t k : kept) {
        TNCallRecord& r = records[k];
        VariantContext& vc = calls[k];
        vc.setInfo("ECNT", r.ecnt);
        // A lone event has no neighbour to measure a distance to, so both fields hold a dot.
        if (r.ecnt == 1) {
            vc.setInfoF("MIN_ED", "%s", ".");
            vc.setInfoF("MAX_ED", "%s", ".");
        } else {
            vc.setInfo("MIN_ED", r.minEd);
            vc.setInfo("MAX_ED", r.maxEd);
        }
        // The family, found from the contig and the two allele lengths, picks the row of
        // thresholds; a null name means no filter applies.
        if (synMode_ == 4) {
            const int32_t family = synFamily(vc.CHROM, vc.REF.length, vc.ALT[0].length);
            if (const char* name = synFamilyFilter(r, ext.syn.value[family], withNormal))
                r.filters.insert(name);
        }
    }
    for (size_t k : kept) {
        VariantContext& vc = calls[k];
        // A kept synthetic record may carry only the triallelic mark.
        setEmittedFilters(vc, records[k].filters);
        // Records this shard does not write are left out only now, after they have counted in the
        // event numbers and distances of their neighbours.
        if (!writesRecordAt(ctx_->shard, ctx_->contig ? ctx_->contig->end : ctx_->shard.end, (Locus)vc.POS))
            continue;
        const Locus end = (Locus)vc.end;
        // Passes the reference base at the record's end position, or a dot when that lies outside
        // the loaded window.
        writeSite(vc, end >= refStart && end < refEnd ? (uint8_t)refBases[end - refStart] : (uint8_t)'.');
    }
}
