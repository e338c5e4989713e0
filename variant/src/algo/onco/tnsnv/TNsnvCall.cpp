// TNsnv's third stage over a window: the pileups of the candidate loci,
// each alternate allele's statistics and failure reasons, and the call of
// the best one.
#include "algo/onco/tnsnv/TNsnvEngine.h"
#include "algo/onco/tnsnv/TNsnv_internal.h"

#include "base/NumberFormat.h"
#include "readdata/bam/bam1.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

using namespace tnsnv;

namespace {

// Pileup element bits.
constexpr uint32_t PE_TUMOR = 0x1;
// A read sets exactly one of PE_FORWARD and PE_REVERSE, so the two strand masks below split the
// pileup without overlap.
constexpr uint32_t PE_FORWARD = 0x2;
constexpr uint32_t PE_REVERSE = 0x4;
constexpr uint32_t PE_KEPT = 0x8;
constexpr uint32_t PE_QUALITY = 0x10;
constexpr uint32_t PE_MAPQ = 0x20;
constexpr uint32_t PE_CLEAN = 0x40;
constexpr uint32_t PE_ALIGNED = 0x80;
constexpr uint32_t PE_NEAR_DEL = 0x100;
constexpr uint32_t PE_NEAR_INS = 0x200;
// An element passes a mask only when it has all its bits. kFinal is PE_KEPT, PE_QUALITY, PE_MAPQ
// and PE_ALIGNED; kQualityFiltered is the same without PE_MAPQ, and kCleanFinal adds PE_CLEAN. The
// two strand masks do not ask for PE_KEPT, so an element dropped by resolveMates still counts on
// its own strand. Keep these numbers in step with the bits above.
constexpr uint32_t kFinal = 0xb8, kQualityFiltered = 0x98, kCleanFinal = 0xf8, kForwardClean = 0xf2,
                   kReverseClean = 0xf4;

// Genotype index of the unordered pair {i, j} in the diploid genotype order.
int genotypeIndex(int i, int j)
{
    // The formula needs the smaller index first. The pair {2, 0} becomes {0, 2} and gives 2 * 3 /
    // 2 + 0 = 3, and {1, 3} gives 3 * 4 / 2 + 1 = 7.
    if (i > j)
        std::swap(i, j);
    return j * (j + 1) / 2 + i;
}

// log10 likelihoods of two hypotheses joined as max + ln(1 + 10^(min - max)):
// the natural logarithm is what the LOD thresholds were tuned against, so it
// stays although the terms are decimal.
double joinLikelihoods(double h, double v)
{
    const double hi = std::max(h, v), lo = std::min(h, v);
    // The exponent is never above zero for finite inputs, so the power stays within 0 and 1. Two
    // equal terms of -5 give -5 + ln 2, about -4.307.
    return hi + std::log(1 + std::pow(10.0, lo - hi));
}

} // namespace

// ---- stage 3

bool TNsnv::Engine::isNoisyRead(Read* r)
{
    if (auto* b = dynamic_cast<BAMRead*>(r)) {
        // The aux pointer stands at the type byte, so xt[0] is the type (a character) and xt[1]
        // the value. Only BAM reads carry this tag; other reads go on to the checks below.
        const uint8_t* xt = variant::bam1_aux_find(&b->bam, "XT");
        if (xt && xt[0] == 'A' && xt[1] == 'M')
            return true;
    }
    // A read without bases counts as noisy.
    if (r->len == 0)
        return true;
    // The clipped share is taken over the lengths of all CIGAR operations. Only soft clips
    // (operation 4) count as clipped; a hard clip adds to the total alone. The limit itself is
    // already noisy: 30 clipped out of 100 reaches the default 0.3.
    uint64_t clipped = 0, total = 0;
    for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
        const uint32_t word = r->cigarWord(i), length = word >> 4;
        total += length;
        if ((word & 0xf) == 4)
            clipped += length;
    }
    if (total > 0 && (float)clipped / (float)total >= stage_.max_read_clip_frac)
        return true;
    const uint8_t* bases = r->getBases();
    const uint8_t* quals = r->getQuals();
    // The walk is bounded by the loaded reference, so ref_ is never indexed outside its range and
    // mismatches beyond it are not counted.
    const Locus refEnd = refStart_ + (Locus)ref_.size();
    CigarWalk w;
    r->initCigarWalk(w, refStart_, refEnd, KIND_MATCH);
    int64_t sum = 0;
    while (r->nextCigarBlock(w)) {
        if (w.kind != KIND_MATCH)
            continue;
        // After nextCigarBlock the block covers the reference from blockRefStart up to, but not
        // including, refPos.
        for (Locus p = w.blockRefStart; p < w.refPos; ++p) {
            const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
            if (bases[o] != (uint8_t)ref_[p - refStart_])
                sum += quals[o];
        }
    }
    // The limit is exclusive: four mismatches of quality 25 sum to 100 and pass the default, a
    // fifth makes the read noisy.
    return sum > stage_.noisyMismatchQualitySum;
}

