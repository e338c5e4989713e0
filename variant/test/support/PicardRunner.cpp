/*
 * Runs picard through env, which sets the JVM options and a PATH whose first folder holds a stub
 * Rscript; a non-zero exit becomes an exception carrying picard's error output.
 */
#include "support/PicardRunner.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

const char* const kTestJvmOptions = "-Xmx768m -XX:+UseSerialGC -XX:TieredStopAtLevel=1";

std::vector<std::string> picardCommand(const std::string& tool, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/env", std::string("JAVA_OPTIONS=") + kTestJvmOptions,
                                     "/usr/bin/PicardCommandLine", tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

void runPicard(const std::string& tool, const std::vector<std::string>& args)
{
    // Must outlive runCommand, since picard looks up the stub while it runs.
    ScratchDir stub;
    const std::string rscript = stub.file("Rscript");
    std::ofstream(rscript) << "#!/bin/sh\nexit 0\n";
    chmod(rscript.c_str(), 0755);
    const char* path = std::getenv("PATH");
    std::vector<std::string> argv = picardCommand(tool, args);
    // Goes right after /usr/bin/env, because env takes assignments only before the command name.
    argv.insert(argv.begin() + 1, "PATH=" + stub.path() + ":" + (path ? path : "/usr/bin:/bin"));
    argv.push_back("VALIDATION_STRINGENCY=SILENT");
    CommandResult r = runCommand(argv);
    if (r.status != 0)
        throw std::runtime_error("picard " + tool + " failed: " + r.err);
}
