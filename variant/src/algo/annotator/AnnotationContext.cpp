// The site, FORMAT and dbSNP steps of emitting a called site.
#include "algo/annotator/AnnotationContext.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "algo/ReadFragment.h"
#include "base/NumberFormat.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadClip.h"
#include "readdata/reads/ReadFileHeader.h"

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
// Above this many genotypes PL is written only for diploid read-based calls.
constexpr int32_t kMaxPLGenotypes = 100;
constexpr uint8_t kNoAllele = 255;

// A dropped ALT keeps its slot with length 0, so likelihood rows and count vectors indexed by
// allele number stay aligned.
bool dropped(const Allele& a) { return a.length == 0; }

// "." per chromosome joined by "/": ./. for a diploid.
std::string noCall(int32_t ploidy)
{
    std::string s = ".";
    for (int32_t i = 1; i < ploidy; ++i)
        s += "/.";
    return s;
}

// -10 L rounded half away from zero, saturated to int32; NaN counts as the
// largest value (never the call).
int32_t phredOf(double L)
{
    // The sign flips, so a likelier genotype gets a smaller value: L = -3.27 gives 33 and L =
    // -0.25 gives 3. The range checks come before the cast because converting an out-of-range
    // double to int32 is undefined.
    double v = std::round(-10.0 * L);
    if (std::isnan(v) || v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return (int32_t)v;
}

// Scans one row of REF followed by the ALTs and returns the winning index, 0 for REF and i + 1 for
// alts[i], or -1 for no winner. On a tie the lower index wins with margin 0. A NaN entry fails
// both comparisons and is passed over.
int32_t bestOf(const std::vector<Allele>& alts, const double* row, double& margin, bool keptOnly)
{
    double best = kNegInf, second = kNegInf;
    int32_t winner = -1;
    for (size_t i = 0; i <= alts.size(); ++i) {
        if (keptOnly && i > 0 && dropped(alts[i - 1]))
            continue;
        double v = row[i];
        if (v > best) {
            second = best;
            best = v;
            winner = (int32_t)i;
        } else if (v > second) {
            second = v;
        }
    }
    // With a single candidate above minus infinity the margin is plus infinity. With none it is
    // NaN and the winner is -1, so callers must test the margin in a form that NaN fails.
    margin = best - second;
    if (winner > 0 && dropped(alts[winner - 1]))
        return -1;
    return winner;
}

// -1 stands for a null read or one without a read group; both counting passes skip such reads.
int32_t sampleOf(const Read* r) { return r && r->readGroup ? r->readGroup->sampleIndex : -1; }

// The read offset aligned to pos by an M, = or X operation; -1 when pos is
// deleted, skipped or outside the read.
int32_t alignedOffset(const Read& r, uint32_t pos)
{
    if (pos < r.pos || pos >= r.end)
        return -1;
    // ref and query are the reference position and read offset at the start of the current
    // operation. For a read at 100 with 5M2D5M, position 107 falls in the second M and gives
    // offset 5, while 105 lies in the deletion and gives -1.
    uint32_t ref = r.pos;
    int64_t query = 0;
    for (uint32_t i = 0; i < r.n_cigar_op; ++i) {
        uint32_t word = r.cigarWord(i), op = word & 0xf, len = word >> 4;
        bool onRef = variant::cigarConsumesRef(op), onQuery = variant::cigarConsumesQuery(op);
        if (onRef && pos < ref + len)
            return onQuery ? (int32_t)(query + (pos - ref)) : -1;
        if (onRef)
            ref += len;
        if (onQuery)
            query += len;
    }
    return -1;
}

// The base the read shows at pos inside its fragment, or 0.
uint8_t fragmentBase(Read& r, uint32_t pos)
{
    // The one-base range is handed to the clipping and tested afterwards: if it comes back empty,
    // the position is outside the part of the read that counts.
    uint32_t begin = pos, end = pos + 1;
    clipReadToFragment(r, begin, end, 0);
    if (begin >= end)
        return 0;
    int32_t offset = alignedOffset(r, pos);
    if (offset < 0 || offset >= r.len)
        return 0;
    return r.getBases()[offset];
}

bool isACGT(uint8_t b) { return b == 'A' || b == 'C' || b == 'G' || b == 'T'; }

// AD (per allele index) and DP of one read-group sample.
struct Depths {
    std::vector<int32_t> ad;
    int32_t dp = 0;
};

// How a sample's AD and DP are counted, by the inputs the site has.
enum DepthForm { FROM_PILEUP, FROM_READS, FROM_READS_AND_BASES, NUM_FORMS };

// Counts every read once into the bucket of its read-group sample, for one
// form; samples look their bucket up afterwards.
class DepthCounter {
public:
    explicit DepthCounter(const AnnotationContext& c) : c_(c), A_(c.alts->size()) {}

    // Each form is counted on first request and then kept, so the reads are walked at most once
    // per form whatever the number of samples. The buckets are not resized after that pass, so the
    // returned pointer stays valid as long as the counter.
    const Depths* of(DepthForm form, int32_t sample)
    {
        std::vector<Depths>& buckets = forms_[form];
        if (!done_[form]) {
            done_[form] = true;
            if (form == FROM_PILEUP)
                countPileup(buckets);
            else
                countReads(buckets, form == FROM_READS_AND_BASES);
        }
        // A sample without reads has no bucket, or one never filled.
        if (sample < 0 || (size_t)sample >= buckets.size() || buckets[sample].ad.empty())
            return nullptr;
        return &buckets[sample];
    }

private:
    // Grows the list on demand. A non-empty ad marks a bucket that has been used, which is how a
    // lookup tells a sample with reads but no support (zeros) from one without reads.
    Depths& bucket(std::vector<Depths>& buckets, int32_t sample)
    {
        if ((size_t)sample >= buckets.size())
            buckets.resize((size_t)sample + 1);
        Depths& d = buckets[sample];
        if (d.ad.empty())
            d.ad.assign(A_ + 1, 0);
        return d;
    }

    // Supports alleles by their first base only, through a table from base to allele index. With
    // REF A and ALT C, a read showing G adds to DP but to no AD, and an N adds to neither.
    void countPileup(std::vector<Depths>& buckets)
    {
        uint8_t table[256];
        std::memset(table, kNoAllele, sizeof table);
        if (c_.ref->length > 0)
            table[c_.ref->bases[0]] = 0;
        for (size_t i = 0; i < A_; ++i)
            if (!dropped((*c_.alts)[i]))
                table[(*c_.alts)[i].bases[0]] = (uint8_t)(i + 1);
        for (Read* r : *c_.pileup) {
            // Stopping here relies on the pileup being sorted by start position.
            if (r->pos > c_.pos)
                break;
            int32_t s = sampleOf(r);
            if (s < 0 || r->end <= c_.pos)
                continue;
            uint8_t base = fragmentBase(*r, c_.pos);
            if (!base)
                continue;
            Depths& d = bucket(buckets, s);
            if (table[base] <= A_)
                ++d.ad[table[base]];
            if (isACGT(base))
                ++d.dp;
        }
    }

    // withBases: the depth counts reads with a base at the site; otherwise
    // every read when a pileup is given, else the informative ones.
    void countReads(std::vector<Depths>& buckets, bool withBases)
    {
        const bool pileup = c_.pileup != nullptr;
        for (size_t i = 0; i < c_.reads->size(); ++i) {
            Read* r = (*c_.reads)[i].read;
            int32_t s = sampleOf(r);
            if (s < 0)
                continue;
            // The bucket is taken before the read is judged, so a sample whose reads are all
            // uninformative still gets one, with zero counts.
            Depths& d = bucket(buckets, s);
            if (withBases)
                d.dp += isACGT(fragmentBase(*r, c_.pos)) ? 1 : 0;
            else if (pileup)
                ++d.dp;
            if (!c_.readLikelihoods)
                continue;
            // Rows follow the order of reads, each with A_ + 1 values, REF first. A NaN in the REF
            // column marks a row without usable likelihoods.
            const double* row = c_.readLikelihoods + i * (A_ + 1);
            if (std::isnan(row[0]))
                continue;
            double margin;
            int32_t allele = bestKeptAllele(*c_.alts, row, margin);
            // The negated comparison also rejects a NaN margin. A margin exactly at the threshold
            // is not enough to support an allele.
            if (allele < 0 || !(margin > kAlleleSupportMargin))
                continue;
            if (!withBases && !pileup)
                ++d.dp;
            ++d.ad[allele];
        }
    }

    const AnnotationContext& c_;
    const size_t A_;
    std::vector<Depths> forms_[NUM_FORMS];
    bool done_[NUM_FORMS] = {};
};

// One sample's PLs over the genotypes without a dropped ALT, and its call.
struct SampleCall {
    std::vector<int32_t> pls;    // per considered genotype, in genotype order
    std::vector<int32_t> counts; // the call; empty when none
    int32_t best = INT_MAX;
    int32_t second = INT_MAX;
    int64_t plSum = 0;
};

// Walks gl and the genotype index in step, so gl[k] always belongs to idx.counts. With two ALTs,
// the first dropped, a diploid order of 00, 01, 11, 02, 12, 22 leaves 00, 02 and 22 in pls. If no
// PL is below INT_MAX, counts stays empty and there is no call.
void callSample(const GenotypeLikelihoods& s, const std::vector<Allele>& alts, GenotypeIndex& idx, SampleCall& c)
{
    c.pls.clear();
    c.counts.clear();
    c.best = c.second = INT_MAX;
    c.plSum = 0;
    idx.reset(s.ploidy);
    for (size_t k = 0; idx.index >= 0 && k < s.gl.size(); ++k, ++idx) {
        bool holdsDropped = false;
        for (size_t i = 0; i < alts.size() && !holdsDropped; ++i)
            holdsDropped = dropped(alts[i]) && idx.counts[i + 1] > 0;
        if (holdsDropped)
            continue;
        int32_t pl = phredOf(s.gl[k]);
        c.pls.push_back(pl);
        c.plSum += pl;
        // The first genotype with the smallest PL is the call.
        if (pl < c.best) {
            c.second = c.best;
            c.best = pl;
            c.counts = idx.counts;
        } else if (pl < c.second) {
            // A tie with the best lands here, making second equal to best and the GQ 0.
            c.second = pl;
        }
    }
}

} // namespace

