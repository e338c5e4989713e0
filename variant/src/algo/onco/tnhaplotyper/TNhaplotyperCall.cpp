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

// Log10 of 2. Subtracting it from a log10 sum of two likelihoods gives the log10 of their mean,
// which is how somaticLikelihoods models a heterozygous normal.
constexpr double kLog10Two = 0.3010299956639812;

// What the filters of a call need besides its record.
struct SomaticCallInfo {
    // Entry j belongs to record j of the region: callEvent appends to both vectors together, and
    // emitRegion reads them by the same index. An offset of -1 means not measured, and the
    // clustered position test in filterCall rejects negative values.
    double tumorAlleleFraction = 0;
    int32_t normalAltCount = 0;
    double normalAlleleFraction = 0;
    int32_t normalAltQualSum = 0;
    int32_t repeatUnitLength = 0;
    std::string repeatUnit;
    int32_t refRepeatCount = 0, altRepeatCount = 0;
    double medianLeftOffset = -1, medianRightOffset = -1, madLeftOffset = -1, madRightOffset = -1;
};

// True if a record starts exactly at p. The window query's results are compared with p again, so a
// returned record that starts elsewhere does not count. The scratch vector is overwritten, so a
// caller must not keep earlier results in it.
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

// Returns the column of the allele a read supports, or -1 if the read is uninformative. The best
// log10 likelihood must beat the runner-up by more than 0.2, a factor of about 1.6. A row of -1.0,
// -1.1 gives -1, while -1.0, -1.5 gives 0.
int32_t TNhaplotyper::supportedAllele(const double* row, int32_t n)
{
    int32_t best, second;
    bestTwoIndices(row, n, best, second);
    if (best < 0)
        return -1;
    // With no second allele the margin is infinite, so a finite best value is accepted.
    const double runnerUp = second < 0 ? -INFINITY : row[second];
    return row[best] - runnerUp > 0.2 ? best : -1;
}

// A site is at risk when dbSNP has a record starting at p and no COSMIC source does. callEvent
// then takes min_dbsnp_normal_lod as the normal threshold instead of min_normal_lod. With no dbSNP
// loaded the answer is false and COSMIC is not consulted.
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

// Copies the ID of the first dbSNP record that has the same position, the same REF text and the
// called ALT among its alleles, and sets the DB flag. With no match the record is left unchanged.
void TNhaplotyper::Engine::annotateDbsnp(Locus p, VariantContext& record, const Allele& ref, const Allele& alt)
{
    if (!dbsnp)
        return;
    dbsnpScratch_.clear();
    dbsnp->getEvents(p, p + 1, dbsnpScratch_);
    const std::string refText((const char*)ref.bases, (size_t)ref.length);
    const std::string altText((const char*)alt.bases, (size_t)alt.length);
    // The break relies on the events arriving in ascending position; a later position ends the
    // search, whereas an earlier one is only skipped.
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
        // Walks the comma-separated ALT list. For "A,T" the pieces start at 0 and 2; after the
        // last piece from becomes 4, past the size of 3, and the loop ends. The min turns a failed
        // find into the end of the string.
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

// Decides which clips go on to overlap removal. Each sample is handled by its own contamination
// fraction, so one may be downsampled while the other passes whole.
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
        // Without contamination there is nothing to remove, but the pass bit still has to be set
        // for the sample's clips whose three low status bits are all set. Skipping this would make
        // them look filtered to later steps.
        for (size_t i = 0; i < reads.size(); ++i)
            if ((clipStatus[i] & 7) == 7 && isTumor(reads[i].read) == tumor)
                clipStatus[i] |= CLIP_PASS_DOWNSAMPLE;
    }
    // The trace lists clips that have the three low bits but did not gain the next one, that is,
    // those dropped by the step above.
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

