#include "algo/vmodel/vmodel_internal.h"

#include <ctime>

#include "algo/Algo.h"
#include "base/Redact.h"
#include "readdata/reads/BamHeaderEdit.h"
#include "readdata/vcf/VCFHeader.h"

std::string vmodel::stageCommandLine(const AlgoContext& ctx, int argc, char** argv)
{
    std::string text = "\"" + ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        text += std::string(" ") + argv[i];
    return redactSecrets(text + "\"");
}

void vmodel::addCommandLineLine(VCFHeader& header, const std::string& name, const std::string& commandLine)
{
    char date[32];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(date, sizeof date, "\"%FT%TZ\"", &utc);
    const std::string version = "\"" + BamHeaderEdit::programVersion() + "\"";
    header.addLine(("MirovaneCommandLine." + name).c_str(), name.c_str(), "Version", version.c_str(), "Date", date,
                   "CommandLine", commandLine.c_str(), nullptr);
}
