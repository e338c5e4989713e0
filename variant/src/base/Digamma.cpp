/*
 * Computes the digamma function and the inverse of erfc. DPSI sums one of two Chebyshev series
 * with DCSEVL, after DINITS has found once how many terms double precision needs, and then shifts
 * or reflects the result to the argument asked for. Problems pass through ErrorReport, which
 * prints or throws depending on the report level. Each DPSI call leaves its error estimate and
 * flag in process-wide variables, so with several threads they may describe another thread's call.
 * erfcInverse is independent of all this: a closed form gives a start that Halley steps refine.
 */
#include "base/Digamma.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// Chebyshev coefficients (first term doubled) computed with mpmath from 240
// nodes at 50 digits; the make_math_oracle.py script beside the base tests
// prints them with --coefficients.
// PSICS: psi(1 + y) for y in [0, 1], t = 2y - 1.
const double PSICS[42] = {
    -3.805708083521792152e-2,
    4.9141539302938712748e-1,
    -5.6815747821244730243e-2,
    8.3578212259143131363e-3,
    -1.3332328579943425998e-3,
    2.2031328706930824893e-4,
    -3.7040238178456883593e-5,
    6.2837936548549898934e-6,
    -1.0712639085061849855e-6,
    1.8312839465484165806e-7,
    -3.1353509361808509869e-8,
    5.372808776200776626e-9,
    -9.2116814159784275718e-10,
    1.5798126521481822782e-10,
    -2.7098646132380443065e-11,
    4.6487228599096834873e-12,
    -7.9752725638303689727e-13,
    1.3682723857476992249e-13,
    -2.3475156060658972717e-14,
    4.0276307155603541108e-15,
    -6.9102518531179037847e-16,
    1.1856047138863349553e-16,
    -2.0341689616261559308e-17,
    3.490074968646304385e-18,
    -5.9880146934976711003e-19,
    1.0273801628080588258e-19,
    -1.7627049424561071368e-20,
    3.0243228018156920457e-21,
    -5.1889168302092313774e-22,
    8.9027730345845713913e-23,
    -1.5274742899426728392e-23,
    2.6207314798962083062e-24,
    -4.4964642738220698226e-25,
    7.7147129596345091239e-26,
    -1.3236354761887702542e-26,
    2.2709994362408218809e-27,
    -3.8964190215374773765e-28,
    6.6851981388856446751e-29,
    -1.14699866549129988e-29,
    1.9679385886589647603e-30,
    -3.3764488189354991651e-31,
    5.7930703192562736194e-32,
};
// APSICS: psi(x) - ln x + 1/(2x) for x >= 10, t = 2 (10/x)^2 - 1.
const double APSICS[16] = {
    -8.3271079106929076017e-4,
    -4.1625184219273935282e-4,
    1.0343156097874129117e-7,
    -1.2146818413590415299e-10,
    3.1136943199835615552e-13,
    -1.3646133719317704178e-15,
    9.0205175131541656513e-18,
    -8.3154299742159146483e-20,
    1.0122425707390725419e-21,
    -1.5627024943562250766e-23,
    2.9654271680890389609e-25,
    -6.7468688676570151771e-27,
    1.8034531169718486155e-28,
    -5.5690161824485175532e-30,
    1.9586792261075126978e-31,
    -7.7519589214980010919e-33,
};

constexpr double kEpsilon = 0x1p-52;
constexpr double kTolerance = 0x1p-26;   // sqrt(kEpsilon)
// Bound on the summed size of the series terms that may be dropped.
constexpr double kEta = kEpsilon / 20;
// Beyond this the series' value, about -1/(12 x^2), is near kEpsilon / 24 and vanishes beside a
// logarithm above 18.
constexpr double kLargeArgument = 94906265.62425154;   // sqrt(2 / kEpsilon)

// Process-wide by design; atomic so that concurrent callers do not race.
std::atomic<double> g_lastError{0.0};
std::atomic<bool> g_errorFlag{false};

void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 511 bytes is cut, still with its terminator.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += buf;
}

// One report block, written to standard error in one write when closed.
class ErrorReport {
public:
    // The sum of both levels decides: from -1 up the block is printed, from 2 up it also throws.
    // An error of level 2 throws at report level 0, is just printed at -1 and is silent at -4.
    ErrorReport(const char* routine, long number, int level, const char* message, int reportLevel)
        : routine_(routine), message_(message), level_(reportLevel + level)
    {
        if (!printed())
            return;
        text_ = " \n" + std::string(72, '$') + "\n";
        appendf(text_, " SUBPROGRAM %s REPORTS ERROR NO. %4ld\n", routine, number);
        if (fatal())
            appendf(text_, lookupErrorFormat("%s \n"), message);
        else
            appendf(text_, "%s \n", message);
    }

    void line(const char* text)
    {
        if (printed())
            appendf(text_, "%s \n", text);
    }

