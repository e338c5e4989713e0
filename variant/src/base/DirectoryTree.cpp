/*
 * Deletes a tree by a depth-first walk, which empties a directory before rmdir is called on it.
 */
#include "base/DirectoryTree.h"

#include <ftw.h>
#include <unistd.h>

void removeDirectoryTree(const std::string& dir)
{
    nftw(dir.c_str(),
         [](const char* path, const struct stat*, int type, struct FTW*) {
             if (type == FTW_DP)
                 rmdir(path);
             else
                 unlink(path);
             return 0;
         },
         16, FTW_DEPTH | FTW_PHYS);
}
