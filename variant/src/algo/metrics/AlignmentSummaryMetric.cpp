/*
 * Gathers per-read counts for the alignment summary and turns them into one tab-separated line.
 * handleRead sorts a read by its flags, counts it, and sends aligned reads through
 * walkAlignedBases, which compares them with the reference base by base. Counters, histograms and
 * integer columns are plain sums, so metrics filled separately can be merged in any order. The
 * ratios are not sums: finalize derives them, and it has to run after the last handleRead or merge
 * and before getTextOutputs.
 */
#include "algo/metrics/AlignmentSummaryMetric.h"

#include "algo/metrics/metrics_internal.h"
#include "base/NumberFormat.h"
#include "readdata/reads/Read.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

constexpr size_t kKmer = 16;
constexpr int kHighQuality = 19;   // mapping and base qualities above it are high

char complementOrN(char c)
{
    switch (c) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    default: return 'N';
    }
}

bool isNoCall(uint8_t b) { return b == 'N' || b == 'n' || b == '.'; }

// Lower-case letters move to upper case by subtracting 32, so soft-masked reference bases compare
// equal to read bases; '.' lies below 'Z' and stays as it is.
uint8_t foldCase(uint8_t c) { return c > 'Z' ? (uint8_t)(c - 32) : c; }

// The type pointer of a tag, null without one (or for a read not from a BAM record).
const uint8_t* findTag(const Read* read, const char name[2])
{
    const auto* b = dynamic_cast<const BAMRead*>(read);
    return b ? variant::bam1_aux_find(&b->bam, name) : nullptr;
}

}  // namespace

std::vector<std::string> adapterKmers(const std::vector<std::string>& adapters)
{
    std::set<std::string> kmers;
    for (const std::string& s : adapters) {
        // Adding to p instead of subtracting from size() avoids unsigned wrap-around for an
        // adapter shorter than 16, which yields no window. An adapter of 20 characters yields
        // five, at p = 0 to 4.
        for (size_t p = 0; p + kKmer <= s.size(); ++p) {
            std::string w = s.substr(p, kKmer);
            if (std::count(w.begin(), w.end(), 'N') > 1)
                continue;
            // The reverse complement has to be built before w is moved into the set. Reads are
            // stored in reference orientation, so an unmapped read is matched as it stands and
            // both strands of the adapter are needed.
            std::string rc(w.rbegin(), w.rend());
            for (char& c : rc)
                c = complementOrN(c);
            kmers.insert(std::move(w));
            kmers.insert(std::move(rc));
        }
    }
    return {kmers.begin(), kmers.end()};
}

void CountMap::add(int64_t key, int64_t n)
{
    // lower_bound finds either the key itself or the place where it belongs, so inserting there
    // keeps the keys ascending and unique. Adding key 3 to entries 1 and 5 puts it between them.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const std::pair<int64_t, int64_t>& e, int64_t k) { return e.first < k; });
    if (it != entries_.end() && it->first == key)
        it->second += n;
    else
        entries_.insert(it, {key, n});
}

void CountMap::addAll(const CountMap& other)
{
    for (const auto& [key, count] : other.entries_)
        add(key, count);
}

AlignmentSummaryMetricBuilder::AlignmentSummaryMetricBuilder(const std::vector<std::string>& adapters,
                                                             int32_t maxInsertSize, bool conversion)
{
    // The k-mers are computed once here; metrics from make() only point at settings_, so this
    // builder has to outlive them.
    settings_.adapterKmers = adapterKmers(adapters);
    settings_.maxInsertSize = maxInsertSize;
    settings_.conversion = conversion;
}

// Used for QC-failed and unmapped reads, which never reach walkAlignedBases. Aligned reads have
// their no-calls counted there instead, so no base is counted twice.
void AlignmentSummaryMetric::countNoCalls(Read* read)
{
    if (read->len <= 0)
        return;
    const uint8_t* bases = read->getBases();
    const int32_t len = read->len;
    for (int32_t o = 0; o < len; ++o)
        if (isNoCall(bases[o]))
            badBasesByCycle_.add(read->isReverse() ? len - o : o + 1, 1);
}

// Compares only the first 16 bases with each k-mer and accepts one difference. An 'N' inside a
// k-mer uses up that difference unless the read also has 'N' there.
bool AlignmentSummaryMetric::isAdapter(Read* read) const
{
    if (read->len < (int32_t)kKmer)
        return false;
    const uint8_t* bases = read->getBases();
    for (const std::string& k : settings_->adapterKmers) {
        int differences = 0;
        // Stops at the second difference, which already rules the k-mer out.
        for (size_t i = 0; i < kKmer && differences <= 1; ++i)
            differences += bases[i] != (uint8_t)k[i];
        if (differences <= 1)
            return true;
    }
    return false;
}

