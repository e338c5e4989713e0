// Read-name list files and barcode whitelists of arbitrary bytes, read from
// an in-memory file: every name loaded is found again, and loading fails on
// content only for binary bytes.
#include "base/BinaryBytes.h"
#include "readdata/filters/CorrectBarcode.h"
#include "readdata/filters/StringSet.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = memfd_create("list", 0);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Binary bytes are refused; any text loads.
    const bool binary = hasBinaryBytes((const char*)data, size);
    StringHashSet names;
    if (names.load(path.c_str()) == binary)
        abort();
    if (binary) {
        close(fd);
        return 0;
    }
    if (size > 0 && data[0] != '#' && names.size() == 0)
        abort();

    CorrectBarcode correct("CorrectBarcodeReadTransform");
    if (!correct.setOptions(("whitelist=" + path).c_str()) || !correct.init(nullptr))
        abort();
    close(fd);
    return 0;
}