// Fills proximity_ for one read with a mark per base: 0 for none, 1 near a deletion, 2 near an
// insertion. The vector is scratch space shared by all reads, so its content belongs to the last
// read marked.
void TNsnv::Engine::markIndelProximity(const Read* r)
{
    proximity_.assign((size_t)std::max(r->len, 0), 0);
    int64_t s = 0;
    for (uint32_t i = 0; i < r->n_cigar_op; ++i) {
        const uint32_t word = r->cigarWord(i), op = word & 0xf;
        if (op == 1 || op == 2) {
            // Marks reach five bases before s and five after it, cut to the read. For 50M2D50M the
            // deletion is met at s = 50 and offsets 45 to 55 are marked. Where the ranges of two
            // indels overlap, the first mark stays.
            const int64_t lo = std::max<int64_t>(0, s - 5), hi = std::min<int64_t>(r->len, s + 6);
            for (int64_t o = lo; o < hi; ++o)
                if (!proximity_[o])
                    proximity_[o] = op == 1 ? 2 : 1;
        }
        s += word >> 4;
    }
}

// Adds one element per read and covered candidate to the tumor or normal pile. prefix3_ holds, for
// each window offset, how many candidates lie before it, so the difference between two offsets
// tells whether a stretch holds a candidate, and the values themselves are the indexes into
// candidates3_ and the piles.
void TNsnv::Engine::buildPileups(const std::vector<Read*>& reads)
{
    const DiploidTables& t = diploidTables();
    for (Read* r : reads) {
        Locus from, to;
        if (!usableSpan(r, begin_, end_, from, to) || prefix3_[from - begin_] == prefix3_[to - begin_])
            continue;
        const bool tumor = isTumor(r);
        const bool clean = !isNoisyRead(r);
        // Only tumor reads with an indel fill proximity_. The flag is tested again before each
        // use, because otherwise marks left by an earlier read would be applied to this one.
        const bool marks = tumor && hasIndel(r);
        if (marks)
            markIndelProximity(r);
        uint32_t common = (tumor ? PE_TUMOR : 0) | (r->isReverse() ? PE_REVERSE : PE_FORWARD) |
                          (r->qual > 0 ? PE_MAPQ : 0) | (clean ? PE_CLEAN : 0);
        const uint8_t* bases = r->getBases();
        const uint8_t* quals = r->getQuals();
        CigarWalk w;
        r->initCigarWalk(w, from, to, KIND_MATCH | KIND_DEL);
        while (r->nextCigarBlock(w)) {
            for (uint32_t i = prefix3_[w.blockRefStart - begin_]; i < prefix3_[w.refPos - begin_]; ++i) {
                const Locus p = candidates3_[i];
                std::vector<PileupElement>& pile = tumor ? tumorPiles_[i] : normalPiles_[i];
                if (w.kind == KIND_DEL) {
                    // A deletion element has neither PE_ALIGNED nor PE_QUALITY, so
                    // kQualityFiltered, kFinal and the clean masks all skip it. Its base 0 is only
                    // a filler; code that looks at the base must test PE_ALIGNED first.
                    pile.push_back(PileupElement{common, 1e-6, r, 0, 60});
                    continue;
                }
                const uint32_t o = w.blockQueryStart + (p - w.blockRefStart);
                const uint8_t b = t.baseIndex[bases[o]], q = quals[o];
                // Bases outside the four letters add no element. This keeps e.base below 4, which
                // the count arrays indexed by it rely on.
                if (b >= 4)
                    continue;
                // A base of low quality still enters the pile, only without PE_QUALITY. It
                // therefore takes part in the resolution of overlapping mates before the masks
                // leave it out.
                uint32_t flags = common | PE_ALIGNED | ((int)q >= stage_.min_base_qual ? PE_QUALITY : 0);
                if (marks && o < proximity_.size())
                    flags |= proximity_[o] == 1 ? PE_NEAR_DEL : proximity_[o] == 2 ? PE_NEAR_INS : 0;
                pile.push_back(PileupElement{flags, t.errorProbability[q], r, b, q});
            }
        }
    }
}

