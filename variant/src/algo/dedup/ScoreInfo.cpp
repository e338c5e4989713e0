/*
 * Turns fetched reads into keyed text lines for reads whose mate lies far away. Every read is
 * numbered and sorted first, and only then filtered, so rejected reads still use up ordinals and
 * still serve as neighbours in reduce mode. The chosen entries keep their sorted order while one
 * reused string is formatted and handed to the output helper for each.
 */
#include "algo/dedup/ScoreInfo.h"

#include "algo/dedup/DedupImpl.h"
#include "algo/dedup/ParallelSort.h"
#include "readdata/reads/Read.h"
#include "readdata/vcf/VcfLineRecordHelper.h"

#include <charconv>
#include <cstdlib>

namespace {

bool sameKey(const DupInfo& a, const DupInfo& b)
{
    return a.pos5 == b.pos5 && a.mateTid == b.mateTid && a.orient == b.orient;
}

// A mate without a contig or position has no locus where it could be met.
bool mateIsFar(const Read& r, int32_t threshold)
{
    if (r.mtid < 0 || r.mpos < 0)
        return false;
    if (r.tid >= 0 && r.tid != r.mtid)
        return true;
    // Widened to 64 bits so the difference cannot overflow; a distance equal to the threshold
    // already counts as far.
    return std::llabs((int64_t)r.pos - r.mpos) >= threshold;
}

void appendNumber(std::string& s, int64_t v)
{
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room and ec needs no check.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, end);
}

}  // namespace

std::vector<std::pair<Read*, DupInfo>> selectScoreReads(thread_coop* pool, Locus begin, Locus end,
                                                        const std::vector<Read*>& reads, uint32_t readMask,
                                                        const DedupImpl& impl, int32_t fixmate)
{
    std::vector<std::pair<Read*, DupInfo>> entries;
    entries.reserve(reads.size());
    int32_t ordinal = 0;
    for (Read* r : reads) {
        DupInfo d;
        d.pos5 = r->fivePrime(true);
        d.mateTid = r->mtid;
        // Keeps the two strand bits, 0x10 (read reverse) and 0x20 (mate reverse): flag 99 gives 2,
        // flag 147 gives 1.
        d.orient = (r->flag >> 4) & 3;
        d.ordinal = ++ordinal;
        entries.emplace_back(r, d);
    }
    parallelSort(pool, entries.begin(), entries.end(), dupInfoLess);

    const bool reduce = fixmate == 0 && impl.score_info_reduce != 0;
    std::vector<std::pair<Read*, DupInfo>> chosen;
    for (size_t i = 0; i < entries.size(); ++i) {
        Read& r = *entries[i].first;
        if ((r.flagWord() & readMask) || !(r.flag & 1) || !mateIsFar(r, impl.pair_start_dist_thr))
            continue;
        if (r.pos < begin || r.pos >= end)
            continue;
        if (reduce) {
            // Looking at the two neighbours is enough only while dupInfoLess places entries with
            // equal keys next to each other.
            bool shared = (i > 0 && sameKey(entries[i - 1].second, entries[i].second)) ||
                          (i + 1 < entries.size() && sameKey(entries[i + 1].second, entries[i].second));
            if (!shared)
                continue;
        }
        chosen.push_back(entries[i]);
    }
    return chosen;
}

void formatScoreRecord(std::string& line, const char* mateContig, Read& r, int32_t ordinal)
{
    line.assign(mateContig);
    line += '\t';
    appendNumber(line, (uint32_t)(r.mpos + 1));
    line += "\t*\t*\t*\t*\t*\t";
    appendNumber(line, r.fivePrime(true));
    line += ';';
    appendNumber(line, r.qualScore());
    line += ';';
    appendNumber(line, (int32_t)r.flagWord());
    line += ';';
    appendNumber(line, ordinal);
    line += ';';
    line += r.cigarString();
    line += ';';
    line += r.qname;
    line += '\n';
}

void collectScoreInfo(const std::vector<Contig>& contigs, thread_coop* pool, Locus begin, Locus end,
                      const std::vector<Read*>& reads, uint32_t readMask, const DedupImpl& impl, int32_t fixmate,
                      VcfLineRecordHelper& out)
{
    if (reads.empty())
        return;
    std::string line;
    for (auto& [r, info] : selectScoreReads(pool, begin, end, reads, readMask, impl, fixmate)) {
        // mateIsFar has already rejected negative contig indexes, so this only catches one past
        // the end of the list.
        if ((size_t)r->mtid >= contigs.size())
            continue;
        formatScoreRecord(line, contigs[(size_t)r->mtid].name, *r, info.ordinal);
        out.add(r->mtid, r->mpos + 1, line.data(), (int32_t)line.size());
    }
}
