/*
 * Loads a truth set, confident regions from a BED file and variants from a VCF file, into one list
 * per contig. Both loaders size their result by the reference's contig list, so the outer index is
 * the contig index used for candidates. They leave each list sorted, and the regions merged as
 * well, which the sweeps that compare candidates with them depend on. truthSvFromRecord decides
 * which VCF records count and turns them into a position, a size change and two alleles.
 */
#include "algo/sv/longread/SvTruth.h"

#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/reference/IntervalList.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfLine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Writes no line end; the callers add it.
template <typename T>
void printCounts(const std::vector<std::vector<T>>& lists)
{
    for (const std::vector<T>& l : lists)
        fprintf(stderr, "%d\t", (int)l.size());
}

} // namespace

// Positions are compared as unsigned, so one that the cast to int32_t made negative still sorts
// after the smaller ones. The size change and then the alleles decide between variants at one
// position.
bool operator<(const TruthSv& a, const TruthSv& b)
{
    if (a.pos != b.pos)
        return (uint32_t)a.pos < (uint32_t)b.pos;
    if (a.sizeDiff != b.sizeDiff)
        return a.sizeDiff < b.sizeDiff;
    if (a.gt0 != b.gt0)
        return a.gt0 < b.gt0;
    return a.gt1 < b.gt1;
}

// Joins regions that overlap or touch: 100-200, 200-300, 250-280 and 400-500 become 100-300 and
// 400-500.
void mergeTruthRegions(std::vector<TruthRegion>& regions)
{
    if (regions.empty())
        return;
    std::sort(regions.begin(), regions.end());
    size_t last = 0;
    // Works in place: last is the region still growing and stays behind i, so no region is
    // overwritten before it is read. The maximum keeps the longer end when a region lies inside
    // the one before.
    for (size_t i = 1; i < regions.size(); ++i) {
        if (regions[i].first <= regions[last].second)
            regions[last].second = std::max(regions[last].second, regions[i].second);
        else
            regions[++last] = regions[i];
    }
    regions.resize(last + 1);
}

void loadTruthRegions(const std::string& algo, const std::string& path, const SvContigs& contigs, int32_t debug,
                      std::vector<std::vector<TruthRegion>>& regions)
{
    regions.assign(contigs.list.size(), {});
    IntervalList list;
    if (!list.load(path.c_str()))
        throw InvalidArgument(algo + ": can't load truth_bed file " + redactSecrets(path));
    // The BED file has its own contig order, so each name is mapped to the reference index; names
    // the reference lacks are reported and skipped.
    for (size_t i = 0; i < list.contigs().size(); ++i) {
        const char* name = list.contigs()[i].name;
        auto it = contigs.index.find(name);
        if (it == contigs.index.end()) {
            fprintf(stderr, "Unknown contig %s in bed file %s\n", name, redactSecrets(path).c_str());
            continue;
        }
        for (const IntervalList::Target& t : list.targets()[i])
            regions[it->second].push_back({t.start, t.end});
    }
    if (debug >= 1) {
        fprintf(stderr, "load bed, org regions numbers\n");
        printCounts(regions);
        fprintf(stderr, "\n");
    }
    for (std::vector<TruthRegion>& r : regions)
        mergeTruthRegions(r);
    if (debug >= 1) {
        fprintf(stderr, "After merge, regions numbers\n");
        printCounts(regions);
        fprintf(stderr, "\n");
    }
}

// Gives false, with out untouched, for a record that does not pass the filter or has no usable
// genotype. Filtered records are dropped silently, genotype problems are reported.
bool truthSvFromRecord(const VcfEvent& e, const char* contig, TruthSv& out)
{
    // Columns after CHROM: ID 0, REF 1, ALT 2, QUAL 3, FILTER 4, FORMAT 6.
    if (e.count < 5)
        return false;
    const std::string filter(e.column(4), e.columnLength(4));
    if (filter != "." && filter != "PASS")
        return false;
    const char* gt = nullptr;
    int gtLength = 0;
    VcfFieldIter it;
    // Eight columns mean that FORMAT and a first sample are present, and the genotype is taken
    // from that sample. With fewer the loop does not run, and the record is reported as having no
    // genotype.
    for (int ok = e.count >= 8 ? it.init(e, 0) : -1; ok >= 0 && it.index >= 0; ok = it.next())
        if (it.keyLength == 2 && !strncmp(it.key, "GT", 2)) {
            gt = it.value;
            gtLength = it.value ? it.valueLength : 0;
            break;
        }
    if (!gt) {
        fprintf(stderr, "Can't get gt for sv at %s:%d\n", contig, (int32_t)e.pos);
        return false;
    }
    // Three characters are two one-character alleles and a separator, as in "0/1" or "0|1". "1"
    // and "10/1" are rejected.
    if (gtLength != 3) {
        fprintf(stderr, "Invalid gt for sv at %s:%d\n", contig, (int32_t)e.pos);
        return false;
    }
    // One digit each: '.' and other characters read as 0, as the C conversion does.
    auto allele = [](char c) { return c >= '0' && c <= '9' ? c - '0' : 0; };
    // Sizes come from the lengths of the two columns: a REF of 501 bases with an ALT of 1 gives
    // sizeDiff -500 and an end 501 after pos.
    const int32_t refLength = (int32_t)e.columnLength(1), altLength = (int32_t)e.columnLength(2);
    out.pos = (int32_t)e.pos;
    out.end = out.pos + refLength;
    out.sizeDiff = altLength - refLength;
    out.gt0 = allele(gt[0]);
    out.gt1 = allele(gt[2]);
    return true;
}

void loadTruthSvs(const std::string& path, const SvContigs& contigs, int32_t debug,
                  std::vector<std::vector<TruthSv>>& svs)
{
    svs.assign(contigs.list.size(), {});
    VCFCache vcf(path, GenomeIndex::Param{"vcf"});
    // Windows of a megabase: the whole contig never sits in memory at once.
    const Locus step = 1000000;
    std::vector<const VcfEvent*> events;
    for (size_t c = 0; c < contigs.list.size(); ++c) {
        const char* name = contigs.list[c].name;
        vcf.seekContig(name);
        const Locus length = contigs.list[c].end;
        for (Locus start = 0;; start += step) {
            // A contig of 2500000 gets the windows from 0, 1000000 and 2000000, the last one
            // open-ended so that no later record is lost. The minimum keeps the subtraction from
            // going below zero on contigs shorter than a step.
            const bool last = start >= length - std::min(length, step);
            const Locus end = last ? UINT32_MAX : start + step;
            vcf.setWindow(start, end);
            events.clear();
            vcf.getEvents(start, end, events);
            // A record that reaches across a window border can be returned for both windows;
            // without the test on its start it would be added twice.
            for (const VcfEvent* e : events) {
                // Taken once: in the window where it starts.
                if (e->pos < start)
                    continue;
                TruthSv sv;
                if (truthSvFromRecord(*e, name, sv))
                    svs[c].push_back(sv);
            }
            if (last)
                break;
        }
        // markTruthMatches and the distance statistics walk these lists in order of position.
        std::sort(svs[c].begin(), svs[c].end());
    }
    if (debug >= 1) {
        fprintf(stderr, "After loading, sv numbers:\n");
        printCounts(svs);
        size_t total = 0;
        for (const std::vector<TruthSv>& l : svs)
            total += l.size();
        fprintf(stderr, "\nTotal %d\n", (int)total);
    }
}
