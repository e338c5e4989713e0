#include "algo/ReferenceWindow.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/reference/FAHandle.h"

size_t fetchReferenceWindow(FAHandle& reference, const std::string& stage, const char* contig, Locus begin, Locus end,
                            std::vector<char>& out)
{
    out.resize(end > begin ? end - begin : 0);
    if (out.empty())
        return 0;
    // Quiet: every thread that meets the fault would print it; the one
    // exception that ends the run says it once.
    std::string why;
    const int64_t got = reference.fetch(contig, begin, end, out.data(), &why);
    if (got < 0) {
        out.clear();
        throw RuntimeError(formatError("%s: Failed to read reference %s at %s:%u-%u: %s\n", stage.c_str(),
                                       redactSecrets(reference.path()).c_str(), contig, begin + 1, end,
                                       why.c_str()));
    }
    out.resize((size_t)got);
    return out.size();
}
