/*
 * Keeps one scratch directory per process and runs external commands to completion. The
 * directory's name is held in a function-local static that creation and the exit handler share; it
 * stays empty until the first request. A failure in either job ends the process through the same
 * message and exit status 1.
 */
#include "BenchSupport.h"

#include "base/DirectoryTree.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string& tempDirName()
{
    static std::string name;
    return name;
}

void removeTempDir()
{
    if (!tempDirName().empty())
        removeDirectoryTree(tempDirName());
}

[[noreturn]] void stop(const std::string& what)
{
    fprintf(stderr, "benchmark stopped: %s\n", what.c_str());
    std::exit(1);
}

} // namespace

const std::string& benchTempDir()
{
    std::string& name = tempDirName();
    if (name.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/variant-bench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            stop("cannot create " + pattern + ": " + std::strerror(errno));
        // Stored only after mkdtemp has replaced the X's in place, so a non-empty name means the
        // directory was made.
        name = pattern;
        // Registered after the static string was constructed, so the handler runs before that
        // string is destroyed.
        std::atexit(removeTempDir);
    }
    return name;
}

void runOrStop(const std::vector<std::string>& argv, const std::string& outPath)
{
    std::string text;
    for (const std::string& a : argv)
        text += (text.empty() ? "" : " ") + a;
    pid_t pid = fork();
    if (pid < 0)
        stop(text + ": " + std::strerror(errno));
    if (pid == 0) {
        if (!outPath.empty()) {
            int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(126);
            close(fd);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit skips the atexit handlers inherited from the parent; plain exit here would delete
        // the parent's scratch directory.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        stop(text + " failed");
}
