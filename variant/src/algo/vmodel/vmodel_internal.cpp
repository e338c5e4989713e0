/*
 * Joins the command line from argv[0] on and redacts the finished text as a whole, quotes
 * included.
 */
#include "algo/vmodel/vmodel_internal.h"

#include "algo/Algo.h"
#include "base/Redact.h"

std::string vmodel::stageCommandLine(const AlgoContext& ctx, int argc, char** argv)
{
    std::string text = "\"" + ctx.commandLine + " --algo";
    for (int i = 0; i < argc; ++i)
        text += std::string(" ") + argv[i];
    return redactSecrets(text + "\"");
}
