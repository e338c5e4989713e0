// Model files of arbitrary bytes, read from an in-memory file with a
// throwaway key pair in the setting: loading fails cleanly or yields text,
// never crashes. The fuzz run's working directory holds "fuzz_model_key.pem"
// when the envelope itself is to be reached.
#include "readdata/io/ModelFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setenv(kModelKeyVariable, "fuzz_model_key.pem", 0);
    int fd = memfd_create("model", 0);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    std::string header, json;
    bool ok = loadModelFile("/proc/self/fd/" + std::to_string(fd), header, json);
    close(fd);
    if (!ok && !json.empty())
        abort();
    return 0;
}