// Works in two passes over the clips that survived overlap removal. Tumor reads first vote for
// alleles to give the fractions f, then the likelihoods are summed using f: T for the tumor with a
// mixture at fraction f, N for the normal with an even mixture. Index 0 is the reference in all
// three outputs, and f[0] stays 0.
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
    // Reads with mapping quality 0 do not vote here, although the tumor sum below still includes
    // them. Uninformative reads do not vote either.
    for (size_t i = 0; i < n; ++i) {
        if (!(status[i] & CLIP_PASS_OVERLAP) || !tumor(i) || reads[i].read->qual == 0)
            continue;
        const int32_t a = supportedAllele(matrix.data() + i * A, (int32_t)A);
        if (a >= 0)
            ++counts[(size_t)a];
    }
    f.assign(A, 0.0);
    // Each ALT is weighed against the reference alone, not against the other ALTs. With counts of
    // 30, 10 and 5, f[1] is 10/40 = 0.25 and f[2] is 5/35, about 0.143. An ALT with no votes on
    // either side keeps 0, which avoids dividing by zero.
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
            // Adds log10(f * L(alt) + (1 - f) * L(ref)) for the read. At f = 0 the ALT term is
            // log10(0), minus infinity, so mathematically only the reference term remains and the
            // read gives no evidence for the ALT.
            for (size_t a = 1; a < A; ++a)
                T[a] += approximateLog10SumLog10(std::log10(f[a]) + r[a], std::log10(1 - f[a]) + r[0]);
            continue;
        }
        int32_t mq = reads[i].read->qual;
        // For the earlier clip of a pair, the mapping quality of the later mate is used if that
        // mate passed the base filter. The zero test below can therefore drop a read for its
        // mate's quality, or keep a read whose own quality is 0.
        const int32_t mate = mates[i];
        if (mate > (int32_t)i && (status[(size_t)mate] & CLIP_PASS_BASE_FILTER))
            mq = reads[(size_t)mate].read->qual;
        if (mq == 0)
            continue;
        N[0] += r[0];
        // The normal is modeled with a fixed fraction of one half. If both alleles have log10
        // likelihood -1, the sum is about -0.7 and subtracting log10(2) brings it back to about
        // -1, so such a read favors neither side.
        for (size_t a = 1; a < A; ++a)
            N[a] += approximateLog10SumLog10(r[a], r[0]) - kLog10Two;
    }
}

// Returns the zero-based ALT index with the highest tumor LOD among those that pass, or -1 if none
// does; its matrix column is that index plus 1. With T of -50, -42, -40 and a minimum of 4, and no
// normal, the LODs are 8 and 10, so numPass is 2 and the result is 1.
int32_t TNhaplotyper::candidateAlt(const std::vector<double>& T, const std::vector<double>& N, bool normal,
                                   double minTumorLod, double minNormalLod, int32_t& numPass)
{
    numPass = 0;
    int32_t call = -1;
    for (size_t a = 1; a < T.size(); ++a) {
        const double lod = T[a] - T[0];
        // The normal test asks how much better the reference explains the normal than the ALT
        // does; without a normal it is skipped.
        if (lod >= minTumorLod && (!normal || N[0] - N[a] >= minNormalLod)) {
            ++numPass;
            // The strict comparison keeps the lower index when two ALTs tie.
            if (call < 0 || lod > T[(size_t)call + 1] - T[0])
                call = (int32_t)a - 1;
        }
    }
    return call;
}

// Working state of one region, shared by the steps from callEvent to emitRegion. It holds
// references to the caller's clips, status, mates and likelihoods, so it must not outlive them,
// and changes to status are seen by the caller. The fields from p onward describe the current
// event and are overwritten by the next one that yields a call.
struct TNhaplotyper::Engine::RegionCall {
    RegionCall(std::vector<ReadClip>& clips_, std::vector<int32_t>& status_, std::vector<int32_t>& mates_,
               const std::vector<double>& likelihoods_, size_t H_, int32_t d_)
        : clips(clips_), status(status_), mates(mates_), likelihoods(likelihoods_), H(H_), n(clips_.size()), d(d_)
    {
    }

    std::vector<ReadClip>& clips;
    std::vector<int32_t>& status;
    std::vector<int32_t>& mates;
    const std::vector<double>& likelihoods;
    const size_t H, n;
    const int32_t d;
    bool normal = false;
    const char* contig = nullptr;
    size_t cursor = 0;
    std::vector<VariantContext> records;
    std::vector<SomaticCallInfo> infos;
    // Given the address of records, so it has to be declared after them: members are destroyed in
    // reverse order, and the phaser goes first.
    std::unique_ptr<BuggyPhaser> phaser;
    std::vector<uint32_t> flags;
    std::vector<double> f, T, N;
    // The current position and its called ALT (c: its column).
    Locus p = 0;
    size_t A = 0;
    int32_t call = -1, numPass = 0;
    size_t c = 0;
    double threshold = -DBL_MAX, tlod = 0;
    std::vector<Allele> annotated;
};

