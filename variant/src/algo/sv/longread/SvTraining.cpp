/*
 * Labels junction candidates against a truth set and writes their feature rows as tables for
 * training a model. buildTrainingLists comes first: it makes the sorted per-contig lists that
 * markRanges and markTruthMatches sweep and writeTrainingTables reads. The entries point to the
 * caller's candidates, which must outlive the lists. The two marking passes only add bits to an
 * entry's flag, so they can run in either order, but both must precede the writing, which copies
 * the flag into the row.
 */
#include "algo/sv/longread/SvTraining.h"

#include "algo/sv/longread/CandidateModel.h"
#include "base/LibcRandom.h"
#include "base/Exception.h"
#include "base/NumberFormat.h"
#include "base/Redact.h"
#include "readdata/io/TextFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Widened to int64_t so that comparisons with signed bounds are not done in unsigned 32-bit
// arithmetic.
int64_t firstPos(const TrainingEntry& e) { return e.c->bnds[0].pos; }
int64_t secondPos(const TrainingEntry& e) { return e.c->bnds[1].pos; }

// The moving start index of a sweep: back while the entry's second end is at
// or after begin, then forward past the entries whose second end is at or
// before it. list.size() when no entry is left.
size_t seekStart(const std::vector<TrainingEntry>& list, size_t s, int64_t begin)
{
    if (list.empty())
        return 0;
    // Sweeps may pass an index beyond the end, left from the region before, so it is brought back
    // to a real entry first.
    s = std::min(s, list.size() - 1);
    // With second ends 50, 120 and 300, begin 100 and s 2, this walks back to 0 and the next loop
    // forward to 1, the entry ending at 120.
    while (s > 0 && secondPos(list[s]) >= begin)
        --s;
    while (s < list.size() && secondPos(list[s]) <= begin)
        ++s;
    return s;
}

} // namespace

void buildTrainingLists(const std::deque<SVCandidate>& candidates, size_t contigCount, TrainingLists& lists)
{
    lists.assign(contigCount, {});
    for (const SVCandidate& c : candidates)
        if (c.isSplit && c.status == 0 && c.bnds[0].tid >= 0 && (size_t)c.bnds[0].tid < contigCount)
            lists[(size_t)c.bnds[0].tid].push_back({&c, 0});
    // Stability keeps candidates with equal positions in their input order. That order decides
    // which random draw a row gets, and so its table.
    for (std::vector<TrainingEntry>& l : lists)
        std::stable_sort(l.begin(), l.end(),
                         [](const TrainingEntry& a, const TrainingEntry& b) { return firstPos(a) < firstPos(b); });
}

void markRanges(const SvContigs& contigs, const std::vector<std::vector<TruthRegion>>& regions, TrainingLists& lists)
{
    for (size_t t = 0; t < lists.size() && t < regions.size(); ++t) {
        std::vector<TrainingEntry>& list = lists[t];
        size_t s = 0;
        for (const TruthRegion& region : regions[t]) {
            // Hits are collected before anything is printed because the "Fetch" line gives their
            // number ahead of their own lines. The pointers hold since the list does not change
            // size here.
            std::vector<TrainingEntry*> hits;
            s = seekStart(list, s, region.first);
            if (s < list.size()) {
                size_t i = s;
                // Together with seekStart this is an overlap test: an entry from 90 to 150 is a
                // hit for the region 100 to 200, while one starting at 200 is not.
                for (; i < list.size() && firstPos(list[i]) < (int64_t)region.second; ++i)
                    if (list[i].c->status == 0)
                        hits.push_back(&list[i]);
                s = i + 1;
            }
            fprintf(stderr, "Fetch %d:%d-%d. get %d : \n", (int)t, (int32_t)region.first, (int32_t)region.second,
                    (int)hits.size());
            for (TrainingEntry* h : hits) {
                h->flag |= TRAIN_RANGE;
                h->c->print(stderr, contigs);
                fputc('\n', stderr);
            }
        }
    }
}

