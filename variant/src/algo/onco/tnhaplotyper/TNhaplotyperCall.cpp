// TNhaplotyper somatic calling of one region: per event location the tumor
// allele fractions and the tumor and normal log10 likelihoods, the
// candidate test, the record with its filters and annotations, phasing of
// the region's calls, the event counts and distances, and emission.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/Phaser.h"
#include "algo/onco/tnhaplotyper/TNhaplotyper.h"
#include "algo/onco/common/SomaticSiteContext.h"
#include "algo/onco/common/TNhaplotyperDownsample.h"
#include "base/MathUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"

namespace {

constexpr double kLog10Two = 0.3010299956639812;

// What the filters of a call need besides its record.
struct SomaticCallInfo {
    double tumorAlleleFraction = 0;
    int32_t normalAltCount = 0;
    double normalAlleleFraction = 0;
    int32_t normalAltQualSum = 0;
    int32_t repeatUnitLength = 0;
    std::string repeatUnit;
    int32_t refRepeatCount = 0, altRepeatCount = 0;
    double medianLeftOffset = -1, medianRightOffset = -1, madLeftOffset = -1, madRightOffset = -1;
};

bool hasRecordAt(VCFCache& cache, Locus p, std::vector<const VCFCache::Event*>& scratch)
{
    scratch.clear();
    cache.getEvents(p, p + 1, scratch);
    for (const VCFCache::Event* e : scratch)
        if (e->pos == p)
            return true;
    return false;
}

void printRow(const char* prefix, int32_t i, const ReadClip& c, char sample, const double* row, size_t A)
{
    Read& r = *c.read;
    fprintf(stderr, "%sR%d %s\t%u\t%d\t%s\t%c\n", prefix, i, r.qname, c.refStart + 1, c.readEnd - c.readStart,
            r.cigarString().c_str(), sample);
    for (size_t a = 0; a < A; ++a)
        fprintf(stderr, "\t%f", row[a]);
    fputc('\n', stderr);
}

} // namespace

int32_t TNhaplotyper::supportedAllele(const double* row, int32_t n)
{
    int32_t best, second;
    bestTwoIndices(row, n, best, second);
    if (best < 0)
        return -1;
    const double runnerUp = second < 0 ? -INFINITY : row[second];
    return row[best] - runnerUp > 0.2 ? best : -1;
}

bool TNhaplotyper::Engine::germlineAtRisk(Locus p, int32_t d)
{
    if (!dbsnp)
        return false;
    const bool db = hasRecordAt(*dbsnp, p, dbsnpScratch_);
    bool cos = false;
    for (auto& c : cosmic_)
        cos = cos || hasRecordAt(*c, p, dbsnpScratch_);
    const bool risk = db && !cos;
    if (d & 0x100)
        fprintf(stderr, "dbsnp %c cosmic %c germlineAtRisk %c\n", db ? 't' : 'f', cos ? 't' : 'f', risk ? 't' : 'f');
    return risk;
}

void TNhaplotyper::Engine::annotateDbsnp(Locus p, VariantContext& record, const Allele& ref, const Allele& alt)
{
    if (!dbsnp)
        return;
    dbsnpScratch_.clear();
    dbsnp->getEvents(p, p + 1, dbsnpScratch_);
    const std::string refText((const char*)ref.bases, (size_t)ref.length);
    const std::string altText((const char*)alt.bases, (size_t)alt.length);
    for (const VCFCache::Event* e : dbsnpScratch_) {
        if (e->pos < p)
            continue;
        if (e->pos > p)
            break;
        if (std::string(e->column(1), e->columnLength(1)) != refText)
            continue;
        const std::string alts(e->column(2), e->columnLength(2));
        size_t from = 0;
        bool found = false;
        while (!found && from <= alts.size()) {
            const size_t comma = std::min(alts.find(',', from), alts.size());
            const std::string one = alts.substr(from, comma - from);
            // A symbolic allele is compared through its code.
            if (one.size() > 2 && one.front() == '<' && one.back() == '>') {
                const uint8_t* code = encodeSymbolicAllele(one.data(), one.size());
                found = code && *code && alt.length == 1 && alt.bases[0] == *code;
            } else {
                found = one == altText;
            }
            from = comma + 1;
        }
        if (found) {
            record.ID.assign(e->column(0), e->columnLength(0));
            record.setInfoFlag("DB", true);
            return;
        }
    }
}

