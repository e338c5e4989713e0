// Panel-of-normals files built from arbitrary bytes: each of the 18 datasets
// is left out, kept as in a small sound panel, or changed (one value or
// string replaced, or a new shape), so that the loader sees every mix of
// missing datasets, disagreeing sizes, bad coordinates and values that are
// not finite. Either an Exception, or a panel whose sizes agree and whose
// values are finite (factors above 0, variances and singular values at
// least 0).
#include "FuzzSupport.h"

#include "algo/cnv/PanelOfNormals.h"
#include "base/Exception.h"
#include "external/hdf5/Hdf5File.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Hands out the input one byte at a time. Every helper takes the same object by reference, so how
// many bytes one dataset uses decides where the next one starts reading.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // 1 once the input is used up: the sound dataset.
    uint8_t next() { return at_ < size_ ? data_[at_++] : 1; }

private:
    // Borrowed, not copied: the input buffer must outlive this object.
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

// One dataset to write. Empty dims mark a string dataset; otherwise values must hold exactly the
// product of dims, because the writer is given only a pointer and the extents.
struct Dataset {
    const char* group;
    const char* name;
    std::vector<uint64_t> dims;   // empty for strings
    std::vector<double> values;
    std::vector<std::string> strings;
};

// Three rows of three cells, flattened row by row. Coordinates are text here, so a changed cell
// can be something that is not a number.
std::vector<std::string> targetTable()
{
    return {"chr1", "1", "10", "chr1", "11", "20", "chr2", "5", "9"};
}

// A sound panel: 3 targets, 2 samples, rank 1.
std::vector<Dataset> soundPanel()
{
    const std::vector<std::string> names = {"T1", "T2", "T3"}, samples = {"S1", "S2"};
    // The order is part of the input format: each entry takes its control byte in turn, so moving
    // one changes what a saved input means.
    return {
        {"/version", "/version/values", {1}, {6}, {}},
        {"/num_target_cols", "/num_target_cols/values", {1}, {3}, {}},
        {"/targets", "/targets/block0_values", {}, {}, targetTable()},
        {"/raw_targets", "/raw_targets/block0_values", {}, {}, targetTable()},
        {"/log_normals_targets", "/log_normals_targets/block0_values", {}, {}, targetTable()},
        {"/target_factors", "/target_factors/values", {3}, {1, 2, 3}, {}},
        {"/target_variances", "/target_variances/block0_values", {3}, {0.1, 0.2, 0.3}, {}},
        {"/fnt_control_matrix", "/fnt_control_matrix/block0_values", {2, 3}, {1, 2, 3, 4, 5, 6}, {}},
        {"/log_normals", "/log_normals/block0_values", {2, 3}, {-1, 0, 1, 0.5, -0.5, 0}, {}},
        {"/log_normals_pinv", "/log_normals_pinv/block0_values", {2, 3}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {}},
        {"/reduced_pon", "/reduced_pon/block0_values", {1, 3}, {0.5, 0.6, 0.7}, {}},
        {"/reduced_pon_pinv", "/reduced_pon_pinv/block0_values", {1, 3}, {0.2, 0.3, 0.4}, {}},
        {"/target_factors", "/target_factors/index", {}, {}, names},
        {"/raw_targets", "/raw_targets/index", {}, {}, names},
        {"/reduced_pon", "/reduced_pon/axis1", {}, {}, names},
        {"/fnt_control_matrix", "/fnt_control_matrix/axis0", {}, {}, samples},
        {"/log_normals", "/log_normals/block0_items", {}, {}, samples},
        {"/log_normals_singular_values", "/log_normals_singular_values/block0_values", {1}, {2}, {}},
    };
}

// Half of the first bytes pick a listed value, the rest take eight more bytes as raw bits. Byte 9
// gives 9 % 12 = 9, the NaN; byte 13 gives 1.
double value(Bytes& in)
{
    static const double kValues[] = {0, 1, -1, 0.5, 6, 3, 1e-300, 1e308, -1e308,
                                     std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY};
    const uint8_t b = in.next();
    if (b < 128)
        return kValues[b % (sizeof kValues / sizeof kValues[0])];
    double v;
    uint8_t raw[8];
    for (uint8_t& r : raw)
        r = in.next();
    // Any bit pattern is allowed, so this path can also yield NaN, infinities and subnormal
    // numbers.
    std::memcpy(&v, raw, sizeof v);
    return v;
}

std::string text(Bytes& in)
{
    static const char kChars[] = "0123456789-+ xchrT";
    // Length 0 to 11, drawn before the letters: bytes 2, 1, 0 make "10". The array's closing NUL
    // is never picked, so c_str() later passes the whole string.
    std::string s((size_t)(in.next() % 12), ' ');
    for (char& c : s)
        c = kChars[in.next() % (sizeof kChars - 1)];
    return s;
}

