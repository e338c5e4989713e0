// BGZF throughput: the block codec choice (zlib vs libdeflate), CRC-32
// routines, whole-stream reading and writing at several pool sizes, and
// block copy. BGZF_BENCH_FILE names an input file (default: generated text).
#include "base/thread_coop.h"
#include "readdata/io/BGZFHandle.h"
#include "readdata/io/MemoryIOHandle.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

const std::string& input()
{
    // Filled once and then shared. Generated text has a fixed seed and stops with the first line
    // that reaches 64 MiB, so it ends on a whole line slightly above or at that size.
    static const std::string data = [] {
        if (const char* path = std::getenv("BGZF_BENCH_FILE")) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            return ss.str();
        }
        std::mt19937 rng(1);
        std::string out;
        const char bases[] = "ACGT";
        while (out.size() < (64u << 20)) {
            out += "chr" + std::to_string(rng() % 22 + 1) + '\t' + std::to_string(rng() % 100000000) + "\t.\t";
            for (int i = 0; i < 150; ++i)
                out += bases[rng() & 3];
            out += "\t60\tDP=" + std::to_string(rng() % 100) + '\n';
        }
        return out;
    }();
    return data;
}

const std::string& compressed()
{
    static const std::string data = [] {
        // The plain pointer is kept so the result can be read back from the sink after the handle
        // has been closed.
        auto* sink = new MallocIOHandle;
        BGZFHandle w(sink, -1);
        (void)w.write(input().data(), input().size());
        (void)w.flush();
        (void)w.close();
        // Copied out after close, when the stream is complete, and while the handle still exists.
        return std::string(sink->bytes().begin(), sink->bytes().end());
    }();
    return data;
}

// Uncompressed bytes per block. The codec and CRC benchmarks all work on the first kBlock bytes of
// input() and report their rates in these bytes, so their figures compare directly.
constexpr size_t kBlock = BGZFHandle::kBlockData;

