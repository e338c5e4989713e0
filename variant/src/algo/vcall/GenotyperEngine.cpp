// The Genotyper's engine: the walk over one window, the SNP pileup and SNP
// genotyping.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/ReadFragment.h"
#include "algo/vcall/Genotyper.h"
#include "algo/vcall/Genotyper_internal.h"
#include "algo/ReferenceWindow.h"
#include "base/Timer.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/reference/FAHandle.h"

namespace {

// The reference window reaches this far around the calling window when
// indels are called: the haplotypes of a site span [p - 200, p + 201).
constexpr Locus kIndelFlank = 200;

// The alleles (j, k), j <= k, of the ten diploid genotypes over A, C, G, T in
// VCF order.
constexpr int32_t kDiploidPairs[10][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2},
                                          {2, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};

// Takes the two base codes in either order and gives their index in kDiploidPairs. For (3, 1) the
// swap makes a = 1 and b = 3, and 3 * 4 / 2 + 1 = 7, the entry {1, 3}.
int32_t diploidIndex(int32_t a, int32_t b)
{
    if (a > b)
        std::swap(a, b);
    return b * (b + 1) / 2 + a;
}

// Serves as the test for "no data": reserve() zeroes the sums, so a sample to which no row was
// added at a position still holds exact zeros there.
bool allZero(const double* L, int32_t n)
{
    for (int32_t g = 0; g < n; ++g)
        if (L[g] != 0.0)
            return false;
    return true;
}

// Calls onBase(position, base, quality) for every aligned base and
// onDeletion(from, to) for every deletion of the part of the read inside
// [begin, end) and inside its fragment.
template <class OnBase, class OnDeletion>
void walkRead(Read& read, Locus begin, Locus end, OnBase onBase, OnDeletion onDeletion)
{
    // Works on copies, which the clipping narrows to the fragment; the caller's window stays as it
    // is for the next read.
    Locus b = begin, e = end;
    clipReadToFragment(read, b, e, 0);
    if (b >= e)
        return;
    const uint8_t* bases = read.getBases();
    const uint8_t* quals = read.getQuals();
    CigarWalk w;
    // Only matches and deletions are asked for, so inserted and clipped bases never reach the
    // callbacks.
    read.initCigarWalk(w, b, e, KIND_MATCH | KIND_DEL);
    while (read.nextCigarBlock(w)) {
        if (w.kind == KIND_DEL) {
            // After a step of the walk refPos is the end of the block, so the pair is the
            // half-open range of deleted reference positions.
            onDeletion(w.blockRefStart, w.refPos);
            continue;
        }
        for (uint32_t r = w.blockRefStart, q = w.blockQueryStart; r < w.refPos; ++r, ++q)
            onBase(r, bases[q], quals[q]);
    }
}

// The allele points into the static kGenotyperBases table, not into a buffer of the engine, so it
// stays valid across sites and windows.
Allele baseAllele(uint8_t code) { return Allele{&kGenotyperBases[code], 1, 0}; }

// Keeps the list free of duplicates by comparing addresses, not letters. That works only while the
// entries come from baseAllele(); an allele pointing into the reference or a VCF record would not
// be recognised as equal.
void addAllele(std::vector<Allele>& alleles, uint8_t code)
{
    for (const Allele& a : alleles)
        if (a.bases == &kGenotyperBases[code])
            return;
    alleles.push_back(baseAllele(code));
}

} // namespace

// Shifts by m and rounds to tenths, so that -10 times a value is a whole number up to
// floating-point error. With m = -10, the value -12.34 becomes -2.34, then 23.4, rounded to 23,
// and ends as -2.3; the value equal to m ends as 0.
void quantiseLikelihoods(std::vector<double>& gl, double m)
{
    for (double& x : gl)
        x = -0.1 * std::round((x - m) * -10.0);
}

// One GenotypeLikelihoods per output sample is set up with the ploidy here. Later code clears only
// the gl vectors inside, never the elements, so the ploidy need not be set again.
Genotyper::Engine::Engine(const AlgoContext& ctx, Genotyper& stage)
    : VariantCallAlgo::Engine(ctx, stage),
      settings_(&stage.settings),
      pairHmm_(stage.pairHmm.get()),
      tables_(&stage.tables),
      scratchIndex(4),
      G_(stage.tables.genotypeCount)
{
    GenotypeLikelihoods empty;
    empty.ploidy = stage.settings.ploidy;
    likelihoods.assign(samples->size(), empty);
}

