#include "algo/genoediting/GeneEditMetrics.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "readdata/reference/FAHandle.h"

namespace {

enum Kind { SUBSTITUTION, INSERTION, DELETION, NONREF };

Kind kindOf(const EditVariant& v)
{
    if (v.nonRef())
        return NONREF;
    if (v.alt.size() < v.ref.size())
        return DELETION;
    return v.alt.size() == v.ref.size() ? SUBSTITUTION : INSERTION;
}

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

void insertAll(HashSet& into, const HashSet& from) { into.insert(from.begin(), from.end()); }

// |all - removed|, walking the smaller set.
size_t sizeWithout(const HashSet& all, const HashSet& removed)
{
    size_t common = 0;
    if (removed.size() < all.size()) {
        for (const std::string& h : removed)
            common += all.count(h);
    } else {
        for (const std::string& h : all)
            common += removed.count(h);
    }
    return all.size() - common;
}

double percent(size_t count, size_t total) { return total == 0 ? 0.0 : (double)count * 100 / (double)total; }

const char* sampleWord(int s) { return s == 0 ? "treatment" : "control"; }

} // namespace

GERegionMetric::~GERegionMetric() = default;

void GERegionMetric::openReport(MetricsFile& file, const std::string& suffix) const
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
                                              const HashSet (&)[2])
{
    const bool edit = info.v_flag == 0;
    if (!edit && debug_ == 0)
        return;
    const bool nonRef = v.nonRef();
    std::string line = formatText("%s\t%d\t%d\t%s\t%s\t", window_.contig, (int)info.adj_start, (int)info.adj_end - 1,
                                  v.ref.empty() ? "-" : v.ref.c_str(),
                                  nonRef ? "<NON_REF>" : v.alt.empty() ? "-" : v.alt.c_str());
    line += joinHashes(info.reads[0]) + "\t" + joinHashes(info.reads[1]);
    line += formatText("\t%s\t%d\t%d\t%d\t%d\t%.03f\t%d", window_.name.c_str(), info.depth[0], info.alt_cnt[0],
                       info.depth[1], info.alt_cnt[1], info.pvalue, (int)v.alt.size() - (int)v.ref.size());
    line += debug_ != 0 ? formatText("\t%c\n", edit ? 'E' : 'C') : "\n";
    (nonRef ? nonRef_ : mutations_).write(line);
}

void GERegionMetric_Mutations::done()
{
    mutations_.commit(owner_);
    nonRef_.commit(owner_);
}

// ---- indel sizes ----

void GERegionMetric_IndelSize::processVariant(Locus, const EditVariant& v, const CandidateInfo& info,
                                              const HashSet (&editReads)[2])
{
    if (info.v_flag != 0)
        return;
    const int32_t d = (int32_t)v.alt.size() - (int32_t)v.ref.size();
    if (d == 0)
        return;
    insertAll(sizes_[d], editReads[0]);
}

void GERegionMetric_IndelSize::done()
{
    size_t total = 0;
    for (const auto& [size, set] : sizes_)
        total += set.size();
    if (total == 0)
        return;
    MetricsFile out;
    openReport(out, "_normalized_indel_size_ratio_treatment.txt");
    out.write("Indel size\tNormalized ratio%\n");
    for (const auto& [size, set] : sizes_)
        out.write(formatText("%d\t%.02f\n", size, (double)set.size() * 100.0 / (double)total));
    out.commit(owner_);
}

// ---- nucleotide frequencies ----

GERegionMetric_Nucleotide::GERegionMetric_Nucleotide(const IntervalList::Target& window, const std::string& output,
                                                     const std::string& owner, const HashSet (&targetReads)[2],
                                                     bool mock, FAHandle& reference, Locus contigLength)
    : GERegionMetric(window, output, owner), targetReads_(targetReads), mock_(mock)
{
    const size_t n = length();
    for (auto& v : sets_)
        v.assign(n * 5, HashSet());
    // Past the contig's end the report shows N.
    bases_.assign(n, 'N');
    const Locus fetchEnd = std::min<Locus>(window.end, contigLength);
    if (fetchEnd > window.start) {
        const int64_t got = reference.fetch(window.contig, window.start, fetchEnd, bases_.data());
        if (got != (int64_t)(fetchEnd - window.start))
            throw RuntimeError(formatError("%s: Failed to fetch reference bases %s:%u-%u\n", owner.c_str(),
                                           window.contig, window.start + 1, fetchEnd));
    }
    codes_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        switch (bases_[i] & ~0x20) {
        case 'C': codes_[i] = 1; break;
        case 'G': codes_[i] = 2; break;
        case 'T': codes_[i] = 3; break;
        default: codes_[i] = 0; break;
        }
    }
}

void GERegionMetric_Nucleotide::processVariant(Locus, const EditVariant& v, const CandidateInfo& info,
                                               const HashSet (&)[2])
{
    const Kind kind = kindOf(v);
    if (kind == DELETION) {
        const Locus from = std::max<Locus>(info.adj_start, window_.start), to = std::min<Locus>(info.adj_end, window_.end);
        for (Locus p = from; p < to; ++p)
            for (int s = 0; s < 2; ++s)
                insertAll(sets_[s][(p - window_.start) * 5 + 4], info.reads[s]);
    } else if (kind == SUBSTITUTION) {
        int code = -1;
        switch (v.alt.empty() ? 0 : v.alt[0] & ~0x20) {
        case 'A': code = 0; break;
        case 'C': code = 1; break;
        case 'G': code = 2; break;
        case 'T': code = 3; break;
        default: break;
        }
        if (code < 0 || info.adj_start < window_.start || info.adj_start >= window_.end)
            return;
        for (int s = 0; s < 2; ++s)
            insertAll(sets_[s][(info.adj_start - window_.start) * 5 + (size_t)code], info.reads[s]);
    }
}