// Marks the elements kept after mates that overlap at the position were
// resolved. keepNonRef: mates that disagree keep the non-reference one
// (otherwise both are dropped).
void TNsnv::Engine::resolveMates(std::vector<PileupElement>& pile, uint8_t ref, bool keepNonRef)
{
    // Maps a read name to the index of the element currently kept for it. The indexes hold only
    // while the pile is neither sorted nor resized, so sorting has to wait until this is done.
    std::map<std::string, size_t> seen;
    // A deletion compares as 255: it agrees with another deletion, differs from every base and
    // counts as non-reference.
    auto baseOf = [](const PileupElement& e) { return (e.flags & PE_ALIGNED) ? e.base : (uint8_t)255; };
    for (size_t i = 0; i < pile.size(); ++i) {
        PileupElement& e = pile[i];
        e.flags |= PE_KEPT;
        auto it = seen.find(e.read->qname);
        if (it == seen.end()) {
            seen.emplace(e.read->qname, i);
            continue;
        }
        PileupElement& earlier = pile[it->second];
        if (baseOf(earlier) == baseOf(e)) {
            // When mates agree, the higher quality is kept, and on equal quality the earlier
            // element. With qualities 30 and 35 the second one replaces the first in the map.
            if (e.quality > earlier.quality) {
                earlier.flags &= ~PE_KEPT;
                it->second = i;
            } else {
                e.flags &= ~PE_KEPT;
            }
        } else if (keepNonRef) {
            // If neither mate shows the reference, the later one replaces the earlier one.
            if (baseOf(e) == ref) {
                e.flags &= ~PE_KEPT;
            } else {
                earlier.flags &= ~PE_KEPT;
                it->second = i;
            }
        } else {
            earlier.flags &= ~PE_KEPT;
            e.flags &= ~PE_KEPT;
            // With both dropped, the name is forgotten, so a further element of that name would
            // start afresh as kept.
            seen.erase(it);
        }
    }
}

// Sums the per-base LOD of alternate a over reference r at allele fraction f, over the elements
// that pass the mask. With no such element the result is 0.
double TNsnv::Engine::tumorLod(const std::vector<PileupElement>& pile, uint32_t mask, int r, int a, double f) const
{
    const DiploidTables& t = diploidTables();
    double lod = 0;
    for (const PileupElement& e : pile)
        if ((e.flags & mask) == mask)
            lod += lodTerm(t, r, a, e.base, e.quality, f);
    return lod;
}

// Prints the elements that pass the mask; a mask of 0 prints the whole pile.
void TNsnv::Engine::printPileup(const std::vector<PileupElement>& pile, uint32_t mask,
                                const std::string& title) const
{
    const DiploidTables& t = diploidTables();
    fputs(title.c_str(), stderr);
    std::vector<std::string> lines;
    for (const PileupElement& e : pile)
        if ((e.flags & mask) == mask)
            lines.push_back(formatText("%s %c %d %c\n", e.read->qname,
                                       (e.flags & PE_ALIGNED) ? t.baseLetters[e.base] : 'D', (int)e.quality,
                                       (e.flags & PE_REVERSE) ? '-' : '+'));
    // Sorted text makes the trace independent of the order of the pile.
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines)
        fputs(l.c_str(), stderr);
    fprintf(stderr, "Total cnt = %lu\n", (unsigned long)lines.size());
}

// Runs the steps for one alternate in a fixed order, as each fills fields that failureBits reads
// at the end. An early return leaves a status other than ST_OPEN in c and s, which keeps the
// allele out of the call. The normal counts in c must be set beforehand, and tumor must be sorted
// by falling quality for contaminantLod. c.init_t_lod is written twice: the value from
// screenAllele is replaced by the genotype LOD of cleanTumorCounts.
void TNsnv::Engine::evaluateAllele(LocusStats& s, int r, int a, AlleleCall& c,
                                   const std::vector<PileupElement>& tumor, const std::vector<PileupElement>& normal,
                                   uint64_t totalReads, uint64_t mapq0Reads)
{
    c.alt = diploidTables().baseLetters[a];
    double fraction = 0;
    if (!screenAllele(s, r, a, c, tumor, fraction))
        return;
    contaminantLod(s, r, a, c, tumor, fraction);
    normalGenotype(s, r, a, c, normal);
    if (!cleanTumorCounts(s, r, a, c, tumor))
        return;
    bool forwardSeen = false, reverseSeen = false;
    readOffsets(s, r, a, c, tumor, forwardSeen, reverseSeen);
    const TNsnv& st = stage_;
    // At a dbSNP site the margin is measured from the dbSNP threshold: a normal LOD of 4 gives
    // -1.5 there and 1.8 elsewhere with the defaults.
    const double normalThreshold = (s.flags & F_DBSNP) ? st.min_dbsnp_normal_lod : st.min_normal_lod;
    c.normalLodMargin = c.init_n_lod - normalThreshold;
    c.failures = failureBits(s, c, totalReads, mapq0Reads, forwardSeen, reverseSeen);
}

