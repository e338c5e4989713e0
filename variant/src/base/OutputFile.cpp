/*
 * Two checks on a path's file type: lstat judges a link itself, stat what it leads to.
 */
#include "base/OutputFile.h"

#include <sys/stat.h>

#include <cerrno>

bool renameOverAllowed(const char* path)
{
    struct stat st;
    // Failures other than a missing file refuse the rename.
    if (lstat(path, &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

bool isSpecialFile(const char* path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}
