// The fast "%g" writer against printf, on typical and random values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "base/NumberFormat.h"

namespace {

// The reference text, with the default six significant digits. The longest result is like
// -1.79769e+308, so the buffer is ample.
std::string printfG(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

TEST(AppendGeneral, SameTextAsPrintf)
{
    std::vector<double> values = {0.0,     -0.0,      1,        -999,     999999,   1e6,      -1e6,    123456.5,
                                  0.1,     1.0 / 3,   2.5e-7,   1e-5,     9.999995, 9999995,  1e30,    -1e30,
                                  1e-320,  5e-324,    1.7976931348623157e308, 0.0001, 0.00001, 100000, 1234567,
                                  // Ties of the sixth digit, carries into the next decade, style edges.
                                  12345.25, 12345.75, 0.1234565, 999999.5, 99999.95, 9.9999949999999e-5,
                                  9.999995e-5, 0.000099999949, 999999.4999, -12345.25, -0.0001};
    // The fixed seed makes a failing value come up again on the next run.
    std::mt19937_64 random(55);
    std::uniform_real_distribution<double> exponent(-30, 30);
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = random();
        double v;
        // Random bit patterns reach exponents that the power-of-ten values below do not,
        // subnormals included. NaN and infinity can turn up too and are left to the fixed checks
        // at the end.
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v))
            values.push_back(v);
        values.push_back(std::pow(10.0, exponent(random)) * (i % 2 ? 1 : -1));
        values.push_back(std::round(exponent(random) * 1000) / 8);
        // Exact binary fractions tie at the sixth digit; ratios of counts are common features.
        values.push_back(std::ldexp((double)(random() % 100000000), -(int)(random() % 40)));
        // Adding 1 keeps the divisor from being zero.
        values.push_back((double)(random() % 2000) / (double)(1 + random() % 999) * (i % 3 ? 1 : -1));
    }
    for (double v : values) {
        // The text already present must survive, and the returned count must cover only the
        // appended characters, hence the size less one below.
        std::string out = "x";
        const size_t n = appendGeneral(out, v);
        ASSERT_EQ(out, "x" + printfG(v)) << v;
        ASSERT_EQ(n, out.size() - 1);
    }
    std::string special;
    // These are compared with fixed text because printf may write a negative NaN as "-nan",
    // whereas the writer drops its sign. Infinity keeps its sign.
    appendGeneral(special, std::numeric_limits<double>::quiet_NaN());
    appendGeneral(special, -std::numeric_limits<double>::quiet_NaN());
    appendGeneral(special, std::numeric_limits<double>::infinity());
    appendGeneral(special, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(special, "nannaninf-inf");
}

} // namespace
