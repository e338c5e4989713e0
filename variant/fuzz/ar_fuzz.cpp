// Members of ar archives, with GNU long names.
#include "FuzzSupport.h"

#include "readdata/io/ArFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = fuzzFile("in.ar", inputText(data, size));
    ar_file* ar = ar_open(path.c_str(), "r");
    if (!ar)
        return 0;
    ar_member m;
    char buf[4096];
    // Odd members are left unread, so ar_next also has to move past data that nobody consumed. The
    // bound of 1000 ends archives with very many members.
    for (int n = 0; n < 1000 && ar_next(ar, &m) == 0 && m.name; ++n)
        if (n % 2 == 0)
            while (ar_read(ar, &m, buf, sizeof buf) > 0) {
            }
    (void)ar_close(ar);
    return 0;
}
