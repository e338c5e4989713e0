// Always-on assertion. Broken invariants whose text is part of the system's
// behaviour print that text whatever the build type, then abort.
#pragma once

[[noreturn]] void assertFailed(const char* expr, const char* file, int line, const char* func);

#define ALWAYS_ASSERT(expr) \
    ((expr) ? (void)0 : assertFailed(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))
