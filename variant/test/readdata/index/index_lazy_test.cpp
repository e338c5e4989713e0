/*
 * Writes a 30-contig VCF with its Tabix index, then loads that index lazily and checks which
 * contigs are in memory as holders come and go. The helpers build the records, write the data and
 * give the expected lines by brute force. Contig indexes are borrowed with getContigIndex() and
 * handed back with releaseContigIndex(), and firstWin tells the state: -1 while unloaded, 0 or
 * more while held. The same 200 regions are then answered by one thread and by eight sharing one
 * index.
 */
#include "readdata/index/TabixIndex.h"

#include "index_test_util.h"

#include <thread>

// A large ".tbi" read lazily keeps every contig unloaded until a reader holds
// it; concurrent readers on 1 or 8 threads get the same answers as a scan.
TEST(TabixIndex, LazyLoadingUnderConcurrentReaders)
{
    ScratchDir dir;
    std::vector<TestContig> contigs;
    for (int i = 0; i < 30; ++i)
        contigs.push_back({"c" + std::to_string(i), 20000000, 1000, 400});
    // Records far apart: one bin and one window each, so the index is large.
    auto records = makeRecords(contigs, 12);
    std::mt19937 spread(5);
    for (size_t i = 0, n = 0; i < records.size(); ++i, ++n) {
        if (i && records[i].contig != records[i - 1].contig)
            n = 0;
        uint32_t len = records[i].end - records[i].start;
        // Starts lie 40000 apart with jitter below 1000 and lengths are capped at 30000, so
        // records keep their order and never overlap within a contig. Record 399 starts below
        // 15962000, inside the 20000000 contig.
        records[i].start = 1000 + (uint32_t)n * 40000 + spread() % 1000;
        records[i].end = records[i].start + std::min<uint32_t>(len, 30000);
        records[i].line = records[i].contig + "\t" + std::to_string(records[i].start + 1) + "\t.\tA\tC\t.\t.\tEND=" +
                          std::to_string(records[i].end) + "\n";
    }
    std::string path = dir.file("lazy.vcf.gz");
    {
        GenomeIndex::Param exact;
        exact.exact = true;
        std::unique_ptr<GenomeIndex> idx(GenomeIndex::create(path.c_str(), exact));
        writeIndexed(path, contigs, records, *idx);
        ASSERT_TRUE(idx->save(path.c_str()));
    }
    ASSERT_GT(IOHandle::fileSize((path + ".tbi").c_str()), 16384);

    std::mt19937 rng(8);
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> regions;
    for (int i = 0; i < 200; ++i) {
        const TestContig& c = contigs[rng() % contigs.size()];
        uint32_t b = rng() % 16000000;
        regions.emplace_back(c.name, b, b + 1 + rng() % 200000);
    }
    for (bool coarse : {false, true}) {
        SCOPED_TRACE(coarse ? "coarse" : "fine");
        GenomeIndex::Param param;
        param.lazyLoad = true;
        param.coarse = coarse;
        Tabix idx(param);
        ASSERT_TRUE(idx.load(path.c_str()));
        ASSERT_TRUE(idx.lazyLoad);
        // A loaded index counts chunks; adjacent records may share one.
        EXPECT_LE(idx.totalRecords, (int64_t)records.size());
        EXPECT_GT(idx.totalRecords, (int64_t)records.size() * 9 / 10);
        // The qualified call runs the base class's lookup, which hands back the index as it
        // stands. Going through idx.getContigIndex() would load the contig and defeat the check.
        for (const Contig& c : idx.contigs())
            EXPECT_EQ(static_cast<Tabix::Index*>(idx.GenomeIndex::getContigIndex(c.name))->firstWin, -1) << c.name;
        // Two holders of one contig: one reload, unloaded after both let go.
        GenomeIndex::ContigIndex* a = idx.getContigIndex("c3");
        GenomeIndex::ContigIndex* b = idx.getContigIndex("c3");
        ASSERT_EQ(a, b);
        EXPECT_GE(static_cast<Tabix::Index*>(a)->firstWin, 0);
        idx.releaseContigIndex(a);
        EXPECT_GE(static_cast<Tabix::Index*>(a)->firstWin, 0);
        idx.releaseContigIndex(b);
        // The object outlives its unloading, so reading firstWin through the old pointer is valid.
        EXPECT_EQ(static_cast<Tabix::Index*>(a)->firstWin, -1);

        auto run = [&](int threads) {
            std::vector<std::vector<std::string>> answers(regions.size());
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    // Thread t takes regions t, t + threads and so on; with 8 threads, thread 3
                    // answers 3, 11, 19. Each slot of answers has one writer and the vector never
                    // grows, so no lock is needed.
                    for (size_t i = (size_t)t; i < regions.size(); i += (size_t)threads) {
                        auto& [contig, b0, e0] = regions[i];
                        answers[i] = queryLines(idx, path, contig, b0, e0);
                    }
                });
            for (auto& th : pool)
                th.join();
            return answers;
        };
        auto one = run(1), eight = run(8);
        EXPECT_EQ(one, eight);
        for (size_t i = 0; i < regions.size(); ++i) {
            auto& [contig, b0, e0] = regions[i];
            EXPECT_EQ(one[i], bruteForce(records, contig, b0, e0)) << regionText(contig, b0, e0);
        }
    }
}