// Calls the events of the region in position order, phases the resulting records, then emits them.
// Emission waits until the end because event counts, distances and the filters built on them
// depend on all calls of the region.
void TNhaplotyper::Engine::call_region(const Interval& region, const std::vector<Read*>& reads,
                                       std::vector<ReadClip>& clips, const std::vector<Allele>& haps, int32_t d,
                                       std::vector<int32_t>& mates, const std::vector<double>& likelihoods,
                                       VarMap& events, std::vector<int32_t>& status, int32_t& phaseSpan)
{
    (void)reads;
    const size_t H = haps.size();
    RegionCall rc(clips, status, mates, likelihoods, H, d);
    rc.normal = stage_.hasNormal();
    rc.contig = ctx_->shard.contig;
    // Sized once: the events' ALTs point into it.
    padBuffer_.assign(paddedAlleleLength(region.start, region.end, events), 0);
    // callEvent adds at most one record per event, so this capacity suffices and the records do
    // not move while the region is being called.
    rc.records.reserve(events.size());
    if (param.phasing) {
        int32_t refIndex = -1;
        // Takes the first haplotype flagged as reference; the index stays -1 if none is flagged.
        for (size_t h = 0; h < H && refIndex < 0; ++h)
            if (haps[h].flags & PHMM_HAP_REF)
                refIndex = (int32_t)h;
        rc.phaser = std::make_unique<BuggyPhaser>((int32_t)H, refIndex, &rc.records);
    }
    hapBits_.assign(H, 0);
    rc.flags.assign(rc.n, 0);
    // Only events starting inside the half-open region are called. The ascending order also makes
    // records[0] the leftmost call, which the distances in emitRegion build on.
    for (auto it = events.lower_bound(region.start); it != events.end() && it->first < region.end; ++it)
        callEvent(rc, it->first, it->second);
    if (rc.records.empty())
        return;
    // Phasing has to precede emitRegion, which writes the records out. Each sample is phased
    // separately, and the span is added to the caller's running total.
    if (rc.phaser) {
        if (stage_.tumorIndex >= 0)
            rc.phaser->phase(stage_.tumorSample.c_str());
        if (rc.normal)
            rc.phaser->phase(stage_.normalSample.c_str());
        phaseSpan += rc.phaser->phasedSpan;
        rc.phaser.reset();
    }
    emitRegion(rc);
}

// Takes one position from likelihoods to a finished record. It adds nothing when the position has
// no ALT or no ALT passes the initial thresholds; otherwise it appends one record and one info,
// and the later steps reach them through back().
void TNhaplotyper::Engine::callEvent(RegionCall& rc, Locus p, std::vector<VarEntry>& entries)
{
    const int32_t d = rc.d;
    if (d & 256)
        adTrace = qssTrace = offsetTrace = true;
    buildEventAlleles(p, rc.clips, rc.H, rc.likelihoods, entries, d, tumorIndex_, padBuffer_, rc.cursor, rc.status,
                      hapBits_, ev_);
    if (ev_.alts.empty())
        return;
    const size_t A = ev_.alts.size() + 1;
    std::vector<double>& m = ev_.matrix;
    // The order matters: building the alleles fills the matrix, downsampling and overlap removal
    // then narrow the clips through status, and somaticLikelihoods reads the bit left by overlap
    // removal.
    downsampleEvent(rc.clips, d, rc.status);
    removeOverlap(p, rc.clips, m, (int32_t)A, tumorIndex_, d, rc.mates, rc.status);

    std::vector<double>&f = rc.f, &T = rc.T, &N = rc.N;
    somaticLikelihoods(rc.clips, m, A, tumorIndex_, rc.mates, rc.status, f, T, N);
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
    // Without a normal the threshold stays at the lowest double; the germline filter also checks
    // for the normal itself.
    double threshold = -DBL_MAX;
    if (rc.normal)
        threshold = germlineAtRisk(p, d) ? param.min_dbsnp_normal_lod : param.min_normal_lod;
    if (d & 0x100)
        fprintf(stderr, "NORMAL_LOD_THRESHOLD %.6f\n", threshold);
    int32_t numPass = 0;
    // The initial thresholds decide whether a record exists at all. The stricter choice between
    // reporting and filtering comes later, where min_tumor_lod and the normal threshold only add
    // filter names.
    const int32_t call = candidateAlt(T, N, rc.normal, param.min_init_tumor_lod, param.min_init_normal_lod, numPass);
    if (d & 0x100)
        fprintf(stderr, "numPass %d call_alt_idx %d\n", numPass, call);
    if (numPass == 0)
        return;
    rc.p = p;
    rc.A = A;
    rc.call = call;
    rc.c = (size_t)call + 1;
    rc.numPass = numPass;
    rc.threshold = threshold;
    rc.records.emplace_back();
    rc.infos.emplace_back();
    // These steps depend on each other. startRecord sets the tumor fraction that setSampleFields
    // prints, and markAnnotatedClips sets the bit annotateCall selects by. annotateCall must
    // follow all three because it overwrites part of the matrix, and filterCall needs the values
    // it collects.
    startRecord(rc);
    markAnnotatedClips(rc);
    setSampleFields(rc);
    annotateCall(rc);
    filterCall(rc);
    annotateDbsnp(p, rc.records.back(), Allele{ev_.ref, ev_.R, 0}, ev_.alts[(size_t)call]);
    if (rc.phaser)
        rc.phaser->add(rc.annotated, ev_.haplotypes);
}