// Returns the union of the kinds found: REF A with ALTs C and AT gives SNP and INDEL together. The
// result is 0 when each ALT is dropped or equals REF, and setGenotypes then writes no PL, GQ or
// AD.
int32_t getVariantType(const Allele& ref, const std::vector<Allele>& alts)
{
    int32_t type = 0;
    for (const Allele& a : alts) {
        if (a.length == 0)
            continue;
        if (a.length == ref.length && std::memcmp(a.bases, ref.bases, (size_t)a.length) == 0)
            continue;
        if (a.bases[0] == '.' || a.bases[a.length - 1] == '.')
            type |= VARIANT_BND;
        else if (a.length != ref.length)
            type |= VARIANT_INDEL;
        else if (a.length == 1)
            type |= VARIANT_SNP;
        else
            type |= VARIANT_MNP;
    }
    return type;
}

// Lets dropped ALTs compete: for a row of -5, -1, -2 whose first ALT is dropped, that ALT wins and
// the result is -1 with margin 1.
int32_t bestAllele(const std::vector<Allele>& alts, const double* row, double& margin)
{
    return bestOf(alts, row, margin, false);
}

// Leaves dropped ALTs out of both winner and margin: for a row of -5, -1, -2 with the first ALT
// dropped, the result is 2 with margin 3.
int32_t bestKeptAllele(const std::vector<Allele>& alts, const double* row, double& margin)
{
    return bestOf(alts, row, margin, true);
}