// Returns false once the alternate is ruled out, with the reason in both statuses. With
// out_all_locus no check rules it out and the values are still computed.
bool TNsnv::Engine::screenAllele(LocusStats& s, int r, int a, AlleleCall& c, const std::vector<PileupElement>& tumor,
                                 double& fraction) const
{
    const TNsnv& st = stage_;
    const bool all = st.out_all_locus, trace = (s.debugLevel & 1) != 0;
    const char altLetter = diploidTables().baseLetters[a];
    // a. fraction in the final pileup; 0 when it holds neither allele.
    uint64_t refCount = 0, altCount = 0;
    for (const PileupElement& e : tumor)
        if ((e.flags & kFinal) == kFinal) {
            refCount += e.base == r;
            altCount += e.base == a;
        }
    fraction = 0;
    if (refCount + altCount == 0) {
        if (!all) {
            c.status = s.status[a] = ST_FRACTION;
            return false;
        }
    } else {
        // One alternate among 300 bases gives 0.0033 and falls below the default minimum of 0.005;
        // two among 100 give 0.02 and go on.
        fraction = (double)altCount / (double)(altCount + refCount);
    }
    if (trace)
        fprintf(stderr, "c ref %c alt %c tumorFrac %.6f\n", s.ref, altLetter, fraction);
    if (fraction < st.min_tumor_allele_frac && !all) {
        c.status = s.status[a] = ST_FRACTION;
        return false;
    }
    // b. tumor LOD at that fraction.
    c.init_t_lod = tumorLod(tumor, kFinal, r, a, fraction);
    if (trace)
        fprintf(stderr, "ref %c alt %c tumorFrac %.6f tumorLOD %.6f\n", s.ref, altLetter, fraction, c.init_t_lod);
    if (c.init_t_lod < st.min_init_tumor_lod && !all) {
        c.status = s.status[a] = ST_LOD;
        return false;
    }
    // tumorCount holds bases above tumorCountQuality with a nonzero mapping quality. An allele can
    // thus pass the LOD check on many weak bases and still stop here.
    if (s.tumorCount[a] == 0 && !all) {
        c.status = s.status[a] = ST_NO_GOOD_ALT;
        return false;
    }
    return true;
}

void TNsnv::Engine::contaminantLod(const LocusStats& s, int r, int a, AlleleCall& c,
                                   const std::vector<PileupElement>& tumor, double fraction) const
{
    const TNsnv& st = stage_;
    // c. contamination: the strongest alternate reads a contaminant could
    // explain stay alternate, the rest count as reference.
    const int64_t readsToKeep = (int64_t)((double)s.tumorFinalDepth * st.contaminationFloor);
    if ((s.debugLevel & 2) != 0)
        fprintf(stderr, "c calc contaminant likelihood at locus %d alt %c readsToKeep %d\n", (int)s.position,
                diploidTables().baseLetters[a], (int)readsToKeep);
    std::unique_ptr<VarAlleleDiploidModel> lowModel;
    const DiploidLikelihoodModel* model = &st.floorModel;
    // When the observed fraction is below the floor, the model is built at that fraction instead.
    // lowModel owns it and has to live as long as the model pointer is used.
    if (fraction < st.contaminationFloor) {
        lowModel = std::make_unique<VarAlleleDiploidModel>(fraction, 0);
        model = lowModel.get();
    }
    double gl[kDiploidGenotypeCount] = {};
    int64_t kept = 0;
    for (const PileupElement& e : tumor) {
        if ((e.flags & kFinal) != kFinal)
            continue;
        int b = e.base;
        if (b == a)
            b = kept++ < readsToKeep ? a : r;
        model->addBase(r, b, e.quality, gl);
    }
    // Heterozygous against homozygous reference: a positive value means contamination accounts for
    // the alternate bases, and it raises the bar in failure bit 2.
    c.contaminant_lod = gl[genotypeIndex(r, a)] - gl[genotypeIndex(r, r)];
}

void TNsnv::Engine::normalGenotype(const LocusStats& s, int r, int a, AlleleCall& c,
                                   const std::vector<PileupElement>& normal) const
{
    const TNsnv& st = stage_;
    const bool traceModel = (s.debugLevel & 2) != 0;
    const char altLetter = diploidTables().baseLetters[a];
    const int locus = (int)s.position;
    const int homRef = genotypeIndex(r, r), het = genotypeIndex(r, a), homAlt = genotypeIndex(a, a);
    // d. normal counts.
    // e. normal genotype; later genotypes win near-ties.
    double ngl[kDiploidGenotypeCount] = {};
    if (traceModel)
        fprintf(stderr, "c calc normal likelihood at locus %d alt %c\n", locus, altLetter);
    // The mask leaves out PE_MAPQ, so normal reads of mapping quality 0 also count as evidence
    // here.
    for (const PileupElement& e : normal)
        if ((e.flags & kQualityFiltered) == kQualityFiltered)
            st.diploidModel.addBase(r, e.base, e.quality, ngl);
    double best = -HUGE_VAL;
    for (int g = 0; g < kDiploidGenotypeCount; ++g)
        if (ngl[g] >= best - 1e-8) {
            c.bestNormalGenotype = g;
            // best keeps the true maximum, so a run of near-ties cannot lower the bar step by
            // step.
            best = std::max(best, ngl[g]);
        }
    // With no usable normal base all likelihoods are 0 and the LOD is -ln 2, about -0.693, which
    // is below the default thresholds. The checks on it in failureBits therefore first ask for a
    // normal sample.
    c.init_n_lod = ngl[homRef] - joinLikelihoods(ngl[het], ngl[homAlt]);
    if (traceModel) {
        fprintf(stderr, "c normal likelihood at locus %d alt %c\n", locus, altLetter);
        fprintf(stderr, "refHetHom[]=%.6f,%.6f,%.6f refVsAlt=%.6f\n", ngl[homRef], ngl[het], ngl[homAlt],
                c.init_n_lod);
    }
}