// An even how replaces one element and keeps the shape; an odd one alters the size. Dims stay
// empty for strings and non-empty for numbers, so the writer still picks the right call.
void change(Dataset& d, uint8_t how, Bytes& in)
{
    if (d.dims.empty()) {
        if (how % 2 == 0 && !d.strings.empty())
            d.strings[in.next() % d.strings.size()] = text(in);
        else
            d.strings.resize(in.next() % 12, "7");
        return;
    }
    if (how % 2 == 0 && !d.values.empty()) {
        // The right side is evaluated first, so the value's bytes precede the index byte. For
        // target_factors, control byte 3 followed by 9 and 1 sets values[1] to NaN.
        d.values[in.next() % d.values.size()] = value(in);
        return;
    }
    // A new shape of one or two extents, up to 5 each.
    const size_t rank = 1 + in.next() % 2;
    d.dims.assign(rank, 0);
    // An extent may be 0, which makes the count 0 and leaves values empty; extents 2 and 4 give 8
    // values.
    size_t count = 1;
    for (uint64_t& e : d.dims)
        count *= (e = in.next() % 6);
    d.values.assign(count, 0.5);
    for (double& v : d.values)
        v = value(in);
}

// The bound is inclusive. isfinite is needed besides the compare, since NaN < lowest is false.
// Aborting, unlike throwing, cannot be swallowed by the caller's handlers.
void checkFinite(const double* values, size_t count, double lowest)
{
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]) || values[i] < lowest)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    std::vector<Dataset> panel = soundPanel();
    const std::string path = fuzzDir() + "/pon.h5";
    {
        hdf5::File out;
        out.create(path);
        for (Dataset& d : panel) {
            // The low two bits choose: 0 omits, 1 and 2 keep, 3 changes, with the upper six bits
            // as how. Byte 7 thus gives how 1, a new size.
            const uint8_t how = in.next();
            if (how % 4 == 0)
                continue;   // left out
            if (how % 4 == 3)
                change(d, how >> 2, in);
            // A shape the library cannot store leaves the dataset out.
            try {
                if (!d.dims.empty()) {
                    out.writeDoubles(d.group, d.name, d.values.data(), d.dims);
                } else {
                    // These pointers refer into d.strings, which must stay unaltered until the
                    // write returns.
                    std::vector<const char*> pointers;
                    for (const std::string& s : d.strings)
                        pointers.push_back(s.c_str());
                    out.writeStrings(d.group, d.name, pointers.data(), pointers.size());
                }
            } catch (const hdf5::Error&) {
            }
        }
        // The file has to be complete and closed before the loader opens it by name.
        out.close();
    }
    try {
        cnv::PanelOfNormals p(path.c_str());
        const int32_t n = p.nTargets;
        // Rows and columns differ between matrices: reduced_pon is stored 1 by 3 but must load
        // with targets as rows, while both pinv matrices have targets as columns. Testing n < 0
        // first also keeps the size_t casts below in range.
        if (n < 0 || p.logNormalsPinv->nCols != n || p.logNormalsPinv->nRows != p.nSamples ||
            p.reducedPon->nRows != n || p.reducedPon->nCols != p.rank || p.reducedPonPinv->nCols != n ||
            p.reducedPonPinv->nRows != p.rank || p.logNormals->nRows != n ||
            (int)p.targetFactors.size() != p.normalizedCounts->nRows)
            std::abort();
        // The tiny positive bound excludes zero, which a bound of 0 would let through.
        checkFinite(p.targetFactors.data(), p.targetFactors.size(), 1e-320);
        checkFinite(p.targetVariances.get(), (size_t)n, 0);
        if (p.nSingular > 0)
            checkFinite(p.singularValues.get(), (size_t)p.nSingular, 0);
        // The casts give the braced list a single element type, which the loop needs to deduce it.
        for (const cnv::Matrix* m : {(const cnv::Matrix*)p.logNormalsPinv.get(), (const cnv::Matrix*)p.reducedPon.get(),
                                     (const cnv::Matrix*)p.reducedPonPinv.get(), (const cnv::Matrix*)p.logNormals,
                                     (const cnv::Matrix*)p.normalizedCounts})
            for (int i = 0; i < m->nRows; ++i)
                for (int j = 0; j < m->nCols; ++j)
                    if (!std::isfinite(m->get(i, j)))
                        std::abort();
        // An empty or reversed target counts as a failure, even when both coordinates parsed.
        for (const IntervalList::Target* t : p.rawTargets)
            if (t->end <= t->start)
                std::abort();
    } catch (const Exception&) {
    } catch (const hdf5::Error&) {
    }
    return 0;
}