    void value(const char* name, long v)
    {
        if (!printed())
            return;
        if (fatal())
            appendf(text_, lookupErrorFormat("%s = %5ld\n"), name, v);
        else
            appendf(text_, "\t%s = %5ld\n", name, v);
    }

    void value(const char* name, double v)
    {
        if (printed())
            appendf(text_, lookupErrorFormat("%s\t = %g \n"), name, v);
    }

    // Prints the block; a fatal report then throws instead of ending the
    // process, so the driver decides the exit status.
    void close()
    {
        // Nothing is written before close(), and there is no destructor to do it, so each report
        // must be closed. Printing comes before the throw, so the text is out even if the
        // exception is swallowed.
        if (printed()) {
            text_ += std::string(72, '$') + " \n";
            fputs(text_.c_str(), stderr);
            fflush(stderr);
        }
        if (fatal())
            throw RuntimeError(formatError("%s: %s", routine_, message_));
    }

private:
    bool printed() const { return level_ >= -1; }
    bool fatal() const { return level_ >= 2; }

    const char* routine_;
    const char* message_;
    int level_;
    std::string text_;
};

struct DpsiSettings {
    int psiTerms;
    int asymptoticTerms;
};

// Thread-safe first-call initialisation.
const DpsiSettings& dpsiSettings()
{
    // With this kEta, 23 of the 42 and 6 of the 16 coefficients are kept.
    static const DpsiSettings settings{DINITS(PSICS, 42, kEta), DINITS(APSICS, 16, kEta)};
    return settings;
}

// Doubles of magnitude 2^52 and above have no fraction, so all such negative values count as
// integers.
bool isNegativeInteger(double x) { return x < 0 && x == std::floor(x); }

// Fatal at the default report level; with a lowered level the computation
// goes on and yields an infinity or NaN.
void negativeIntegerError(double x, int reportLevel)
{
    g_errorFlag = true;
    ErrorReport report("DPSI", 2, 2, "X is a negative integer", reportLevel);
    report.value("X", x);
    report.close();
}

// Erf and erfc are solved by Halley steps; both have f'' = -2x f', which
// turns the step into u / (1 - x u) with u the Newton step.
double halleyRefine(double x, bool central, double target)
{
    constexpr double kTwoOverSqrtPi = 1.1283791670955126;
    for (int i = 0; i < 10; ++i) {
        double slope = kTwoOverSqrtPi * std::exp(-x * x);
        // Far from zero the exponential underflows; stopping keeps the current x instead of
        // dividing by zero.
        if (slope == 0)
            break;
        // erfc falls where erf rises, hence the swapped difference.
        double u = central ? (target - std::erf(x)) / slope : (std::erfc(x) - target) / slope;
        double step = u / (1 - x * u);
        x += step;
        // Written as a negation so that a NaN step ends the loop too.
        if (!(std::fabs(step) > 0x1p-54 * std::fabs(x)))
            break;
    }
    return x;
}

} // namespace

double DCSEVL(const double* coefficients, int n, double t, int reportLevel)
{
    if (n < 1) {
        ErrorReport report("DCSEVL", 1, 0, "NUMBER OF TERMS .LE. 0", reportLevel);
        report.value("ARG", static_cast<long>(n));
        report.close();
        // Reached when the report did not throw; an empty series counts as 0. Too many terms,
        // below, are reported but still summed.
        return 0;
    }
    if (n > 1000) {
        ErrorReport report("DCSEVL", 2, 0, "NUMBER OF TERMS .GT. 1000", reportLevel);
        report.value("ARG", static_cast<long>(n));
        report.close();
    }
    double b0 = 0, b1 = 0, b2 = 0;
    double twoT = 2 * t;
    // Clenshaw's recurrence from the last term down, with no explicit polynomials. The first
    // coefficient is stored doubled and halved by the final formula: for two coefficients c0 and
    // c1 the result is c0 / 2 + t c1.
    for (int i = n - 1; i >= 0; --i) {
        b2 = b1;
        b1 = b0;
        b0 = twoT * b1 - b2 + coefficients[i];
    }
    return 0.5 * (b0 - b2);
}

int DINITS(const double* coefficients, int n, double eta, int reportLevel)
{
    if (n < 1) {
        ErrorReport report("DINITS", 1, 1, "Number of coefficients < 1", reportLevel);
        report.value("NOS", static_cast<long>(n));
        report.close();
        return 0;
    }
    double sum = 0;
    // Adds magnitudes from the small end until they exceed eta. Chebyshev polynomials stay within
    // 1 on [-1, 1], so the dropped sum bounds the error. For 1, 0.1, 0.01 and eta 0.05 the sums
    // are 0.01 and 0.11, so 2 terms are kept.
    for (int i = n; i >= 1; --i) {
        sum += std::fabs(coefficients[i - 1]);
        if (sum > eta) {
            // The last coefficient alone exceeds eta, so the table is too short to show that
            // accuracy; without a throw all terms are used.
            if (i == n) {
                ErrorReport report("DINITS", 2, 1, "Requested accuracy ETA is too small.", reportLevel);
                report.value("ETA", eta);
                report.close();
            }
            return i;
        }
    }
    // Even a negligible series keeps one term, since DCSEVL reports a count below 1.
    return 1;
}

