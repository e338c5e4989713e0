// Where the calling's fetches start: the floors a walk notes give every read
// a plain fetch gives, reading fewer records than from the index's linear
// part, and nothing for a contig the walk did not go through whole.
#include "algo/sv/longread/SvReadFloors.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/reads/Read.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/reads/ReadFileHeader.h"
#include "support/OpenedBams.h"
#include "support/SimulatedReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Long records of 2 to 25 kb over two contigs, a few unmapped ones placed
// among them; sorted and indexed.
std::string longRecords(const ScratchDir& dir)
{
    std::string sam = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrL\tLN:200000\n@SQ\tSN:chrM\tLN:100000\n"
                      "@RG\tID:rg\tSM:s\n";
    std::mt19937 rng(5);
    for (const auto& [name, length] : {std::pair<std::string, int>{"chrL", 200000}, {"chrM", 100000}})
        for (int i = 0; i < 400; ++i) {
            const int span = 2000 + (int)(rng() % 23000), pos = (int)(rng() % (uint32_t)(length - span));
            const bool unmapped = i % 37 == 0;
            sam += name + std::to_string(i) + "\t" + (unmapped ? "4" : "0") + "\t" + name + "\t" +
                   std::to_string(pos + 1) + "\t60\t" + (unmapped ? "*" : std::to_string(span) + "M") +
                   "\t*\t0\t0\t*\t*\tRG:Z:rg\n";
        }
    const std::string bam = dir.file("long.bam");
    samToIndexedBam(sam, bam);
    return bam;
}

std::vector<std::string> keys(const std::vector<Read*>& reads)
{
    std::vector<std::string> out;
    for (const Read* r : reads)
        out.push_back(std::string(r->qname) + ":" + std::to_string(r->pos));
    return out;
}

}  // namespace

TEST(SvReadFloors, WalkedFloorsGiveEveryReadFromFewerRecords)
{
    ScratchDir dir;
    const std::string bam = longRecords(dir);
    constexpr uint32_t kMask = 0x4;

    // The walk: 1 kb steps, each read noted in the step holding its start;
    // chrL whole, chrM only in part.
    SvReadFloors floors;
    {
        OpenedBams in({bam});
        ReadCache walk(in.handles, {});
        floors.setUp(walk.getHeader()->contigs, 1);
        for (const auto& [name, walked] : {std::pair<std::string, Locus>{"chrL", 200000}, {"chrM", 50000}}) {
            ASSERT_NE(walk.setContig(name.c_str()), nullptr);
            for (Locus b = 0; b < walked; b += 1000) {
                walk.advance(b, b + 1000);
                std::vector<Read*> list;
                walk.fetch(b, b + 1000, kMask, list);
                for (const Read* r : list)
                    if (r->pos >= b && r->pos < b + 1000)
                        floors.note(*r);
            }
            floors.walked(walk.getHeader()->getTid(name.c_str()), 0, walked);
        }
        floors.finish();
    }

    OpenedBams plainIn({bam}), indexIn({bam}), flooredIn({bam});
    ReadCache plain(plainIn.handles, {}), byIndex(indexIn.handles, {}), floored(flooredIn.handles, {});
    byIndex.takeMappedOnly();
    floored.takeMappedOnly();
    floored.setFloorHint(&floors);
    std::mt19937 rng(9);
    for (int k = 0; k < 60; ++k) {
        const Locus b = 1 + (Locus)(rng() % 190000), e = b + 1 + (Locus)(rng() % 5000);
        SCOPED_TRACE("chrL:" + std::to_string(b) + "-" + std::to_string(e));
        std::vector<Read*> a, c;
        // Each window fresh: the caches start over on a contig change.
        for (ReadCache* cache : {&plain, &floored}) {
            cache->setContig("chrM");
            ASSERT_NE(cache->setContig("chrL"), nullptr);
            cache->advance(b, e);
        }
        plain.fetch(b, e, kMask, a);
        floored.fetch(b, e, kMask, c);
        EXPECT_EQ(keys(c), keys(a));
        byIndex.setContig("chrM");
        byIndex.setContig("chrL");
        byIndex.advance(b, e);
    }
    // The index's floor is per 16 kb from the window's start, these per 4 kb.
    EXPECT_LT(flooredIn.handles[0]->stats().records * 10, indexIn.handles[0]->stats().records * 9);

    const int32_t chrL = plain.getHeader()->getTid("chrL"), chrM = plain.getHeader()->getTid("chrM");
    EXPECT_GT(floors.floor(0, chrL, 100000), 0u);
    EXPECT_EQ(floors.floor(0, chrM, 10000), 0u);
    EXPECT_EQ(floors.floor(1, chrL, 10000), 0u);
}
