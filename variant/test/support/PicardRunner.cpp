#include "support/PicardRunner.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

void runPicard(const std::string& tool, const std::vector<std::string>& args)
{
    ScratchDir stub;
    const std::string rscript = stub.file("Rscript");
    std::ofstream(rscript) << "#!/bin/sh\nexit 0\n";
    chmod(rscript.c_str(), 0755);
    const char* path = std::getenv("PATH");
    std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + stub.path() + ":" + (path ? path : "/usr/bin:/bin"),
                                     "/usr/bin/PicardCommandLine", tool};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("VALIDATION_STRINGENCY=SILENT");
    CommandResult r = runCommand(argv);
    if (r.status != 0)
        throw std::runtime_error("picard " + tool + " failed: " + r.err);
}
