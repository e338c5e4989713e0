// Saving and loading a 50 MB JSON bundle, beside zlib deflate and inflate
// alone of the same JSON: the envelope and base64 should add little (target:
// load within 1.5x of plain inflation). Uses the build's default key pair
// unless MIROVANE_MODEL_KEY is set.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "readdata/io/ModelFile.h"

namespace {

// Numbers and names like a trained model's tables.
const std::string& bundleJson()
{
    static const std::string json = [] {
        std::string s = "{\"algo_name\":\"Bench\",\"model_ID\":\"bench\",\"trees\":[";
        unsigned x = 12345;
        for (int i = 0; s.size() < 50u << 20; ++i) {
            x = x * 1103515245u + 12345u;
            s += (i ? "," : "") + std::string("{\"feature\":") + std::to_string(x % 97) + ",\"threshold\":" +
                 std::to_string((x >> 8) % 100000 / 1000.0) + ",\"leaf\":" + std::to_string((x >> 4) % 7919) + "}";
        }
        return s + "]}";
    }();
    return json;
}

std::string benchPath() { return benchTempDir() + "/bundle.model"; }

void BM_ZlibCompress(benchmark::State& state)
{
    std::vector<uint8_t> in(bundleJson().begin(), bundleJson().end()), out;
    for (auto _ : state)
        benchmark::DoNotOptimize(zlibCompress(in, out));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void BM_SaveModelFile(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(saveModelFile(benchPath(), "##bench", bundleJson()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bundleJson().size());
}

void BM_ZlibInflate(benchmark::State& state)
{
    std::vector<uint8_t> in(bundleJson().begin(), bundleJson().end()), packed, out;
    if (!zlibCompress(in, packed))
        state.SkipWithError("compression failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(zlibInflate(packed, out));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

void BM_LoadModelFile(benchmark::State& state)
{
    if (!saveModelFile(benchPath(), "##bench", bundleJson()))
        state.SkipWithError("save failed");
    std::string header, json;
    for (auto _ : state) {
        header.clear();
        benchmark::DoNotOptimize(loadModelFile(benchPath(), header, json));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bundleJson().size());
    std::remove(benchPath().c_str());
}

BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveModelFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadModelFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The build's default pair sits two levels up, beside the driver.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0 && !std::getenv(kModelKeyVariable)) {
        std::string self(exe, (size_t)n);
        setenv(kModelKeyVariable, (self.substr(0, self.rfind('/')) + "/../../model_key.pem").c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