Genotyper::Engine::~Engine() = default;

// Reads without a read group, or whose sample index has no entry in the column table, count as not
// written. The sign is tested before the cast, which would turn a negative index into a huge one.
int32_t Genotyper::Engine::columnOf(const Read& read) const
{
    const ReadGroup* rg = read.readGroup;
    if (!rg || rg->sampleIndex < 0 || (size_t)rg->sampleIndex >= readSampleColumn->size())
        return -1;
    return (*readSampleColumn)[(size_t)rg->sampleIndex];
}

void Genotyper::Engine::reserve(uint32_t n)
{
    const size_t S = samples->size(), G = (size_t)G_;
    // The stride between samples is capacity, not n, so growing moves every sample's block and all
    // buffers are set up afresh. A window that fits keeps the layout and clears only its own part.
    if (n > capacity) {
        capacity = n;
        likelihoodSums.assign(S * capacity * G, 0.0);
        depth.assign(capacity, Depth{0, 0});
        coverage.assign(capacity, 0);
        events.assign(capacity, 0);
        indelEvents.assign(capacity, InsDel{0, 0});
        // The value -1 marks an empty slot. It is not refilled when the buffers are reused:
        // accumulatePairs() has to leave every slot at -1 after each pair.
        mateBase_.assign(capacity, -1);
        return;
    }
    for (size_t s = 0; s < S; ++s) {
        double* first = likelihoodSums.data() + s * capacity * G;
        std::fill(first, first + (size_t)n * G, 0.0);
    }
    std::fill(depth.begin(), depth.begin() + n, Depth{0, 0});
}

// Start of the G_ sums of one sample at one position. With G_ = 10 and capacity 1000, sample 1 at
// winStart_ + 5 begins at (5 + 1 * 1000) * 10 = 10050. It depends on winStart_, so exec() sets
// that before any pileup.
double* Genotyper::Engine::sums(int32_t column, Locus r)
{
    return likelihoodSums.data() + ((size_t)(r - winStart_) + (size_t)column * capacity) * (size_t)G_;
}

void Genotyper::Engine::fetchReads(Locus begin, Locus end)
{
    static Timer* timer = getTimer("fetch");
    TimerScope scope(timer);
    reads_.clear();
    ctx_->reads->fetch(begin, end, settings_->readFlagMask, reads_);
    // Reads of samples that are not written are ignored.
    reads_.erase(std::remove_if(reads_.begin(), reads_.end(), [this](const Read* r) { return columnOf(*r) < 0; }),
                 reads_.end());
}

