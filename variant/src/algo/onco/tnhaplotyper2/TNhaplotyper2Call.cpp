// Somatic calling of one trimmed region: per site the alleles, contamination
// downsampling, tumor and normal log-odds, allele selection, the record with
// its statistics and annotations; then phasing, ECNT and the records written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "algo/annotator/Annotator.h"
#include "algo/annotator/Phaser.h"
#include "algo/onco/common/PopulationAf.h"
#include "algo/onco/common/ShardSeam.h"
#include "algo/onco/tnhaplotyper2/SomaticAnnotators.h"
#include "algo/onco/tnhaplotyper2/SomaticLikelihoodModel.h"
#include "algo/onco/tnhaplotyper2/TNhaplotyper2_internal.h"
#include "algo/onco/common/SomaticSiteContext.h"
#include "algo/onco/common/TNhaplotyperDownsample.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "base/MathUtils.h"
#include "base/NumberFormat.h"
#include "base/ParseUtils.h"
#include "base/Redact.h"
#include "base/TextUtils.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfLine.h"

namespace {

// A NaN in the first column of a likelihood row marks the whole row as left out. sampleRows and
// fragmentRows test only that column, so excluding a read means writing this one entry.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLn10 = 2.302585092994046;
// Subtracting this in log10 space halves a likelihood, which normalLods needs for its equal mix of
// two alleles.
const double kLog10Two = std::log10(2.0);

// A read without a read group yields -1, so as long as the tumor index is not negative it counts
// with the non-tumor reads wherever the two samples are split.
int32_t sampleOf(const Read* r) { return r->readGroup ? r->readGroup->sampleIndex : -1; }

// The masks are SAM flag bits: 0x900 covers secondary and supplementary alignments, 0x400
// duplicates. A read passes only if none of the three is set.
bool isPrimary(const Read* r) { return !(r->flag & 0x900) && !(r->flag & 0x400); }

std::string text(const Allele& a) { return std::string((const char*)a.bases, (size_t)a.length); }

// The bytes a site may pad ALTs with in the allele buffer: per ALT at most
// its length plus the site's longest REF, over event and given alleles.
size_t alleleBufferSize(const SiteMap& sites, const GivenAlleleMap& given, Locus begin, Locus end)
{
    size_t total = 0;
    auto add = [&](const std::vector<SiteEvent>& events, int32_t longest) {
        for (const SiteEvent& e : events)
            if (e.altLength > 0)
                total += (size_t)e.altLength + (size_t)longest;
    };
    // Events with no ALT text do not count towards the longest REF, just as they add no bytes. The
    // running value r is passed in so that two event lists can share one maximum; a null list
    // returns it unchanged.
    auto longestRef = [](const std::vector<SiteEvent>* events, int32_t r) {
        if (events)
            for (const SiteEvent& e : *events)
                if (e.altLength > 0)
                    r = std::max(r, e.refLength);
        return r;
    };
    for (auto it = sites.lower_bound(begin); it != sites.end() && it->first < end; ++it) {
        auto g = given.sites.find(it->first);
        const std::vector<SiteEvent>* givenEvents = g == given.sites.end() ? nullptr : &g->second;
        // The maximum spans both lists because either list's ALTs may be padded to the other's
        // REF. With an event of REF 3, ALT 1 and a given allele of REF 5, ALT 1, longest is 5 and
        // the site adds (1+5)+(1+5) = 12 bytes.
        const int32_t longest = longestRef(givenEvents, longestRef(&it->second, 0));
        add(it->second, longest);
        if (givenEvents)
            add(*givenEvents, longest);
    }
    return total;
}

// Rows of the reads of one sample (tumor or not) whose first entry is a
// number: their count, the rows appended to out.
uint64_t sampleRows(const std::vector<ReadClip>& clips, const std::vector<double>& m, size_t A, int32_t tumorId,
                    bool tumor, std::vector<double>& out)
{
    out.clear();
    uint64_t n = 0;
    for (size_t i = 0; i < clips.size(); ++i) {
        const double* row = m.data() + i * A;
        // The second test compares "is a tumor read" with the sample asked for, so each numbered
        // row goes to exactly one of the two calls. Whatever is not tumor lands in the normal
        // rows.
        if (std::isnan(row[0]) || (sampleOf(clips[i].read) == tumorId) != tumor)
            continue;
        // Rows are packed without gaps, so out holds n * A values and row r starts at r * A. The
        // link back to the clip index is lost here.
        out.insert(out.end(), row, row + A);
        ++n;
    }
    return n;
}

void printValues(const char* label, const std::vector<double>& values, const std::vector<Allele>& alts)
{
    fputs(label, stderr);
    // ALTs of length 0 are placeholders and are skipped, yet j still advances so that values stay
    // aligned. The log10 values are printed as natural logs: 2.00 shows as 4.61, whereas the TLOD
    // and NLOD of the record stay in log10.
    for (size_t j = 0; j < alts.size(); ++j)
        if (alts[j].length > 0)
            fprintf(stderr, "\t%.2f", values[j] * kLn10);
    fputc('\n', stderr);
}

// The allele fractions of the kept ALTs from one sample's rows (log10,
// REF first): the posterior of the Dirichlet model with flat priors.
bool alleleFractions(uint64_t nRead, size_t A, const std::vector<double>& rows, const std::vector<size_t>& kept,
                     std::vector<double>& fractions)
{
    // The model sees REF plus the kept ALTs only. Columns of dropped ALTs are left out of linear,
    // so they take no share of the fractions.
    const size_t K = kept.size() + 1;
    std::vector<double> linear;
    linear.reserve(nRead * K);
    for (uint64_t r = 0; r < nRead; ++r) {
        const double* row = rows.data() + r * A;
        // The rows arrive as log10, but the posterior is fed plain likelihoods, K per read with
        // REF first.
        linear.push_back(std::pow(10.0, row[0]));
        for (size_t j : kept)
            linear.push_back(std::pow(10.0, row[j + 1]));
    }
    std::vector<double> alpha;
    SomaticLikelihoodModel::getAlleleFractionsPosterior(nRead, K, linear, std::vector<double>(K, 1.0), alpha);
    double W = 0;
    for (double w : alpha)
        W += w;
    // Written as a negated comparison so that a NaN sum fails too. On false, fractions keeps its
    // earlier content, so callers must test the result before reading it.
    if (!(W > 0))
        return false;
    fractions.clear();
    // alpha[0] belongs to REF and counts in W but is not returned. For alpha {8, 2} the single ALT
    // gets 2 / 10 = 0.2.
    for (size_t l = 0; l < kept.size(); ++l)
        fractions.push_back(alpha[l + 1] / W);
    return true;
}

// The normal LOD per ALT: the reference against a half-and-half mix.
void normalLods(uint64_t nN, size_t A, const std::vector<double>& normalRows, std::vector<double>& nlod)
{
    nlod.assign(A - 1, 0.0);
    double S0 = 0;
    std::vector<double> S(A - 1, 0.0);
    for (uint64_t r = 0; r < nN; ++r) {
        const double* row = normalRows.data() + r * A;
        S0 += row[0];
        // Each read adds log10((alt + ref) / 2). A read with REF 0 and ALT -3 adds about -0.30
        // against 0 for the reference, raising the normal LOD by 0.30; with the two swapped it
        // lowers it by about 2.70. Without reads the LOD stays 0.
        for (size_t j = 1; j < A; ++j)
            S[j - 1] += approximateLog10SumLog10(row[j], row[0]) - kLog10Two;
    }
    for (size_t j = 0; j + 1 < A; ++j)
        nlod[j] = S0 - S[j];
}

// The bases all kept ALTs and the reference share at their end, trimmed
// from each (symbolic ALTs keep theirs).
void trimKeptAlleles(const std::vector<size_t>& kept, const std::vector<SiteEvent*>& sources,
                     std::vector<Allele>& alts, int32_t& refLength)
{
    // The flags field of an ALT's source event is read here as the number of end bases that ALT
    // can lose; negative values count as 0. Only kept ALTs are asked, so a dropped one cannot hold
    // back the trim.
    std::vector<int32_t> trimmable;
    std::vector<bool> symbolic;
    for (size_t j : kept) {
        trimmable.push_back(std::max(0, sources[j]->flags));
        symbolic.push_back(alts[j].length == 1 && alts[j].bases[0] == kNonRefAllele.bases[0]);
    }
    const int32_t t = TNhaplotyper2Base::Engine::trailingTrim(refLength, trimmable, symbolic);
    refLength -= t;
    // Only lengths shrink and the base pointers stay put, so the shared allele buffer is not
    // touched. Dropped ALTs keep their untrimmed length.
    for (size_t k = 0; k < kept.size(); ++k)
        if (!symbolic[k])
            alts[kept[k]].length -= t;
}

// What the annotators see: only the rows of clips over the site that passed
// contamination (bit 0x80), only the kept ALTs (the others' lengths 0).
void annotatedRows(size_t n, size_t A, const std::vector<size_t>& kept, std::vector<int32_t>& flags,
                   std::vector<double>& M, std::vector<Allele>& alts)
{
    // This edits the caller's flags and matrix in place. A row without bit 0x80 gets NaN in its
    // REF column, which takes the read out for the annotators even though its other columns still
    // hold numbers.
    for (size_t i = 0; i < n; ++i) {
        if ((flags[i] & CLIP_OVERLAPS_SITE) && (flags[i] & CLIP_PASS_CONTAMINATION))
            flags[i] |= 0x80;
        if (!(flags[i] & 0x80))
            M[i * A] = kNaN;
    }
    std::vector<bool> keep(alts.size(), false);
    for (size_t j : kept)
        keep[j] = true;
    // Dropped ALTs are emptied and not erased, because column j + 1 of the matrix belongs to
    // alts[j] and removing an entry would shift all later ones.
    for (size_t j = 0; j < alts.size(); ++j)
        if (!keep[j])
            alts[j].length = 0;
}

} // namespace

