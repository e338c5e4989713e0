// HTTP responses of arbitrary bytes arrive on a socket whose peer then
// closes: parsing ends with a result, never a crash or a hang.
#include "external/openssl/NetConnection.h"
#include "readdata/io/HTTPClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Stays within the socket buffer, so the write never blocks.
    if (size > 65536)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    if (size && write(fds[1], data, size) != (ssize_t)size) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    close(fds[1]);
    NetConnection conn(fds[0]);
    HTTPResponse response;
    bool ok = readResponse(conn, response, false);
    // A body never holds more bytes than arrived.
    if (ok && response.body.size() > size)
        abort();
    return 0;
}
