// Runs a program for end-to-end tests and captures what it printed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/BuildPaths.h"

struct CommandResult {
    int status = -1;   // exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
};

// argv[0] is the program path; no shell is involved.
CommandResult runCommand(const std::vector<std::string>& argv);

// Runs argv with writes limited to files of blocks 512-byte blocks (a disk
// that fills up fails writes the same way), SIGXFSZ left at its default so
// that the program must ignore it itself. out holds
// what the program wrote to standard output and error, then "exit <status>\n";
// it is piped so that the limit cannot cut it. status is the shell's.
CommandResult runWithFileSizeLimit(const std::string& blocks, const std::vector<std::string>& argv);

// A fresh directory under /tmp, removed with its contents at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
// The decompressed contents of a gzip (or plain) file; empty when unreadable.
std::string readGzipFile(const std::string& path);
// The lines of a text, each without its '\n'.
std::vector<std::string> splitLines(const std::string& text);
// The names in a directory, without hidden ones, sorted.
std::vector<std::string> listDir(const std::string& path);
// The tab-separated fields of one line.
std::vector<std::string> splitTabs(const std::string& line);
// Everything in a stream, read from its start.
std::string readAll(FILE* f);

// The build tree of the driver under test (model keys live there).
inline std::string buildDir()
{
    const std::string driver = DRIVER_PATH;
    return driver.substr(0, driver.rfind('/'));
}
