// Test-only, preloaded into a driver run (LD_PRELOAD): the n-th rename into
// one folder finds a directory at its destination, as if a user had put one
// there during the run, so that the rename fails the way it would then.
// RENAME_FAULT_DIR names the folder, RENAME_FAULT_AT the rename (1 = first);
// without them every rename goes through untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int renamesInto = 0;

int rename(const char* from, const char* to)
{
    static int (*real)(const char*, const char*) = NULL;
    if (!real)
        real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    const char* dir = getenv("RENAME_FAULT_DIR");
    const char* at = getenv("RENAME_FAULT_AT");
    const char* slash = to ? strrchr(to, '/') : NULL;
    if (dir && at && slash && (size_t)(slash - to) == strlen(dir) && strncmp(to, dir, strlen(dir)) == 0 &&
        __atomic_add_fetch(&renamesInto, 1, __ATOMIC_SEQ_CST) == atoi(at)) {
        unlink(to);
        mkdir(to, 0755);
    }
    return real(from, to);
}
