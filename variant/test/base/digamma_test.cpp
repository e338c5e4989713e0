/*
 * Checks the digamma function, the Chebyshev helpers behind it and the inverse of erfc, both for
 * their values and for the error reports they print. A report goes to stderr, so the tests capture
 * that stream around the call and compare the whole text. DPSI also leaves an error flag and an
 * error estimate behind, which describe the latest call and have to be read before the next one.
 * An optional last argument shifts which errors are printed and which throw.
 */
#include "base/Digamma.h"

#include "base/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

const std::string kDollars(72, '$');

// The frame around a report. The body has to end with its own newline, because the closing row of
// dollars follows it directly.
std::string block(const std::string& body) { return " \n" + kDollars + "\n" + body + kDollars + " \n"; }

TEST(Digamma, DigammaKnownValues)
{
    EXPECT_DOUBLE_EQ(DPSI(1), -0.5772156649015329);
    EXPECT_DOUBLE_EQ(DPSI(0.5), -1.9635100260214235);
    EXPECT_FALSE(DPSIErrorFlag());
    // 2^-52 is the spacing of doubles just above 1.
    EXPECT_EQ(DPSIError(), 0x1p-52);
    // 10 takes the recurrence, 11 the large-argument series: they must agree.
    EXPECT_NEAR(DPSI(11) - DPSI(10), 0.1, 1e-15);
    // The recurrence psi(x + 1) = psi(x) + 1/x at x = -10.5 gives a difference of -1 / -10.5,
    // about 0.095.
    EXPECT_NEAR(DPSI(-10.5) - DPSI(-9.5), -1 / -10.5, 1e-14);
    EXPECT_TRUE(std::isnan(DPSI(NAN)));
    EXPECT_EQ(DPSI(INFINITY), INFINITY);
}

// An argument at a pole, with the full stderr text and the exception text expected for it.
struct FatalCase {
    double x;
    std::string report;
    std::string what;
};

TEST(Digamma, DigammaPolesAreFatal)
{
    const FatalCase cases[] = {
        {0, block(" SUBPROGRAM DPSI REPORTS ERROR NO.    1\nError: X is 0.0 \n"), "Error: DPSI: X is 0.0"},
        {-2,
         block(" SUBPROGRAM DPSI REPORTS ERROR NO.    2\nError: X is a negative integer \nError: X\t = -2 \n"),
         "Error: DPSI: X is a negative integer"},
        {-37,
         block(" SUBPROGRAM DPSI REPORTS ERROR NO.    2\nError: X is a negative integer \nError: X\t = -37 \n"),
         "Error: DPSI: X is a negative integer"},
    };
    for (const FatalCase& c : cases) {
        // The capture is ended after the catch block, so it is closed whether or not DPSI throws.
        testing::internal::CaptureStderr();
        try {
            DPSI(c.x);
            ADD_FAILURE() << "no exception for " << c.x;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), c.what);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report) << c.x;
        // The flag is set before the exception leaves DPSI, so it can still be read afterwards.
        EXPECT_TRUE(DPSIErrorFlag());
    }
}

TEST(Digamma, DigammaNearNegativeIntegerReportsPrecision)
{
    testing::internal::CaptureStderr();
    double psi = DPSI(-2 - 1e-9);
    std::string err = testing::internal::GetCapturedStderr();
    // Close to a pole at -n, psi(-n + e) is about -1/e. Here e is -1e-9, which gives about +1e9.
    EXPECT_NEAR(psi, 1e9, 1e3);
    EXPECT_TRUE(DPSIErrorFlag());
    // 2^-26 is about 1.49012e-08, the tolerance that the report prints as TOL.
    EXPECT_GT(DPSIError(), 0x1p-26);
    char errLine[64];
    snprintf(errLine, sizeof errLine, "Error: ERR\t = %g \n", DPSIError());
    // X is shown as -2 because six significant digits cannot hold -2.000000001.
    EXPECT_EQ(err, block(" SUBPROGRAM DPSI REPORTS ERROR NO.   -3\n"
                         "Desired precision not achieved because X is too near a negative integer \n"
                         "or a zero of PSI(x) \n"
                         "Error: TOL\t = 1.49012e-08 \n" + std::string(errLine) + "Error: X\t = -2 \n"));

    testing::internal::CaptureStderr();
    // A hundred times farther from the pole the precision suffices: nothing is printed, and the
    // flag left by the previous call is cleared.
    DPSI(-2 - 1e-7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(DPSIErrorFlag());
}

TEST(Digamma, ReportLevelShiftsPrintingAndFatality)
{
    {
        // One below the default: the pole report is printed but not fatal.
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(DPSI(0, -1));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  block(" SUBPROGRAM DPSI REPORTS ERROR NO.    1\nX is 0.0 \n"));
        // The level belongs to that call alone.
        testing::internal::CaptureStderr();
        EXPECT_THROW(DPSI(0), RuntimeError);
        testing::internal::GetCapturedStderr();
    }
    {
        testing::internal::CaptureStderr();
        // Three levels down even the printing stops, but the flag still records the lost
        // precision.
        DPSI(-2 - 1e-9, -3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(DPSIErrorFlag());
    }
    {
        const double c[] = {1};
        testing::internal::CaptureStderr();
        // Two levels up turns this error into an exception; at the default level it is only
        // printed and the result is 0, as ChebyshevSeries checks.
        EXPECT_THROW(DCSEVL(c, 0, 0.5, 2), RuntimeError);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  block(" SUBPROGRAM DCSEVL REPORTS ERROR NO.    1\nError: NUMBER OF TERMS .LE. 0 \nError: ARG =     0\n"));
    }
}

