// The read cache over several inputs against samtools: every read in every
// 1000-base window it overlaps, the union equal to samtools merge, what the
// cache still holds once the window has passed, ties to the lower input,
// flag masks, unmapped batches and the contig-end mark.
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "readdata/bam/bam1.h"

#include "support/OpenedBams.h"
#include "support/SimulatedReads.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

const std::string kSamtools = "/usr/bin/samtools";


uint32_t refSpan(const std::string& cigar)
{
    uint32_t span = 0, n = 0;
    for (char c : cigar) {
        if (c >= '0' && c <= '9') {
            n = n * 10 + (uint32_t)(c - '0');
            continue;
        }
        if (c == 'M' || c == 'D' || c == 'N' || c == '=' || c == 'X')
            span += n;
        n = 0;
    }
    return span;
}

// Two inputs cut alternately from one simulation; every seventh record of
// the first is flagged as a duplicate.
struct TwoInputs {
    SimulatedReads sim;
    std::string a, b;
    std::set<std::string> duplicates;   // name \t flag \t pos

    TwoInputs()
    {
        std::string header;
        std::vector<std::string> records;
        splitSam(mustRun({kSamtools, "view", "-h", sim.bam}), header, records);
        std::string samA = header, samB = header;
        for (size_t i = 0; i < records.size(); ++i) {
            if (i % 2) {
                samB += records[i] + "\n";
                continue;
            }
            std::vector<std::string> f = splitTabs(records[i]);
            if (i % 7 == 0 && f[2] != "*") {
                f[1] = std::to_string(std::stoi(f[1]) | 0x400);
                duplicates.insert(f[0] + "\t" + f[1] + "\t" + f[3]);
            }
            std::string line;
            for (const std::string& x : f)
                line += (line.empty() ? "" : "\t") + x;
            samA += line + "\n";
        }
        a = sim.dir.file("a.bam");
        b = sim.dir.file("b.bam");
        samToIndexedBam(samA, a);
        samToIndexedBam(samB, b);
    }
};

const TwoInputs& inputs()
{
    static TwoInputs* t = new TwoInputs();
    return *t;
}

std::string key(const Read* r) { return std::string(r->qname) + "\t" + std::to_string(r->flag) + "\t" + std::to_string(r->pos + 1); }

// A record with a position, as samtools view prints it, and the span the
// cache gives it: at least one base.
struct Placed {
    std::vector<std::string> fields;
    uint32_t pos, end;
};

std::vector<Placed> placedRecords(const std::string& bam)
{
    std::vector<Placed> out;
    std::istringstream text(mustRun({kSamtools, "view", bam}));
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> f = splitTabs(line);
        if (f[2] == "*")
            continue;
        uint32_t pos = (uint32_t)std::stoul(f[3]) - 1;
        uint32_t span = f[5] == "*" ? 1 : refSpan(f[5]);
        out.push_back({std::move(f), pos, pos + std::max(span, 1u)});
    }
    return out;
}

// The keys (as key() gives a read's) of the records of contig overlapping
// [begin, end), sorted.
std::vector<std::string> overlappingKeys(const std::vector<Placed>& records, const std::string& contig,
                                         uint32_t begin, uint32_t end)
{
    std::vector<std::string> keys;
    for (const Placed& p : records)
        if (p.fields[2] == contig && p.pos < end && p.end > begin)
            keys.push_back(p.fields[0] + "\t" + p.fields[1] + "\t" + p.fields[3]);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// How many records of contig overlap [begin, end).
size_t overlapping(const std::vector<Placed>& records, const std::string& contig, uint32_t begin, uint32_t end)
{
    return overlappingKeys(records, contig, begin, end).size();
}

}  // namespace

