/*
 * Formats the whole message into a string, then writes it to standard error without adding a
 * newline.
 */
#include "algo/cnv/CnvDebug.h"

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
