/*
 * Builds printf-style text in a std::string by two routes. The variadic functions hand their
 * argument list to vappendFormat, which cuts the format into single conversions, fetches each
 * value with the type its modifiers ask for and has snprintf print it through appendOne.
 * appendGeneral avoids printf: it tries special values, then whole numbers, then exact integer
 * arithmetic for six digits, and leaves the rest to to_chars. Text is only added at the end of
 * out, so the byte count returned is the growth in size.
 */
#include "base/NumberFormat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Formats one conversion spec (already cut out of the format) with one value.
template <typename T>
void appendOne(std::string& out, const char* spec, bool hasWidth, int width, bool hasPrec, int prec, T value)
{
    // Most results fit here, so out grows once by the exact length. snprintf returns the length
    // the full text needs even when it had to cut it, and that length sizes the second attempt
    // below.
    char small[128];
    int n;
    // The spec still contains its '*' characters, so each one needs its int passed ahead of the
    // value. Digits written in the format stay in the spec and need no argument.
    if (hasWidth && hasPrec)
        n = std::snprintf(small, sizeof small, spec, width, prec, value);
    else if (hasWidth || hasPrec)
        n = std::snprintf(small, sizeof small, spec, hasWidth ? width : prec, value);
    else
        n = std::snprintf(small, sizeof small, spec, value);
    if (n < 0)
        return;
    if ((size_t)n < sizeof small) {
        out.append(small, (size_t)n);
        return;
    }
    size_t at = out.size();
    // One byte more than the text, because snprintf also writes a terminator; the last resize
    // drops it again.
    out.resize(at + (size_t)n + 1);
    if (hasWidth && hasPrec)
        std::snprintf(&out[at], (size_t)n + 1, spec, width, prec, value);
    else if (hasWidth || hasPrec)
        std::snprintf(&out[at], (size_t)n + 1, spec, hasWidth ? width : prec, value);
    else
        std::snprintf(&out[at], (size_t)n + 1, spec, value);
    out.resize(at + (size_t)n);
}

} // namespace

size_t vappendFormat(std::string& out, const char* format, va_list args)
{
    size_t before = out.size();
    va_list ap;
    // Reading goes through a copy, which leaves the caller's args where they were.
    va_copy(ap, args);
    const char* p = format;
    while (*p) {
        const char* pct = std::strchr(p, '%');
        if (!pct) {
            out.append(p);
            break;
        }
        out.append(p, (size_t)(pct - p));
        const char* q = pct + 1;
        if (*q == '%') {
            out.push_back('%');
            p = q + 1;
            continue;
        }
        while (*q && std::strchr("-+ #0'", *q))
            ++q;
        bool hasWidth = false, hasPrec = false;
        int width = 0, prec = 0;
        if (*q == '*') {
            hasWidth = true;
            // Width, precision and value are fetched in the order C passes them; fetching them in
            // another order would mismatch every later argument.
            width = va_arg(ap, int);
            ++q;
        } else {
            while (*q >= '0' && *q <= '9')
                ++q;
        }
        if (*q == '.') {
            ++q;
            if (*q == '*') {
                hasPrec = true;
                prec = va_arg(ap, int);
                ++q;
            } else {
                while (*q >= '0' && *q <= '9')
                    ++q;
            }
        }
        int longs = 0;
        char size = 0;
        while (*q && std::strchr("hlLqjzt", *q)) {
            if (*q == 'l')
                ++longs;
            else
                size = *q;
            ++q;
        }
        char conv = *q;
        if (!conv) { // a dangling '%': written as it is
            out.append(pct);
            break;
        }
        // The conversion is copied with its '%', flags and modifiers because snprintf needs a
        // terminated string holding this one conversion.
        std::string spec(pct, (size_t)(q + 1 - pct));
        switch (conv) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c':
            // These modifiers name 64-bit types on an LP64 platform, so one fetch type serves them
            // all. char and short arguments arrive promoted to int, and the h or hh kept in the
            // spec makes snprintf narrow them.
            if (size == 'z' || size == 't' || size == 'j' || longs >= 1)
                appendOne(out, spec.c_str(), hasWidth, width, hasPrec, prec, va_arg(ap, long long));
            else
                appendOne(out, spec.c_str(), hasWidth, width, hasPrec, prec, va_arg(ap, int));
            break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            if (size == 'L') {
                long double v = va_arg(ap, long double);
                // fabs clears the sign bit, which printf would otherwise show as "-nan".
                if (std::isnan(v))
                    v = std::fabs(v);
                appendOne(out, spec.c_str(), hasWidth, width, hasPrec, prec, v);
            } else {
                double v = va_arg(ap, double);
                if (std::isnan(v))
                    v = std::fabs(v);
                appendOne(out, spec.c_str(), hasWidth, width, hasPrec, prec, v);
            }
            break;
        case 's':
            appendOne(out, spec.c_str(), hasWidth, width, hasPrec, prec, va_arg(ap, const char*));
            break;
        case 'p':
            appendOne(out, spec.c_str(), hasWidth, width, hasPrec, prec, va_arg(ap, void*));
            break;
        default: // %n and unknown conversions are not supported: written as they are
            out.append(spec);
            break;
        }
        p = q + 1;
    }
    va_end(ap);
    return out.size() - before;
}

size_t appendFormat(std::string& out, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    size_t n = vappendFormat(out, format, ap);
    va_end(ap);
    return n;
}

