#include "base/Assert.h"

#include <cstdio>
#include <cstdlib>

void assertFailed(const char* expr, const char* file, int line, const char* func)
{
    // Same shape as the C library's assert, so the text is familiar.
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
    fflush(stderr);
    abort();
}
