/*
 * Inserts the suffix at a web URL's first '?': a.bam?s=1 with .bai becomes a.bam.bai?s=1.
 */
#include "readdata/io/IndexPath.h"

std::string indexPathFor(const std::string& path, const std::string& suffix)
{
    size_t query = std::string::npos;
    if (path.compare(0, 7, "http://") == 0 || path.compare(0, 8, "https://") == 0)
        query = path.find('?');
    // Other paths land here too, with any '?' kept as part of the name.
    if (query == std::string::npos)
        return path + suffix;
    return path.substr(0, query) + suffix + path.substr(query);
}