void BM_DeflateBlock_Zlib(benchmark::State& state)
{
    std::string out(70000, '\0');
    z_stream z{};
    // Negative window bits select raw deflate with a 32 KiB window and no zlib header or checksum,
    // the form that BGZF blocks carry and that the libdeflate calls produce.
    deflateInit2(&z, (int)state.range(0), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    for (auto _ : state) {
        // Resetting keeps the allocated state, so the loop measures compression and not set-up;
        // the libdeflate variant likewise allocates its compressor once.
        deflateReset(&z);
        z.next_in = (Bytef*)input().data();
        z.avail_in = kBlock;
        z.next_out = (Bytef*)out.data();
        z.avail_out = (uInt)out.size();
        deflate(&z, Z_FINISH);
    }
    deflateEnd(&z);
    state.SetBytesProcessed((int64_t)state.iterations() * kBlock);
}

void BM_DeflateBlock_Libdeflate(benchmark::State& state)
{
    std::string out(70000, '\0');
    libdeflate_compressor* c = libdeflate_alloc_compressor((int)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(libdeflate_deflate_compress(c, input().data(), kBlock, out.data(), out.size()));
    libdeflate_free_compressor(c);
    state.SetBytesProcessed((int64_t)state.iterations() * kBlock);
}

std::string rawBlock()
{
    std::string out(70000, '\0');
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The call returns the compressed length, and the buffer is cut to it so that the inflate
    // benchmarks pass exactly the deflate data. Both decode these same level 6 bytes, whichever
    // library they test.
    out.resize(libdeflate_deflate_compress(c, input().data(), kBlock, out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

void BM_InflateBlock_Zlib(benchmark::State& state)
{
    std::string raw = rawBlock(), out(65536, '\0');
    z_stream z{};
    // The window bits must again be -15, since rawBlock has no zlib header to parse.
    inflateInit2(&z, -15);
    for (auto _ : state) {
        inflateReset(&z);
        z.next_in = (Bytef*)raw.data();
        z.avail_in = (uInt)raw.size();
        z.next_out = (Bytef*)out.data();
        z.avail_out = (uInt)out.size();
        inflate(&z, Z_FINISH);
    }
    inflateEnd(&z);
    state.SetBytesProcessed((int64_t)state.iterations() * kBlock);
}

void BM_InflateBlock_Libdeflate(benchmark::State& state)
{
    std::string raw = rawBlock(), out(65536, '\0');
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t n;
    // With a pointer for the actual size, output shorter than the buffer is accepted; with null,
    // libdeflate would demand that exactly 65,536 bytes come out.
    for (auto _ : state)
        libdeflate_deflate_decompress(d, raw.data(), raw.size(), out.data(), out.size(), &n);
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed((int64_t)state.iterations() * kBlock);
}

void BM_Crc32_Zlib(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, (const Bytef*)input().data(), kBlock));
    state.SetBytesProcessed((int64_t)state.iterations() * kBlock);
}

void BM_Crc32_Libdeflate(benchmark::State& state)
{
    // Starts from 0 like the zlib variant, so both compute the same CRC-32 of the same bytes.
    for (auto _ : state)
        benchmark::DoNotOptimize(libdeflate_crc32(0, input().data(), kBlock));
    state.SetBytesProcessed((int64_t)state.iterations() * kBlock);
}

// Whole-stream decompression (one reader; BGZF reading inflates on the
// caller's thread, several threads read through clones).
void BM_BGZFRead(benchmark::State& state)
{
    const std::string& gz = compressed();
    std::string buf(1 << 20, '\0');
    for (auto _ : state) {
        // A new handle per iteration starts again at the beginning of the stream; reading stops at
        // the first result that is not positive.
        BGZFHandle r(new MemoryIOHandle(gz.data(), (int64_t)gz.size()), -1);
        while (r.read(buf.data(), buf.size()) > 0) {
        }
    }
    // Counts uncompressed bytes, although the source is the compressed stream.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input().size());
}

// Whole-stream compression; argument: pool threads (0: synchronous).
void BM_BGZFWrite(benchmark::State& state)
{
    int threads = (int)state.range(0);
    thread_coop pool;
    for (int i = 0; i < threads; ++i)
        pool.addThread([] {});
    for (auto _ : state) {
        BGZFHandle w(new MallocIOHandle, -1);
        // With 0 threads the handle is never given the pool and compresses on the calling thread.
        if (threads)
            (void)w.setAsync(&pool, nullptr, 0, nullptr);
        // Feeds slices of 1 MiB; the last is whatever remains, so 64 MiB plus 100 bytes ends with
        // a write of 100.
        for (size_t i = 0; i < input().size(); i += 1 << 20)
            (void)w.write(input().data() + i, std::min<size_t>(1 << 20, input().size() - i));
        (void)w.close();
    }
    // Every handle is local to an iteration, so none is left using the pool here.
    pool.shutdown();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input().size());
}

// Appending a whole BGZF stream block by block (compressed bytes per second).
void BM_BGZFCopy(benchmark::State& state)
{
    const std::string& gz = compressed();
    for (auto _ : state) {
        BGZFHandle s(new MemoryIOHandle(gz.data(), (int64_t)gz.size()), -1);
        // The end given to copy is a virtual offset: the compressed position in the upper bits,
        // the position inside the block in the lower 16. Subtracting 28, the length of the
        // standard BGZF end-of-file block, stops before that block; a stream of 1,028 bytes would
        // give 1000 << 16 = 65,536,000.
        BGZFHandle d(new MallocIOHandle, -1);
        (void)d.copy(&s, 0, (int64_t)(gz.size() - 28) << 16, nullptr);
        (void)d.close();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gz.size());
}

BENCHMARK(BM_DeflateBlock_Zlib)->Arg(1)->Arg(6);
BENCHMARK(BM_DeflateBlock_Libdeflate)->Arg(1)->Arg(6);
BENCHMARK(BM_InflateBlock_Zlib);
BENCHMARK(BM_InflateBlock_Libdeflate);
BENCHMARK(BM_Crc32_Zlib);
BENCHMARK(BM_Crc32_Libdeflate);
BENCHMARK(BM_BGZFRead)->Unit(benchmark::kMillisecond);
// Measured in wall-clock time, since the caller's CPU time would not show compression done by pool
// threads.
BENCHMARK(BM_BGZFWrite)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BGZFCopy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