void GERegionMetric_Nucleotide::done()
{
    for (int s = 0; s < (mock_ ? 2 : 1); ++s) {
        MetricsFile out;
        openReport(out, std::string("_nucleotide_frequency_") + sampleWord(s) + ".txt");
        out.write("POS\tNucleotide\tA\tG\tC\tT\t-\tA%\tG%\tC%\tT%\t-%\n");
        for (size_t i = 0; i < length(); ++i) {
            const HashSet* set = &sets_[s][i * 5];
            size_t counts[5];
            HashSet modified;
            for (int k = 0; k < 5; ++k) {
                counts[k] = set[k].size();
                insertAll(modified, set[k]);
            }
            counts[codes_[i]] += sizeWithout(targetReads_[s], modified);
            const size_t total = counts[0] + counts[1] + counts[2] + counts[3] + counts[4];
            // Columns A, G, C, T, deletion.
            const size_t order[5] = {counts[0], counts[2], counts[1], counts[3], counts[4]};
            out.write(formatText("%d\t%c\t%d\t%d\t%d\t%d\t%d\t%0.2f\t%0.2f\t%0.2f\t%0.2f\t%0.2f\n",
                                 (int)(window_.start + i), bases_[i], (int)order[0], (int)order[1], (int)order[2],
                                 (int)order[3], (int)order[4], percent(order[0], total), percent(order[1], total),
                                 percent(order[2], total), percent(order[3], total), percent(order[4], total)));
        }
        out.commit(owner_);
    }
}

// ---- mutation frequencies and the summary counters ----

GERegionMetric_MutationFreq::GERegionMetric_MutationFreq(const IntervalList::Target& window,
                                                         const std::string& output, const std::string& owner,
                                                         const HashSet (&targetReads)[2], RegionSummary& summary,
                                                         bool mock, bool omit)
    : GERegionMetric(window, output, owner), targetReads_(targetReads), summary_(summary), mock_(mock), omit_(omit)
{
    for (auto& v : support_)
        v.assign(length() * 4, HashSet());
}

void GERegionMetric_MutationFreq::processVariant(Locus, const EditVariant& v, const CandidateInfo& info,
                                                 const HashSet (&editReads)[2])
{
    if (info.v_flag != 0)
        return;
    const Kind kind = kindOf(v);
    for (int s = 0; s < 2; ++s) {
        if (kind == DELETION) {
            const Locus from = std::max<Locus>(info.adj_start, window_.start),
                        to = std::min<Locus>(info.adj_end, window_.end);
            for (Locus p = from; p < to; ++p)
                insertAll(support_[s][(p - window_.start) * 4 + 2], editReads[s]);
            continue;
        }
        if (info.adj_start < window_.start || info.adj_start >= window_.end)
            continue;
        const size_t slot = kind == SUBSTITUTION ? 0 : kind == INSERTION ? 1 : 3;
        insertAll(support_[s][(info.adj_start - window_.start) * 4 + slot], editReads[s]);
    }
}

void GERegionMetric_MutationFreq::done()
{
    for (int s = 0; s < (mock_ ? 2 : 1); ++s) {
        MetricsFile out;
        if (!omit_) {
            openReport(out, std::string("_mutations_frequency_") + sampleWord(s) + ".txt");
            out.write("POS\tSubstitutions\tInsertions\tDeletions\tIndels\tModified\tSubstitutions%\tInsertions%\t"
                      "Deletions%\tIndels%\tModified%\n");
        }
        HashSet whole[4];
        for (size_t i = 0; i < length(); ++i) {
            const HashSet* set = &support_[s][i * 4];
            for (int k = 0; k < 4; ++k)
                insertAll(whole[k], set[k]);
            if (omit_)
                continue;
            HashSet indels = set[1];
            insertAll(indels, set[2]);
            HashSet modified = indels;
            insertAll(modified, set[0]);
            const size_t denominator = modified.size() + sizeWithout(targetReads_[s], modified);
            out.write(formatText("%d\t%d\t%d\t%d\t%d\t%d\t%0.2f\t%0.2f\t%0.2f\t%0.2f\t%0.2f\n",
                                 (int)(window_.start + i), (int)set[0].size(), (int)set[1].size(),
                                 (int)set[2].size(), (int)indels.size(), (int)modified.size(),
                                 percent(set[0].size(), denominator), percent(set[1].size(), denominator),
                                 percent(set[2].size(), denominator), percent(indels.size(), denominator),
                                 percent(modified.size(), denominator)));
        }
        if (!omit_)
            out.commit(owner_);
        HashSet indels = whole[1];
        insertAll(indels, whole[2]);
        HashSet withoutNonRef = indels;
        insertAll(withoutNonRef, whole[0]);
        HashSet withNonRef = withoutNonRef;
        insertAll(withNonRef, whole[3]);
        EditCounts& c = summary_.counts[s];
        c.total_reads = (int32_t)(sizeWithout(targetReads_[s], withNonRef) + withNonRef.size());
        c.Substitutions = (int32_t)whole[0].size();
        c.Deletions = (int32_t)whole[2].size();
        c.Insertions = (int32_t)whole[1].size();
        c.Indels = (int32_t)indels.size();
        c.NON_REF = (int32_t)whole[3].size();
        c.Modified_without_NON_REF = (int32_t)withoutNonRef.size();
        c.Modified_with_NON_REF = (int32_t)withNonRef.size();
    }
}
