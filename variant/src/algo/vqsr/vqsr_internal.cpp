#include "algo/vqsr/vqsr_internal.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/NumberFormat.h"

void vqsrPrint(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    vappendFormat(text, format, args);
    va_end(args);
    std::fputs(text.c_str(), stderr);
}