// Fills position, alleles, LOD values and the first filters. The event's alleles share one padded
// REF, so the k bases added to this ALT are cut from both REF and ALT.
void TNhaplotyper::Engine::startRecord(RegionCall& rc)
{
    VariantContext& vc = rc.records.back();
    SomaticCallInfo& info = rc.infos.back();
    const size_t c = rc.c;
    const VarEntry& origin = *ev_.origin[(size_t)rc.call];
    const int32_t k = (int32_t)origin.word;   // reference bases padded on
    const Allele& padded = ev_.alts[(size_t)rc.call];
    vc.CHROM = rc.contig;
    vc.POS = (int32_t)rc.p;
    vc.REF = Allele{ev_.ref, ev_.R - k, 0};
    vc.ALT = {Allele{padded.bases, padded.length - k, 0}};
    // One past the last REF base. With p = 100, R = 5 and k = 2, REF is 3 bases long and end is
    // 103.
    vc.end = (int32_t)rc.p + ev_.R - k;
    const double tlod = rc.T[c] - rc.T[0], nlod = rc.N[0] - rc.N[c];
    rc.tlod = tlod;
    if (rc.normal && nlod < rc.threshold)
        vc.FILTER.insert("germline_risk");
    // Counts the ALTs that passed the initial thresholds, not all ALTs at the position; only the
    // best one is reported.
    if (rc.numPass != 1)
        vc.FILTER.insert("triallelic_site");
    vc.setInfo("HCNT", ev_.haplotypes[c].size());
    if (rc.normal)
        vc.setInfoDouble("NLOD", nlod);
    vc.setInfoDouble("TLOD", tlod);
    info.tumorAlleleFraction = rc.f[c];
    // Strand bias is tested only when a single ALT passed, so a triallelic record carries no
    // strand fields.
    if ((param.filter_switches & FILTER_STRAND_BIAS) && rc.numPass == 1)
        strandBias(rc.clips, rc.status, c, rc.d, info.tumorAlleleFraction, vc);
}

// Selects the clips the annotators may see. This is a separate choice from the one for
// likelihoods: it does not ask whether a clip survived downsampling or overlap removal.
void TNhaplotyper::Engine::markAnnotatedClips(RegionCall& rc)
{
    const std::vector<ReadClip>& clips = rc.clips;
    std::vector<int32_t>& status = rc.status;
    const Locus p = rc.p;
    const size_t A = rc.A;
    for (size_t i = 0; i < rc.n; ++i) {
        const int32_t s = status[i];
        const Read& r = *clips[i].read;
        // The middle test rejects only clips with bit 0 set and bit 1 clear; low bits 0, 2 and 3
        // are accepted. The read itself must also overlap the padded reference span from p to p +
        // R.
        if ((s & CLIP_COVER_EVENT) && (!(s & 1) || (s & 3) == 3) && r.pos < p + (Locus)ev_.R && r.end > p)
            status[i] |= CLIP_ANNOTATE;
    }
    if (rc.d & 0x100) {
        fputs("annotation read likelihoods per allele\n", stderr);
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < rc.n; ++i)
                if ((status[i] & CLIP_ANNOTATE) && isTumor(clips[i].read) == (pass == 0))
                    printRow("ANN ", (int32_t)i, clips[i], pass == 0 ? 'T' : 'N', ev_.matrix.data() + i * A, A);
    }
}