// Sets CLIP_PASS_CONTAMINATION on the reads that survive, handling normal and tumor separately
// since each has its own contamination fraction. It has to run before the site's rows are
// collected, because callVariants drops reads lacking the bit when either fraction is positive.
void TNhaplotyper2Base::Engine::applyContaminationDownsampling(const Param& p, const SampleNames& samples,
                                                               const std::vector<ReadClip>& clips,
                                                               const std::vector<double>& matrix,
                                                               const std::vector<std::pair<std::string, int>>& names,
                                                               int32_t debug, std::vector<int32_t>& flags)
{
    const int32_t all = CLIP_PASS_BASE_FILTER | CLIP_PASS_ERROR_FILTER | CLIP_OVERLAPS_SITE;
    for (const bool tumor : {false, true}) {
        const double fraction = tumor ? p.tumor_contamination_frac : p.normal_contamination_frac;
        if (fraction > 0) {
            DownsampleSample s;
            s.mask = all;
            s.tumor = tumor;
            s.tumorIndex = samples.tumorId;
            s.fraction = fraction;
            s.mode = p.contamination_downsample_mode;
            s.tieMargin = 0.0001;
            s.debug = (debug & 0x100) != 0;
            s.sampleName = tumor ? samples.tumor : samples.normal;
            contaminationDownsample(clips, matrix, (int32_t)names.size(), names, s, flags);
            continue;
        }
        // With no contamination to remove, each read of this sample that passed both filters and
        // overlaps the site gets the bit, so later steps can test it without knowing whether
        // downsampling ran.
        for (size_t i = 0; i < clips.size(); ++i)
            if ((flags[i] & all) == all && (sampleOf(clips[i].read) == samples.tumorId) == tumor)
                flags[i] |= CLIP_PASS_CONTAMINATION;
    }
    if (!(debug & 0x100))
        return;
    fputs("read filtered by contamination downsample\n", stderr);
    // Only reads that had all three required bits and still lack the pass bit are listed; reads
    // rejected earlier for other reasons do not appear. The start is printed 1-based.
    for (size_t i = 0; i < clips.size(); ++i)
        if ((flags[i] & (all | CLIP_PASS_CONTAMINATION)) == all) {
            const ReadClip& c = clips[i];
            const bool normal = samples.normalId >= 0 && sampleOf(c.read) == samples.normalId;
            fprintf(stderr, "R%d %s\t%u\t%d\t%s\t%c\n", (int)i, c.read->qname, c.refStart + 1,
                    c.readEnd - c.readStart, c.read->cigarString().c_str(), normal ? 'N' : 'T');
        }
}