// The tests go from cheap and certain to positional: a split alignment, a TLEN beyond the limit or
// different contigs decide at once, then equal strands, and last the direction in which the pair
// faces.
bool AlignmentSummaryMetric::isChimeric(const Read* read, bool hasSA) const
{
    if (hasSA || std::llabs((int64_t)read->isize) > settings_->maxInsertSize || read->tid != read->mtid)
        return true;
    const bool reverse = read->flag & 0x10, mateReverse = read->flag & 0x20;
    if (reverse == mateReverse)
        return true;
    // Outward-facing pair; in 64 bits, since a forward read near the contig
    // start may have start + TLEN below 0.
    if (reverse)
        return (int64_t)read->mpos >= (int64_t)read->end;
    // For a forward read this amounts to TLEN <= 0. At pos 50 with TLEN -80, the sum -30 is not
    // above 50, so the pair is chimeric; with TLEN 300 it is not.
    return (int64_t)read->pos + read->isize <= (int64_t)read->pos;
}

// Walks the match blocks of one aligned read and updates the base counts, the bad cycles and the
// mismatch histogram. Needs refStart at or before the first block, since the reference offset
// below is an unsigned difference.
void AlignmentSummaryMetric::walkAlignedBases(Read* read, const std::string& refBases, Locus refStart, bool hq)
{
    // Summed in 64 bits so that a window near the top of the 32-bit range cannot wrap; the walk
    // then gets the end capped at UINT32_MAX.
    const uint64_t refEnd = (uint64_t)refStart + refBases.size();
    const uint8_t* bases = read->getBases();
    const uint8_t* quals = read->getQuals();
    const int32_t len = read->len;
    const bool reverse = read->isReverse();
    const bool conversion = settings_->conversion;
    Columns& c = columns_;
    int64_t mismatches = 0;
    CigarWalk w;
    read->initCigarWalk(w, refStart, (Locus)std::min<uint64_t>(refEnd, UINT32_MAX), KIND_MATCH);
    while (read->nextCigarBlock(w)) {
        // Bounded by the stored bases too: the read mask keeps reads with a
        // shorter sequence out, this keeps a stray one from reading past it.
        const uint32_t n = std::min<uint32_t>(w.refPos - w.blockRefStart,
                                              (uint32_t)std::max<int64_t>(0, (int64_t)len - w.blockQueryStart));
        const char* ref = refBases.data() + (w.blockRefStart - refStart);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t o = w.blockQueryStart + i;
            const uint8_t b = foldCase(bases[o]), g = foldCase((uint8_t)ref[i]);
            ++c.PF_ALIGNED_BASES;
            if (hq) {
                ++c.PF_HQ_ALIGNED_BASES;
                c.PF_HQ_ALIGNED_Q20_BASES += quals[o] > kHighQuality;
            }
            // Same cycle numbering as in countNoCalls, so both feed one map.
            const int32_t cycle = reverse ? len - (int32_t)o : (int32_t)o + 1;
            // Equal letters include a no-call opposite an 'N' in the reference. Such a base counts
            // as compared and not as mismatched, yet still marks its cycle as bad.
            if (b == g) {
                ++comparedBases_;
                hqComparedBases_ += hq;
                if (isNoCall(bases[o]))
                    badBasesByCycle_.add(cycle, 1);
                continue;
            }
            // A converted base leaves the loop before comparedBases_ grows, so it drops out of
            // both sides of the mismatch rate. It has already been counted as an aligned base,
            // which is the denominator of the indel rate.
            if (conversion && (reverse ? b == 'A' && g == 'G' : b == 'T' && g == 'C'))
                continue;
            ++mismatchedBases_;
            ++comparedBases_;
            if (hq) {
                ++hqComparedBases_;
                ++mismatches;
            }
            badBasesByCycle_.add(cycle, 1);
        }
    }
    // Runs once for each aligned read, including those with no mismatch. Reads without high
    // mapping quality enter as 0, because mismatches grows only under hq.
    hqMismatchHistogram_.add(mismatches, 1);
}