void TNhaplotyper::Engine::downsampleEvent(const std::vector<ReadClip>& reads, int32_t d,
                                           std::vector<int32_t>& clipStatus)
{
    const int32_t A = (int32_t)ev_.alts.size() + 1;
    for (const bool tumor : {false, true}) {
        const double frac = tumor ? param.tumor_contamination_frac : param.normal_contamination_frac;
        if (frac > 0) {
            DownsampleSample sample;
            sample.tumor = tumor;
            sample.tumorIndex = tumorIndex_;
            sample.fraction = frac;
            sample.mode = param.contamination_downsample_mode;
            sample.tieMargin = 1e-6;
            sample.debug = (d & 0x100) != 0;
            sample.sampleName = tumor ? stage_.tumorSample : stage_.normalSample;
            contaminationDownsample(reads, ev_.matrix, A, ev_.names, sample, clipStatus);
            continue;
        }
        for (size_t i = 0; i < reads.size(); ++i)
            if ((clipStatus[i] & 7) == 7 && isTumor(reads[i].read) == tumor)
                clipStatus[i] |= CLIP_PASS_DOWNSAMPLE;
    }
    if (d & 0x100) {
        fputs("read filtered by contamination downsample\n", stderr);
        for (size_t i = 0; i < reads.size(); ++i)
            if ((clipStatus[i] & 15) == 7) {
                const ReadClip& c = reads[i];
                fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", (int)i, c.read->qname, c.refStart + 1,
                        c.readEnd - c.readStart, c.read->cigarString().c_str(), isTumor(c.read) ? 'T' : 'N');
            }
    }
}

void TNhaplotyper::somaticLikelihoods(const std::vector<ReadClip>& reads, const std::vector<double>& matrix,
                                      size_t A, int32_t tumorIndex, const std::vector<int32_t>& mates,
                                      const std::vector<int32_t>& status, std::vector<double>& f,
                                      std::vector<double>& T, std::vector<double>& N)
{
    const size_t n = reads.size();
    auto tumor = [&](size_t i) {
        const Read* r = reads[i].read;
        return r->readGroup && r->readGroup->sampleIndex == tumorIndex;
    };
    std::vector<int32_t> counts(A, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!(status[i] & CLIP_PASS_OVERLAP) || !tumor(i) || reads[i].read->qual == 0)
            continue;
        const int32_t a = supportedAllele(matrix.data() + i * A, (int32_t)A);
        if (a >= 0)
            ++counts[(size_t)a];
    }
    f.assign(A, 0.0);
    for (size_t i = 1; i < A; ++i)
        if (counts[i] + counts[0] >= 1)
            f[i] = (double)counts[i] / (counts[i] + counts[0]);
    T.assign(A, 0.0);
    N.assign(A, 0.0);
    for (size_t i = 0; i < n; ++i) {
        if (!(status[i] & CLIP_PASS_OVERLAP))
            continue;
        const double* r = matrix.data() + i * A;
        if (tumor(i)) {
            T[0] += r[0];
            for (size_t a = 1; a < A; ++a)
                T[a] += approximateLog10SumLog10(std::log10(f[a]) + r[a], std::log10(1 - f[a]) + r[0]);
            continue;
        }
        int32_t mq = reads[i].read->qual;
        const int32_t mate = mates[i];
        if (mate > (int32_t)i && (status[(size_t)mate] & CLIP_PASS_BASE_FILTER))
            mq = reads[(size_t)mate].read->qual;
        if (mq == 0)
            continue;
        N[0] += r[0];
        for (size_t a = 1; a < A; ++a)
            N[a] += approximateLog10SumLog10(r[a], r[0]) - kLog10Two;
    }
}