// Merges reads of the same name into one fragment. The summed row and extent are stored at the
// index of the fragment's first usable read; its other reads, and reads with a NaN row, keep a
// null pointer and the extent {0, 0}. The pointers lead into storage, which must outlive rows and
// must not be resized.
void TNhaplotyper2Base::Engine::fragmentRows(const std::vector<ReadClip>& clips, const std::vector<double>& likelihoods,
                                             size_t H, std::vector<double>& storage, std::vector<const double*>& rows,
                                             std::vector<std::pair<Locus, Locus>>& extents)
{
    const size_t n = clips.size();
    rows.assign(n, nullptr);
    extents.assign(n, {0, 0});
    std::map<std::string, std::vector<size_t>> byName;
    std::vector<size_t> firsts;
    for (size_t i = 0; i < n; ++i) {
        if (H == 0 || std::isnan(likelihoods[i * H]))
            continue;
        std::vector<size_t>& members = byName[clips[i].read->qname];
        // firsts records fragments in clip order, whereas the map iterates by name, so row numbers
        // follow the reads and not the spelling of their names.
        if (members.empty())
            firsts.push_back(i);
        members.push_back(i);
    }
    // Clip span with the bases trimmed off it counted as aligned.
    auto span = [&](size_t i) {
        const ReadClip& c = clips[i];
        // Example: refStart 100 with readStart 5 begins at 95, and refEnd 200 with 5 bases trimmed
        // off the end finishes at 205. The 64-bit sums allow a start below zero until it is
        // clamped later.
        return std::make_pair((int64_t)c.refStart - c.readStart, (int64_t)c.refEnd + (c.read->len - c.readEnd));
    };
    // Allocated at its full size before any row pointer is taken, since growing it later would
    // leave the pointers in rows dangling.
    storage.assign(firsts.size() * H, 0.0);
    for (size_t f = 0; f < firsts.size(); ++f) {
        const std::vector<size_t>& members = byName[clips[firsts[f]].read->qname];
        double* row = storage.data() + f * H;
        std::vector<size_t> primaries;
        for (size_t m : members) {
            const double* src = likelihoods.data() + m * H;
            // Adding log likelihoods multiplies the probabilities, which treats the reads of a
            // fragment as independent evidence for each haplotype. For a name with more than two
            // reads, the sum covers members in clip order up to and including the second primary.
            for (size_t h = 0; h < H; ++h)
                row[h] += src[h];
            if (members.size() > 2 && isPrimary(clips[m].read))
                primaries.push_back(m);
            if (members.size() > 2 && primaries.size() == 2)
                break;
        }
        // One or two reads define the extent together; with more, only the primaries found do, so
        // that a distant supplementary alignment does not stretch it. If no primary was found, the
        // first read stands in.
        std::vector<size_t> spanning = members.size() <= 2 ? members : primaries;
        if (spanning.empty())
            spanning.push_back(members[0]);
        int64_t lo = span(spanning[0]).first, hi = span(spanning[0]).second;
        for (size_t m : spanning) {
            lo = std::min(lo, span(m).first);
            hi = std::max(hi, span(m).second);
        }
        rows[firsts[f]] = row;
        // Two bases of slack go on each side and the start is held at 0. Reads spanning 100 to 250
        // and 180 to 330 give the extent 98 to 332.
        extents[firsts[f]] = {(Locus)std::max<int64_t>(0, lo - 2), (Locus)(hi + 2)};
    }
}