// Runs one window in a fixed order: given sites, buffers, reference, dbSNP, reads, then indel
// candidates and SNP sums, and last the emission by ascending position. The emission loop only
// reads what the earlier steps left in the members, so they cannot be moved behind it.
void Genotyper::Engine::exec(Locus begin, Locus end)
{
    // Both bounds are taken from the step's original end, before the given sites or the reference
    // narrow it and before any early return.
    winEnd_ = end;
    // Reads that end before the next window are not needed any more.
    winBegin_ = end;
    if (given && !loadGivenSites(begin, end))
        return;
    if (end <= begin)
        return;
    reserve(end - begin);
    winStart_ = begin;
    // varType is a bit mask: 1 is SNPs, 2 is indels, 3 both.
    const bool snps = settings_->varType & 1, indels = settings_->varType & 2;
    {
        static Timer* timer = getTimer("fetch_ref");
        TimerScope scope(timer);
        // The flank is cut at the contig start instead of going below zero: with indels, begin =
        // 1000 gives 800 and begin = 150 gives 0. Without indels the window starts at begin
        // itself.
        const Locus from = indels && begin > kIndelFlank ? begin - kIndelFlank : indels ? 0 : begin;
        // Summed in 64 bits so that the flank cannot overflow a position near the type's limit;
        // the result is then cut to the contig's end where a contig is set.
        const uint64_t to = indels ? (uint64_t)end + kIndelFlank : end;
        const Locus stop = (Locus)std::min<uint64_t>(to, ctx_->contig ? ctx_->contig->end : to);
        if (stop <= from)
            return;
        if (fetchReferenceWindow(*ctx_->reference, algo_->name(), ctx_->shard.contig, from, stop, refBases) == 0)
            return;
        refStart = from;
        refEnd = from + (Locus)refBases.size();
        // The reference may end before the step does. Past this line every p in [begin, end) has a
        // base, which refAt() relies on, as it does no bounds check.
        end = std::min(end, refEnd);
    }
    // Cleared even without dbSNP, so that no event of an earlier window survives.
    dbsnpEvents.clear();
    if (dbsnp) {
        static Timer* timer = getTimer("fetch_db");
        TimerScope scope(timer);
        dbsnp->setWindow(begin, end);
        dbsnp->getEvents(begin, end, dbsnpEvents);
    }
    fetchReads(begin, end);
    // Only emit mode all writes positions that no read covers, so the other modes can stop here.
    if (reads_.empty() && emitMode != VariantCallAlgo::EMIT_ALL)
        return;
    if (indels && !given) {
        static Timer* timer = getTimer("calc_indel");
        TimerScope scope(timer);
        findIndels(reads_, begin, end);
    }
    if (snps && (!given || !givenSnpSites.empty())) {
        static Timer* overlapTimer = getTimer("find_overlaps");
        static Timer* snpTimer = getTimer("calc_snp");
        // The pair rows are used for diploid samples only. With any other ploidy both mates of an
        // overlapping pair are added as if they were independent reads.
        if (settings_->ploidy == 2) {
            std::vector<Read*> singles;
            std::vector<std::pair<Read*, Read*>> pairs;
            {
                TimerScope scope(overlapTimer);
                // A copy, because the extraction works on the list it is given, while reads_ is
                // needed whole for the indels and for emitting records.
                singles = reads_;
                extractOverlappingMatePairs(singles, pairs);
            }
            TimerScope scope(snpTimer);
            accumulateReads(singles, begin, end);
            accumulatePairs(pairs, begin, end);
        } else {
            TimerScope scope(snpTimer);
            accumulateReads(reads_, begin, end);
        }
    }
    static Timer* timer = getTimer("variant");
    TimerScope scope(timer);
    for (Locus p = begin; p < end; ++p) {
        // A given site that is neither genotyped as SNP nor as indel ends the position: at most a
        // record without data is written, and the indel branch below is skipped too.
        if (given && givenOtherSites.count(p)) {
            if (emitMode == VariantCallAlgo::EMIT_ALL)
                emitWithoutData(p, Allele{(const uint8_t*)&refBases[p - refStart], 1, 0}, {}, nullptr, nullptr);
            continue;
        }
        if (snps && genotyperBaseCode[refAt(p)] < 4) {
            const Depth& d = depth[p - begin];
            // At most 5% of the depth over all samples may be deletions. With one deletion, 19
            // bases pass (1 <= 0.05 * 20), while 18 do not (1 > 0.95). Without any base the site
            // is not covered.
            const bool covered = d.bases > 0 && (double)d.deletions <= 0.05 * (double)(d.bases + d.deletions);
            if (!given) {
                if (covered || emitMode == VariantCallAlgo::EMIT_ALL)
                    genotypeSnp(p);
            } else if (givenSnpSites.count(p)) {
                if (covered)
                    genotypeGivenSnp(p);
                else if (emitMode == VariantCallAlgo::EMIT_ALL)
                    emitWithoutData(p, Allele{(const uint8_t*)&refBases[p - refStart], 1, 0}, givenSnpAlts(p),
                                    nullptr, nullptr);
            }
        }
        // Independent of the SNP branch and its coverage test, so one position can give both a SNP
        // record and an indel record, the SNP first.
        if (indels && indelSites.count(p))
            genotypeIndel(p, begin, reads_);
    }
}

// ---- SNP pileup ----

void Genotyper::Engine::addBase(int32_t column, Locus r, uint8_t base, uint8_t quality)
{
    if (refAt(r) == 'N')
        return;
    // Depth is counted before the base and quality tests: a low-quality or ambiguous base makes
    // the site covered but adds no likelihood. A covered site can therefore still have all-zero
    // sums.
    ++depth[r - winStart_].bases;
    const uint8_t code = genotyperBaseCode[base];
    if (code < 4 && quality >= settings_->minBaseQual)
        addRow(sums(column, r), tables_->single(quality, code), G_);
}

