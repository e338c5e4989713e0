// Shared credentials (INI) and profiles (JSON) files of arbitrary bytes:
// read or refused, never a crash.
#include "readdata/io/AWSAuth.h"
#include "readdata/io/AliyunAuth.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = memfd_create("credentials", 0);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::map<std::string, std::string> keys;
    (void)readIniSection(path, "default", keys, nullptr);
    keys.clear();
    (void)readIniSection(path, "profile dev", keys, nullptr);
    keys.clear();
    (void)readAliyunConfig(path, "", keys, nullptr);
    close(fd);
    return 0;
}