AnnotationContext::~AnnotationContext() = default;

void AnnotationContext::setSite(VariantContext& record) const
{
    record.CHROM = contig ? contig : "";
    record.POS = (int32_t)pos;
    // One past the last REF base, in the same coordinates as pos.
    record.end = (int32_t)(pos + (uint32_t)ref->length);
    record.REF = *ref;
    record.ALT.clear();
    for (const Allele& a : *alts)
        if (!dropped(a))
            record.ALT.push_back(a);
    record.QUAL = qual;
    if (variantType & VARIANT_BND)
        record.setInfoF("SVTYPE", "%s", "BND");
}

// Works in two passes. The first calls each sample and writes GT, PL and GQ, leaving its counts in
// alleleCounts; the second adds depths for the samples that got a call, recognised by non-empty
// counts.
void AnnotationContext::setGenotypes(VariantContext& record)
{
    const size_t S = samples->size(), A = alts->size();
    alleleCounts.assign(S, {});
    // Output allele numbers: REF 0, the kept ALTs 1, 2, ...
    std::vector<uint32_t> outputNumber(A + 1, 0);
    for (size_t i = 0, next = 1; i < A; ++i)
        if (!dropped((*alts)[i]))
            outputNumber[i + 1] = (uint32_t)next++;
    const bool hasReads = pileup || reads;
    GenotypeIndex idx(A + 1);
    SampleCall call;
    double gSum = 0, gSquares = 0;
    int32_t gCount = 0;
    for (size_t s = 0; s < S; ++s) {
        const std::string& name = (*samples)[s];
        static const GenotypeLikelihoods kNoData;
        const GenotypeLikelihoods& L = s < likelihoods->size() ? (*likelihoods)[s] : kNoData;
        if (L.gl.empty()) {
            record.setFormatF(name, "GT", "%s", noCall(L.ploidy).c_str());
            continue;
        }
        callSample(L, *alts, idx, call);
        const int64_t considered = (int64_t)call.pls.size();
        int64_t T = call.plSum;
        // Without the dropped genotypes the smallest PL may be above 0, so the sum is rebased to
        // it: PLs 10, 10, 10 give 30 - 30 = 0, a no-call. The 64-bit type holds sums of saturated
        // PLs.
        if (considered < (int64_t)L.gl.size())
            T -= (int64_t)call.best * considered;
        // Every considered genotype equally likely: nothing to call.
        if (call.counts.empty() || (T == 0 && variantType != 0)) {
            record.setFormatF(name, "GT", "%s", noCall(L.ploidy).c_str());
            continue;
        }
        // The counts keep the original allele numbering, dropped ALTs included, and are not
        // renumbered like GT.
        alleleCounts[s] = call.counts;
        if (variantType != 0 && (considered <= kMaxPLGenotypes || (L.ploidy == 2 && hasReads)))
            for (int32_t pl : call.pls)
                record.setFormat(name, "PL", (long)((int64_t)pl - call.best));
        std::string gt;
        // Ascending allele order yields a sorted GT. With the first of two ALTs dropped, counts 1,
        // 0, 1 print as 0/1. A call holds no copies of a dropped ALT, so its placeholder number 0
        // is never printed.
        for (size_t a = 0; a <= A; ++a) {
            for (int32_t c = 0; c < call.counts[a]; ++c) {
                if (!gt.empty())
                    gt += '/';
                appendFormat(gt, "%u", outputNumber[a]);
            }
        }
        record.setFormatF(name, "GT", "%s", gt.c_str());
        if (variantType != 0) {
            // Subtracted in 64 bits because either PL may be saturated. Only the written GQ is
            // capped at 99; the mean and deviation use the uncapped gap.
            int64_t g = (int64_t)call.second - call.best;
            record.setFormat(name, "GQ", (int32_t)std::min<int64_t>(g, 99));
            gSum += (double)g;
            gSquares += (double)g * (double)g;
            ++gCount;
        }
    }
    // NaN when no sample got a GQ. GQs 10 and 20 give mean 15 and, with the n - 1 divisor,
    // variance (500 - 450) / 1 = 50.
    gqMean = gCount ? gSum / gCount : NAN;
    // Equal GQs must not round to a negative variance.
    gqStddev = gCount > 1 ? std::sqrt(std::max(0.0, (gSquares - gqMean * gSum) / (gCount - 1))) : NAN;

    DepthCounter depths(*this);
    for (size_t s = 0; s < S; ++s) {
        if (alleleCounts[s].empty())
            continue;
        const std::string& name = (*samples)[s];
        // Indexing is in range here, since only samples that have likelihoods receive counts.
        const int32_t ploidy = (*likelihoods)[s].ploidy;
        if (!hasReads) {
            // Without reads only a phased homozygous-ALT call is restated.
            auto sample = record.FORMAT.find(name);
            if (sample == record.FORMAT.end())
                continue;
            auto pgt = sample->second.find("PGT");
            const std::vector<int32_t>& n = alleleCounts[s];
            bool homAlt = false;
            for (size_t a = 1; a <= A; ++a)
                homAlt = homAlt || (!dropped((*alts)[a - 1]) && n[a] == 2);
            if (pgt != sample->second.end() && !pgt->second.empty() && ploidy == 2 && n[0] == 0 && homAlt)
                pgt->second.assign(1, "1|1");
            continue;
        }
        // hasReads holds at this point, so a missing reads list implies a pileup. Base-counted
        // depth is used only when both inputs exist and the sample is not diploid.
        DepthForm form = !reads ? FROM_PILEUP : (!pileup || ploidy == 2) ? FROM_READS : FROM_READS_AND_BASES;
        // Maps the output sample to its read-group sample. An unmapped one gets -1, finds no
        // bucket and is written with zero depths.
        int32_t r = s < sampleReadIndex->size() ? (*sampleReadIndex)[s] : -1;
        const Depths* d = depths.of(form, r);
        if (variantType != 0)
            for (size_t a = 0; a <= A; ++a)
                if (a == 0 || !dropped((*alts)[a - 1]))
                    record.setFormat(name, "AD", d ? d->ad[a] : 0);
        record.setFormat(name, "DP", d ? d->dp : 0);
    }
}

