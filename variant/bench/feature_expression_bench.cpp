// Feature expressions: 20 features per record evaluated from the raw text of
// a record and from the record readModelRecord makes of it. Without
// arguments over 1 M generated records held in memory; with
// FEATURE_BENCH_VCF set, BM_RawFile reads that file line by line and
// evaluates every record (feature_expression_vs_bcftools.sh times it against
// bcftools query printing the same fields).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "algo/vmodel/VariantExpression.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"
#include "readdata/vcf/VcfLine.h"

namespace {

// Compares evaluating a fixed list of features straight from a cut VCF line with evaluating them
// from a VariantContext built out of it. The two in-memory benchmarks share the events held by
// records(), while BM_RawFile does its own reading and cutting. This header, the feature list,
// recordLine and the header text written by main describe the same fields and have to change
// together. With --write, main produces the file and runs no benchmark.
VCFHeader benchHeader()
{
    VCFHeader h;
    for (const char* id : {"DP", "MQ", "SOR", "FS", "QD"})
        h.addInfo(id, "1", "Float", "\"x\"");
    h.addInfo("AF", "A", "Float", "\"x\"");
    h.addFormat("AD", "R", "Integer", "\"x\"");
    h.addFormat("DP", "1", "Integer", "\"x\"");
    h.addFormat("AF", "A", "Float", "\"x\"");
    h.addSample("TUMOR");
    h.addSample("NORMAL");
    return h;
}

const std::vector<std::string>& features()
{
    // DP can be 0 in the generated records, so the ratios divide by DP + 1: a QUAL of 0.5 with DP
    // 0 gives 0.5 rather than infinity.
    static const std::vector<std::string> f = {
        "QUAL", "DP", "MQ", "SOR", "FS", "QD", "AF", "AF[0]", "-SOR", "QUAL / (DP + 1)",
        "AD<0>[1]", "AD<0>[0]", "AD<1>[1]", "AD<1>[0]", "DP<0>", "DP<1>", "AF<0>", "AF<1>",
        "AD<0>[1] / (DP<0> + 1)", "AD<1>[1] / (DP<1> + 1)"};
    return f;
}

std::string recordLine(unsigned i)
{
    // The product wraps at 32 bits, so a given i always yields the same text, and the records in
    // memory equal those in the written file. For i = 0, x is 0 and the line has POS 1, QUAL 0.5
    // and DP 0.
    unsigned x = i * 2654435761u;
    char line[512];
    snprintf(line, sizeof line,
             "chr1\t%u\t.\tA\tC\t%u.5\tPASS\tDP=%u;MQ=60;SOR=%u.25;FS=%u;QD=%u.1;AF=0.%u\tGT:AD:DP:AF\t"
             "0/1:%u,%u:%u:0.%u\t0/0:%u,%u:%u:0.0%u",
             i + 1, x % 500, x % 200, x % 7, x % 60, x % 30, x % 99, x % 40, x % 20, x % 60, x % 99, x % 50, x % 3,
             x % 53, x % 9);
    return line;
}

// 1 M records parsed once, like a cache's window.
struct Records {
    std::vector<std::vector<char>> lines;
    std::vector<VcfEvent> events;
    Records()
    {
        lines.reserve(1000000);
        events.resize(1000000);
        for (unsigned i = 0; i < 1000000; ++i) {
            std::string s = recordLine(i);
            lines.emplace_back(s.begin(), s.end());
            // parse gets a pointer and no length, so the text needs a closing zero. The buffers
            // are kept for as long as the events made from them.
            lines.back().push_back(0);
            if (VcfLine::parse(events[i], lines.back().data()) != 0)
                abort();
        }
    }
};

const Records& records()
{
    static const Records r;
    return r;
}

void BM_RawBinding(benchmark::State& state)
{
    const VCFHeader h = benchHeader();
    VariantExpression x(h, features());
    // Called before the loop, so building the million records on first use is not timed.
    const Records& r = records();
    std::vector<double> values;
    for (auto _ : state) {
        for (const VcfEvent& e : r.events)
            x.evaluator->evaluate(e, values);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)r.events.size());
}

void BM_ParsedBinding(benchmark::State& state)
{
    const VCFHeader h = benchHeader();
    VariantExpression x(h, features());
    const Records& r = records();
    std::vector<double> values;
    VariantContext vc;
    for (auto _ : state) {
        for (const VcfEvent& e : r.events) {
            // One VariantContext serves all records, so it is emptied first to keep values of the
            // previous record out of the next. Clearing and filling it are part of the measured
            // time, which is the difference from BM_RawBinding.
            vc.clear();
            readModelRecord(e, vc, h);
            x.evaluator->evaluate(vc, values);
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)r.events.size());
}

// The whole file: read, cut and evaluated line by line.
void BM_RawFile(benchmark::State& state)
{
    const char* path = getenv("FEATURE_BENCH_VCF");
    if (!path) {
        // Reports the benchmark as skipped with an error, and the other benchmarks still run.
        state.SkipWithError("FEATURE_BENCH_VCF not set");
        return;
    }
    // The file's own header lines are skipped below, so its fields and its two samples must fit
    // this built-in header.
    const VCFHeader h = benchHeader();
    VariantExpression x(h, features());
    std::vector<double> values;
    int64_t n = 0;
    for (auto _ : state) {
        std::ifstream in(path);
        std::string line;
        std::vector<char> buf;
        double sum = 0;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            buf.assign(line.begin(), line.end());
            buf.push_back(0);
            VcfEvent e;
            if (VcfLine::parse(e, buf.data()) != 0)
                continue;
            x.evaluator->evaluate(e, values);
            // Adding up the first feature, QUAL, gives DoNotOptimize a value that depends on every
            // evaluated record.
            sum += values[0];
            ++n;
        }
        benchmark::DoNotOptimize(sum);
    }
    // n already runs over all iterations, so it is not multiplied by their number as in the other
    // benchmarks. Lines that fail to parse are not in it.
    state.SetItemsProcessed(n);
}

// An iteration covers a million records, so the count is fixed instead of being left to the
// library to find.
BENCHMARK(BM_RawBinding)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParsedBinding)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawFile)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // The generator doubles as the whole-run script's input writer.
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        FILE* f = fopen(argv[2], "w");
        if (!f)
            return 1;
        fputs("##fileformat=VCFv4.2\n##contig=<ID=chr1,length=2000000>\n", f);
        // Must declare the same INFO fields as benchHeader, which BM_RawFile uses in place of this
        // text.
        for (const char* id : {"DP", "MQ", "SOR", "FS", "QD"})
            fprintf(f, "##INFO=<ID=%s,Number=1,Type=Float,Description=\"x\">\n", id);
        fputs("##INFO=<ID=AF,Number=A,Type=Float,Description=\"x\">\n"
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"x\">\n"
              "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"x\">\n"
              "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"x\">\n"
              "##FORMAT=<ID=AF,Number=A,Type=Float,Description=\"x\">\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTUMOR\tNORMAL\n",
              f);
        for (unsigned i = 0; i < 1000000; ++i)
            fprintf(f, "%s\n", recordLine(i).c_str());
        // Buffered output may fail only when it is flushed, for example on a full disk, so the
        // result of fclose decides the exit status.
        return fclose(f) == 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