int32_t TNhaplotyper::candidateAlt(const std::vector<double>& T, const std::vector<double>& N, bool normal,
                                   double minTumorLod, double minNormalLod, int32_t& numPass)
{
    numPass = 0;
    int32_t call = -1;
    for (size_t a = 1; a < T.size(); ++a) {
        const double lod = T[a] - T[0];
        if (lod >= minTumorLod && (!normal || N[0] - N[a] >= minNormalLod)) {
            ++numPass;
            if (call < 0 || lod > T[(size_t)call + 1] - T[0])
                call = (int32_t)a - 1;
        }
    }
    return call;
}

void TNhaplotyper::Engine::call_region(const Interval& region, const std::vector<Read*>& reads,
                                       std::vector<ReadClip>& clips, const std::vector<Allele>& haps, int32_t d,
                                       std::vector<int32_t>& mates, const std::vector<double>& likelihoods,
                                       VarMap& events, std::vector<int32_t>& status, int32_t& phaseSpan)
{
    const size_t H = haps.size(), n = clips.size();
    const bool normal = stage_.hasNormal();
    const char* contig = ctx_->shard.contig;
    // Sized once: the events' ALTs point into it.
    padBuffer_.assign(paddedAlleleLength(region.start, region.end, events), 0);
    size_t cursor = 0;
    std::vector<VariantContext> records;
    std::vector<SomaticCallInfo> infos;
    records.reserve(events.size());
    std::unique_ptr<BuggyPhaser> phaser;
    if (param.phasing) {
        int32_t refIndex = -1;
        for (size_t h = 0; h < H && refIndex < 0; ++h)
            if (haps[h].flags & PHMM_HAP_REF)
                refIndex = (int32_t)h;
        phaser = std::make_unique<BuggyPhaser>((int32_t)H, refIndex, &records);
    }
    hapBits_.assign(H, 0);
    std::vector<uint32_t> flags(n);
    std::vector<double> f, T, N;
    for (auto it = events.lower_bound(region.start); it != events.end() && it->first < region.end; ++it) {
        const Locus p = it->first;
        if (d & 256)
            adTrace = qssTrace = offsetTrace = true;
        buildEventAlleles(p, clips, H, likelihoods, it->second, d, tumorIndex_, padBuffer_, cursor, status, hapBits_,
                          ev_);
        if (ev_.alts.empty())
            continue;
        const size_t A = ev_.alts.size() + 1, nAlt = ev_.alts.size();
        std::vector<double>& m = ev_.matrix;
        downsampleEvent(clips, d, status);
        removeOverlap(p, clips, m, (int32_t)A, tumorIndex_, d, mates, status);

        somaticLikelihoods(clips, m, A, tumorIndex_, mates, status, f, T, N);
        if (d & 0x100) {
            fputs("Calculated allelic fraction :", stderr);
            for (size_t a = 1; a < A; ++a)
                fprintf(stderr, "\t%.6f", f[a]);
            fputs("\nCalculated tumorGLs :", stderr);
            for (double v : T)
                fprintf(stderr, "\t%.6f", v);
            fputs("\nCalculated normalGLs :", stderr);
            for (double v : N)
                fprintf(stderr, "\t%.6f", v);
            fputc('\n', stderr);
        }
        double threshold = -DBL_MAX;
        if (normal)
            threshold = germlineAtRisk(p, d) ? param.min_dbsnp_normal_lod : param.min_normal_lod;
        if (d & 0x100)
            fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", threshold);
        int32_t numPass = 0;
        const int32_t call = candidateAlt(T, N, normal, param.min_init_tumor_lod, param.min_init_normal_lod, numPass);
        if (d & 0x100)
            fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, call);
        if (numPass == 0)
            continue;
        const size_t c = (size_t)call + 1;

        records.emplace_back();
        infos.emplace_back();
        VariantContext& vc = records.back();
        SomaticCallInfo& info = infos.back();
        const VarEntry& origin = *ev_.origin[(size_t)call];
        const int32_t k = (int32_t)origin.word;   // reference bases padded on
        const Allele& padded = ev_.alts[(size_t)call];
        vc.CHROM = contig;
        vc.POS = (int32_t)p;
        vc.REF = Allele{ev_.ref, ev_.R - k, 0};
        vc.ALT = {Allele{padded.bases, padded.length - k, 0}};
        vc.end = (int32_t)p + ev_.R - k;
        const double tlod = T[c] - T[0], nlod = N[0] - N[c];
        if (normal && nlod < threshold)
            vc.FILTER.insert("germline_risk");
        if (numPass != 1)
            vc.FILTER.insert("triallelic_site");
        vc.setInfo("HCNT", ev_.haplotypes[c].size());
        if (normal)
            vc.setInfoDouble("NLOD", nlod);
        vc.setInfoDouble("TLOD", tlod);
        info.tumorAlleleFraction = f[c];
        if ((param.filter_switches & FILTER_STRAND_BIAS) && numPass == 1)
            strandBias(clips, status, c, d, info.tumorAlleleFraction, vc);

        // Reads the annotators see.
        for (size_t i = 0; i < n; ++i) {
            const int32_t s = status[i];
            const Read& r = *clips[i].read;
            if ((s & CLIP_COVER_EVENT) && (!(s & 1) || (s & 3) == 3) && r.pos < p + (Locus)ev_.R && r.end > p)
                status[i] |= CLIP_ANNOTATE;
        }
        if (d & 0x100) {
            fputs("annotation read likelihoods per allele\n", stderr);
            for (int pass = 0; pass < 2; ++pass)
                for (size_t i = 0; i < n; ++i)
                    if ((status[i] & CLIP_ANNOTATE) && isTumor(clips[i].read) == (pass == 0))
                        printRow("ANN ", (int32_t)i, clips[i], pass == 0 ? 'T' : 'N', m.data() + i * A, A);
        }
        vc.setFormatF(stage_.tumorSample, "GT", "%s", "0/1");
        vc.setFormatF(stage_.tumorSample, "AF", "%0.3f", info.tumorAlleleFraction);
        if (normal) {
            int32_t refCount = 0, altCount = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!(status[i] & CLIP_PASS_OVERLAP) || isTumor(clips[i].read))
                    continue;
                const int32_t a = supportedAllele(m.data() + i * A, (int32_t)A);
                if (a == 0)
                    ++refCount;
                else if (a == (int32_t)c) {
                    ++altCount;
                    if (d & 0x100)
                        printRow("normalAlt ", (int32_t)i, clips[i], 'N', m.data() + i * A, A);
                }
            }
            vc.setFormatF(stage_.normalSample, "GT", "%s", "0/0");
            if (refCount + altCount >= 1) {
                info.normalAlleleFraction = (double)altCount / (refCount + altCount);
                vc.setFormatF(stage_.normalSample, "AF", "%0.3f", info.normalAlleleFraction);
            }
            if (d & 0x100)
                fprintf(stderr, "normalRefCnt=%d normalAltCnt=%d normalF=%f\n", refCount, altCount,
                        info.normalAlleleFraction);
        }

        // The annotators: only reads with bit 7, only the called ALT.
        for (size_t i = 0; i < n; ++i) {
            if (!(status[i] & CLIP_ANNOTATE))
                m[i * A] = std::numeric_limits<double>::quiet_NaN();
            flags[i] = (uint32_t)status[i];
        }
        std::vector<Allele> annotated = ev_.alts;
        for (size_t a = 0; a < nAlt; ++a)
            if (a != (size_t)call)
                annotated[a].length = 0;
        AnnotationContextTNnovo ctx;
        setSomaticSiteContext(ctx, *this, contig, p, vc.REF, annotated, clips, m.data());
        ctx.normalIndex = normalIndex_;
        ctx.tumorIndex = tumorIndex_;
        ctx.refAllele = Allele{ev_.ref, ev_.R, 0};
        ctx.altAlleles = annotated;
        ctx.readFlags = &flags;
        ctx.readMask = CLIP_ANNOTATE;
        ctx.altIndex = call;
        (void)reads;
        for (const Annotator* a : *annotators)
            a->annotate(vc, ctx);
        info.normalAltCount = ctx.normalAltCount;
        info.normalAltQualSum = ctx.normalAltQualSum;
        info.medianLeftOffset = ctx.medianLeftOffset;
        info.medianRightOffset = ctx.medianRightOffset;
        info.madLeftOffset = ctx.madLeftOffset;
        info.madRightOffset = ctx.madRightOffset;
        info.repeatUnitLength = ctx.repeatUnitLength;
        info.repeatUnit = ctx.repeatUnit;
        info.refRepeatCount = ctx.refRepeatCount;
        info.altRepeatCount = ctx.altRepeatCount;

        if (tlod < param.min_tumor_lod)
            vc.FILTER.insert("t_lod_fstar");
        if (info.tumorAlleleFraction < param.filter_t_alt_frac)
            vc.FILTER.insert("low_t_alt_frac");
        if (!param.detect_pon) {
            bool inPon = false;
            for (auto& pon : pon_)
                inPon = inPon || hasRecordAt(*pon, p, dbsnpScratch_);
            if (inPon)
                vc.FILTER.insert("panel_of_normals");
            if ((info.normalAltCount > param.max_normal_alt_cnt ||
                 info.normalAlleleFraction > param.max_normal_alt_frac) &&
                info.normalAltQualSum > param.max_normal_alt_qsum)
                vc.FILTER.insert("alt_allele_in_normal");
            if ((param.filter_switches & FILTER_STR_CONTRACTION) && info.repeatUnit.size() > 1 &&
                info.refRepeatCount - info.altRepeatCount == 1)
                vc.FILTER.insert("str_contraction");
            auto clustered = [&](double median, double mad) {
                return median >= 0 && median <= param.min_pir_median && mad >= 0 && mad <= param.min_pir_mad;
            };
            if ((param.filter_switches & FILTER_CLUSTERED_READ_POSITION) &&
                (clustered(info.medianLeftOffset, info.madLeftOffset) ||
                 clustered(info.medianRightOffset, info.madRightOffset)))
                vc.FILTER.insert("clustered_read_position");
        }
        annotateDbsnp(p, vc, Allele{ev_.ref, ev_.R, 0}, padded);
        if (phaser)
            phaser->add(annotated, ev_.haplotypes);
    }
    if (records.empty())
        return;
    if (phaser) {
        if (stage_.tumorIndex >= 0)
            phaser->phase(stage_.tumorSample.c_str());
        if (normal)
            phaser->phase(stage_.normalSample.c_str());
        phaseSpan += phaser->phasedSpan;
        phaser.reset();
    }
    const size_t K = records.size();
    int32_t minEd = 0, maxEd = 0;
    for (size_t j = 1; j < K; ++j) {
        const int32_t dist = records[j].POS - records[0].POS;
        minEd = j == 1 ? dist : std::min(minEd, dist);
        maxEd = std::max(maxEd, dist);
    }
    for (size_t j = 0; j < K; ++j) {
        VariantContext& vc = records[j];
        vc.setInfo("ECNT", K);
        if (K == 1) {
            vc.setInfoF("MIN_ED", "%s", ".");
            vc.setInfoF("MAX_ED", "%s", ".");
        } else {
            vc.setInfo("MIN_ED", minEd);
            vc.setInfo("MAX_ED", maxEd);
        }
        if (!param.detect_pon) {
            if (!vc.FILTER.count("alt_allele_in_normal") && K > 1) {
                if (infos[j].normalAltCount > 0)
                    vc.FILTER.insert("multi_event_alt_allele_in_normal");
                else if (K >= 3)
                    vc.FILTER.insert("homologous_mapping_event");
            }
            if (K > 1 && maxEd > 2)
                vc.FILTER.insert("clustered_events");
        }
        if (vc.FILTER.empty())
            vc.FILTER.insert("PASS");
        const Locus end = (Locus)vc.end;
        const bool inWindow = end >= refStart && end < refEnd;
        writeSite(vc, inWindow ? (uint8_t)refBases[end - refStart] : (uint8_t)'.');
    }
}