TEST(ReadCache, WindowsReturnEveryOverlappingReadAndTheUnionIsSamtoolsMerge)
{
    const TwoInputs& t = inputs();
    OpenedBams in({t.a, t.b});
    ReadCache main(in.handles, {});
    std::unique_ptr<ReadCache> cache(main.clone(nullptr));

    // Expected windows per record, from samtools view of each input.
    std::map<std::string, std::vector<std::string>> expected, got;
    for (int input = 0; input < 2; ++input) {
        for (const Placed& p : placedRecords(input ? t.b : t.a)) {
            const std::vector<std::string>& f = p.fields;
            std::string k = f[2] + "\t" + f[0] + "\t" + f[1] + "\t" + f[3] + "\t" + std::to_string(input);
            for (uint32_t w = p.pos / 1000; w <= (p.end - 1) / 1000; ++w)
                expected[k].push_back(std::to_string(w));
        }
    }
    std::vector<std::string> unionKeys;
    std::set<std::string> seen;
    for (const auto& [name, length] : t.sim.contigs) {
        ASSERT_NE(cache->setContig(name.c_str()), nullptr);
        uint32_t lastPos = 0;
        for (uint32_t w = 0; w < (uint32_t)length; w += 1000) {
            uint32_t e = std::min<uint32_t>(w + 1000, (uint32_t)length);
            cache->advance(w, e);
            std::vector<Read*> list;
            cache->fetch(w, e, 0, list);
            for (Read* r : list) {
                std::string k = name + "\t" + key(r) + "\t" + std::to_string(r->inputIndex);
                got[k].push_back(std::to_string(w / 1000));
                EXPECT_STREQ(r->contigName(), name.c_str());
                if (seen.insert(k).second) {
                    EXPECT_GE(r->pos, lastPos) << k;
                    lastPos = r->pos;
                    unionKeys.push_back(key(r));
                }
            }
        }
    }
    EXPECT_EQ(got, expected);

    // The multiset of mapped records equals what samtools merge writes.
    std::string merged = t.sim.dir.file("merged.bam");
    mustRun({kSamtools, "merge", "-f", "-o", merged, t.a, t.b});
    std::vector<std::string> peer;
    std::istringstream text(mustRun({kSamtools, "view", merged}));
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> f = splitTabs(line);
        if (f[2] != "*")
            peer.push_back(f[0] + "\t" + f[1] + "\t" + f[3]);
    }
    std::vector<std::string> ours = unionKeys;
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    EXPECT_EQ(ours, peer);
}

namespace {

// Both inputs' placed records.
std::vector<Placed> bothInputsRecords(const TwoInputs& t)
{
    std::vector<Placed> records = placedRecords(t.a);
    for (Placed& p : placedRecords(t.b))
        records.push_back(std::move(p));
    return records;
}

// Calls step(cache, contig, w, e) after advancing a cache over both inputs
// to each 1000-base window [w, e) that starts a stride after the last, a
// fresh cache for each stride.
template <class Step>
void stepThroughWindows(const TwoInputs& t, std::initializer_list<uint32_t> strides, const Step& step)
{
    OpenedBams in({t.a, t.b});
    ReadCache main(in.handles, {});
    for (uint32_t stride : strides) {
        std::unique_ptr<ReadCache> cache(main.clone(nullptr));
        for (const auto& [name, length] : t.sim.contigs) {
            ASSERT_NE(cache->setContig(name.c_str()), nullptr);
            for (uint32_t w = 0; w < (uint32_t)length; w += stride) {
                const uint32_t e = std::min<uint32_t>(w + 1000, (uint32_t)length);
                cache->advance(w, e);
                SCOPED_TRACE("stride " + std::to_string(stride) + " at " + name + ":" + std::to_string(w));
                step(*cache, name, w, e);
            }
        }
    }
}

}  // namespace

// A walk in which no stage fetches (a stage that works from other files)
// must not leave every read of the contig in the cache: after each step it
// holds exactly the reads overlapping that step, whether the steps follow
// one another, skip a gap the inputs read through, or one they seek over.
TEST(ReadCache, ReadsNoStageWasGivenGoWhenTheWindowPassesThem)
{
    const TwoInputs& t = inputs();
    const std::vector<Placed> records = bothInputsRecords(t);
    stepThroughWindows(t, {1000u, 9000u, 20000u},
                       [&](ReadCache& cache, const std::string& name, uint32_t w, uint32_t e) {
                           EXPECT_EQ(cache.cachedReads(), overlapping(records, name, w, e));
                       });
}

// Steps past a gap longer than the cache reads through, where the index
// would lead back into blocks the last step read: every step still gets
// exactly the reads overlapping it, whether the inputs go on from where
// they stopped or seek.
TEST(ReadCache, StepsPastAGapGetEveryOverlappingRead)
{
    const TwoInputs& t = inputs();
    const std::vector<Placed> records = bothInputsRecords(t);
    auto step = [&](ReadCache& cache, const std::string& name, uint32_t w, uint32_t e) {
        std::vector<Read*> list;
        cache.fetch(w, e, 0, list);
        std::vector<std::string> got;
        for (const Read* r : list)
            got.push_back(key(r));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, overlappingKeys(records, name, w, e));
    };
    stepThroughWindows(t, {9500u, 12000u, 30000u}, step);
}