void Genotyper::Engine::accumulateReads(const std::vector<Read*>& reads, Locus begin, Locus end)
{
    for (Read* read : reads) {
        const int32_t column = columnOf(*read);
        if (column < 0)
            continue;
        walkRead(
            *read, begin, end,
            [&](Locus r, uint8_t base, uint8_t quality) { addBase(column, r, base, cappedQuality(*read, quality)); },
            [this](Locus from, Locus to) { countDeletions(from, to); });
    }
}

void Genotyper::Engine::countDeletions(Locus from, Locus to)
{
    for (Locus r = from; r < to; ++r)
        if (refAt(r) != 'N')
            ++depth[r - winStart_].deletions;
}

uint8_t Genotyper::Engine::cappedQuality(const Read& read, uint8_t quality) const
{
    return settings_->capBaseQual ? std::min(quality, read.qual) : quality;
}

// For each pair the first mate's bases are parked in mateBase_, the second mate's walk joins them
// where both saw a position, and a last pass adds those left over. Deletions are counted for each
// mate separately, also where both show the same one.
void Genotyper::Engine::accumulatePairs(const std::vector<std::pair<Read*, Read*>>& pairs, Locus begin, Locus end)
{
    const int32_t minQual = settings_->minBaseQual;
    auto deletions = [this](Locus from, Locus to) { countDeletions(from, to); };
    std::vector<uint32_t> touched;
    // No structured binding: clang before 16 cannot capture one in a lambda.
    for (const auto& pair : pairs) {
        Read* const first = pair.first;
        Read* const second = pair.second;
        // The first mate's sample stands for the whole pair.
        const int32_t column = columnOf(*first);
        if (column < 0)
            continue;
        // The first mate's bases wait, by position, for the second mate's.
        touched.clear();
        walkRead(
            *first, begin, end,
            [&](Locus r, uint8_t base, uint8_t quality) {
                if (refAt(r) == 'N')
                    return;
                // Base code in the low eight bits, quality above: code 2 with quality 30 is 2 + 30
                // * 256 = 7682. The value is never negative, which keeps -1 free for "no base".
                mateBase_[r - winStart_] = genotyperBaseCode[base] | cappedQuality(*first, quality) << 8;
                touched.push_back(r - winStart_);
            },
            deletions);
        walkRead(
            *second, begin, end,
            [&](Locus r, uint8_t base, uint8_t quality) {
                const int32_t q2 = cappedQuality(*second, quality);
                int32_t& other = mateBase_[r - winStart_];
                // Only the second mate has a base here, so the rules for single reads apply. A
                // reference N also ends up here, since the first walk skips it, and addBase()
                // drops it.
                if (other < 0) {
                    addBase(column, r, base, (uint8_t)q2);
                    return;
                }
                // Both mates count towards the depth, although their evidence goes in as one row.
                depth[r - winStart_].bases += 2;
                const int32_t b1 = other & 0xff, q1 = other >> 8, b2 = genotyperBaseCode[base];
                // Emptied at once, so that the pass over the leftovers does not add this base
                // again.
                other = -1;
                // When both bases are known, a quality below the floor enters the pair row as 0
                // instead of dropping the base: with a floor of 17, qualities 30 and 12 look up
                // (30, 0). If only one base is known, it counts as a single read and has to meet
                // the floor.
                if (b1 < 4 && b2 < 4)
                    addRow(sums(column, r), tables_->pair(q1 < minQual ? 0 : q1, q2 < minQual ? 0 : q2, b1, b2), G_);
                else if (b1 < 4 && q1 >= minQual)
                    addRow(sums(column, r), tables_->single(q1, b1), G_);
                else if (b2 < 4 && q2 >= minQual)
                    addRow(sums(column, r), tables_->single(q2, b2), G_);
            },
            deletions);
        // First-mate bases the second mate did not cover.
        for (uint32_t i : touched) {
            // Only positions the first mate touched are visited, so the cost follows the read
            // length and not the window. Slots already joined are -1 and are passed over.
            int32_t& other = mateBase_[i];
            if (other < 0)
                continue;
            ++depth[i].bases;
            const int32_t b1 = other & 0xff, q1 = other >> 8;
            if (b1 < 4 && q1 >= minQual)
                addRow(sums(column, winStart_ + i), tables_->single(q1, b1), G_);
            // Restores the empty state that the next pair expects.
            other = -1;
        }
    }
}

// ---- SNP genotyping ----