// Among the events at this position, picks the one sharing most ALTs with the site and copies its
// ID. Without a match the record is left unchanged.
void AnnotationContext::setDbsnp(VariantContext& record, const std::vector<const VcfEvent*>& events) const
{
    struct Text {
        const uint8_t* p;
        size_t n;
    };
    // A symbolic allele of the file counts as its one-byte code.
    auto allele = [](const char* p, size_t n) -> Text {
        if (n > 2 && p[0] == '<' && p[n - 1] == '>')
            return {encodeSymbolicAllele(p, n), 1};
        return {(const uint8_t*)p, n};
    };
    auto same = [](const uint8_t* a, const uint8_t* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; };
    const Text siteRef{ref->bases, (size_t)ref->length};
    // Equal when the length differences agree and the longer ALT's surplus
    // repeats the surplus of its own record's REF.
    auto matches = [&](Text rRef, Text rAlt, Text sAlt) {
        // This check also bounds the surplus comparisons below. Site CT to C against record CTT to
        // CT: both differences are 1, the shared C agrees, and the record ALT's extra T equals the
        // extra T of its REF, so they match.
        if ((int64_t)rAlt.n - (int64_t)sAlt.n != (int64_t)rRef.n - (int64_t)siteRef.n)
            return false;
        if (!same(rAlt.p, sAlt.p, std::min(rAlt.n, sAlt.n)))
            return false;
        if (sAlt.n > rAlt.n)
            return same(sAlt.p + rAlt.n, siteRef.p + rRef.n, sAlt.n - rAlt.n);
        if (rAlt.n > sAlt.n)
            return same(rAlt.p + sAlt.n, rRef.p + siteRef.n, rAlt.n - sAlt.n);
        return true;
    };
    const VcfEvent* winner = nullptr;
    int32_t bestMatched = 0, bestUnmatched = 0;
    for (const VcfEvent* e : events) {
        if (e->pos < pos)
            continue;
        // The events must be sorted by position for this exit to be correct.
        if (e->pos > pos)
            break;
        // Columns 0, 1 and 2 are read below as ID, REF and ALT.
        if (e->count < 3)
            continue;
        Text rRef = allele(e->column(1), e->columnLength(1));
        int32_t matched = 0, recordAlts = 0;
        const char* text = e->column(2);
        const size_t length = e->columnLength(2);
        // The inclusive bound makes an empty ALT column count as one empty entry.
        for (size_t from = 0; from <= length;) {
            size_t to = from;
            while (to < length && text[to] != ',')
                ++to;
            Text rAlt = allele(text + from, to - from);
            ++recordAlts;
            for (const Allele& a : *alts)
                if (!dropped(a) && matches(rRef, rAlt, Text{a.bases, (size_t)a.length}))
                    ++matched;
            from = to + 1;
        }
        int32_t unmatched = recordAlts - matched;
        // Equal matches are settled by fewer extra ALTs: for site ALT C, a record with C beats one
        // with C,G. A full tie keeps the earlier event, and zero matches never win.
        if (matched > bestMatched || (matched == bestMatched && matched > 0 && unmatched < bestUnmatched)) {
            winner = e;
            bestMatched = matched;
            bestUnmatched = unmatched;
        }
    }
    if (!winner)
        return;
    record.ID.assign(winner->column(0), winner->columnLength(0));
    record.setInfoFlag("DB", true);
}