std::string formatText(const char* format, ...)
{
    std::string out;
    va_list ap;
    va_start(ap, format);
    vappendFormat(out, format, ap);
    va_end(ap);
    return out;
}

namespace {

// The six significant digits "%g" prints for a (1e-5 <= a < 1e6) as a
// whole number in [1e5, 1e6], and their decimal exponent: a scaled by a
// power of ten in exact integer arithmetic, rounded half to even as printf
// rounds (to_chars with a precision gives the same text, slowly).
void sixDigits(double a, uint64_t& digits, int& exponent)
{
    static const uint64_t kPowers[] = {1,       10,       100,       1000,       10000,      100000,
                                       1000000, 10000000, 100000000, 1000000000, 10000000000};
    static const double kTens[] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1, 1e1, 1e2, 1e3, 1e4, 1e5};
    uint64_t bits = 0;
    // Copies the bit pattern, since reading a double through an integer pointer would break the
    // aliasing rules. a must be positive, or the sign bit would end up in the exponent taken
    // below.
    std::memcpy(&bits, &a, sizeof bits);
    // a = m * 2^-shift, a normal number in this range.
    const uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    // 1075 is the exponent bias 1023 plus the 52 fraction bits. For 0.5 the stored exponent is
    // 1022, so shift is 53 and m is 2^52.
    const int shift = 1075 - (int)(bits >> 52);
    exponent = 5;
    while (exponent > -5 && a < kTens[exponent + 5])
        --exponent;
    unsigned __int128 scaled = 0, n = 0;
    // The guess from rounded powers of ten may be one off; the exact part decides.
    for (;;) {
        // Scales a so that its six leading digits stand before the binary point: 0.5 has exponent
        // -1, is multiplied by 10^6 and gives n = 500000. The largest product, a 53-bit m times
        // 10^10, takes 87 bits and so needs the 128-bit type.
        scaled = (unsigned __int128)m * kPowers[5 - exponent];
        n = scaled >> shift;
        if (n < 100000 && exponent > -5)
            --exponent;
        else if (n >= 1000000 && exponent < 5)
            ++exponent;
        else
            break;
    }
    // rest is the part cut off by the shift, compared exactly with one half. 100000.5 is a tie on
    // an even n and stays 100000.
    const unsigned __int128 rest = scaled - (n << shift), half = (unsigned __int128)1 << (shift - 1);
    if (rest > half || (rest == half && (n & 1)))
        ++n;
    // Rounding up can carry into a seventh digit: 999999.5 becomes 1000000, stored as 100000 with
    // exponent 6.
    if (n == 1000000) {
        n = 100000;
        ++exponent;
    }
    digits = (uint64_t)n;
}

// "%g" of a when it takes the fixed style; false when a needs the exponent style.
bool appendFixedGeneral(std::string& out, double value)
{
    const double a = std::fabs(value);
    // Written as a negated test so that a NaN is refused too. Values from 1e-5 up to 1e-4 are let
    // in because rounding may lift them to 0.0001, which has the fixed style.
    if (!(a >= 1e-5 && a < 1e6))
        return false;
    uint64_t digits = 0;
    int exponent = 0;
    sixDigits(a, digits, exponent);
    // Tested on the rounded exponent, as "%g" does: 999999.5 has reached 6 here and goes to the
    // exponent style.
    if (exponent < -4 || exponent >= 6)
        return false;
    // The longest text is 12 characters: a sign, "0.", three zeros and six digits.
    char text[16];
    char* p = text;
    if (value < 0)
        *p++ = '-';
    char six[6];
    for (int i = 5; i >= 0; --i, digits /= 10)
        six[i] = (char)('0' + digits % 10);
    int last = 5;
    // Needs no lower bound, because the first of the six digits is never zero here.
    while (six[last] == '0')
        --last;
    if (exponent >= 0) {
        // Zeros before the point are kept even when they lie beyond last. 120.5 has digits 120500,
        // exponent 2 and last 3, giving "120", then ".5".
        for (int i = 0; i <= exponent; ++i)
            *p++ = six[i];
        if (last > exponent) {
            *p++ = '.';
            for (int i = exponent + 1; i <= last; ++i)
                *p++ = six[i];
        }
    } else {
        *p++ = '0';
        *p++ = '.';
        // 0.00123 has exponent -3, so two zeros go between the point and "123".
        for (int i = 1; i < -exponent; ++i)
            *p++ = '0';
        for (int i = 0; i <= last; ++i)
            *p++ = six[i];
    }
    out.append(text, p);
    return true;
}

} // namespace

size_t appendGeneral(std::string& out, double value)
{
    const size_t before = out.size();
    char text[32];
    std::to_chars_result r;
    if (std::isnan(value)) {
        out += "nan";
    } else if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
    } else if (value == 0) {
        // Zero is handled before the whole-number branch, whose cast to long would lose the sign
        // of -0.
        out += std::signbit(value) ? "-0" : "0";
    } else if (std::fabs(value) < 1e6 && (double)(long)value == value) {
        // Whole numbers below a million print as integers, the common case.
        r = std::to_chars(text, text + sizeof text, (long)value);
        out.append(text, r.ptr);
    } else if (!appendFixedGeneral(out, value)) {
        // As printf's "%g" in the "C" locale, by definition of to_chars.
        r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
        out.append(text, r.ptr);
    }
    return out.size() - before;
}
