// Members of Unix ar archives (GNU long names), read in order. Reports
// through errno and results only; the caller formats messages.
#pragma once

#include <cstdint>
#include <cstdio>

struct ar_file {
    FILE* stream;
    int64_t left;        // bytes of the current member still to skip or read (pad included); -1 after a failure
    char shortName[16];
    int32_t writing;
    int32_t longNamesLength;
    char* longNames;     // malloc-owned, NUL-terminated
};

struct ar_member {
    const char* name;    // into the ar_file (not NUL-terminated); null at the end
    int32_t nameLength;
    int32_t size;
    int64_t mtime;       // -1 when the field is malformed
};

// mode is one character: "r" checks the magic (EINVAL when absent); any
// other writes it. Null with errno set on failure.
[[nodiscard]] ar_file* ar_open(const char* path, const char* mode);
// Skips the rest of the current member and reads the next header: 0 (a null
// name at the end) or -1 with errno set; a failure poisons the archive.
[[nodiscard]] int ar_next(ar_file* ar, ar_member* member);
// min(n, bytes left in the member, pad byte included) bytes; -1 on failure.
[[nodiscard]] int64_t ar_read(ar_file* ar, ar_member* member, void* buffer, size_t n);
// Frees the state and closes the stream; fclose's result.
int ar_close(ar_file* ar);
