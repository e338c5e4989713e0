#include "support/VcfText.h"

#include "support/RunCommand.h"
#include "support/SimulatedReads.h"

std::string vcfText(const std::string& path)
{
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0)
        return mustRun({"/usr/bin/bgzip", "-dc", path});
    return readFile(path);
}

std::string withoutCommandLine(const std::string& text)
{
    std::string out;
    for (const std::string& line : splitLines(text))
        if (line.rfind("##MirovaneCommandLine.", 0) != 0)
            out += line + "\n";
    return out;
}

std::string dataLines(const std::string& text)
{
    std::string out;
    for (const std::string& line : splitLines(text))
        if (!line.empty() && line[0] != '#')
            out += line + "\n";
    return out;
}
