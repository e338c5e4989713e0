#include "algo/cnv/CnvDebug.h"

#include <atomic>

namespace cnv {

namespace {
std::atomic<int32_t> level{0};
}

int32_t debugLevel()
{
    return level.load(std::memory_order_relaxed);
}

void setDebugLevel(int32_t value)
{
    level.store(value, std::memory_order_relaxed);
}

} // namespace cnv

#include "base/NumberFormat.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace cnv {

void report(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    vappendFormat(text, format, args);
    va_end(args);
    fputs(text.c_str(), stderr);
}

} // namespace cnv