// Returns indices into alts in ascending order, so columns and ALT order stay matched. Placeholder
// ALTs of length 0 are never kept, and given alleles are kept whatever their odds.
std::vector<size_t> TNhaplotyper2Base::Engine::selectAlleles(const std::vector<Allele>& alts,
                                                             const std::vector<int32_t>& given,
                                                             const std::vector<double>& tlod,
                                                             const std::vector<double>& nlod, double minTumorLod,
                                                             double minNormalLod, bool normalGate)
{
    std::vector<size_t> kept;
    // The gate decides for the site, not per ALT: one given ALT, or one passing both limits, opens
    // it. With limits 3 for tumor and 2 for normal, an ALT at 5 and 4 opens the site, and a second
    // at 6 and 1 is then kept as well.
    if (normalGate) {
        bool open = false;
        for (size_t j = 0; j < alts.size() && !open; ++j)
            open = alts[j].length > 0 && (given[j] || (nlod[j] >= minNormalLod && tlod[j] >= minTumorLod));
        if (!open)
            return kept;
    }
    for (size_t j = 0; j < alts.size(); ++j)
        if (alts[j].length > 0 && (given[j] || tlod[j] >= minTumorLod))
            kept.push_back(j);
    return kept;
}

int32_t TNhaplotyper2Base::Engine::trailingTrim(int32_t refLength, const std::vector<int32_t>& trimmable,
                                               const std::vector<bool>& symbolic)
{
    // Starting from refLength - 1 leaves REF at least one base. REF length 5 with trimmable {3, 6}
    // gives min(4, 3, 6) = 3; if all ALTs are symbolic the result is 4. The final max covers a REF
    // length of 0.
    int32_t t = refLength - 1;
    for (size_t k = 0; k < trimmable.size(); ++k)
        if (!symbolic[k])
            t = std::min(t, trimmable[k]);
    return std::max(t, 0);
}