// Genotypes are fixed at 0/1 for the tumor and 0/0 for the normal; they are not derived from the
// reads. The normal's fraction comes from counting the reads that support the reference or the
// called ALT.
void TNhaplotyper::Engine::setSampleFields(RegionCall& rc)
{
    VariantContext& vc = rc.records.back();
    SomaticCallInfo& info = rc.infos.back();
    vc.setFormatF(stage_.tumorSample, "GT", "%s", "0/1");
    vc.setFormatF(stage_.tumorSample, "AF", "%0.3f", info.tumorAlleleFraction);
    if (!rc.normal)
        return;
    const std::vector<ReadClip>& clips = rc.clips;
    const std::vector<double>& m = ev_.matrix;
    const size_t A = rc.A;
    int32_t refCount = 0, altCount = 0;
    // Reads supporting another ALT, or none clearly, enter neither count.
    for (size_t i = 0; i < rc.n; ++i) {
        if (!(rc.status[i] & CLIP_PASS_OVERLAP) || isTumor(clips[i].read))
            continue;
        const int32_t a = supportedAllele(m.data() + i * A, (int32_t)A);
        if (a == 0)
            ++refCount;
        else if (a == (int32_t)rc.c) {
            ++altCount;
            if (rc.d & 0x100)
                printRow("normalAlt ", (int32_t)i, clips[i], 'N', m.data() + i * A, A);
        }
    }
    vc.setFormatF(stage_.normalSample, "GT", "%s", "0/0");
    // With 18 reference and 2 ALT reads the fraction is 0.100. With no informative read AF is left
    // out, and the stored fraction stays 0 for the filter.
    if (refCount + altCount >= 1) {
        info.normalAlleleFraction = (double)altCount / (refCount + altCount);
        vc.setFormatF(stage_.normalSample, "AF", "%0.3f", info.normalAlleleFraction);
    }
    if (rc.d & 0x100)
        fprintf(stderr, "normalRefCnt=%d normalAltCnt=%d normalF=%f\n", refCount, altCount, info.normalAlleleFraction);
}

// Runs the annotators on the called ALT, then copies what they left in the context into the info,
// where filterCall and emitRegion find it.
void TNhaplotyper::Engine::annotateCall(RegionCall& rc)
{
    VariantContext& vc = rc.records.back();
    SomaticCallInfo& info = rc.infos.back();
    std::vector<double>& m = ev_.matrix;
    const size_t A = rc.A, nAlt = ev_.alts.size();
    // The annotators: only reads with bit 7, only the called ALT.
    for (size_t i = 0; i < rc.n; ++i) {
        // NaN in the reference column marks a row as excluded. This destroys the likelihood there,
        // so code that needs the full matrix for this event has to run earlier.
        if (!(rc.status[i] & CLIP_ANNOTATE))
            m[i * A] = std::numeric_limits<double>::quiet_NaN();
        rc.flags[i] = (uint32_t)rc.status[i];
    }
    // The other ALTs are emptied rather than erased, so that the call index and matrix columns
    // still line up. The change is made on a copy, leaving the lengths in ev_.alts intact for the
    // dbSNP lookup.
    rc.annotated = ev_.alts;
    for (size_t a = 0; a < nAlt; ++a)
        if (a != (size_t)rc.call)
            rc.annotated[a].length = 0;
    AnnotationContextTNnovo ctx;
    setSomaticSiteContext(ctx, *this, rc.contig, rc.p, vc.REF, rc.annotated, rc.clips, m.data());
    ctx.normalIndex = normalIndex_;
    ctx.tumorIndex = tumorIndex_;
    // The full padded REF is passed here because the ALTs in the context are padded too, unlike
    // the trimmed REF of the record.
    ctx.refAllele = Allele{ev_.ref, ev_.R, 0};
    ctx.altAlleles = rc.annotated;
    ctx.readFlags = &rc.flags;
    ctx.readMask = CLIP_ANNOTATE;
    ctx.altIndex = rc.call;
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
}

