// BAM decoding speed: records per second over a whole file and through
// region cursors in consecutive 1,000-base windows.
//
// The input is BAM_BENCH_FILE (indexed) or, without it, about 2 million
// synthesised 150-base reads on three contigs, written by our writer and
// indexed with samtools. bam_vs_samtools.sh compares the figures with
// `samtools view -c`.
#include "BenchSupport.h"
#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/OpenAlignment.h"
#include "readdata/bam/BAMImpl.h"
#include "readdata/bam/bam1.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace variant;

namespace {

// Integer division later gives 666,666 records per contig, so the file holds 1,999,998 records,
// not quite kRecords.
constexpr int kContigs = 3;
constexpr uint32_t kContigLength = 50'000'000;
constexpr int kRecords = 2'000'000;

// A coordinate-sorted file of pairs of 150-base reads, some with indels,
// soft clips and the usual tags.
void synthesise(const std::string& path)
{
    bam_header_t h{};
    h.n_ref = kContigs;
    // The name array, its strings and the text come from the C allocator and are handed to
    // bam_header_release at the end, so they must not be replaced by C++ storage.
    h.ref_name = (char**)std::calloc(kContigs, sizeof(char*));
    h.ref_len = (uint32_t*)std::calloc(kContigs, sizeof(uint32_t));
    for (int i = 0; i < kContigs; ++i) {
        h.ref_name[i] = strdup(("chr" + std::to_string(i + 1)).c_str());
        h.ref_len[i] = kContigLength;
    }
    const char text[] = "@HD\tVN:1.6\tSO:coordinate\n@RG\tID:g1\tSM:s1\n";
    h.text = strdup(text);
    h.l_text = (uint32_t)std::strlen(text);

    BAMImpl w(path);
    w.open("wb1");
    w.setHeader(&h);
    if (w.writeHeader() < 0)
        std::abort();
    std::mt19937_64 rng(42);
    bam1_t* b = bam1_init();
    std::string bases(150, 'A'), quals(150, 30);
    const int perContig = kRecords / kContigs;
    // About 74.9986 bases between starts. Positions grow with k, which keeps each contig sorted as
    // the header declares and as indexing requires. The 1,000 bases held back leave room at the
    // end: the last read starts near 49,998,925, so its end and the mate position 200 further on
    // stay inside the contig.
    const double step = (double)(kContigLength - 1000) / perContig;
    for (int c = 0; c < kContigs; ++c) {
        for (int k = 0; k < perContig; ++k) {
            int32_t pos = (int32_t)(k * step);
            for (char& x : bases)
                x = "ACGT"[rng() & 3];
            // Qualities run from 2 to 41, stored as plain numbers without the ASCII offset of
            // FASTQ.
            for (char& q : quals)
                q = (char)(2 + rng() % 40);
            uint32_t cigar[3];
            uint16_t n;
            // One read in ten gets an insertion, one in ten a soft clip and the rest a full match.
            // Each CIGAR must use exactly the 150 read bases (70 + 2 + 78, or 20 + 130), with the
            // length above the low four operation bits.
            uint32_t r = (uint32_t)(rng() % 10);
            if (r == 0) {
                cigar[0] = 70u << 4 | BAM_CMATCH, cigar[1] = 2u << 4 | BAM_CINS, cigar[2] = 78u << 4 | BAM_CMATCH;
                n = 3;
            } else if (r == 1) {
                cigar[0] = 20u << 4 | BAM_CSOFT_CLIP, cigar[1] = 130u << 4 | BAM_CMATCH;
                n = 2;
            } else {
                cigar[0] = 150u << 4 | BAM_CMATCH;
                n = 1;
            }
            // Insertions and clips use no reference, so the span is 148 bases for the insertion
            // case, 130 for the clipped one and 150 for the plain match.
            uint32_t end = (uint32_t)pos + cigar_ref_length(cigar, n);
            std::string aux;
            // Appends one tag in BAM's binary layout: two name characters, a type character, then
            // the raw value. For type Z the length must count the terminating zero, hence 4 for
            // "150" and 3 for "g1".
            auto add = [&](const char* tag, char type, const void* v, size_t len) {
                aux.append(tag, 2);
                aux += type;
                aux.append((const char*)v, len);
            };
            uint8_t nm = (uint8_t)(rng() % 5);
            add("NM", 'C', &nm, 1);
            add("MD", 'Z', "150\0", 4);
            // Ranges from 150 with no mismatches down to 130 with four, so it fits the unsigned
            // byte that type C stores.
            uint8_t as = (uint8_t)(150 - nm * 5);
            add("AS", 'C', &as, 1);
            add("RG", 'Z', "g1\0", 3);
            std::string name = "sim." + std::to_string(c) + "." + std::to_string(k);
            // Even k gives 0x63 (paired, proper, mate reversed, first in pair) and odd k gives
            // 0x93 (paired, proper, reversed, second in pair).
            uint16_t flag = (uint16_t)(0x1 | 0x2 | ((k & 1) ? 0x10 | 0x80 : 0x20 | 0x40));
            if (bam1_build(b, name.c_str(), name.size(), flag, c, pos, end, 60, n, cigar, c, pos + 200,
                           (k & 1) ? -350 : 350, 150, bases.c_str(), (const uint8_t*)quals.data(),
                           (int32_t)aux.size(), (const uint8_t*)aux.data()) < 0)
                std::abort();
            w.flushBlock((size_t)b->data_len + 36);
            if (w.writeRecord(b) < 0)
                std::abort();
        }
    }
    bam1_destroy(b);
    if (w.close() < 0)
        std::abort();
    // The writer object lives until the function returns, so it is detached from the header before
    // the header's memory is released.
    w.setHeader(nullptr);
    bam_header_release(&h);
    // Indexing must follow the close, when the file is complete; the window benchmark needs the
    // index.
    runOrStop({"samtools", "index", path});
}

const std::string& inputPath()
{
    // The static initialiser runs once, so both benchmarks read the same file and the synthesis
    // cost is paid before any timing loop starts.
    static const std::string path = [] {
        if (const char* p = std::getenv("BAM_BENCH_FILE"); p && access(p, R_OK) == 0)
            return std::string(p);
        // When the variable is set but its file cannot be read, the synthesised file is written to
        // that very path and outlives the process; otherwise it goes into the scratch directory.
        std::string p = std::getenv("BAM_BENCH_FILE") ? std::getenv("BAM_BENCH_FILE") : benchTempDir() + "/bench.bam";
        synthesise(p);
        return p;
    }();
    return path;
}

void BM_BAMReadWhole(benchmark::State& state)
{
    const std::string& path = inputPath();
    int64_t records = 0;
    for (auto _ : state) {
        // Opened anew in each iteration, so the measured time includes opening the file and
        // reading the header.
        std::unique_ptr<BAMHandle> h(openBAMHandle(path, nullptr, false));
        if (h->readHeader() < 0)
            state.SkipWithError("header");
        bam1_t* b = nullptr;
        while (h->bam_read1(b) > 0)
            ++records;
        bam1_destroy(b);
    }
    // The counter already runs over all iterations, so it is not multiplied by the iteration
    // count.
    state.SetItemsProcessed(records);
}
BENCHMARK(BM_BAMReadWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BAMWindows1000(benchmark::State& state)
{
    const std::string& path = inputPath();
    int64_t records = 0;
    for (auto _ : state) {
        std::unique_ptr<BAMHandle> h(openBAMHandle(path, nullptr, true));
        if (h->readHeader() < 0)
            state.SkipWithError("header");
        std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
        const bam_header_t* hdr = h->getHeader();
        // Windows start at 0, 1000, 2000 and so on; the last may reach past the contig's end when
        // its length is no multiple of 1000. The synthetic file gives 50,000 windows per contig,
        // 150,000 per iteration, all through one fetch state.
        for (int tid = 0; tid < hdr->n_ref; ++tid)
            for (uint32_t begin = 0; begin < hdr->ref_len[tid]; begin += 1000) {
                fs->fetch(tid, (int)begin, (int)begin + 1000, (int)begin);
                for (; fs->cur; fs->next())
                    ++records;
            }
    }
    state.SetItemsProcessed(records);
}
BENCHMARK(BM_BAMWindows1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