void Genotyper::Engine::genotypeSnp(Locus p)
{
    const uint8_t refCode = genotyperBaseCode[refAt(p)];
    const int32_t P = settings_->ploidy;
    const size_t S = samples->size();
    alleles.clear();
    best_.assign(S, 0.0);
    hasData_.assign(S, 0);
    bool anyData = false;
    for (size_t s = 0; s < S; ++s) {
        likelihoods[s].gl.clear();
        const double* L = sums((int32_t)s, p);
        if (allZero(L, G_))
            continue;
        hasData_[s] = 1;
        anyData = true;
        int32_t best;
        // The strict comparison lets the starting genotype win ties, so equal evidence adds no
        // ALT.
        if (P == 2) {
            // Ties keep the homozygous reference genotype, then the earlier one.
            best = diploidIndex(refCode, refCode);
            for (int32_t g = 0; g < 10; ++g)
                if (L[g] > L[best])
                    best = g;
            // Both alleles of the best genotype can become ALTs: with reference A, genotype 4 is
            // {1, 2} and adds C and G. A homozygous one such as {1, 1} adds its base once.
            for (int32_t a : kDiploidPairs[best])
                if (a != refCode)
                    addAllele(alleles, (uint8_t)a);
        } else if (P == 1) {
            best = refCode;
            for (int32_t a = 0; a < 4; ++a)
                if (L[a] > L[best])
                    best = a;
            if (best != refCode)
                addAllele(alleles, (uint8_t)best);
        } else {
            // Ties keep the genotype earliest in VCF order.
            GenotypeIndex walk(4);
            // Stays empty if no likelihood exceeds minus infinity; the loop over the bases below
            // tests for that before indexing.
            std::vector<int32_t> counts;
            double value = -INFINITY;
            best = 0;
            for (walk.reset(P); walk.index >= 0; ++walk)
                if (L[walk.index] > value) {
                    value = L[walk.index];
                    best = walk.index;
                    counts = walk.counts;
                }
            for (int32_t a = 0; a < 4; ++a)
                if (a != refCode && !counts.empty() && counts[a] > 0)
                    addAllele(alleles, (uint8_t)a);
        }
        best_[s] = L[best];
    }
    const Allele ref{(const uint8_t*)&refBases[p - refStart], 1, 0};
    // No sample prefers a non-reference base. Such a site is of interest only to the modes that
    // also write reference calls.
    if (alleles.empty()) {
        if (emitMode == VariantCallAlgo::EMIT_VARIANT)
            return;
        if (!anyData) {
            if (emitMode == VariantCallAlgo::EMIT_ALL)
                emitWithoutData(p, ref, {}, nullptr, nullptr);
            return;
        }
        alleles.push_back(baseAllele(refCode == 0 ? 1 : 0));
    }
    for (size_t s = 0; s < S; ++s) {
        if (!hasData_[s])
            continue;
        // Each sample's best genotype is built from REF and the collected ALTs, so subtracting its
        // value already puts the maximum at 0 and the rounding needs no further shift.
        snpLikelihoods((int32_t)s, p, best_[s]);
        quantiseLikelihoods(likelihoods[s].gl, 0.0);
    }
    emitSnp(p, ref);
}

// Picks from the sums over A, C, G, T the genotypes possible with the site's alleles, in VCF order
// of those alleles. The list alleles must be final and free of duplicates when this is called.
void Genotyper::Engine::snpLikelihoods(int32_t column, Locus p, double best)
{
    const double* L = sums(column, p);
    const int32_t P = settings_->ploidy;
    // Base codes of the site's alleles, REF first.
    siteCodes_.assign(1, genotyperBaseCode[refAt(p)]);
    for (const Allele& a : alleles)
        siteCodes_.push_back(genotyperBaseCode[a.bases[0]]);
    const size_t n = siteCodes_.size();
    std::vector<double>& gl = likelihoods[(size_t)column].gl;
    gl.clear();
    if (P == 2) {
        // The site's order differs from the table's: for REF G and ALT A (codes 2 and 0) the
        // genotypes GG, GA, AA come from table entries 5, 3 and 0.
        for (size_t k = 0; k < n; ++k)
            for (size_t j = 0; j <= k; ++j)
                gl.push_back(L[diploidIndex(siteCodes_[j], siteCodes_[k])] - best);
    } else if (P == 1) {
        for (size_t j = 0; j < n; ++j)
            gl.push_back(L[siteCodes_[j]] - best);
    } else {
        // Steps through the genotypes of the site's alleles and translates each into counts over
        // the four bases. With ploidy 3, codes {2, 0} and site counts {2, 1}, the table genotype
        // has one A and two G.
        GenotypeIndex site(n);
        for (site.reset(P); site.index >= 0; ++site) {
            // Bases that are not alleles of the site must count 0, and the previous round's counts
            // would otherwise remain.
            for (size_t a = 0; a < 4; ++a)
                scratchIndex.set(a, 0);
            for (size_t i = 0; i < n; ++i)
                scratchIndex.set(siteCodes_[i], site.counts[i]);
            scratchIndex.recalc();
            gl.push_back(L[scratchIndex.index] - best);
        }
    }
}

