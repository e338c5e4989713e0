#include "algo/qcal/qcal_internal.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace qcal {

bool parseInt64(const std::string& text, int64_t& out)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    int64_t v = 0;
    auto r = std::from_chars(begin, end, v, 10);
    if (r.ec != std::errc() || r.ptr != end || begin == end)
        return false;
    out = v;
    return true;
}

bool parseInt32(const std::string& text, int32_t& out)
{
    int64_t v = 0;
    if (!parseInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = (int32_t)v;
    return true;
}

bool parseReal(const std::string& text, double& out)
{
    if (text.empty() || text.find('\0') != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
        return false;
    out = v;
    return true;
}

}  // namespace qcal
