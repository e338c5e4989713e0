// readBoundedInt over arbitrary bytes, the input copied to a buffer of its
// own size so that a read past the end is caught: against a plain reading
// of the same rules (blanks, one sign, decimal digits, a value within 32
// bits), the result, the value and where the cursor stops agree.
#include "base/ParseUtils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The expected result: true with value and the end of the digits, or false.
bool expected(const char* begin, const char* end, int64_t& value, const char*& stop)
{
    const char* p = begin;
    while (p < end && blank(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    const char* digits = p;
    // Beyond 11 digits the value is out of range whatever follows.
    long double v = 0;
    while (p < end && *p >= '0' && *p <= '9')
        v = v * 10 + (*p++ - '0');
    stop = p;
    if (p == digits)
        return false;
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    value = (int64_t)v;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
    if (size)
        std::memcpy(buffer.get(), data, size);
    const char* begin = buffer.get();
    const char* end = begin + size;
    // From every start in the first bytes, as callers walk fields.
    for (size_t from = 0; from <= size && from < 8; ++from) {
        const char* p = begin + from;
        int32_t out = 12345;
        const bool ok = readBoundedInt(p, end, out);
        int64_t value = 0;
        const char* stop = nullptr;
        const bool want = expected(begin + from, end, value, stop);
        if (ok != want || p < begin + from || p > end)
            std::abort();
        if (ok && (out != value || p != stop))
            std::abort();
        if (!ok && out != 12345)
            std::abort();
    }
    return 0;
}