// Tells whether two REF/ALT pairs describe one change when one pair merely carries extra shared
// bases at its end. AC>ATC equals A>AT: both long strings begin with the short ones and the
// leftover is C in each. Positions are not compared.
bool TNhaplotyper2Base::Engine::sameChange(const std::string& ref1, const std::string& alt1, const std::string& ref2,
                                           const std::string& alt2)
{
    if (ref1 == ref2 && alt1 == alt2)
        return true;
    const bool firstLonger = ref1.size() > ref2.size();
    const std::string& longRef = firstLonger ? ref1 : ref2;
    const std::string& longAlt = firstLonger ? alt1 : alt2;
    const std::string& shortRef = firstLonger ? ref2 : ref1;
    const std::string& shortAlt = firstLonger ? alt2 : alt1;
    const size_t d = longRef.size() - shortRef.size();
    // REFs of equal length with different text cannot match, and the ALT must be longer by the
    // same d as the REF. The size check comes before the subtraction because the sizes are
    // unsigned.
    if (d == 0 || longAlt.size() < shortAlt.size() || longAlt.size() - shortAlt.size() != d)
        return false;
    return longRef.compare(0, shortRef.size(), shortRef) == 0 && longAlt.compare(0, shortAlt.size(), shortAlt) == 0 &&
           longRef.compare(shortRef.size(), d, longAlt, shortAlt.size(), d) == 0;
}

// Positions outside the loaded reference window give '.', so callers may ask for the base just
// past a record without checking bounds.
uint8_t TNhaplotyper2Base::Engine::refBaseAt(Locus pos) const
{
    return pos >= refStart && pos < refEnd ? (uint8_t)refBases[pos - refStart] : (uint8_t)'.';
}

// Overwrites entries of frequency for which a germline record gives a usable AF; the rest keep the
// caller's default. record must already hold its final REF and ALTs, and frequency needs one entry
// per ALT.
void TNhaplotyper2Base::Engine::populationFrequencies(Locus p, const VariantContext& record,
                                                      std::vector<double>& frequency)
{
    if (!germline_)
        return;
    std::vector<const VCFCache::Event*> events;
    germline_->getEvents(p, p + 1, events);
    const std::string siteRef = text(record.REF);
    for (const VCFCache::Event* ev : events) {
        if (!(ev->pos <= p && p < ev->end))
            continue;
        const char* afText = nullptr;
        int afLength = 0;
        VcfFieldIter it;
        for (int k = it.init(*ev, -1); k >= 0; k = it.next())
            if (it.keyLength == 2 && strncmp(it.key, "AF", 2) == 0 && it.value) {
                afText = it.value;
                afLength = it.valueLength;
                break;
            }
        if (!afText)
            continue;
        const std::string gRef(ev->column(1), ev->columnLength(1));
        const std::vector<std::string> alts = splitByChar(std::string(ev->column(2), ev->columnLength(2)), ',');
        const std::vector<std::string> afs = splitByChar(std::string(afText, (size_t)afLength), ',');
        const Policy& policy = stage_.policy();
        // AF values are paired with ALTs by position, so too few are an error under either policy.
        // The policy flag only tolerates surplus values, which the loop over alts never reads.
        if (policy.extraGermlineAfs ? afs.size() < alts.size() : alts.size() != afs.size())
            throw RuntimeError(formatText("%s: for variant at %s@%d in germline vcf %s, the size of AF doesn't match "
                                          "that of ALT\n",
                                          stage_.name().c_str(), ctx_->shard.contig, (int)p + 1,
                                          redactSecrets(germline_->path()).c_str()));
        for (size_t a = 0; a < alts.size(); ++a) {
            std::string gAlt = alts[a];
            // Symbolic ALTs such as <DEL> are turned into a one-byte code so that they can equal a
            // record's ALT, unless the policy asks for the text as written.
            if (!policy.germlineAltsAsWritten && gAlt.size() >= 3 && gAlt.front() == '<' && gAlt.back() == '>')
                gAlt.assign(1, (char)*encodeSymbolicAllele(gAlt.data(), gAlt.size()));
            double af = 0;
            // A missing or zero AF leaves the default (0 would make POPAF infinite).
            if (!populationAf(afs[a], stage_.name(), germline_->path(), ev->text, ev->pos + 1, af) || !(af > 0))
                continue;
            // One germline ALT may set several entries, and a later match overwrites an earlier
            // one.
            for (size_t j = 0; j < record.ALT.size(); ++j)
                if (sameChange(gRef, gAlt, siteRef, text(record.ALT[j])))
                    frequency[j] = af;
        }
    }
}