// Reads handed to a stage stay until the next fetch, however far the window
// has moved meanwhile: the stage may still be using them. Reads it was
// never given are gone by then.
TEST(ReadCache, FetchedReadsStayUntilTheNextFetch)
{
    const TwoInputs& t = inputs();
    const std::vector<Placed> records = placedRecords(t.a);
    OpenedBams in({t.a});
    ReadCache cache(in.handles, {});
    ASSERT_NE(cache.setContig("chrA"), nullptr);
    cache.advance(0, 1000);
    std::vector<Read*> lent;
    ASSERT_GT(cache.fetch(0, 1000, 0, lent), 10);
    std::vector<std::string> lentKeys;
    for (Read* r : lent)
        lentKeys.push_back(key(r));
    for (uint32_t w = 1000; w <= 5000; w += 1000)
        cache.advance(w, w + 1000);
    EXPECT_EQ(cache.cachedReads(), overlapping(records, "chrA", 5000, 6000) + lent.size());
    for (size_t i = 0; i < lent.size(); ++i)
        EXPECT_EQ(key(lent[i]), lentKeys[i]);

    std::vector<Read*> now;
    cache.fetch(5000, 6000, 0, now);
    EXPECT_EQ(now.size(), overlapping(records, "chrA", 5000, 6000));
    EXPECT_EQ(cache.cachedReads(), now.size());
}

TEST(ReadCache, EqualRecordsGoToTheLowerInputFirst)
{
    const TwoInputs& t = inputs();
    OpenedBams in({t.b, t.b});
    ReadCache cache(in.handles, {});
    ASSERT_NE(cache.setContig("chrB"), nullptr);
    cache.advance(0, 40000);
    std::vector<Read*> list;
    ASSERT_GT(cache.fetch(0, 40000, 0, list), 100);
    // Records at one position need not be in record order within a file, so
    // equal records are not always neighbours; the lower input's copy leads.
    std::map<std::string, std::vector<int>> order;
    for (Read* r : list)
        order[key(r)].push_back(r->inputIndex);
    for (const auto& [k, v] : order)
        EXPECT_EQ(v, (std::vector<int>{0, 1})) << k;
}

TEST(ReadCache, MaskHidesFlaggedReadsButKeepsThemCached)
{
    const TwoInputs& t = inputs();
    ASSERT_FALSE(t.duplicates.empty());
    OpenedBams in({t.a, t.b});
    ReadCache cache(in.handles, {});
    for (uint32_t mask : {0x400u, 0u, 0x400u}) {
        size_t dups = 0, total = 0;
        for (const auto& [name, length] : t.sim.contigs) {
            cache.setContig(name.c_str());
            cache.advance(0, (Locus)length);
            std::vector<Read*> list;
            cache.fetch(0, (Locus)length, mask, list);
            total += list.size();
            for (Read* r : list)
                dups += t.duplicates.count(key(r));
        }
        EXPECT_EQ(dups, mask ? 0u : t.duplicates.size()) << total;
    }
}

TEST(ReadCache, FetchOutsideTheLoadedWindowLeavesTheListAlone)
{
    const TwoInputs& t = inputs();
    OpenedBams in({t.a});
    ReadCache cache(in.handles, {});
    std::vector<Read*> list(1, nullptr);
    EXPECT_EQ(cache.setContig("NO_COOR"), nullptr);
    EXPECT_EQ(cache.fetch(0, 1000, 0, list), 0);
    ASSERT_NE(cache.setContig("chrA"), nullptr);
    cache.advance(5000, 6000);
    EXPECT_EQ(cache.fetch(6000, 7000, 0, list), 0);   // begins at filled
    EXPECT_EQ(cache.fetch(4000, 5000, 0, list), 0);   // ends at the window start
    EXPECT_EQ(list.size(), 1u);
    EXPECT_GT(cache.fetch(5000, 6000, 0, list), 1);
    EXPECT_EQ(cache.setContig("unknown"), nullptr);
    std::vector<Read*> after;
    EXPECT_EQ(cache.fetch(5000, 6000, 0, after), 0);
}

TEST(ReadCache, UnmappedReadsComeInBatches)
{
    // 250,000 unmapped reads over two inputs.
    SimulatedReads& sim = *new SimulatedReads(200, 3);
    std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrA\tLN:60000\n@RG\tID:rg1\tSM:s1\n";
    std::string samA = header, samB = header;
    for (int i = 0; i < 250000; ++i)
        (i < 150000 ? samA : samB) += "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\tRG:Z:rg1\n";
    std::string a = sim.dir.file("ua.bam"), b = sim.dir.file("ub.bam");
    samToIndexedBam(samA, a);
    samToIndexedBam(samB, b);
    OpenedBams in({a, b});
    ReadCache main(in.handles, {});
    std::unique_ptr<ReadCache> cache(main.clone(nullptr));
    EXPECT_EQ(cache->totalReads(), 250000u);
    EXPECT_EQ(cache->setContig("NO_COOR"), nullptr);
    std::vector<int> batches;
    std::set<std::string> names;
    for (;;) {
        int n = cache->fetchUnmapped(100000);
        batches.push_back(n);
        std::vector<Read*> list;
        cache->fetchAll(0, list);
        for (Read* r : list)
            names.insert(r->qname);
        if (n == 0)
            break;
    }
    EXPECT_EQ(batches, (std::vector<int>{100000, 100000, 50000, 0}));
    EXPECT_EQ(names.size(), 250000u);
    EXPECT_EQ(cache->loaded, 250000u);
}