// The early returns form a funnel: each stage counts only what passed the one before, so the
// denominators used in finalize shrink from total to PF to aligned reads.
void AlignmentSummaryMetric::handleRead(Read* read, const std::string& refBases, Locus refStart)
{
    const uint32_t f = read->flag;
    if (f & 0x900)
        return;
    Columns& c = columns_;
    ++c.TOTAL_READS;
    // Added before the QC test, so the mean read length covers failed reads as well, matching its
    // denominator TOTAL_READS.
    totalReadLength_ += std::max(read->len, 0);
    if (f & 0x200) {
        countNoCalls(read);
        return;
    }
    ++c.PF_READS;
    if (const uint8_t* xn = findTag(read, "XN"); xn && variant::bam1_aux_to_int(xn) == 1)
        ++c.PF_NOISE_READS;
    if (f & 0x4) {
        adapterReads_ += isAdapter(read);
        countNoCalls(read);
        return;
    }
    ++c.PF_READS_ALIGNED;
    forwardAlignedReads_ += !(f & 0x10);
    const bool hq = read->qual > kHighQuality;
    // Paired with a mapped mate. Reads failing this test are judged by the SA tag alone, since
    // there is no mate position to compare.
    if ((f & 0x1) && !(f & 0x8)) {
        ++c.READS_ALIGNED_IN_PAIRS;
        const uint8_t* mq = findTag(read, "MQ");
        // Without an MQ tag the mate's quality is unknown and the read is a candidate whatever its
        // own quality. With one, both have to exceed 19: qualities 60 and 10 leave the pair out.
        if (!mq || (hq && variant::bam1_aux_to_int(mq) > kHighQuality)) {
            ++chimeraCandidates_;
            chimericReads_ += isChimeric(read, findTag(read, "SA") != nullptr);
        }
    } else if (hq) {
        ++chimeraCandidates_;
        chimericReads_ += findTag(read, "SA") != nullptr;
    }
    c.PF_HQ_ALIGNED_READS += hq;
    walkAlignedBases(read, refBases, refStart, hq);
    // Counts operations, not bases: 50M2I30M5D18M adds two events, whatever their lengths.
    for (uint32_t i = 0; i < read->n_cigar_op; ++i) {
        const uint32_t op = read->cigarWord(i) & 0xf;
        indelEvents_ += op == 1 || op == 2;   // I, D
    }
}

// Sums only what is additive. Ratios and BAD_CYCLES are left alone and need finalize afterwards; a
// counter added to the class has to be added here and in reset too.
void AlignmentSummaryMetric::merge(const ReadMetrics& other)
{
    const auto& o = dynamic_cast<const AlignmentSummaryMetric&>(other);
    adapterReads_ += o.adapterReads_;
    forwardAlignedReads_ += o.forwardAlignedReads_;
    chimeraCandidates_ += o.chimeraCandidates_;
    chimericReads_ += o.chimericReads_;
    totalReadLength_ += o.totalReadLength_;
    indelEvents_ += o.indelEvents_;
    mismatchedBases_ += o.mismatchedBases_;
    comparedBases_ += o.comparedBases_;
    hqComparedBases_ += o.hqComparedBases_;
    badBasesByCycle_.addAll(o.badBasesByCycle_);
    hqMismatchHistogram_.addAll(o.hqMismatchHistogram_);
    Columns& c = columns_;
    const Columns& d = o.columns_;
    c.TOTAL_READS += d.TOTAL_READS;
    c.PF_READS += d.PF_READS;
    c.PF_NOISE_READS += d.PF_NOISE_READS;
    c.PF_READS_ALIGNED += d.PF_READS_ALIGNED;
    c.PF_ALIGNED_BASES += d.PF_ALIGNED_BASES;
    c.PF_HQ_ALIGNED_READS += d.PF_HQ_ALIGNED_READS;
    c.PF_HQ_ALIGNED_BASES += d.PF_HQ_ALIGNED_BASES;
    c.PF_HQ_ALIGNED_Q20_BASES += d.PF_HQ_ALIGNED_Q20_BASES;
    c.READS_ALIGNED_IN_PAIRS += d.READS_ALIGNED_IN_PAIRS;
}

void AlignmentSummaryMetric::reset()
{
    columns_ = Columns();
    adapterReads_ = forwardAlignedReads_ = chimeraCandidates_ = chimericReads_ = 0;
    totalReadLength_ = indelEvents_ = mismatchedBases_ = comparedBases_ = hqComparedBases_ = 0;
    badBasesByCycle_.clear();
    hqMismatchHistogram_.clear();
}