TEST(Digamma, ChebyshevSeries)
{
    const double c[] = {0.8, -0.3, 0.25, 0.125, -0.0625};
    for (double t : {-1.0, -0.4, 0.0, 0.3, 1.0}) {
        // DCSEVL counts the first coefficient by half. The k-th Chebyshev polynomial at t equals
        // cos(k acos t), which gives an independent sum.
        double direct = c[0] / 2;
        for (int k = 1; k < 5; ++k)
            direct += c[k] * std::cos(k * std::acos(t));
        EXPECT_NEAR(DCSEVL(c, 5, t), direct, 1e-15) << t;
    }
    // Two terms: 0.8 / 2 - 0.3 * 0.5.
    EXPECT_NEAR(DCSEVL(c, 2, 0.5), 0.4 - 0.15, 1e-15);

    testing::internal::CaptureStderr();
    EXPECT_EQ(DCSEVL(c, 0, 0.5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              block(" SUBPROGRAM DCSEVL REPORTS ERROR NO.    1\nNUMBER OF TERMS .LE. 0 \n\tARG =     0\n"));
}

TEST(Digamma, ChebyshevTermCount)
{
    const double c[] = {1, 0.1, 0.01, 0.001};
    // The result is the number of leading terms to keep so that the dropped ones add up to no more
    // than the accuracy. Dropping 0.001 stays within 0.005, while dropping 0.001 + 0.01 = 0.011
    // does not, so three remain. With 0.02 the 0.011 may go too, and two remain.
    EXPECT_EQ(DINITS(c, 4, 0.005), 3);
    EXPECT_EQ(DINITS(c, 4, 0.02), 2);
    // All four add up to 1.111, less than 10, yet one term is still kept.
    EXPECT_EQ(DINITS(c, 4, 10), 1);

    testing::internal::CaptureStderr();
    // Even the last coefficient, 0.001, exceeds 0.0005, so all four are kept and the accuracy is
    // reported as too small.
    EXPECT_EQ(DINITS(c, 4, 0.0005), 4);
    EXPECT_EQ(DINITS(c, 0, 0.1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              block(" SUBPROGRAM DINITS REPORTS ERROR NO.    2\nRequested accuracy ETA is too small. \n"
                    "Error: ETA\t = 0.0005 \n") +
                  block(" SUBPROGRAM DINITS REPORTS ERROR NO.    1\nNumber of coefficients < 1 \n\tNOS =     0\n"));
}

TEST(Digamma, ErfcInverseSpecialValues)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(erfcInverse(1), 0);
    EXPECT_EQ(erfcInverse(0), inf);
    EXPECT_EQ(erfcInverse(2), -inf);
    // erfc takes values from 0 to 2, so nothing outside that range has an inverse.
    for (double p : {-0.1, 2.1, (double)NAN, inf})
        EXPECT_TRUE(std::isnan(erfcInverse(p))) << p;
}

TEST(Digamma, ErfcInverseMirrorsAndRoundTrips)
{
    // p whose mirror 2 - p is exact.
    for (double p : {0.375, 0.5, 0.75, 0.9990234375, 1.0 - 0x1p-40, 0x1p-3, 0x1p-20})
        EXPECT_EQ(erfcInverse(2 - p), -erfcInverse(p)) << p;
    // Steps by a constant factor, so the far tail near 1e-300 is covered as densely, in relative
    // terms, as the values near 1.
    for (double p = 1e-300; p < 1.9; p *= 1.7) {
        double x = erfcInverse(p);
        // For larger x, 1 - erf(x) would subtract two nearly equal numbers and lose the digits
        // being checked, so erfc is called directly there.
        double back = x > 0.5 ? std::erfc(x) : 1 - std::erf(x);
        // erfc turns a relative error e of x into about 2 x^2 e.
        EXPECT_NEAR(back, p, 8e-16 * p * (1 + 2 * x * x)) << p;
    }
}

} // namespace
