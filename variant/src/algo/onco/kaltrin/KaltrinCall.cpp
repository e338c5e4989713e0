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

void TNhaplotyperNovo::Engine::call_region(const Interval& active, const Haplotype&, const std::vector<Read*>&,
                                           std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
                                           const AreaInfo& tumorArea, const AreaInfo& normalArea, int32_t flags,
                                           std::vector<int32_t>& mates, const std::vector<double>& likelihoods,
                                           VarMap& events, std::vector<int32_t>& clipstatus, int32_t& phaseSpan)
{
    const size_t H = alleles.size(), nClips = clips.size();
    const bool withNormal = normalIndex_ >= 0;
    const bool givenVcf = given != nullptr;
    const bool synthetic = synMode_ >= 1 && synMode_ <= 4;
    const bool trace = flags & 0x100;
    const char* contig = ctx_->shard.contig;
    const std::string& tumorName = caller_.tumorSample;
    const std::string& normalName = caller_.normalSample;
    if (trace)
        TNnovoAnnotatorTraces::depth = TNnovoAnnotatorTraces::qualSum = TNnovoAnnotatorTraces::position = true;

    alleleText_.assign(alleleTextSize(active, events), 0);
    size_t cursor = 0;
    std::vector<int32_t> selection(H, 0);
    selectHaplotypesByReadSupport((int32_t)nClips, (int32_t)H, likelihoods.data(), selection, param.prune_factor);
    std::vector<VariantContext> calls;
    std::vector<TNCallRecord> records;
    calls.reserve(events.size());
    records.reserve(events.size());
    std::unique_ptr<TNPhaser> phaser;
    if (param.phasing)
        phaser = std::make_unique<BuggyTNPhaser>(alleles, &calls, selection);
    hapBits_.assign(H, 0);

    const Samples sides{tumorIndex_, tumorName, normalName};
    SiteAlleles site;
    TNInfo A, B;
    AltRefCounts C{}, D{};
    for (auto it = events.lower_bound(active.start); it != events.end() && it->first < active.end; ++it) {
        const Locus p = it->first;
        const uint8_t* refAtPos =
            p >= refStart && p < refEnd ? (const uint8_t*)refBases.data() + (p - refStart) : nullptr;
        if (!site_alleles(param, p, clips, H, it->second, flags, refAtPos, givenVcf, mates, likelihoods, clipstatus,
                          hapBits_, alleleText_, cursor, tumorIndex_, site) &&
            !givenVcf)
            continue;
        if (site.alts.empty())
            continue;
        const size_t nAlt = site.alts.size(), N = nAlt + 1;
        std::vector<double>& rows = site.matrix;
        downsampleForContamination(param, sides, clips, site.names, rows, flags, clipstatus);
        for (size_t c = 0; c < nClips; ++c) {
            if (!(clipstatus[c] & CLIP_ALLELE))
                continue;
            if (synthetic) {
                clipstatus[c] |= CLIP_ALLELE_PASS_OVERLAP_LOWMQ;
                if (clips[c].read->qual >= param.min_map_qual)
                    clipstatus[c] |= CLIP_ALLELE_PASS_OVERLAP;
            } else if (param.keep_overlap) {
                clipstatus[c] |= CLIP_ALLELE_PASS_OVERLAP;
            }
        }
        if (!synthetic && !param.keep_overlap)
            call_region_removeOverlap(p, clips, rows, (int32_t)N, tumorIndex_, flags, mates, clipstatus);

        SiteRows view;
        view.clips = &clips;
        view.status = &clipstatus;
        view.rows = rows.data();
        view.alts = (int32_t)nAlt;
        view.tumorIndex = tumorIndex_;
        view.normalIndex = normalIndex_;
        auto computeInfos = [&](int32_t mode, const char* suffix) {
            if (trace)
                fprintf(stderr, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP%s:\n", suffix);
            calcTNInfo(view, CLIP_ALLELE_PASS_OVERLAP, mode, flags, ext.tumor_lod_min_af, ext.normal_lodf_min_af, A);
            if (trace)
                fprintf(stderr, "Calculat TNInfo for CLIP_ALLELE_PASS_OVERLAP_LOWMQ%s:\n", suffix);
            calcTNInfo(view, CLIP_ALLELE_PASS_OVERLAP_LOWMQ, mode, flags, ext.tumor_lod_min_af,
                       ext.normal_lodf_min_af, B);
        };
        computeInfos(0, "");

        bool dbsnpSite = false;
        double threshold = -DBL_MAX;
        if (withNormal) {
            dbsnpSite = isGermlineAtRisk(dbsnp, cosmic_, dbsnpScratch_, p, flags);
            threshold = dbsnpSite ? param.min_dbsnp_normal_lod : param.min_normal_lod;
        }
        if (trace)
            fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", threshold);

        // The allele lengths are their pass marks; the texts keep theirs here.
        std::vector<int32_t> altLength(nAlt);
        for (size_t a = 0; a < nAlt; ++a)
            altLength[a] = site.alts[a].length;
        const double minTumor = param.min_init_tumor_lod, minNormal = param.min_init_normal_lod;
        int32_t callIdx = -1;
        int32_t numPass =
            countPassingAlleles(A, site.alts, withNormal, givenVcf, minTumor, minNormal, false, callIdx);
        if (trace)
            fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, callIdx);
        if (numPass == 0)
            continue;
        bool multiAllelic = false;
        if (numPass > 1) {
            computeInfos(1, " at triallelic sites");
            numPass = countPassingAlleles(A, site.alts, withNormal, givenVcf, minTumor, minNormal, true, callIdx);
            if (trace)
                fprintf(stderr, "Recalc at triallelic sites, numPass %d call_alt_idx %d\n", numPass, callIdx);
            multiAllelic = numPass > 1;
        }

        for (size_t a = 0; a < nAlt; ++a) {
            const size_t i = a + 1;
            if (!givenVcf && !passesSomaticTest(A, i, withNormal, minTumor, minNormal))
                continue;
            if (trace)
                fputs("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP:\n", stderr);
            calcAltRefCnt(view, CLIP_ALLELE_PASS_OVERLAP, (int32_t)a, ext.alt_margin_factor, flags, multiAllelic, C);
            if (synthetic) {
                if (trace)
                    fputs("calcAltRefCnt for CLIP_ALLELE_PASS_OVERLAP_LOWMQ:\n", stderr);
                calcAltRefCnt(view, CLIP_ALLELE_PASS_OVERLAP_LOWMQ, (int32_t)a, ext.alt_margin_factor, flags,
                              multiAllelic, D);
            }
            if (A.altSupport[a] + A.refSupport[a] == 0 && !givenVcf)
                continue;

            calls.emplace_back();
            records.emplace_back();
            VariantContext& vc = calls.back();
            TNCallRecord& r = records.back();
            const VarEntry& origin = *site.origin[a];
            const int32_t trim = (int32_t)origin.word;
            const Allele ref{site.ref, site.R - trim, 0};
            const Allele alt{site.alts[a].bases, altLength[a] - trim, 0};
            vc.CHROM = contig;
            vc.POS = (int32_t)p;
            vc.end = (int32_t)p + origin.refLen;
            vc.REF = ref;
            vc.ALT = {alt};
            if (param.ann_entropy) {
                vc.setFormatF(tumorName, "HENTROPY", "%0.3f", tumorArea.entropy);
                if (withNormal)
                    vc.setFormatF(normalName, "HENTROPY", "%0.3f", normalArea.entropy);
            }

            r.tlod = A.tumorGLs[i] - A.tumorGLs[0];
            r.tlodMargin = r.tlod - param.min_tumor_lod;
            r.nlod = A.normalGLs[0] - A.normalGLs[i];
            r.nlodMargin = r.nlod - threshold;
            r.nlodf = A.normalGLFs[0] - A.normalGLFs[i];
            if (withNormal && r.nlod < threshold)
                r.filters.insert("germline_risk");
            if (multiAllelic) {
                r.filters.insert("triallelic_site");
                vc.FILTER.insert("triallelic_site");
            }
            vc.setFormatF(tumorName, "GT", "%s", "0/1");
            vc.setInfo("HCNT", site.haplotypes[i].size());
            vc.setInfoF("NLOD", "%.2f", r.nlod);
            vc.setInfoF("NLODF", "%.2f", r.nlodf);
            vc.setInfoF("TLOD", "%.2f", r.tlod);
            if (synthetic) {
                r.tlodLowmq = B.tumorGLs[i] - B.tumorGLs[0];
                r.nlodLowmq = B.normalGLs[0] - B.normalGLs[i];
                r.nlodfLowmq = B.normalGLFs[0] - B.normalGLFs[i];
                vc.setInfoF("TLODLOWMQ", "%.2f", r.tlodLowmq);
                vc.setInfoF("NLODLOWMQ", "%.2f", r.nlodLowmq);
                vc.setInfoF("NLODFLOWMQ", "%.2f", r.nlodfLowmq);
            }

            r.tumorFraction = A.fraction[a];
            r.tumorDepth = A.informative != 0 ? A.informative : A.altSupport[a] + A.refSupport[a];
            r.tumorAltHC = C[TUMOR_ALT_HC];
            vc.setFormat(tumorName, "ALTHC", C[TUMOR_ALT_HC]);
            vc.setFormat(tumorName, "DPHC", C[TUMOR_DEPTH_HC]);
            if (synthetic) {
                r.tumorFractionLowmq = B.fraction[a];
                r.tumorDepthLowmq = B.informative != 0 ? B.informative : B.altSupport[a] + B.refSupport[a];
                r.tumorAltHCLowmq = D[TUMOR_ALT_HC];
                vc.setFormatF(tumorName, "AFLOWMQ", "%0.3f", r.tumorFractionLowmq);
                vc.setFormat(tumorName, "AFDPLOWMQ", r.tumorDepthLowmq);
                vc.setFormat(tumorName, "ALTHCLOWMQ", D[TUMOR_ALT_HC]);
                vc.setFormat(tumorName, "DPHCLOWMQ", D[TUMOR_DEPTH_HC]);
            }

            for (size_t c = 0; c < nClips; ++c) {
                int32_t& s = clipstatus[c];
                s &= ~CLIP_ANNOTATE;
                const bool usable = !(s & CLIP_PASS_BASE_FILTER) || (s & CLIP_INFORMATIVE);
                const Read& read = *clips[c].read;
                if ((s & CLIP_COVERS_SITE) && usable && read.unclippedEnd() > p &&
                    read.unclippedStart() < p + (Locus)site.R)
                    s |= CLIP_ANNOTATE;
            }
            if (trace) {
                fputs("recover filtered reads\n", stderr);
                for (size_t c = 0; c < nClips; ++c)
                    if ((clipstatus[c] & CLIP_COVERS_SITE) && !(clipstatus[c] & CLIP_PASS_BASE_FILTER))
                        traceClip(clips[c], isTumorRead(clips[c].read, tumorIndex_) ? 'T' : 'N', nullptr, 0);
                fputs("annotation read likelihoods per allele\n", stderr);
                for (const bool tumorSide : {false, true})
                    for (size_t c = 0; c < nClips; ++c)
                        if ((clipstatus[c] & CLIP_ANNOTATE) && isTumorRead(clips[c].read, tumorIndex_) == tumorSide)
                            traceClip(clips[c], tumorSide ? 'T' : 'N', rows.data() + c * N, N);
            }

            if (withNormal) {
                r.normalDepth = C[NORMAL_DEPTH];
                r.normalFraction = C[NORMAL_DEPTH] ? (double)C[NORMAL_ALT] / C[NORMAL_DEPTH] : 0.0;
                r.normalAltHC = C[NORMAL_ALT_HC];
                r.dbsnp = dbsnpSite;
                vc.setFormatF(normalName, "GT", "%s", "0/0");
                vc.setFormat(normalName, "ALTHC", C[NORMAL_ALT_HC]);
                vc.setFormat(normalName, "DPHC", C[NORMAL_DEPTH_HC]);
                if (synthetic) {
                    r.normalDepthLowmq = D[NORMAL_DEPTH];
                    r.normalFractionLowmq = D[NORMAL_DEPTH] ? (double)D[NORMAL_ALT] / D[NORMAL_DEPTH] : 0.0;
                    r.normalAltHCLowmq = D[NORMAL_ALT_HC];
                    vc.setFormatF(normalName, "AFLOWMQ", "%0.3f", r.normalFractionLowmq);
                    vc.setFormat(normalName, "AFDPLOWMQ", r.normalDepthLowmq);
                    vc.setFormat(normalName, "ALTHCLOWMQ", D[NORMAL_ALT_HC]);
                    vc.setFormat(normalName, "DPHCLOWMQ", D[NORMAL_DEPTH_HC]);
                }
            }

            SiteAnnotationInputs in;
            in.contig = contig;
            in.pos = p;
            in.refStart = refStart;
            in.refEnd = refEnd;
            in.refBases = &refBases;
            in.clips = &clips;
            in.rows = &rows;
            in.alts = &site.alts;
            in.status = &clipstatus;
            in.altIndex = (int32_t)a;
            const Allele siteRef{site.ref, site.R, 0};
            in.ref = &siteRef;
            in.tumorIndex = tumorIndex_;
            in.normalIndex = normalIndex_;
            in.samples = samples;
            in.sampleReadIndex = sampleReadIndex;
            in.readSampleColumn = readSampleColumn;
            in.header = header;
            in.annotators = annotators;
            AnnotationContextTNnovo ann;
            annotateSite(in, vc, ann);
            r.normalAltCount = ann.normalAltDepth;
            r.normalAltQualSum = ann.normalAltQualSum;
            r.repeatUnitLength = ann.repeatUnitLength;
            r.repeatUnit = ann.repeatUnit;
            r.refRepeatCount = ann.refRepeatCount;
            r.altRepeatCount = ann.altRepeatCount;

            if (r.tlod < param.min_tumor_lod)
                r.filters.insert("t_lod_fstar");
            if (r.tumorFraction < param.filter_t_alt_frac)
                r.filters.insert("low_t_alt_frac");
            if (!param.detect_pon) {
                bool inPon = false;
                for (auto& pon : pon_)
                    inPon = inPon || hasRecordStartingAt(*pon, p, dbsnpScratch_);
                if (inPon)
                    r.filters.insert("panel_of_normals");
            }
            if (withNormal &&
                (r.normalAltCount >= param.max_normal_alt_cnt || r.normalFraction >= param.max_normal_alt_frac) &&
                r.normalAltQualSum > param.max_normal_alt_qsum)
                r.filters.insert("alt_allele_in_normal");
            if ((param.flag_bits & FILTER_STR_CONTRACTION) && r.repeatUnitLength > 1 &&
                r.refRepeatCount - r.altRepeatCount == 1)
                r.filters.insert("str_contraction");
            setDbsnpId(dbsnp, dbsnpScratch_, p, vc,
                       std::string_view((const char*)ref.bases, (size_t)ref.length),
                       std::string_view((const char*)alt.bases, (size_t)alt.length));
            vc.QUAL = somaticQual(r.tlodMargin, withNormal, r.nlodMargin);
            if (phaser) {
                // The phaser sees this allele as the only one passing, as
                // the annotators do; the site's own marks stay for the others.
                std::vector<Allele> marks = site.alts;
                for (size_t k = 0; k < nAlt; ++k)
                    if (k != a)
                        marks[k].length = 0;
                phaser->addCall(marks, site.haplotypes, r.filters.count("germline_risk") != 0);
            }
        }
    }

    if (phaser) {
        if (!calls.empty()) {
            phaser->writeSample(tumorName);
            if (withNormal)
                phaser->writeSample(normalName);
        }
        phaseSpan = phaser->phaseSpan;
        phaser.reset();
    }
    if (calls.empty())
        return;

    // The records that stay, in position order.
    std::vector<size_t> kept;
    const bool selecting = synMode_ >= 2 && synMode_ <= 4;
    for (size_t k = 0; k < calls.size(); ++k) {
        TNCallRecord& r = records[k];
        VariantContext& vc = calls[k];
        if (selecting) {
            bool fisher = false;
            if (!keepSyntheticRecord(r, synMode_, withNormal, givenVcf, fisher))
                continue;
            if (fisher) {
                vc.setInfoF("PV", "%.2f", r.pv);
                vc.setInfoF("PV2", "%.2f", r.pv2);
                vc.setInfoF("PVLOWMQ", "%.2f", r.pvLowmq);
                vc.setInfoF("PVLOWMQ2", "%.2f", r.pvLowmq2);
            }
            r.filters.clear();
        } else if (withNormal) {
            fisherValues(r);
            vc.setInfoF("PV", "%.4f", r.pv);
            vc.setInfoF("PV2", "%.4f", r.pv2);
        }
        kept.push_back(k);
    }
    std::vector<int32_t> starts;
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
        if (r.ecnt == 1) {
            vc.setInfoF("MIN_ED", "%s", ".");
            vc.setInfoF("MAX_ED", "%s", ".");
        } else {
            vc.setInfo("MIN_ED", r.minEd);
            vc.setInfo("MAX_ED", r.maxEd);
        }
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
        if (!writesRecordAt(ctx_->shard, ctx_->contig ? ctx_->contig->end : ctx_->shard.end, (Locus)vc.POS))
            continue;
        const Locus end = (Locus)vc.end;
        writeSite(vc, end >= refStart && end < refEnd ? (uint8_t)refBases[end - refStart] : (uint8_t)'.');
    }
}
