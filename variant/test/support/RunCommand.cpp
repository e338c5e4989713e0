/*
 * Runs child programs with their output sent to files in a scratch directory, then returns the
 * exit status and both texts. Each scratch directory is entered in a process-wide registry when
 * made and taken out when destroyed, and an exit handler removes those still entered. The
 * remaining functions read whole files, streams and directories or cut text into pieces. For the
 * ones that take a path, one that cannot be opened gives an empty result, not an error.
 */
#include "RunCommand.h"

#include "base/DirectoryTree.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

CommandResult runCommand(const std::vector<std::string>& argv)
{
    // Files, unlike pipes, let the child write any amount to both streams while the parent only
    // waits. The directory goes when this function returns, after both files have been read.
    ScratchDir dir;
    std::string outPath = dir.file("stdout"), errPath = dir.file("stderr");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the parent; 127 is also the shell's status for a command it cannot find.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    CommandResult r;
    // A child killed by SIGKILL (9) gives 128 + 9 = 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

namespace {

// Suite-wide fixtures keep their scratch directory for the whole process and
// never destroy it; ctest runs every test in its own process, so without this
// each run would leave hundreds of directories behind. Each directory is
// removed at a normal exit of the process that made it (not of a forked
// death-test child).
struct ScratchRegistry {
    std::mutex mutex;
    std::map<std::string, pid_t> live;
};

ScratchRegistry& scratchRegistry()
{
    static ScratchRegistry* r = new ScratchRegistry; // outlives every static destructor
    return *r;
}

void removeLiveScratchDirs()
{
    ScratchRegistry& r = scratchRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [path, owner] : r.live)
        if (owner == getpid())
            removeDirectoryTree(path);
    r.live.clear();
}

} // namespace

ScratchDir::ScratchDir()
{
    char tmpl[] = "/tmp/variant-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    ScratchRegistry& r = scratchRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The local static registers the exit handler once per process, however many directories are
    // made.
    static const bool registered = std::atexit(removeLiveScratchDirs) == 0;
    (void)registered;
    r.live.emplace(path_, getpid());
}

ScratchDir::~ScratchDir()
{
    removeDirectoryTree(path_);
    ScratchRegistry& r = scratchRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.erase(path_);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string readGzipFile(const std::string& path)
{
    gzFile f = gzopen(path.c_str(), "rb");
    std::string out;
    if (!f)
        return out;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    gzclose(f);
    return out;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string readAll(FILE* f)
{
    std::string text;
    rewind(f);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    return text;
}

std::vector<std::string> listDir(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> f;
    std::istringstream in(line);
    // Empty fields between tabs are kept, but a trailing tab adds none: "a\t\tb" gives three
    // fields, "a\t" gives one.
    for (std::string x; std::getline(in, x, '\t');)
        f.push_back(x);
    return f;
}

CommandResult runWithFileSizeLimit(const std::string& blocks, const std::vector<std::string>& argv)
{
    // The "sh" after the script becomes $0, so argv arrives whole as "$@". The inner parentheses
    // confine the limit to the program, leaving echo and cat free of it.
    std::vector<std::string> shell = {
        "/bin/sh", "-c",
        "( (ulimit -f " + blocks + "; exec \"$@\") 2>&1; echo \"exit $?\" ) | cat", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return runCommand(shell);
}