void markTruthMatches(const std::vector<std::vector<TruthSv>>& svs, int32_t window, int32_t maxSvSize,
                      TrainingLists& lists)
{
    for (size_t t = 0; t < lists.size() && t < svs.size(); ++t) {
        std::vector<TrainingEntry>& list = lists[t];
        size_t s = 0;
        for (const TruthSv& v : svs[t]) {
            // Stops at 0 near the contig start: position 300 with a window of 500 gives 0, not
            // -200.
            const int64_t lo = v.pos <= window ? 0 : (int64_t)v.pos - window;
            const int64_t hi = (int64_t)v.end + window;
            s = seekStart(list, s, lo);
            for (size_t i = s; i < list.size() && firstPos(list[i]) < hi; ++i) {
                TrainingEntry& e = list[i];
                const SVCandidate& c = *e.c;
                if (c.status != 0 || !c.isSplit || c.bnds[0].tid != c.bnds[1].tid || c.bnds[0].ori == c.bnds[1].ori)
                    continue;
                // The reference distance between the ends. c.len - d is then the net size change:
                // ends 1000 and 1500 with no read bases between them give -500.
                const int32_t d = (int32_t)(c.bnds[1].pos - c.bnds[0].pos);
                // Keeps an insertion, where the read has more bases than the reference span, at
                // whatever size, and a deletion only below maxSvSize.
                if (!(c.len > d || d < maxSvSize))
                    continue;
                e.flag |= TRAIN_NEARBY;
                // The absolute difference: a signed one would match every
                // candidate far larger than a true deletion.
                const double diff = (double)c.len - (double)d - (double)v.sizeDiff;
                // For a true change of -480 the limit is 96, so a candidate of -500 matches with a
                // difference of 20. The comparison is strict, so a variant with sizeDiff 0 matches
                // nothing.
                if (std::fabs(diff) < 0.2 * std::fabs((double)v.sizeDiff))
                    e.flag |= TRAIN_MATCH;
            }
        }
    }
}

std::string percentileLine(const std::vector<int32_t>& sorted)
{
    std::string line;
    // The index p * n / 100 would be one past the end for p = 100, hence the cap: 50 values give
    // index 25 for 50% and 49 for 100%.
    const uint64_t n = sorted.size();
    if (n > 0)
        for (int p : {0, 1, 2, 3, 4, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 95, 96, 97, 98, 99, 100})
            appendFormat(line, "%d%%:%d\t", p, sorted[(size_t)std::min((uint64_t)p * n / 100, n - 1)]);
    line += "\n";
    return line;
}

void printTruthStatistics(const std::vector<std::vector<TruthSv>>& svs)
{
    std::vector<int32_t> lens, distances;
    for (const std::vector<TruthSv>& l : svs)
        for (size_t i = 0; i < l.size(); ++i) {
            lens.push_back(l[i].sizeDiff);
            // The gap runs from the end of the variant before on the same contig, so a contig's
            // first variant adds none and overlapping variants give a negative value. The lists
            // must be sorted by position.
            if (i > 0)
                distances.push_back(l[i].pos - l[i - 1].end);
        }
    std::sort(lens.begin(), lens.end());
    std::sort(distances.begin(), distances.end());
    fprintf(stderr, "sv_lens %d : %s", (int)lens.size(), percentileLine(lens).c_str());
    fprintf(stderr, "sv_distances %d : %s", (int)distances.size(), percentileLine(distances).c_str());
}

char trainingTableOf(const char* contig, int32_t r)
{
    if (!strcmp(contig, "20") || !strcmp(contig, "21") || !strcmp(contig, "22"))
        return 't';
    // Remainders 0 to 80 are 81 of 100, so about 81% of the rows outside the test contigs go to
    // training.
    return r % 100 <= 80 ? 'r' : 'v';
}

void writeTrainingTables(const std::string& algo, const std::string& prefix, const SvContigs& contigs,
                         int32_t maxSvSize, const TrainingLists& lists)
{
    const char* const suffixes[] = {"_all.csv", "_train.csv", "_valid.csv", "_test.csv"};
    TextFileWriter files[4];
    std::string texts[4];
    for (size_t i = 0; i < 4; ++i) {
        const std::string path = prefix + suffixes[i];
        if (!files[i].tryOpen(path))
            throw InvalidArgument(algo + ": can't open training table " + redactSecrets(path) + ", " +
                                  strerror(errno));
        // The header waits in the buffer like a row, so a table that receives no rows still gets
        // it.
        texts[i] = std::string(CandidateModel::kCsvHeader) + "\n";
    }
    // The split draws from a private copy of the sequence, so no other
    // rand() call in the process moves it.
    LibcRandom random;
    for (size_t t = 0; t < lists.size(); ++t)
        for (const TrainingEntry& e : lists[t]) {
            // Drawn for every entry, also on the test contigs where the result is not used, so an
            // entry's draw depends only on its place in the lists.
            const int32_t r = random.next();
            CandidateModel::CandidateData row;
            makeFeatureRow(contigs, maxSvSize, *e.c, row);
            row.flag = (int32_t)e.flag;
            std::string line;
            row.write(line);
            texts[0] += line;
            const char table = trainingTableOf(contigs.list[t].name, r);
            texts[table == 'r' ? 1 : table == 'v' ? 2 : 3] += line;
            for (size_t i = 0; i < 4; ++i)
                if (texts[i].size() >= (1u << 16)) {
                    files[i].write(texts[i]);
                    texts[i].clear();
                }
        }
    // All four tables are written and closed before the first commit, so a failure in one of them
    // is thrown while none has been committed.
    for (size_t i = 0; i < 4; ++i) {
        files[i].write(texts[i]);
        files[i].close(algo);
    }
    for (size_t i = 0; i < 4; ++i)
        files[i].commit(algo);
}
