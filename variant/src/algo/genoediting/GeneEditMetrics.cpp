/*
 * Turns the candidate edits of one target into report tables and summary counters. GETargetMeasure
 * gathers read-name hash keys and passes each candidate to its metrics, which file the reads under
 * a window position or an indel size. A candidate can count its supporting reads or the target's
 * other reads; KeySet holds the latter as a complement, which can be sized only when the target's
 * reads are complete. So finish comes last: it sorts the keys, runs done on the metrics in turn
 * and returns the summary that one of them filled by reference.
 */
#include "algo/genoediting/GeneEditMetrics.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "readdata/reference/FAHandle.h"

namespace variant {

namespace {

enum Kind { SUBSTITUTION, INSERTION, DELETION, NONREF };

Kind kindOf(const EditVariant& v)
{
    // NON_REF must be tested first: its symbolic alt is one byte long, so the length comparisons
    // below would file it as a substitution, insertion or deletion.
    if (v.nonRef())
        return NONREF;
    if (v.alt.size() < v.ref.size())
        return DELETION;
    return v.alt.size() == v.ref.size() ? SUBSTITUTION : INSERTION;
}

// The set iterates in text order, so the output is stable; an empty set prints as "." to keep the
// column filled.
std::string joinHashes(const HashSet& set)
{
    if (set.empty())
        return ".";
    std::string out;
    for (const std::string& h : set) {
        if (!out.empty())
            out += '|';
        out += h;
    }
    return out;
}

// Binary search, so the list must be sorted; a list still being appended to can miss keys it
// holds.
bool has(const HashKeys& sorted, uint32_t key) { return std::binary_search(sorted.begin(), sorted.end(), key); }

// |a & b| of two sorted key lists, walking the smaller one.
size_t common(const HashKeys& a, const HashKeys& b)
{
    const HashKeys& small = a.size() < b.size() ? a : b;
    const HashKeys& large = a.size() < b.size() ? b : a;
    size_t n = 0;
    for (uint32_t k : small)
        n += has(large, k);
    return n;
}

// The rank of a hash character among the hash alphabet in text order
// ("+", "/", digits, upper case, lower case).
uint32_t keyRank(uint8_t c)
{
    // The tests run from the highest character range down, so each needs only a lower bound. Ranks
    // fill 0 to 63, six bits: '9' gives 11, 'A' 12, 'Z' 37, 'a' 38.
    if (c >= 'a')
        return 38u + (uint32_t)(c - 'a');
    if (c >= 'A')
        return 12u + (uint32_t)(c - 'A');
    if (c >= '0')
        return 2u + (uint32_t)(c - '0');
    return c == '/' ? 1u : 0u;
}

// An empty total yields 0 instead of a division by zero, so positions without reads print 0.00.
double percent(size_t count, size_t total) { return total == 0 ? 0.0 : (double)count * 100 / (double)total; }

const char* sampleWord(int s) { return s == 0 ? "treatment" : "control"; }

} // namespace

// The first character ends in the highest bits, so for hashes of equal length integer order is
// text order: "+/0" becomes 0, then 1, then 1 << 6 | 2 = 66. Five characters fill 30 bits; a sixth
// would shift leading bits out of the 32.
uint32_t hashKey(const std::string& hash)
{
    uint32_t key = 0;
    for (char c : hash)
        key = key << 6 | keyRank((uint8_t)c);
    return key;
}

void sortKeys(HashKeys& keys)
{
    // std::unique drops only adjacent repeats, so the sort has to come first.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

namespace {

// Keeps in kept only the keys also in more; both sorted.
void keepCommon(HashKeys& kept, const HashKeys& more)
{
    HashKeys both;
    std::set_intersection(kept.begin(), kept.end(), more.begin(), more.end(), std::back_inserter(both));
    kept.swap(both);
}

// a | b, normalised; both normalised.
KeySet united(const KeySet& a, const KeySet& b);

// Adds "the target without kept" to the set. The union of two such complements is the complement
// of the common keys: without {1, 2} joined to without {2, 3} leaves out only 2. Hence kept
// shrinks with every addition.
void addOthers(KeySet& set, const HashKeys& kept)
{
    if (!set.others) {
        set.others = true;
        set.kept = kept;
    } else {
        keepCommon(set.kept, kept);
    }
}

} // namespace

// Keys are copied, so the candidate's lists need not outlive the call. Supporting keys may come
// unsorted and repeated, as normalize mends listed; for OTHERS they must be sorted, because kept
// is intersected and searched as it stands. NONE adds nothing.
void KeySet::add(const EditReads& edit, int sample)
{
    if (edit.kind == EditReads::SUPPORTING)
        listed.insert(listed.end(), edit.supporting[sample]->begin(), edit.supporting[sample]->end());
    else if (edit.kind == EditReads::OTHERS)
        addOthers(*this, *edit.supporting[sample]);
}

void KeySet::add(const KeySet& other)
{
    listed.insert(listed.end(), other.listed.begin(), other.listed.end());
    if (other.others)
        addOthers(*this, other.kept);
}

// Needs listed normalised, or repeats are counted. Without others the target plays no part, so
// listed reads outside it count too.
size_t KeySet::size(const HashKeys& target) const
{
    if (!others)
        return listed.size();
    // Counts the complement, then the listed keys it doesn't already cover: those outside the
    // target or in kept. With target {1, 2, 3, 4}, kept {2, 3} and listed {3, 4, 9} this is 4 - 2
    // = 2, plus 3 and 9, giving 4.
    size_t n = target.size() - common(target, kept);
    for (uint32_t k : listed)
        n += !has(target, k) || has(kept, k);
    return n;
}

// Counts the target's reads that the set lacks. For target {1, 2, 3, 4}, kept {2, 3} and listed
// {3, 4, 9}, in is 2 + 1 and the result 1 (read 2). Added to size, it gives the union of set and
// target, which the frequency tables use as denominator.
size_t KeySet::outside(const HashKeys& target) const
{
    size_t in = others ? target.size() - common(target, kept) : 0;
    for (uint32_t k : listed)
        in += has(target, k) && (!others || has(kept, k));
    return target.size() - in;
}

namespace {

// The sort in normalize removes reads listed on both sides, so a read with two kinds of edit
// counts once.
KeySet united(const KeySet& a, const KeySet& b)
{
    KeySet both = a;
    both.add(b);
    both.normalize();
    return both;
}

} // namespace

GERegionMetric::~GERegionMetric() = default;

void GERegionMetric::openReport(TextFileWriter& file, const std::string& suffix) const
{
    const std::string p = path(suffix);
    if (!file.tryOpen(p))
        throw RuntimeError(owner_ + ": Failed to open output file " + redactSecrets(p) + ", " + strerror(errno));
}

// ---- mutations list ----

GERegionMetric_Mutations::GERegionMetric_Mutations(const IntervalList::Target& window, const std::string& output,
                                                   const std::string& owner, int32_t debug)
    : GERegionMetric(window, output, owner), debug_(debug)
{
    // Both files are opened and given their header here, so a target without candidates still gets
    // two tables with a header alone.
    openReport(mutations_, "_mutations.txt");
    openReport(nonRef_, "_non_ref.txt");
    const std::string header = std::string("#CHROM\tStart\tEnd\tRef\tAlt\ttreatment_ReadHash\tcontrol_ReadHash\tregion\t"
                                           "total_reads_treatment\tedit_reads_treatment\ttotal_reads_control\t"
                                           "edit_reads_control\tpvalue\tdiff_len") +
                               (debug_ != 0 ? "\tflag\n" : "\n");
    mutations_.write(header);
    nonRef_.write(header);
}

void GERegionMetric_Mutations::processVariant(Locus, const EditVariant& v, const CandidateInfo& info,
                                              const EditReads&)
{
    const bool edit = info.v_flag == 0;
    // Filtered candidates are written only in debug mode, where the flag column tells them (C)
    // from passing ones (E).
    if (!edit && debug_ == 0)
        return;
    const bool nonRef = v.nonRef();
    // adj_end is exclusive and the End column inclusive: a span held as 100 to 103 prints 100 and
    // 102. An empty allele prints as "-".
    std::string line = formatText("%s\t%d\t%d\t%s\t%s\t", window_.contig, (int)info.adj_start, (int)info.adj_end - 1,
                                  v.ref.empty() ? "-" : v.ref.c_str(),
                                  nonRef ? "<NON_REF>" : v.alt.empty() ? "-" : v.alt.c_str());
    line += joinHashes(info.reads[0]) + "\t" + joinHashes(info.reads[1]);
    line += formatText("\t%s\t%d\t%d\t%d\t%d\t%.03f\t%d", window_.name.c_str(), info.depth[0], info.alt_cnt[0],
                       info.depth[1], info.alt_cnt[1], info.pvalue, (int)v.alt.size() - (int)v.ref.size());
    line += debug_ != 0 ? formatText("\t%c\n", edit ? 'E' : 'C') : "\n";
    (nonRef ? nonRef_ : mutations_).write(line);
}

void GERegionMetric_Mutations::done(const HashKeys (&)[2])
{
    mutations_.commit(owner_);
    nonRef_.commit(owner_);
}

// ---- indel sizes ----

void GERegionMetric_IndelSize::processVariant(Locus, const EditVariant& v, const CandidateInfo& info,
                                              const EditReads& edit)
{
    if (info.v_flag != 0)
        return;
    // Negative for deletions, positive for insertions: ref of four bytes and alt of one gives -3.
    // Equal lengths have no indel size and are left out.
    const int32_t d = (int32_t)v.alt.size() - (int32_t)v.ref.size();
    if (d == 0)
        return;
    // Only the treated sample is collected, as the report has no control counterpart.
    sizes_[d].add(edit, 0);
}

// Each size's reads are given as a share of the sum over all sizes, not of the target's reads; a
// read with two sizes enters the sum twice. Sizes with 6 and 2 reads print 75.00 and 25.00.
// Nothing is written when the sum is 0.
void GERegionMetric_IndelSize::done(const HashKeys (&targetReads)[2])
{
    size_t total = 0;
    for (auto& [size, set] : sizes_) {
        set.normalize();
        total += set.size(targetReads[0]);
    }
    if (total == 0)
        return;
    TextFileWriter out;
    openReport(out, "_normalized_indel_size_ratio_treatment.txt");
    out.write("Indel size\tNormalized ratio%\n");
    for (const auto& [size, set] : sizes_)
        out.write(formatText("%d\t%.02f\n", size, (double)set.size(targetReads[0]) * 100.0 / (double)total));
    out.commit(owner_);
}

// ---- nucleotide frequencies ----

GERegionMetric_Nucleotide::GERegionMetric_Nucleotide(const IntervalList::Target& window, const std::string& output,
                                                     const std::string& owner, bool mock, FAHandle& reference,
                                                     Locus contigLength)
    : GERegionMetric(window, output, owner), mock_(mock)
{
    const size_t n = length();
    // Past the contig's end the report shows N.
    bases_.assign(n, 'N');
    // The window may run past the contig, so the fetch is cut there: for a window 990 to 1001 on a
    // contig of 1000, ten bases are read and the eleventh stays N.
    const Locus fetchEnd = std::min<Locus>(window.end, contigLength);
    if (fetchEnd > window.start) {
        const int64_t got = reference.fetch(window.contig, window.start, fetchEnd, bases_.data());
        if (got != (int64_t)(fetchEnd - window.start))
            throw RuntimeError(formatError("%s: Failed to fetch reference bases %s:%u-%u\n", owner.c_str(),
                                           window.contig, window.start + 1, fetchEnd));
    }
}

// Unlike the other metrics, this one has no v_flag test and reads the supporting lists whatever
// the kind of edit, so filtered candidates count in the base columns too. Insertions and NON_REF
// candidates add nothing.
void GERegionMetric_Nucleotide::processVariant(Locus, const EditVariant& v, const CandidateInfo& info,
                                               const EditReads& edit)
{
    auto add = [&](Locus p, uint64_t column) {
        for (int s = 0; s < 2; ++s) {
            std::vector<uint64_t>& at = sets_[p - window_.start][s];
            // The column takes the low three bits, enough for 0 to 4, so sorting puts one read's
            // columns side by side: key 5 with a deletion is 5 << 3 | 4 = 44.
            for (uint32_t key : *edit.supporting[s])
                at.push_back((uint64_t)key << 3 | column);
        }
    };
    const Kind kind = kindOf(v);
    if (kind == DELETION) {
        // A deletion may begin before the window or end after it; only the overlap is stored,
        // which keeps the offsets inside the window.
        const Locus from = std::max<Locus>(info.adj_start, window_.start), to = std::min<Locus>(info.adj_end, window_.end);
        for (Locus p = from; p < to; ++p)
            add(p, 4);
    } else if (kind == SUBSTITUTION) {
        int code = -1;
        // Clearing bit 0x20 folds lower case to upper; an empty alt or another letter leaves code
        // at -1 and is dropped.
        switch (v.alt.empty() ? 0 : v.alt[0] & ~0x20) {
        case 'A': code = 0; break;
        case 'C': code = 1; break;
        case 'G': code = 2; break;
        case 'T': code = 3; break;
        default: break;
        }
        if (code < 0 || info.adj_start < window_.start || info.adj_start >= window_.end)
            return;
        add(info.adj_start, (uint64_t)code);
    }
}

void GERegionMetric_Nucleotide::done(const HashKeys (&targetReads)[2])
{
    for (int s = 0; s < (mock_ ? 2 : 1); ++s) {
        TextFileWriter out;
        openReport(out, std::string("_nucleotide_frequency_") + sampleWord(s) + ".txt");
        out.write("POS\tNucleotide\tA\tG\tC\tT\t-\tA%\tG%\tC%\tT%\t-%\n");
        auto next = sets_.begin();
        for (size_t i = 0; i < length(); ++i) {
            size_t counts[5] = {0, 0, 0, 0, 0};
            // The reads of the window with no candidate here show the reference.
            size_t unchanged = targetReads[s].size();
            // The map is ordered by offset, so one iterator follows the position loop and no
            // lookup is needed. It must advance on each hit, or later positions would be skipped.
            if (next != sets_.end() && next->first == i) {
                std::vector<uint64_t>& set = next->second[s];
                std::sort(set.begin(), set.end());
                set.erase(std::unique(set.begin(), set.end()), set.end());
                for (size_t k = 0; k < set.size(); ++k) {
                    ++counts[set[k] & 7];
                    // A read with two columns here counts in both but leaves unchanged only once,
                    // at its first entry. Reads outside the target were never in unchanged, so
                    // they must not lower it.
                    if ((k == 0 || set[k] >> 3 != set[k - 1] >> 3) && has(targetReads[s], (uint32_t)(set[k] >> 3)))
                        --unchanged;
                }
                ++next;
            }
            const char base = bases_[i];
            const size_t code = (base & ~0x20) == 'C' ? 1 : (base & ~0x20) == 'G' ? 2 : (base & ~0x20) == 'T' ? 3 : 0;
            // With 10 target reads, reference A and 3 reads showing G, unchanged is 7, so the row
            // has A 7 and G 3, total 10.
            counts[code] += unchanged;
            const size_t total = counts[0] + counts[1] + counts[2] + counts[3] + counts[4];
            // Columns A, G, C, T, deletion.
            const size_t order[5] = {counts[0], counts[2], counts[1], counts[3], counts[4]};
            out.write(formatText("%d\t%c\t%d\t%d\t%d\t%d\t%d\t%0.2f\t%0.2f\t%0.2f\t%0.2f\t%0.2f\n",
                                 (int)(window_.start + i), base, (int)order[0], (int)order[1], (int)order[2],
                                 (int)order[3], (int)order[4], percent(order[0], total), percent(order[1], total),
                                 percent(order[2], total), percent(order[3], total), percent(order[4], total)));
        }
        out.commit(owner_);
    }
}

// ---- mutation frequencies and the summary counters ----

GERegionMetric_MutationFreq::GERegionMetric_MutationFreq(const IntervalList::Target& window,
                                                         const std::string& output, const std::string& owner,
                                                         RegionSummary& summary, bool mock, bool omit)
    : GERegionMetric(window, output, owner), summary_(summary), mock_(mock), omit_(omit)
{
}

void GERegionMetric_MutationFreq::processVariant(Locus, const EditVariant& v, const CandidateInfo& info,
                                                 const EditReads& edit)
{
    if (info.v_flag != 0)
        return;
    const Kind kind = kindOf(v);
    for (int s = 0; s < 2; ++s) {
        if (kind == DELETION) {
            const Locus from = std::max<Locus>(info.adj_start, window_.start),
                        to = std::min<Locus>(info.adj_end, window_.end);
            // A deletion marks each window position it covers, while other kinds mark only
            // adj_start.
            for (Locus p = from; p < to; ++p)
                support_[p - window_.start][s][2].add(edit, s);
            continue;
        }
        if (info.adj_start < window_.start || info.adj_start >= window_.end)
            continue;
        // Slot 2 belongs to deletions, handled above; done relies on this numbering.
        const size_t slot = kind == SUBSTITUTION ? 0 : kind == INSERTION ? 1 : 3;
        support_[info.adj_start - window_.start][s][slot].add(edit, s);
    }
}

void GERegionMetric_MutationFreq::done(const HashKeys (&targetReads)[2])
{
    for (int s = 0; s < (mock_ ? 2 : 1); ++s) {
        const HashKeys& target = targetReads[s];
        TextFileWriter out;
        if (!omit_) {
            openReport(out, std::string("_mutations_frequency_") + sampleWord(s) + ".txt");
            out.write("POS\tSubstitutions\tInsertions\tDeletions\tIndels\tModified\tSubstitutions%\tInsertions%\t"
                      "Deletions%\tIndels%\tModified%\n");
        }
        // Gathers each slot over the whole window, so a read edited at several positions counts
        // once in the summary.
        KeySet whole[4];
        auto next = support_.begin();
        for (size_t i = 0; i < length(); ++i) {
            size_t sizes[3] = {0, 0, 0}, indelCount = 0, modifiedCount = 0, denominator = target.size();
            if (next != support_.end() && next->first == i) {
                std::array<KeySet, 4>& set = next->second[s];
                for (int k = 0; k < 4; ++k) {
                    set[k].normalize();
                    // Must run even when the table is omitted, since the summary counters come
                    // from whole.
                    whole[k].add(set[k]);
                }
                const KeySet indels = united(set[1], set[2]);
                const KeySet modified = united(indels, set[0]);
                for (int k = 0; k < 3; ++k)
                    sizes[k] = set[k].size(target);
                indelCount = indels.size(target);
                modifiedCount = modified.size(target);
                // The denominator is the union of target and modified reads, so supporting reads
                // outside the target can't push a percentage above 100: 10 target reads and 2
                // modified ones outside them give 12.
                denominator = modifiedCount + modified.outside(target);
                ++next;
            }
            if (omit_)
                continue;
            out.write(formatText("%d\t%d\t%d\t%d\t%d\t%d\t%0.2f\t%0.2f\t%0.2f\t%0.2f\t%0.2f\n",
                                 (int)(window_.start + i), (int)sizes[0], (int)sizes[1], (int)sizes[2],
                                 (int)indelCount, (int)modifiedCount, percent(sizes[0], denominator),
                                 percent(sizes[1], denominator), percent(sizes[2], denominator),
                                 percent(indelCount, denominator), percent(modifiedCount, denominator)));
        }
        if (!omit_)
            out.commit(owner_);
        for (KeySet& set : whole)
            set.normalize();
        const KeySet indels = united(whole[1], whole[2]);
        const KeySet withoutNonRef = united(indels, whole[0]);
        const KeySet withNonRef = united(withoutNonRef, whole[3]);
        EditCounts& c = summary_.counts[s];
        // Same union as the per-position denominator, here with NON_REF reads included.
        c.total_reads = (int32_t)(withNonRef.outside(target) + withNonRef.size(target));
        c.Substitutions = (int32_t)whole[0].size(target);
        c.Deletions = (int32_t)whole[2].size(target);
        c.Insertions = (int32_t)whole[1].size(target);
        c.Indels = (int32_t)indels.size(target);
        c.NON_REF = (int32_t)whole[3].size(target);
        c.Modified_without_NON_REF = (int32_t)withoutNonRef.size(target);
        c.Modified_with_NON_REF = (int32_t)withNonRef.size(target);
    }
}

// ---- one target ----

GETargetMeasure::GETargetMeasure(const IntervalList::Target& window, const std::string& output,
                                 const std::string& owner, const GeneEditEvaluator::Param& param, bool mock,
                                 FAHandle& reference, Locus contigLength)
    : window_(window)
{
    summary_.target = window;
    if (!param.omit_target_specfic_metrics) {
        // The metrics keep references to window_, output and owner, so they get the member and not
        // the argument; the measure must stay at its address and both strings must outlive it.
        metrics_.push_back(std::make_unique<GERegionMetric_Mutations>(window_, output, owner, param.debug));
        metrics_.push_back(std::make_unique<GERegionMetric_IndelSize>(window_, output, owner));
        metrics_.push_back(
            std::make_unique<GERegionMetric_Nucleotide>(window_, output, owner, mock, reference, contigLength));
    }
    // Created even when the target tables are omitted, because it fills summary_.
    metrics_.push_back(std::make_unique<GERegionMetric_MutationFreq>(window_, output, owner, summary_, mock,
                                                                     param.omit_target_specfic_metrics));
}

void GETargetMeasure::addRead(int32_t sample, const std::string& hash)
{
    HashKeys& keys = reads_[sample];
    keys.push_back(hashKey(hash));
    // Each read is seen by every locus call it overlaps: drop the repeats
    // now and then.
    if (keys.size() >= 2 * sortedReads_[sample] + 4096) {
        sortKeys(keys);
        sortedReads_[sample] = keys.size();
    }
}

// Sorts in place before counting; a later addRead may append out of order again.
size_t GETargetMeasure::readCount(int32_t sample)
{
    sortKeys(reads_[sample]);
    sortedReads_[sample] = reads_[sample].size();
    return reads_[sample].size();
}

void GETargetMeasure::addCandidate(Locus p, const EditVariant& v, const CandidateInfo& info, const EditReads& edit)
{
    for (auto& metric : metrics_)
        metric->processVariant(p, v, info, edit);
}

RegionSummary GETargetMeasure::finish()
{
    // Called for its sorting, not its count: the metrics search these lists by bisection and take
    // their lengths as read counts.
    for (int s = 0; s < 2; ++s)
        readCount(s);
    for (auto& metric : metrics_)
        metric->done(reads_);
    return summary_;
}

} // namespace variant