// Computes the tumor figures that are reported and filtered on, from clean reads only. Returns
// false when no clean base is left, unless out_all_locus is set.
bool TNsnv::Engine::cleanTumorCounts(LocusStats& s, int r, int a, AlleleCall& c,
                                     const std::vector<PileupElement>& tumor) const
{
    const TNsnv& st = stage_;
    const bool all = st.out_all_locus;
    const bool trace = (s.debugLevel & 1) != 0, traceModel = (s.debugLevel & 2) != 0;
    const char altLetter = diploidTables().baseLetters[a];
    const int locus = (int)s.position;
    const int homRef = genotypeIndex(r, r), het = genotypeIndex(r, a), homAlt = genotypeIndex(a, a);
    // f. genotype of the clean final tumor pileup, with counts per base and strand.
    double tgl[kDiploidGenotypeCount] = {};
    uint64_t cleanCount[4] = {}, cleanSum[4] = {}, forward[4] = {}, reverse[4] = {};
    uint64_t forwardElements = 0, reverseElements = 0;
    if (traceModel)
        fprintf(stderr, "c calc t2 likelihood at locus %d alt %c\n", locus, altLetter);
    for (const PileupElement& e : tumor) {
        if ((e.flags & kCleanFinal) == kCleanFinal) {
            st.diploidModel.addBase(r, e.base, e.quality, tgl);
            ++cleanCount[e.base];
            cleanSum[e.base] += e.quality;
        }
        // The strand tallies are kept apart from cleanCount because their masks accept both mates
        // of an overlapping pair. forward and reverse can therefore add up to more than the clean
        // depth.
        if ((e.flags & kForwardClean) == kForwardClean) {
            ++forward[e.base];
            ++forwardElements;
        }
        if ((e.flags & kReverseClean) == kReverseClean) {
            ++reverse[e.base];
            ++reverseElements;
        }
    }
    c.init_t_lod = joinLikelihoods(tgl[het], tgl[homAlt]) - tgl[homRef];
    if (traceModel)
        fprintf(stderr, "c tumorLOD at locus %d alt %c is %.6f\n", locus, altLetter, c.init_t_lod);
    c.cleanDepth = cleanCount[0] + cleanCount[1] + cleanCount[2] + cleanCount[3];
    if (c.cleanDepth == 0 && !all) {
        c.status = s.status[a] = ST_NO_CLEAN;
        return false;
    }
    if (trace)
        printPileup(tumor, kCleanFinal, formatText("c t2 pileup at %d for alt %c\n", locus, altLetter));
    // g. counts.
    c.t_alt_count = cleanCount[a];
    c.t_ref_count = cleanCount[r];
    c.t_alt_sum = cleanSum[a];
    c.t_ref_sum = cleanSum[r];
    // A count of zero gives 0 directly, which avoids dividing zero by zero; the strand fractions
    // below do the same.
    c.tumor_f = c.t_alt_count == 0 ? 0 : (double)c.t_alt_count / (double)(c.t_alt_count + c.t_ref_count);
    c.forwardFraction = forward[a] < 1 ? 0 : (double)forward[a] / (double)(forward[a] + forward[r]);
    c.reverseFraction = reverse[a] < 1 ? 0 : (double)reverse[a] / (double)(reverse[a] + reverse[r]);
    c.strandCounts[0] = forward[r];
    c.strandCounts[1] = reverse[r];
    c.strandCounts[2] = forward[a];
    c.strandCounts[3] = reverse[a];
    // h, i. LODs at the observed fractions and the strand-artifact powers.
    c.t_lod_fstar = tumorLod(tumor, kCleanFinal, r, a, c.tumor_f);
    c.t_lod_fstar_forward = tumorLod(tumor, kForwardClean, r, a, c.forwardFraction);
    c.t_lod_fstar_reverse = tumorLod(tumor, kReverseClean, r, a, c.reverseFraction);
    c.tumorLodMargin = c.t_lod_fstar - st.min_tumor_lod;
    // The powers are paired crosswise: powerPositive comes from the number of reverse elements and
    // powerNegative from the forward ones. failureBits tests them against the LOD of the strand
    // they were counted on, so a change here needs one there. The cap keeps the conversion to int
    // in range.
    c.powerPositive = st.strandPower.power((int)std::min<uint64_t>(reverseElements, INT32_MAX), c.tumor_f);
    c.powerNegative = st.strandPower.power((int)std::min<uint64_t>(forwardElements, INT32_MAX), c.tumor_f);
    return true;
}