void TNhaplotyper2Base::Engine::annotateRecord(Locus site, const Allele& ref, const std::vector<ReadClip>& clips,
                                               const std::vector<double>& likelihoods,
                                               const std::vector<Allele>& alts, VariantContext& record)
{
    // The full alts list goes in, emptied entries included, so that its indices agree with the
    // matrix columns; annotatedRows must have run first.
    std::vector<int32_t> readAllele, alleleReadCount, readOffset;
    assignSomaticReads(site, clips, likelihoods.data(), alts, readAllele, alleleReadCount, readOffset);
    const std::vector<GenotypeLikelihoods> noLikelihoods(2);
    SomaticAnnotationContext c;
    setSomaticSiteContext(c, *this, ctx_->shard.contig, site, ref, alts, clips, likelihoods.data());
    c.qual = 0;
    // The context holds addresses of this function's local vectors, so it is valid only for the
    // annotator calls below and must not be kept by an annotator.
    c.likelihoods = &noLikelihoods;
    c.normalSample = normalSampleId_;
    c.tumorSample = tumorSampleId_;
    c.readAllele = &readAllele;
    c.alleleReadCount = &alleleReadCount;
    c.readOffset = &readOffset;
    for (const Annotator* a : *annotators)
        a->annotate(record, c);
}

void TNhaplotyper2Base::Engine::siteFields(Locus p, const std::vector<size_t>& kept, const std::vector<double>& tlod,
                                           const std::vector<double>& nlod, const std::vector<double>& artifact,
                                           size_t A, uint64_t nT, const std::vector<double>& tumorRows, uint64_t nN,
                                           const std::vector<double>& normalRows, VariantContext& vc)
{
    const bool normal = normalSampleId_ >= 0;
    const std::string tumorName = stage_.tumor_sample;
    const std::string normalName = stage_.normal_sample.empty() ? "NORMAL" : stage_.normal_sample;
    for (size_t j : kept) {
        vc.setInfoF("TLOD", "%.3g", tlod[j]);
        if (normal) {
            vc.setInfoF("NLOD", "%.3g", nlod[j]);
            // artifact measures support for the ALT among the normal reads, and the sign is turned
            // so that more support gives a lower value: 2.5 is written as -2.5.
            vc.setInfoF("NALOD", "%.3g", -artifact[j]);
        }
    }
    // The tumor genotype lists REF and each kept ALT, so two ALTs give 0/1/2. It states which
    // alleles were kept, not a ploidy.
    std::string gt = "0";
    for (size_t k = 0; k < kept.size(); ++k)
        gt += "/" + std::to_string(k + 1);
    vc.setFormatF(tumorName, "GT", "%s", gt.c_str());
    vc.setFormatF(normalName, "GT", "%s", "0/0");
    std::vector<double> fractions;
    if (alleleFractions(nT, A, tumorRows, kept, fractions))
        for (double f : fractions)
            vc.setFormatF(tumorName, "AF", "%.3g", f);
    if (normal && alleleFractions(nN, A, normalRows, kept, fractions))
        for (double f : fractions)
            vc.setFormatF(normalName, "AF", "%.3g", f);
    for (auto& pon : pon_) {
        std::vector<const VCFCache::Event*> events;
        pon->getEvents(p, p + 1, events);
        // Only a panel record starting exactly at p counts, not one merely overlapping it. The
        // first panel with such a record settles the flag.
        const bool here = std::any_of(events.begin(), events.end(), [&](const auto* e) { return e->pos == p; });
        if (here) {
            vc.setInfoFlag("PON", true);
            break;
        }
    }
    // The default depends on whether a normal sample is present. It is needed for ALTs absent from
    // the germline file, since POPAF takes a logarithm: 0.001 becomes 3.
    std::vector<double> frequency(kept.size(), normal ? default_af : default_af_tumor_only);
    populationFrequencies(p, vc, frequency);
    for (double f : frequency)
        vc.setInfoF("POPAF", "%.3g", -std::log10(f));
}