void TNhaplotyper::Engine::strandBias(const std::vector<ReadClip>& clips, const std::vector<int32_t>& status,
                                      size_t c, int32_t d, double alleleFraction, VariantContext& vc)
{
    const size_t A = ev_.alts.size() + 1, n = clips.size();
    const std::vector<double>& m = ev_.matrix;
    int32_t fwd = 0, rev = 0, refFwd = 0, refRev = 0, altFwd = 0, altRev = 0;
    for (size_t i = 0; i < n; ++i) {
        const Read& r = *clips[i].read;
        if (!(status[i] & CLIP_PASS_OVERLAP) || !isTumor(&r) || r.qual == 0)
            continue;
        const bool reverse = (r.flag & 0x10) != 0;
        ++(reverse ? rev : fwd);
        const int32_t a = supportedAllele(m.data() + i * A, (int32_t)A);
        if (a == 0)
            ++(reverse ? refRev : refFwd);
        else if (a == (int32_t)c)
            ++(reverse ? altRev : altFwd);
    }
    const double afFwd = refFwd + altFwd > 0 ? (double)altFwd / (refFwd + altFwd) : 0.0;
    const double afRev = refRev + altRev > 0 ? (double)altRev / (refRev + altRev) : 0.0;
    double lodFwd = 0, lodRev = 0;
    for (size_t i = 0; i < n; ++i) {
        const Read& r = *clips[i].read;
        if (!(status[i] & CLIP_PASS_OVERLAP) || !isTumor(&r))
            continue;
        const double* row = m.data() + i * A;
        const bool reverse = (r.flag & 0x10) != 0;
        const double af = reverse ? afRev : afFwd;
        (reverse ? lodRev : lodFwd) +=
            approximateLog10SumLog10(std::log10(af) + row[c], std::log10(1 - af) + row[0]) - row[0];
    }
    const double powerFwd = stage_.powerTable.power(fwd, alleleFraction);
    const double powerRev = stage_.powerTable.power(rev, alleleFraction);
    vc.setInfoDouble("TLOD_FWD", lodFwd);
    vc.setInfoDouble("TLOD_REV", lodRev);
    vc.setInfoF("TUMOR_SB_POWER_FWD", "%.3f", powerFwd);
    vc.setInfoF("TUMOR_SB_POWER_REV", "%.3f", powerRev);
    if ((powerFwd > param.min_strand_bias_power && lodFwd < param.min_strand_bias_lod) ||
        (powerRev > param.min_strand_bias_power && lodRev < param.min_strand_bias_lod))
        vc.FILTER.insert("strand_artifact");
    if (d & 0x100) {
        fprintf(stderr, "tumorLOD_FWD depth=%d\n", fwd);
        fprintf(stderr, "ref_cnt=%d alt_cnt=%d af=%f\n", refFwd, altFwd, afFwd);
        fprintf(stderr, "tumorLOD_REV depth=%d\n", rev);
        fprintf(stderr, "ref_cnt=%d alt_cnt=%d af=%f\n", refRev, altRev, afRev);
        fprintf(stderr, "AF=%.6f tumorSBpower_fwd=%.6f tumorSBpower_rev=%.6f\n", alleleFraction, powerFwd, powerRev);
    }
}