// Gathers the best mapping quality of each allele and how far the alternate lies from both ends of
// its reads.
void TNsnv::Engine::readOffsets(const LocusStats& s, int r, int a, AlleleCall& c,
                                const std::vector<PileupElement>& tumor, bool& forwardSeen, bool& reverseSeen) const
{
    // j. mapping qualities and positions in the read.
    std::vector<uint64_t> forwardOffsets, reverseOffsets;
    for (const PileupElement& e : tumor) {
        if ((e.flags & kCleanFinal) != kCleanFinal)
            continue;
        if (e.base == r)
            c.t_ref_max_mapq = std::max(c.t_ref_max_mapq, e.read->qual);
        if (e.base != a)
            continue;
        c.t_alt_max_mapq = std::max(c.t_alt_max_mapq, e.read->qual);
        // Offsets are measured on the reference, with end one past the last base. A read from 100
        // to 200 with the site at 110 gives 10 and 89.
        forwardOffsets.push_back(s.position - e.read->pos);
        reverseOffsets.push_back(e.read->end - s.position - 1);
    }
    medianAndMad(forwardOffsets, c.fpirMedian, c.fpirMad);
    medianAndMad(reverseOffsets, c.rpirMedian, c.rpirMad);
    if ((s.debugLevel & 1) != 0) {
        const char altLetter = diploidTables().baseLetters[a];
        const int locus = (int)s.position;
        fprintf(stderr, "c forwardOffset at locus %d alt %c \n", locus, altLetter);
        for (uint64_t v : forwardOffsets)
            fprintf(stderr, "%lu ", (unsigned long)v);
        fputc('\n', stderr);
        fprintf(stderr, "c reverseOffset at locus %d alt %c \n", locus, altLetter);
        for (uint64_t v : reverseOffsets)
            fprintf(stderr, "%lu ", (unsigned long)v);
        fputc('\n', stderr);
    }
    // The flags stop failure bit 6 from being set on the median of an empty list.
    forwardSeen = !forwardOffsets.empty();
    reverseSeen = !reverseOffsets.empty();
}

// Returns one bit per failed filter, with 0 for a passing allele. Bit 11 is not set here, since it
// depends on the other alleles and is added by callLocus.
uint32_t TNsnv::Engine::failureBits(const LocusStats& s, const AlleleCall& c, uint64_t totalReads,
                                    uint64_t mapq0Reads, bool forwardSeen, bool reverseSeen) const
{
    const TNsnv& st = stage_;
    // k. failure reasons.
    const bool germline = (s.flags & (F_DBSNP | F_COSMIC)) == F_DBSNP;
    uint32_t f = 0;
    if (c.t_lod_fstar < st.min_tumor_lod)
        f |= 1u << 0;
    // When building a panel of normals only the tumor LOD counts.
    if (st.detect_pon)
        return f;
    if (s.tumorDeletions >= st.max_indel || s.tumorInsertions >= st.max_indel)
        f |= 1u << 1;
    // A LOD equal to the bar fails too. With a minimum of 6.3 and a contaminant LOD of 1.5 the
    // allele needs more than 7.8; a negative contaminant LOD never lowers the bar.
    if (st.contaminationFloor > 0 && c.t_lod_fstar <= st.min_tumor_lod + std::max(c.contaminant_lod, 0.0))
        f |= 1u << 2;
    // Bits 3 and 4 can both be set. At a site in dbSNP but not in COSMIC, a normal LOD of 4 sets
    // only bit 3 with the defaults, and a LOD of 1 sets both.
    if (st.hasNormal() && germline && c.init_n_lod < st.min_dbsnp_normal_lod)
        f |= 1u << 3;
    if (st.hasNormal() && c.init_n_lod < st.min_normal_lod)
        f |= 1u << 4;
    // Either count or fraction is enough, but the quality sum must also be exceeded. One alternate
    // of quality 30 beside 20 reference bases has a fraction of 0.048 and a sum of 30, so it fails
    // with the defaults.
    if (((int64_t)c.n_alt_count >= st.max_normal_alt_cnt || c.normal_f >= st.max_normal_alt_frac) &&
        (int64_t)c.n_alt_sum > st.max_normal_alt_qsum)
        f |= 1u << 5;
    // A small median with a small spread means that the alternates cluster near the same end of
    // their reads. A small median alone is not enough.
    if ((forwardSeen && c.fpirMedian <= st.min_pir_median && c.fpirMad <= st.min_pir_mad) ||
        (reverseSeen && c.rpirMedian <= st.min_pir_median && c.rpirMad <= st.min_pir_mad))
        f |= 1u << 6;
    // A weak LOD on one strand counts only if that strand had enough power to show the allele;
    // otherwise a thinly covered strand would fail every call.
    if ((c.powerNegative >= st.min_strand_bias_power && c.t_lod_fstar_forward < st.min_strand_bias_lod) ||
        (c.powerPositive >= st.min_strand_bias_power && c.t_lod_fstar_reverse < st.min_strand_bias_lod))
        f |= 1u << 7;
    // Tumor and normal reads are counted together, before the mapping quality filter: 20 of 40
    // reaches the default of 0.5 and fails.
    if (totalReads > 0 && (float)mapq0Reads / (float)totalReads >= st.max_mapq0_frac)
        f |= 1u << 8;
    if (c.t_alt_max_mapq < st.max_alt_mapq)
        f |= 1u << 9;
    // A site that is also in COSMIC is exempt from the panel of normals.
    if ((s.flags & (F_PON | F_COSMIC)) == F_PON)
        f |= 1u << 10;
    return f;
}

