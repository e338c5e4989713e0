// The threshold search of the branch-tree fits, apart from how the sites
// are read: calc_mu_base and calc_mu_indel feed it totals over clean sites.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace UMI_MODEL {

// Sums over the clean sites of one threshold pair, by family size s (2..8)
// and number u (1..7) of non-major reads.
struct SizeTotals {
    int64_t T[9] = {};      // families of size s
    int64_t F[8][9] = {};   // of them, with exactly u non-major reads
    int64_t Q[8][9] = {};   // their quality sum (half-phred units)
};

// Fills the totals of the sites clean under (Nx, px): more than Nx families
// of size 2, at least floor(N2 px) of them without a non-major read.
using SiteTotalsFn = std::function<void(int64_t nx, double px, SizeTotals& totals)>;

struct MuFitSettings {
    bool base = true;      // quality terms, the retry without the quality check
    bool verbose = false;
    int32_t cycleLb = 5;   // "pcr_cycle_lb"
    int32_t cycleUb = 50;  // "pcr_cycle_ub"
};

// The modelled rates of the first threshold pair that gives a model, else
// the short geometric fallback.
std::vector<double> fitMu(const SiteTotalsFn& totalsOf, const MuFitSettings& settings);

// The indel model's values: deletion half fdel M / 1.111..., closed by the
// extension 0.1, then the insertion half likewise.
std::vector<double> indelHalves(const std::vector<double>& modelled, double fdel, double fins);

}  // namespace UMI_MODEL