void AlignmentSummaryMetric::finalize()
{
    Columns& c = columns_;
    // With no reads, the columns keep their zero defaults and no division takes place.
    if (c.TOTAL_READS == 0)
        return;
    const double total = (double)c.TOTAL_READS;
    c.MEAN_READ_LENGTH = (double)totalReadLength_ / total;
    c.PCT_PF_READS = (double)c.PF_READS / total;
    // Cleared first because the loop accumulates; calling finalize again then gives the same
    // result.
    c.BAD_CYCLES = 0;
    // The share is taken of all reads, QC-failed ones included. With 10 reads, a cycle that is bad
    // in 8 of them reaches 0.8 and counts; 7 do not suffice.
    for (const auto& [cycle, count] : badBasesByCycle_.entries())
        c.BAD_CYCLES += (double)count / total >= 0.8;
    if (c.PF_READS > 0) {
        c.PCT_PF_READS_ALIGNED = (double)c.PF_READS_ALIGNED / (double)c.PF_READS;
        c.PCT_ADAPTER = (double)adapterReads_ / (double)c.PF_READS;
    }
    if (c.PF_READS_ALIGNED > 0) {
        c.PCT_READS_ALIGNED_IN_PAIRS = (double)c.READS_ALIGNED_IN_PAIRS / (double)c.PF_READS_ALIGNED;
        c.STRAND_BALANCE = (double)forwardAlignedReads_ / (double)c.PF_READS_ALIGNED;
    }
    if (chimeraCandidates_ > 0)
        c.PCT_CHIMERAS = (double)chimericReads_ / (double)chimeraCandidates_;
    if (comparedBases_ > 0)
        c.PF_MISMATCH_RATE = (double)mismatchedBases_ / (double)comparedBases_;
    c.PF_HQ_MEDIAN_MISMATCHES = histogramMedian(hqMismatchHistogram_.entries());
    if (hqComparedBases_ > 0) {
        int64_t hqMismatches = 0;
        // Recovers the total from the histogram: entries 0 -> 5 and 2 -> 3 give 0 * 5 + 2 * 3 = 6
        // mismatches.
        for (const auto& [mismatches, reads] : hqMismatchHistogram_.entries())
            hqMismatches += mismatches * reads;
        c.PF_HQ_ERROR_RATE = (double)hqMismatches / (double)hqComparedBases_;
    }
    if (c.PF_ALIGNED_BASES > 0)
        c.PF_INDEL_RATE = (double)indelEvents_ / (double)c.PF_ALIGNED_BASES;
}

void AlignmentSummaryMetric::getTitles(std::vector<std::string>& titles) const
{
    // All titles form one string whose order has to match the formats in getTextOutputs; a new
    // column needs a change in both.
    titles.assign(1, "TOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\t"
                     "PF_ALIGNED_BASES\tPF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\t"
                     "PF_HQ_MEDIAN_MISMATCHES\tPF_MISMATCH_RATE\tPF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\t"
                     "READS_ALIGNED_IN_PAIRS\tPCT_READS_ALIGNED_IN_PAIRS\tBAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\t"
                     "PCT_ADAPTER");
}

void AlignmentSummaryMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) const
{
    const Columns& c = columns_;
    // The casts make the int64_t arguments match "%ld", which reads a long.
    std::string line = formatText("%ld\t%ld\t%lf\t%ld\t%ld\t%lf\t%ld\t", (long)c.TOTAL_READS, (long)c.PF_READS,
                                  c.PCT_PF_READS, (long)c.PF_NOISE_READS, (long)c.PF_READS_ALIGNED,
                                  c.PCT_PF_READS_ALIGNED, (long)c.PF_ALIGNED_BASES);
    appendFormat(line, "%ld\t%ld\t%ld\t%lf\t%lf\t", (long)c.PF_HQ_ALIGNED_READS, (long)c.PF_HQ_ALIGNED_BASES,
                 (long)c.PF_HQ_ALIGNED_Q20_BASES, c.PF_HQ_MEDIAN_MISMATCHES, c.PF_MISMATCH_RATE);
    appendFormat(line, "%lf\t%lf\t%lf\t%ld\t%lf\t", c.PF_HQ_ERROR_RATE, c.PF_INDEL_RATE, c.MEAN_READ_LENGTH,
                 (long)c.READS_ALIGNED_IN_PAIRS, c.PCT_READS_ALIGNED_IN_PAIRS);
    appendFormat(line, "%ld\t%lf\t%lf\t%lf", (long)c.BAD_CYCLES, c.STRAND_BALANCE, c.PCT_CHIMERAS, c.PCT_ADAPTER);
    lines.assign(1, {line});
}
