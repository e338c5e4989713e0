// The one printf front used by every writer of numbers: NaN is written "nan"
// (never "-nan"), infinities "inf" and "-inf", whatever the sign bit of a NaN.
#pragma once

#include <cstdarg>
#include <string>

// Appends the formatted text to out; returns the number of bytes appended.
// Accepts the C conversions (flags, width and precision, '*' included, and
// the length modifiers hh h l ll z j t L); floating conversions of a NaN are
// given a positive NaN so the C library prints "nan".
size_t vappendFormat(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
size_t appendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends value as "%g" prints it ("nan", "inf", "-inf" as above), without
// the cost of printf: for writers of many numbers. Returns the bytes appended.
size_t appendGeneral(std::string& out, double value);
