// Sequential reading of a remote object through IOHandle (one HEAD, then
// one-megabyte ranged GETs). The URL comes from REMOTE_BENCH_URL; the script
// remote_read_vs_curl.sh serves one and times curl beside it.
#include "readdata/io/IOHandle.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

static void BM_RemoteRead(benchmark::State& state)
{
    const char* url = getenv("REMOTE_BENCH_URL");
    if (!url) {
        state.SkipWithError("REMOTE_BENCH_URL is not set");
        return;
    }
    std::vector<char> buffer(65536);
    int64_t total = 0;
    for (auto _ : state) {
        std::unique_ptr<IOHandle> h(IOHandle::create(url, "r"));
        if (!h) {
            state.SkipWithError("cannot open the object");
            return;
        }
        ssize_t n;
        while ((n = h->read(buffer.data(), buffer.size())) > 0)
            total += n;
        if (n < 0) {
            state.SkipWithError("read failed");
            return;
        }
    }
    state.SetBytesProcessed(total);
}
BENCHMARK(BM_RemoteRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