// Calls the candidate at window offset k. Its piles must have been filled by buildPileups; they
// are changed here, first by the kept marks and then by sorting. Most counters in the locus
// statistics are added to and not reset, so a second run on the same locus would count twice.
void TNsnv::Engine::callLocus(size_t k)
{
    const TNsnv& st = stage_;
    const DiploidTables& t = diploidTables();
    LocusStats& s = stats_[k];
    const uint32_t slot = prefix3_[k];
    std::vector<PileupElement>& tumor = tumorPiles_[slot];
    std::vector<PileupElement>& normal = normalPiles_[slot];
    // Has to be below 4, as it indexes the count arrays.
    const int r = t.baseIndex[(uint8_t)s.ref];
    const bool trace = (s.debugLevel & 1) != 0;
    std::unique_lock<std::mutex> traceLock;
    // Held until the function returns, so the traces of different loci do not mix. Loci without a
    // debug level take no lock.
    if (s.debugLevel)
        traceLock = std::unique_lock<std::mutex>(traceMutex());
    if (trace) {
        printPileup(tumor, 0, formatText("c org tumor pileup at %d\n", (int)s.position));
        for (const PileupElement& e : tumor)
            if (e.flags & (PE_NEAR_INS | PE_NEAR_DEL)) {
                fprintf(stderr, (e.flags & PE_NEAR_INS) ? "c tumor ins reads at %d\n" : "c tumor del reads at %d\n",
                        (int)s.position);
                printRead(e.read);
            }
    }
    // 1, 2. overlapping mates.
    resolveMates(tumor, (uint8_t)r, st.detect_pon);
    // In the normal the non-reference mate is kept in every mode, so that signs of the allele in
    // the normal are not lost. The tumor does this only with detect_pon and otherwise drops mates
    // that disagree.
    resolveMates(normal, (uint8_t)r, true);
    if (trace) {
        printPileup(tumor, PE_KEPT, formatText("c noOverlapPileup tumor pileup at %d\n", (int)s.position));
        printPileup(tumor, kQualityFiltered,
                    formatText("c qualityScoreFilteredPileup tumor pileup at %d\n", (int)s.position));
        printPileup(normal, kQualityFiltered,
                    formatText("c qualityScoreFilteredPileup normal pileup at %d\n", (int)s.position));
        printPileup(tumor, kFinal, formatText("c final tumor pileup at %d\n", (int)s.position));
        printPileup(normal, kFinal, formatText("c final normal pileup at %d\n", (int)s.position));
        // 0xb2 and 0xb4 are kFinal with PE_KEPT exchanged for a strand bit, so these listings also
        // show mates that were dropped.
        printPileup(tumor, 0xb2, formatText("c finalPileupPositiveStrand tumor pileup at %d\n", (int)s.position));
        printPileup(tumor, 0xb4, formatText("c finalPileupNegativeStrand tumor pileup at %d\n", (int)s.position));
        printPileup(normal, 0xb2, formatText("c finalPileupPositiveStrand normal pileup at %d\n", (int)s.position));
        printPileup(normal, 0xb4, formatText("c finalPileupNegativeStrand normal pileup at %d\n", (int)s.position));
    }
    // 3. counters.
    uint64_t totalReads = 0, mapq0Reads = 0;
    uint64_t tCount[4] = {}, nCount[4] = {}, nSum[4] = {};
    uint64_t tumorQ20 = 0, normalQ20 = 0;
    for (const PileupElement& e : normal) {
        if (!(e.flags & PE_KEPT))
            continue;
        s.normalKeptAligned += (e.flags & PE_ALIGNED) != 0;
        if ((e.flags & kQualityFiltered) == kQualityFiltered) {
            ++totalReads;
            ++s.normalQualityKept;
            if (!(e.flags & PE_MAPQ)) {
                ++mapq0Reads;
                ++s.normalMapq0;
            }
            ++nCount[e.base];
            nSum[e.base] += e.quality;
        }
        if ((e.flags & kFinal) == kFinal) {
            ++s.normalFinalDepth;
            normalQ20 += e.quality > 19;
            s.normalNoisy += !(e.flags & PE_CLEAN);
        }
    }
    // These two start again from zero because failureBits compares them with max_indel and they
    // must reflect the kept elements alone.
    s.tumorInsertions = s.tumorDeletions = 0;
    for (const PileupElement& e : tumor) {
        if (!(e.flags & PE_KEPT))
            continue;
        s.tumorInsertions += (e.flags & PE_NEAR_INS) != 0;
        // An element counts once, either as a deletion over the site itself or as a base close to
        // one.
        s.tumorDeletions += !(e.flags & PE_ALIGNED) || (e.flags & PE_NEAR_DEL);
        s.tumorKeptAligned += (e.flags & PE_ALIGNED) != 0;
        if ((e.flags & kQualityFiltered) == kQualityFiltered) {
            ++totalReads;
            ++s.tumorQualityKept;
            if (!(e.flags & PE_MAPQ)) {
                ++mapq0Reads;
                ++s.tumorMapq0;
            }
            if ((e.flags & PE_MAPQ) && e.quality > st.tumorCountQuality)
                ++tCount[e.base];
        }
        if ((e.flags & kFinal) == kFinal) {
            ++s.tumorFinalDepth;
            tumorQ20 += e.quality > 19;
            s.tumorNoisy += !(e.flags & PE_CLEAN);
        }
    }
    // Has to be stored before the alleles are evaluated, since screenAllele reads it.
    for (int b = 0; b < 4; ++b)
        s.tumorCount[b] = tCount[b];
    s.normalDepth = s.normalFinalDepth;
    s.tumorDepth = s.tumorFinalDepth;
    s.tumorQ20 = tumorQ20;
    s.normalQ20 = normalQ20;
    // 4. strongest bases first.
    std::stable_sort(tumor.begin(), tumor.end(), [](const PileupElement& x, const PileupElement& y) {
        if (x.quality != y.quality)
            return x.quality > y.quality;
        if (x.base != y.base)
            return x.base < y.base;
        return x.read->qual > y.read->qual;
    });
    // 5. each open alternate.
    AlleleCall calls[4];
    for (int a = 0; a < 4; ++a) {
        if (a == r)
            continue;
        // Verdicts on fraction and LOD are withdrawn because evaluateAllele judges both again on
        // the full pileups. Any other reason still closes the allele.
        s.status[a] &= ~(uint32_t)(ST_FRACTION | ST_LOD);
        if (s.status[a] != ST_OPEN) {
            calls[a].status = s.status[a];
            continue;
        }
        AlleleCall& c = calls[a];
        c.n_alt_count = nCount[a];
        c.n_ref_count = nCount[r];
        c.n_alt_sum = nSum[a];
        c.n_ref_sum = nSum[r];
        c.normal_f = c.n_alt_count == 0 ? 0 : (double)c.n_alt_count / (double)(c.n_alt_count + c.n_ref_count);
        // The fraction is raised to the configured minimum even when no alternate was seen.
        c.normal_f = std::max(c.normal_f, (double)st.min_normal_allele_frac);
        evaluateAllele(s, r, a, c, tumor, normal, totalReads, mapq0Reads);
    }
    // 6. triallelic.
    int strong = 0;
    // Counts the alleles that reach the tumor LOD; more than one makes the site triallelic.
    for (int a = 0; a < 4; ++a)
        if (a != r && calls[a].status == ST_OPEN && calls[a].t_lod_fstar >= st.min_tumor_lod)
            ++strong;
    // 7. every open allele, or the best one (a later one wins ties).
    int bestAllele = -1;
    for (int a = 0; a < 4; ++a) {
        if (a == r || calls[a].status != ST_OPEN)
            continue;
        // This path writes each open allele with its failures, without the triallelic bit and
        // regardless of out_only_pass.
        if (st.out_all_allele) {
            writeCall(s, calls[a], totalReads, mapq0Reads);
            continue;
        }
        if (strong > 1)
            calls[a].failures |= 1u << 11;
        // The choice goes by the genotype LOD, not by t_lod_fstar, and ignores failures. If the
        // best allele fails, a passing but weaker one is not written in its place.
        if (bestAllele < 0 || calls[a].init_t_lod >= calls[bestAllele].init_t_lod)
            bestAllele = a;
    }
    // 8. written unless only passing calls are asked for.
    if (bestAllele >= 0 && (calls[bestAllele].failures == 0 || !st.out_only_pass))
        writeCall(s, calls[bestAllele], totalReads, mapq0Reads);
}
