// The panel-of-normals library on 50,000 targets x 100 samples: the filters,
// both decompositions and one tangent normalisation, beside the same steps in
// numpy on the same data in the same run; multiply in GFLOP/s with the FMA
// instruction and with libm's fma; peak RSS.
//
// usage: bench_cnv_panel_bench [TARGETS SAMPLES]
#include "algo/cnv/MatrixKernel.h"
#include "algo/cnv/PanelOfNormals.h"
#include "BenchSupport.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Times one n x n product and returns its rate. The seed is fixed, so the two calls in main
// multiply identical matrices, and the filling is done before the clock starts.
double multiplyGflops(int n)
{
    cnv::RowMajorMatrix a(n, n), b(n, n), r(n, n);
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (long i = 0; i < (long)n * n; ++i) {
        a.data[i] = u(rng);
        b.data[i] = u(rng);
    }
    auto t = std::chrono::steady_clock::now();
    a.multiply(&b, &r);
    // Each of the n^3 inner steps counts as one multiplication and one addition: n = 600 gives
    // 4.32e8 operations. The leading 2.0 keeps the product in double, where n * n * n in int would
    // overflow from n = 1291.
    return 2.0 * n * n * n / seconds(t) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    // Both sizes must be given to take effect; with a single argument the two defaults apply.
    const int targets = argc > 2 ? atoi(argv[1]) : 50000;
    const int samples = argc > 2 ? atoi(argv[2]) : 100;

    // counts = depth x a rank-3 capture pattern, with Poisson noise.
    std::mt19937_64 rng(20240531);
    std::normal_distribution<double> g(0, 1);
    // load holds three pattern values per target, side by side at 3t, 3t + 1 and 3t + 2.
    std::vector<double> base(targets), load(3L * targets);
    for (int t = 0; t < targets; ++t) {
        base[t] = std::exp(0.3 * g(rng));
        for (int c = 0; c < 3; ++c)
            load[3L * t + c] = g(rng);
    }
    // Draws one sample: three weights are fixed for the whole sample and mix the pattern values of
    // each target into the exponent. Every call advances the shared generator, so changing the
    // number or order of calls changes all data drawn afterwards.
    auto draw = [&](double depth) {
        double w[3] = {0.25 * g(rng), 0.25 * g(rng), 0.25 * g(rng)};
        std::vector<double> out(targets);
        for (int t = 0; t < targets; ++t) {
            const double e = w[0] * load[3L * t] + w[1] * load[3L * t + 1] + w[2] * load[3L * t + 2];
            out[t] = (double)std::poisson_distribution<long>(depth * base[t] * std::exp(e))(rng);
        }
        return out;
    };
    cnv::LabelStore store;
    cnv::TargetWeightMatrix counts(targets, samples);
    // Targets are spread evenly over 22 contigs in ascending order: with 50,000 targets, index
    // 2272 is the last on chr1 (49984 / 50000 = 0) and 2273 the first on chr2.
    for (int t = 0; t < targets; ++t)
        counts.targets.push_back(store.newTarget("chr" + std::to_string(1 + t * 22 / targets), 1000 * t, 1000 * t + 200,
                                                 "T" + std::to_string(t)));
    for (int j = 0; j < samples; ++j) {
        counts.sampleNames.push_back(store.keep("N" + std::to_string(j)));
        const std::vector<double> c = draw(500 * (1 + j % 4));
        for (int t = 0; t < targets; ++t)
            counts.rows[t][j] = c[t];
    }
    // The rows were filled directly, so no median cached in the matrix may count as current.
    counts.rowMediansValid = counts.columnMediansValid = false;
    const std::vector<double> caseCounts = draw(800);

    const std::string dir = benchTempDir();
    {
        // Raw doubles without a header, 40 MB at the default size; the script therefore gets the
        // shape as arguments. The temporary streams close at the end of their statements, so both
        // files are complete before it starts.
        std::unique_ptr<double[]> all(counts.toRowMajorArray());
        std::ofstream(dir + "/counts.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(all.get()), sizeof(double) * targets * samples);
        std::ofstream(dir + "/case.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(caseCounts.data()), sizeof(double) * targets);
    }

    FILE* quiet = freopen("/dev/null", "w", stderr);
    (void)quiet;
    auto t = std::chrono::steady_clock::now();
    // Each filter works on its own clone, because the target list left by the first one is needed
    // again for the case sample. The copying is part of the measured time.
    std::unique_ptr<cnv::TargetWeightMatrix> normalized(counts.clone());
    const std::vector<double> factors = cnv::filterTargetsByMedian(normalized.get(), 25, 0);
    const double medianFilter = seconds(t);
    t = std::chrono::steady_clock::now();
    std::unique_ptr<cnv::TargetWeightMatrix> logs(normalized->clone());
    cnv::filterAndNormalize(logs.get(), 2, 5, 2.5, 0.1, 0);
    const double filters = seconds(t);
    t = std::chrono::steady_clock::now();
    std::unique_ptr<cnv::PanelOfNormals> pon(logs->svd(-1));
    const double decompositions = seconds(t);

    cnv::TargetWeightMatrix one(targets, 1);
    one.targets = counts.targets;
    one.sampleNames.push_back("case");
    for (int i = 0; i < targets; ++i)
        one.rows[i][0] = caseCounts[i];
    t = std::chrono::steady_clock::now();
    std::unique_ptr<cnv::TargetWeightMatrix> kept(one.clone());
    // The order matters: factors[i] belongs to row i of normalized->targets, so the division must
    // come after the first conform and before the second. If the later filters dropped row 2,
    // dividing after the second conform would apply factors[2] to what had been row 3.
    kept->conformTargets(normalized->targets);
    for (int i = 0; i < kept->nRows; ++i)
        kept->rows[i][0] /= factors[i];
    kept->conformTargets(logs->targets);
    std::unique_ptr<cnv::TangentResult> r(cnv::tangentNormalize(kept.get(), pon.get()));
    const double tangent = seconds(t);

    printf("targets %d samples %d rank %d kept %d x %d\n", targets, samples, pon->rank, logs->nRows, logs->nCols);
    printf("ours  median_filter %.3f filters %.3f decompositions %.3f tangent %.3f total %.3f\n", medianFilter,
           filters, decompositions, tangent, medianFilter + filters + decompositions + tangent);
    fflush(stdout);
    runOrStop({"/usr/bin/python3", VARIANT_BENCH_SOURCE_DIR "/cnv_panel_numpy.py", dir + "/counts.bin",
               std::to_string(targets), std::to_string(samples), dir + "/case.bin"},
              dir + "/numpy.txt");
    std::ifstream numpy(dir + "/numpy.txt");
    std::string line;
    printf("numpy");
    while (std::getline(numpy, line))
        printf(" %s;", line.c_str());
    printf("\n");

    printf("multiply 600^3: fma instruction %.2f GFLOP/s", multiplyGflops(600));
    // The switch outlives the call, so it is set only after the panel steps and the first product
    // have been timed, and is cleared again afterwards.
    cnv::fmaKernelForceFallback(true);
    printf(", libm fma %.2f GFLOP/s\n", multiplyGflops(600));
    cnv::fmaKernelForceFallback(false);

    // This is the high-water mark of the process, so building and exporting the data count too,
    // while the Python child does not. Linux reports it in kilobytes.
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("peak RSS %.1f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