// The contig-end mark is judged against the merged contig the cache is on,
// not against the merged contig that happens to carry the input's number.
TEST(ReadCache, ContigEndMarkUsesTheMergedContig)
{
    const TwoInputs& t = inputs();
    std::string header;
    std::vector<std::string> records;
    splitSam(mustRun({kSamtools, "view", "-h", t.b}), header, records);
    // Same contigs, another order: chrC, chrA, chrB.
    std::string reordered;
    std::istringstream h(header);
    std::vector<std::string> sq;
    for (std::string line; std::getline(h, line);) {
        if (line.rfind("@SQ", 0) == 0)
            sq.push_back(line);
        else
            reordered += line + "\n";
    }
    std::string sqText;
    for (std::string line : {std::string("chrC"), std::string("chrA"), std::string("chrB")})
        for (const std::string& s : sq)
            if (s.find("SN:" + line + "\t") != std::string::npos)
                sqText += s + "\n";
    std::string sam = sqText + reordered;
    for (const std::string& r : records)
        sam += r + "\n";
    std::string c = t.sim.dir.file("reordered.bam");
    samToIndexedBam(sam, c);

    OpenedBams in({t.a, c});
    ReadCache cache(in.handles, {});
    ASSERT_NE(cache.setContig("chrA"), nullptr);
    cache.advance(0, 60000);
    std::vector<Read*> all, unmarked;
    cache.fetch(0, 60000, 0, all);
    cache.fetch(0, 60000, 1u << 17, unmarked);
    size_t beyondChrB = 0;
    for (Read* r : all)
        beyondChrB += r->inputIndex == 1 && r->end > 40000 && !(r->marks & 2);
    EXPECT_GT(beyondChrB, 100u);
    for (Read* r : unmarked)
        EXPECT_LE(r->end, 60000u);
}

// Backward steps ('B') are folded away when records are read, so every
// reader of records sees the folded read: overlapping bases merged by
// quality, the CIGAR without 'B'. A leading step cannot be folded: the read
// comes out flagged unmapped.
TEST(ReadCache, BackwardStepsAreFoldedWhenRecordsAreRead)
{
    ScratchDir dir;
    std::string bam = dir.file("back.bam");
    // Qualities 30 31 32 33 10 20 25 35 36 37 (phred + 33).
    samToIndexedBam("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:1000\n@RG\tID:rg\tSM:s\n"
                    "fold\t0\tchr1\t101\t60\t5M2B5M\t*\t0\t0\tACGTATGCCG\t?@AB+5:DEF\tRG:Z:rg\n"
                    "lead\t0\tchr1\t201\t60\t2B8M\t*\t0\t0\tACGTACGT\tIIIIIIII\tRG:Z:rg\n",
                    bam);
    OpenedBams in({bam});
    ReadCache cache(in.handles, {});
    ASSERT_NE(cache.setContig("chr1"), nullptr);
    cache.advance(0, 1000);
    std::vector<Read*> reads;
    cache.fetch(0, 1000, 0, reads);
    ASSERT_EQ(reads.size(), 2u);
    Read& fold = *reads[0];
    EXPECT_STREQ(fold.qname, "fold");
    EXPECT_EQ(fold.cigarString(), "8M");
    EXPECT_EQ(fold.pos, 100u);
    EXPECT_EQ(fold.end, 108u);
    ASSERT_EQ(fold.len, 8);
    // Offset 3: equal bases keep the higher quality; offset 4: A (10) loses
    // to G (25), which keeps the difference.
    EXPECT_EQ(std::string((const char*)fold.getBases(), 8), "ACGTGCCG");
    EXPECT_EQ(std::vector<uint8_t>(fold.getQuals(), fold.getQuals() + 8),
              (std::vector<uint8_t>{30, 31, 32, 33, 15, 35, 36, 37}));
    EXPECT_EQ(fold.flag & 4, 0);
    Read& lead = *reads[1];
    EXPECT_STREQ(lead.qname, "lead");
    EXPECT_EQ(lead.flag & 4, 4);
}