double DPSI(double x, int reportLevel)
{
    const DpsiSettings& settings = dpsiSettings();
    g_errorFlag = false;
    if (std::isnan(x)) {
        g_lastError = kEpsilon;
        return x;
    }
    double y = std::fabs(x);
    double psi;
    double r;
    if (y <= 10) {
        // If the report does not throw, the recurrence below divides by zero and the result is
        // minus infinity.
        if (x == 0) {
            g_errorFlag = true;
            ErrorReport report("DPSI", 1, 2, "X is 0.0", reportLevel);
            report.close();
        }
        if (isNegativeInteger(x))
            negativeIntegerError(x, reportLevel);
        // floor keeps frac in [0, 1) for negative x as well: -2.3 splits into -3 and 0.7. The
        // series then gives psi(1 + frac).
        double whole = std::floor(x);
        double frac = x - whole;
        int n = static_cast<int>(whole);
        psi = DCSEVL(PSICS, settings.psiTerms, 2 * frac - 1, reportLevel);
        if (n == 1) {
            g_lastError = kEpsilon;
            return psi;
        }
        if (n > 1) {
            // Climbs by psi(z + 1) = psi(z) + 1/z: for 3.5 it adds 1/1.5 and 1/2.5 to psi(1.5).
            for (int k = 1; k <= n - 1; ++k)
                psi += 1 / (k + frac);
        } else {
            // Descends by the same rule: for -2.3 it subtracts 1/-2.3, 1/-1.3, 1/-0.3 and 1/0.7
            // from psi(1.7).
            for (int i = 0; i <= -n; ++i)
                psi -= 1 / (x + i);
        }
        if (x >= -0.5) {
            g_lastError = kEpsilon;
            return psi;
        }
        // In this branch r serves the error estimate alone; psi is already complete.
        r = M_PI / std::tan(M_PI * x);
    } else {
        if (isNegativeInteger(x))
            negativeIntegerError(x, reportLevel);
        // Maps y from 10 to infinity onto t from 1 down to -1; y = 20 gives -0.5.
        double a = y < kLargeArgument
                       ? DCSEVL(APSICS, settings.asymptoticTerms, 2 * (10 / y) * (10 / y) - 1, reportLevel)
                       : 0;
        if (x > 0) {
            g_lastError = kEpsilon;
            return std::log(x) - 0.5 / x + a;
        }
        r = M_PI / std::tan(M_PI * x);
        // Reflection formula for x below -10: the series is taken at y, and r carries the poles at
        // the negative integers.
        psi = std::log(y) - 0.5 / x + a - r;
    }
    // Relative error caused by rounding in x. At a small distance d from the pole at -1, r and psi
    // are both about 1/d in size, so the estimate is about kEpsilon / d: 2e-13 for d = 0.001, and
    // past kTolerance once d is below about 2^-26.
    double err = std::max(kEpsilon, std::fabs(x * kEpsilon * r * r / psi));
    g_lastError = err;
    if (err > kTolerance) {
        g_errorFlag = true;
        ErrorReport report("DPSI", -3, 1, "Desired precision not achieved because X is too near a negative integer",
                           reportLevel);
        report.line("or a zero of PSI(x)");
        report.value("TOL", kTolerance);
        report.value("ERR", err);
        report.value("X", x);
        report.close();
    }
    return psi;
}

double DPSIError() { return g_lastError; }

bool DPSIErrorFlag() { return g_errorFlag; }

double erfcInverse(double p)
{
    // The negated test also turns a NaN argument into a NaN result.
    if (!(p >= 0 && p <= 2))
        return std::numeric_limits<double>::quiet_NaN();
    if (p == 0)
        return std::numeric_limits<double>::infinity();
    if (p == 2)
        return -std::numeric_limits<double>::infinity();
    if (p == 1)
        return 0;
    // 2 - p is exact here, so the two halves mirror each other exactly.
    if (p > 1.5)
        return -erfcInverse(2 - p);
    // Winitzki's closed form (relative error about 1e-3) starts the search;
    // ln(1 - y^2) with y = 1 - p, exact for p >= 0.5, keeps its accuracy.
    bool central = p >= 0.5;
    double y = 1 - p;
    // For tiny p, y rounds to 1 and 1 - y^2 to 0; p (2 - p) is the same quantity without that
    // loss.
    double l = central ? std::log1p(-y * y) : std::log(p * (2 - p));
    constexpr double kA = 0.147;
    double t = 2 / (M_PI * kA) + l / 2;
    double x = std::sqrt(std::sqrt(t * t - l / kA) - t);
    // The root gives a magnitude; p above 1 belongs to negative x.
    if (y < 0)
        x = -x;
    // Near the centre erf is matched to y; for p below 0.5 erfc is matched to p itself, which
    // keeps the digits that 1 - p would round away.
    return halleyRefine(x, central, central ? y : p);
}

