// URLs, redirect locations, proxy challenges and no_proxy lists of
// arbitrary text: split or refused, never a crash.
#include "readdata/io/HTTPClient.h"
#include "readdata/io/HTTPOpener.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text((const char*)data, size);
    HTTPRequest request;
    request.setURL(text);
    if (request.host.size() > text.size() || request.path.size() > text.size())
        abort();
    HTTPResponse response;
    response.headers["location"] = text;
    request.setURL("https://h:1/p?q");
    HTTPAuth().redirect(request, response);
    // A redirect never moves an https request to another scheme.
    if (request.scheme != "https")
        abort();
    std::vector<AuthChallenge> challenges;
    (void)parseChallenges(text, challenges);
    (void)noProxyMatches({text, "x"}, "host.example");
    return 0;
}