void TNhaplotyper2Base::Engine::callVariants(const Interval& trimmed, const Haplotype&, const std::vector<Read*>&,
                                             std::vector<ReadClip>& clips, const std::vector<Allele>& alleles,
                                             int32_t d, const std::vector<double>& likelihoods, SiteMap& sites,
                                             const GivenAlleleMap& given, std::vector<int32_t>& flags,
                                             int32_t& counter)
{
    const size_t H = alleles.size(), n = clips.size();
    const bool normal = normalSampleId_ >= 0;
    const std::string tumorName = stage_.tumor_sample;
    const std::string normalName = stage_.normal_sample.empty() ? "NORMAL" : stage_.normal_sample;
    const SampleNames sampleNames{tumorSampleId_, normalSampleId_, tumorName, normalName};

    // Sized over event and given alleles: the ALT texts point into it.
    const size_t bufferSize = alleleBufferSize(sites, given, trimmed.start, trimmed.end);
    // The records' ALTs point into this buffer, so it must live until the last record is written.
    // cursor moves on from site to site and is never rewound.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::max<size_t>(bufferSize, 1)]);
    uint8_t* cursor = buffer.get();

    std::vector<VariantContext> records;
    // A site yields at most one record, so this capacity suffices and the vector does not
    // reallocate while the loop fills it.
    records.reserve(sites.size());
    std::unique_ptr<BuggyPhaser> phaser;
    if (phasing) {
        int32_t refIndex = -1;
        // The first haplotype with flag bit 1 is taken as the reference; -1 is passed on if none
        // has it.
        for (size_t h = 0; h < H && refIndex < 0; ++h)
            if (alleles[h].flags & 1)
                refIndex = (int32_t)h;
        phaser = std::make_unique<BuggyPhaser>((int32_t)H, refIndex, &records);
        phaser->setEmitPhaseSet(true);
    }
    if (d & 0x100) {
        int tumorReads = 0, normalReads = 0;
        for (size_t i = 0; i < n; ++i)
            if ((flags[i] & 3) == 3)
                ++(sampleOf(clips[i].read) == tumorSampleId_ ? tumorReads : normalReads);
        fprintf(stderr, "Total tumor reads: %d, normal reads: %d\n", tumorReads, normalReads);
    }
    std::vector<double> fragmentStorage;
    std::vector<const double*> fragments;
    std::vector<std::pair<Locus, Locus>> extents;
    // Fragment rows depend on haplotypes and not on sites, so they are built once for the region.
    // With independent mates the vectors stay empty.
    if (!independent_mates)
        fragmentRows(clips, likelihoods, H, fragmentStorage, fragments, extents);

    std::vector<char> hapBits(H, 0);
    Allele refAllele;
    std::vector<std::pair<std::string, int>> names;
    std::vector<std::vector<int>> hapLists;
    std::vector<double> counted, tumorRows, normalRows, tlod, nlod, artifact;
    const bool downsampling = tumor_contamination_frac > 0 || normal_contamination_frac > 0;
    for (auto it = sites.lower_bound(trimmed.start); it != sites.end() && it->first < trimmed.end; ++it) {
        const Locus p = it->first;
        auto g = given.sites.find(p);
        const std::vector<SiteEvent>* givenHere = g == given.sites.end() ? nullptr : &g->second;
        const uint8_t* ref = p >= refStart && p < refEnd ? (const uint8_t*)refBases.data() + (p - refStart) : nullptr;
        int32_t refLength = 0;
        alleleLikelihoods(p, clips, H, it->second, givenHere, ref, d, cursor, likelihoods, fragments, extents, flags,
                          hapBits, independent_mates, tumorSampleId_, site_, refAllele, names, refLength, hapLists);
        ALWAYS_ASSERT(cursor <= buffer.get() + bufferSize);
        std::vector<Allele>& alts = site_.alts;
        if (alts.empty() || (alts.size() == 1 && alts[0].length == 0))
            continue;
        const size_t A = alts.size() + 1;
        // M refers to the site's own matrix and is not a copy: one row per clip, REF first.
        // annotatedRows later overwrites entries in it, while the odds are computed from counted.
        std::vector<double>& M = independent_mates ? site_.alleleLik : site_.fragmentLik;
        applyContaminationDownsampling(*this, sampleNames, clips, M, names, d, flags);
        // Downsampling drops the reads it removed from every statistic.
        counted = M;
        if (downsampling)
            for (size_t i = 0; i < n; ++i)
                if ((flags[i] & 7) == 7 && !(flags[i] & CLIP_PASS_CONTAMINATION))
                    counted[i * A] = kNaN;

        const uint64_t nT = sampleRows(clips, counted, A, tumorSampleId_, true, tumorRows);
        SomaticLikelihoodModel::log10OddsPerAllele(nT, A, tumorRows, tlod);
        const uint64_t nN = sampleRows(clips, counted, A, tumorSampleId_, false, normalRows);
        nlod.assign(A - 1, 0.0);
        if (normal)
            normalLods(nN, A, normalRows, nlod);
        // The odds model used for the tumor is run on the normal rows, asking whether the ALT
        // itself shows up there. This differs from nlod, which is computed only when a normal
        // sample exists.
        SomaticLikelihoodModel::log10OddsPerAllele(nN, A, normalRows, artifact);
        if (d & 0x100) {
            printValues("Calculated tumor LOD :", tlod, alts);
            printValues("Calculated normal LOD :", nlod, alts);
            printValues("Calculated normal artifact LOD :", artifact, alts);
        }
        const bool gate = normal && !call_germline_sites;
        const std::vector<size_t> kept =
            selectAlleles(alts, site_.given, tlod, nlod, min_tumor_lod, (double)min_normal_lod, gate);
        if (kept.empty())
            continue;

        // Trimming has to precede the record, since REF, end and the ALT copies all take their
        // lengths from this result.
        trimKeptAlleles(kept, site_.sources, alts, refLength);
        records.emplace_back();
        VariantContext& vc = records.back();
        vc.CHROM = ctx_->shard.contig;
        vc.POS = (int32_t)p;
        vc.REF = Allele{refAllele.bases, refLength, 0};
        vc.end = (int32_t)p + refLength;
        for (size_t j : kept)
            vc.ALT.push_back(alts[j]);
        siteFields(p, kept, tlod, nlod, artifact, A, nT, tumorRows, nN, normalRows, vc);
        // Must follow the copying of ALTs into the record and siteFields, because it empties
        // dropped ALTs and blanks rows in place.
        annotatedRows(n, A, kept, flags, M, alts);
        annotateRecord(p, vc.REF, clips, M, alts, vc);
        // Called once for each record and right after it is added, so the phaser's entries line up
        // with records; skipped sites have left the loop before this point.
        if (phaser)
            phaser->add(alts, hapLists);
    }
    if (records.empty())
        return;
    // Phasing compares records with each other, so it waits until the region is complete, and it
    // precedes writing. The phased span is added to the caller's counter, which carries on over
    // regions.
    if (phaser) {
        phaser->phase(tumorName.c_str());
        if (normal)
            phaser->phase(normalName.c_str());
        counter += phaser->phasedSpan;
        phaser.reset();
    }
    for (VariantContext& vc : records) {
        // ECNT counts all records of the region, including those this shard does not write: with
        // three records of which one belongs to a neighbour, the two written ones still say 3.
        vc.setInfo("ECNT", records.size());
        if (writesRecordAt(ctx_->shard, (Locus)ctx_->contig->end, (Locus)vc.POS))
            writeSite(vc, refBaseAt((Locus)vc.end));
    }
}