void Genotyper::Engine::emitSnp(Locus p, const Allele& ref)
{
    double qual = NAN;
    // A result of 0 means that the site is not to be written in this emit mode with these
    // confidences.
    if (computeQual(ref, alleles, likelihoods, qual, emitMode, genotypeModel == VariantCallAlgo::MULTINOMIAL, true,
                    callConf, emitConf) == 0)
        return;
    emitVariant(p, ref, alleles, likelihoods, &reads_, nullptr, nullptr, qual);
}

std::vector<Allele> Genotyper::Engine::givenSnpAlts(Locus p) const
{
    // The tables know only A, C, G and T: lower case is raised, N and any
    // ALT equal to the reference base or to an earlier ALT are dropped.
    const uint8_t refCode = genotyperBaseCode[refAt(p)];
    std::vector<Allele> alts;
    auto it = givenSnpSites.find(p);
    if (it == givenSnpSites.end())
        return alts;
    // The order of the given ALTs is kept, as it becomes the order in the record.
    for (const IndelAllele& a : it->second) {
        if (a.altLen != 1)
            continue;
        const uint8_t code = genotyperBaseCode[(uint8_t)toupper(a.alt[0])];
        if (code < 4 && code != refCode)
            addAllele(alts, code);
    }
    return alts;
}

// Differs from genotypeSnp() in that the ALTs are fixed beforehand, so a sample's best genotype
// over all four bases may contain a base that is not an allele here.
void Genotyper::Engine::genotypeGivenSnp(Locus p)
{
    const Allele ref{(const uint8_t*)&refBases[p - refStart], 1, 0};
    alleles = givenSnpAlts(p);
    if (alleles.empty()) {
        if (emitMode == VariantCallAlgo::EMIT_ALL)
            emitWithoutData(p, ref, {}, nullptr, nullptr);
        return;
    }
    bool anyData = false;
    for (size_t s = 0; s < samples->size(); ++s) {
        likelihoods[s].gl.clear();
        if (allZero(sums((int32_t)s, p), G_))
            continue;
        anyData = true;
        snpLikelihoods((int32_t)s, p, 0.0);
        std::vector<double>& gl = likelihoods[s].gl;
        // The maximum is therefore taken over the site's own genotypes, which makes the best of
        // them 0. REF plus at least one ALT guarantees that gl is not empty.
        quantiseLikelihoods(gl, *std::max_element(gl.begin(), gl.end()));
    }
    if (!anyData) {
        if (emitMode == VariantCallAlgo::EMIT_ALL)
            emitWithoutData(p, ref, alleles, nullptr, nullptr);
        return;
    }
    emitSnp(p, ref);
}

void Genotyper::Engine::emitWithoutData(Locus p, const Allele& ref, const std::vector<Allele>& alts,
                                        const std::vector<ReadClip>* records, const double* rowLikelihoods)
{
    // Empty gl vectors mark samples without data; the ploidy beside them is kept.
    for (GenotypeLikelihoods& l : likelihoods)
        l.gl.clear();
    // No allele-count computation ran for this site: annotators must not see
    // the previous site's counts.
    acResult = AlleleCountResult{};
    // Log10 values: 0 is probability 1 for the reference, and -1e6 is in effect probability 0 for
    // a variant.
    acResult.log10PosteriorRef = 0;
    acResult.log10PosteriorNonRef = -1e6;
    // One entry per ALT, so that code indexing these by ALT stays in range; both are empty when
    // there is none.
    acResult.mleCounts.assign(alts.size(), 0);
    acResult.log10PosteriorRefByAlt.assign(alts.size(), 0.0);
    emitVariant(p, ref, alts, likelihoods, &reads_, records, rowLikelihoods, NAN);
}
