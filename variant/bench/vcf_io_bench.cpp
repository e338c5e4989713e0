// VCF output and indexed input speed (not run in CI): VCFCache records per
// second in 1,000-base windows over 1 million records beside "bcftools view
// -H" of the same file, and the sharded writer (parts written on 8 threads,
// merged in order with asynchronous compression) in records per second.
#include "BenchSupport.h"
#include "base/thread_coop.h"
#include "readdata/io/IOHandle.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"
#include "readdata/vcf/VariantContext.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kRecords = 1000000;
const uint32_t kStep = 30; // one record every 30 bases
const uint8_t kBases[] = "ACGT";

void fillRecord(VariantContext& vc, int i)
{
    vc.clear();
    vc.CHROM = "chr1";
    // The last record, i = 999999, lands at 29999971, well within int32_t.
    vc.POS = (int32_t)(1 + (uint32_t)i * kStep);
    // The remainder keeps the index on the four letters, off the closing NUL. ALT takes the next
    // letter, so it always differs from REF: i = 3 gives T to A.
    vc.REF = Allele{kBases + i % 4, 1, 0};
    vc.end = vc.POS + 1;
    vc.ALT.assign(1, Allele{kBases + (i + 1) % 4, 1, 0});
    vc.QUAL = 50 + i % 100;
    vc.setInfo("DP", (int32_t)(20 + i % 30));
    vc.setFormatF("S1", "GT", "0/1");
    vc.setFormat("S1", "DP", (int32_t)(10 + i % 20));
}

VCFHeader header()
{
    VCFHeader h;
    h.addInfo("DP", "1", "Integer", "\"Depth\"");
    h.addStandardFormat("GT");
    h.addStandardFormat("DP");
    // The contig length is 30000100, which leaves room after the last record at 29999971.
    h.addContigs({Contig{"chr1", 0, kRecords * kStep + 100}}, nullptr);
    h.addSample("S1");
    return h;
}

// Writes records [from, to) into a part through a part writer.
std::string writePart(VCFWriter& main, const std::string& dir, int n, int from, int to,
                      VCFWriter::Result& result)
{
    // The part writer comes from main, which the worker threads share; the part itself belongs to
    // this call alone.
    std::unique_ptr<VCFWriter> part(main.newResult());
    std::string name = dir + "/part" + std::to_string(n) + ".vcf.gz";
    part->open(name);
    part->startContig("chr1");
    VariantContext vc;
    const std::vector<std::string> samples = {"S1"};
    for (int i = from; i < to; ++i) {
        fillRecord(vc, i);
        vc.write(part->out, samples);
        part->indexCache.add((uint32_t)vc.POS, (uint32_t)vc.end);
    }
    // Fills the caller's result, which mergeTemp later takes together with the file name. It comes
    // after the last record and before the part is closed.
    part->endContig(&result);
    part->close();
    return name;
}

// One whole sharded write: parts on threads, merged in order on this thread.
void writeSharded(const std::string& path, const std::string& dir, int threads, thread_coop* pool)
{
    VCFWriter writer("bench");
    writer.open(path);
    if (pool)
        writer.setAsync(pool);
    // The header goes through the main writer only; the parts hold records alone.
    writer.writeHeader(header());
    // 1000000 / 64 = 15625 exactly, so the shards cover every record. Another shard count must
    // divide kRecords too, or the integer division drops the tail.
    const int shards = 64;
    // Sized before the threads start: each worker writes only the slots of its own shards, so no
    // lock is needed and nothing is reallocated under them.
    std::vector<VCFWriter::Result> results(shards);
    std::vector<std::string> names(shards);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Shards are dealt out by stride: with 8 threads, thread 1 writes 1, 9, 17 and so on
            // up to 57.
            for (int s = t; s < shards; s += threads)
                names[s] = writePart(writer, dir, s, s * (kRecords / shards), (s + 1) * (kRecords / shards),
                                     results[s]);
        });
    // Names and results may be read only after every worker has ended.
    for (std::thread& w : workers)
        w.join();
    // Merging by shard number, not by finishing order, keeps the positions ascending. Each part is
    // deleted once it is merged.
    for (int s = 0; s < shards; ++s) {
        writer.mergeTemp(&results[s], names[s]);
        unlink(names[s].c_str());
    }
    writer.close();
}

const std::string& testFile()
{
    // A static local, so the file is written on the first call and shared by the later ones.
    static const std::string path = [] {
        const std::string& dir = benchTempDir();
        writeSharded(dir + "/calls.vcf.gz", dir, 8, nullptr);
        return dir + "/calls.vcf.gz";
    }();
    return path;
}

void BM_VCFCacheWindows(benchmark::State& state)
{
    VCFCache cache(testFile(), GenomeIndex::Param{"vcf"});
    std::vector<const VCFCache::Event*> events;
    int64_t records = 0;
    for (auto _ : state) {
        cache.seekContig("chr1");
        // 30000000 bases in steps of 1000 make 30000 windows per pass.
        for (uint32_t b = 0; b < kRecords * kStep; b += 1000) {
            cache.setWindow(b, b + 1000);
            // Emptied for each window, so that size() below counts this window's events only.
            events.clear();
            cache.getEvents(b, b + 1000, events);
            records += (int64_t)events.size();
        }
        cache.seekContig(nullptr);
    }
    state.SetItemsProcessed(records);
}
BENCHMARK(BM_VCFCacheWindows)->Unit(benchmark::kMillisecond);

void BM_BcftoolsViewH(benchmark::State& state)
{
    for (auto _ : state)
        runOrStop({"/usr/bin/bcftools", "view", "-H", testFile()}, "/dev/null");
    state.SetItemsProcessed(state.iterations() * kRecords);
}
// The work is done in a child process, so wall time is measured rather than this process's CPU
// time.
BENCHMARK(BM_BcftoolsViewH)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VCFWriterSharded(benchmark::State& state)
{
    const std::string dir = testFile().substr(0, testFile().rfind('/'));
    // The pool outlives all iterations, so starting its threads is not timed; the part-writing
    // threads are started inside writeSharded and are.
    thread_coop pool;
    for (int i = 0; i < 8; ++i)
        pool.addThread([] {});
    for (auto _ : state)
        writeSharded(dir + "/out.vcf.gz", dir, 8, &pool);
    pool.shutdown();
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_VCFWriterSharded)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
