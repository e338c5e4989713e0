// Closing a stdio stream that was written to.
#pragma once

#include <cerrno>
#include <cstdio>

// Flushes and closes f: 0, or the errno of the step that failed first (EIO
// when a failed step set none).
inline int flushAndClose(FILE* f)
{
    errno = 0;
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    const int flushErrno = errno ? errno : EIO;
    const bool closed = std::fclose(f) == 0;
    const int closeErrno = errno ? errno : EIO;
    return !flushed ? flushErrno : closed ? 0 : closeErrno;
}