// Adds the filters that depend on this call alone; those that need the whole region follow in
// emitRegion.
void TNhaplotyper::Engine::filterCall(RegionCall& rc)
{
    VariantContext& vc = rc.records.back();
    const SomaticCallInfo& info = rc.infos.back();
    if (rc.tlod < param.min_tumor_lod)
        vc.FILTER.insert("t_lod_fstar");
    if (info.tumorAlleleFraction < param.filter_t_alt_frac)
        vc.FILTER.insert("low_t_alt_frac");
    // When a panel of normals is being built, only the tumor LOD and fraction filters above apply.
    if (param.detect_pon)
        return;
    bool inPon = false;
    for (auto& pon : pon_)
        inPon = inPon || hasRecordAt(*pon, rc.p, dbsnpScratch_);
    if (inPon)
        vc.FILTER.insert("panel_of_normals");
    // Needs either too many ALT reads or too high a fraction in the normal, and in both cases
    // enough summed quality. All three limits are exclusive.
    if ((info.normalAltCount > param.max_normal_alt_cnt || info.normalAlleleFraction > param.max_normal_alt_frac) &&
        info.normalAltQualSum > param.max_normal_alt_qsum)
        vc.FILTER.insert("alt_allele_in_normal");
    // Matches the loss of exactly one unit of a repeat whose unit is at least two bases, for
    // example 6 copies in the reference and 5 in the ALT.
    if ((param.filter_switches & FILTER_STR_CONTRACTION) && info.repeatUnit.size() > 1 &&
        info.refRepeatCount - info.altRepeatCount == 1)
        vc.FILTER.insert("str_contraction");
    // Despite their names, both parameters act as upper limits: a small median offset with a small
    // spread means the ALT sits near the same read end in most reads. The checks for zero or more
    // exclude unmeasured values of -1.
    auto clustered = [&](double median, double mad) {
        return median >= 0 && median <= param.min_pir_median && mad >= 0 && mad <= param.min_pir_mad;
    };
    if ((param.filter_switches & FILTER_CLUSTERED_READ_POSITION) &&
        (clustered(info.medianLeftOffset, info.madLeftOffset) ||
         clustered(info.medianRightOffset, info.madRightOffset)))
        vc.FILTER.insert("clustered_read_position");
}

// Adds the fields and filters that depend on the region's K calls, then writes the records in
// position order.
void TNhaplotyper::Engine::emitRegion(RegionCall& rc)
{
    std::vector<VariantContext>& records = rc.records;
    const std::vector<SomaticCallInfo>& infos = rc.infos;
    const size_t K = records.size();
    int32_t minEd = 0, maxEd = 0;
    // Distances are measured from the first call, not between neighbors. Positions 100, 104 and
    // 110 give a minimum of 4 and a maximum of 10.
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
            // The two filters exclude each other: any ALT read in the normal selects the first,
            // and only a normal without them, in a region of three or more calls, gets the second.
            if (!vc.FILTER.count("alt_allele_in_normal") && K > 1) {
                if (infos[j].normalAltCount > 0)
                    vc.FILTER.insert("multi_event_alt_allele_in_normal");
                else if (K >= 3)
                    vc.FILTER.insert("homologous_mapping_event");
            }
            if (K > 1 && maxEd > 2)
                vc.FILTER.insert("clustered_events");
        }
        // Has to come after every other filter, since PASS is added only to an empty set.
        if (vc.FILTER.empty())
            vc.FILTER.insert("PASS");
        // As end is exclusive, this is the reference base just after REF. Outside the loaded
        // window a dot is passed instead of reading beyond the buffer.
        const Locus end = (Locus)vc.end;
        const bool inWindow = end >= refStart && end < refEnd;
        writeSite(vc, inWindow ? (uint8_t)refBases[end - refStart] : (uint8_t)'.');
    }
}

// Computes a tumor LOD for each strand and flags the call when a strand had enough power to show
// the ALT but did not. A strand with few reads has little power, so its low LOD alone does not
// trigger the filter.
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
        // Depth includes uninformative reads and those supporting other ALTs, and it feeds the
        // power lookup; the allele fraction uses only reference and called ALT reads.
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
    // Sums each read's gain of the mixture over the pure reference, at its own strand's fraction.
    // If all ALT reads are forward, the reverse fraction is 0 and its LOD is mathematically 0.
    // Reads of mapping quality 0 count here though not above, as in somaticLikelihoods.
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
    // Power is looked up with the overall tumor fraction, not the strand's own, since it asks how
    // well this depth would reveal an ALT present equally on both strands.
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
