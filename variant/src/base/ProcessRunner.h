// Runs an outside program from an argument vector and waits for it. No shell
// is involved unless the caller names one as the program, so paths and other
// arguments reach the program as they are, blanks and ';' included.
#pragma once

#include <string>
#include <vector>

struct ProcessStatus {
    enum Kind { EXITED, SIGNALLED, NOT_STARTED };
    Kind kind = NOT_STARTED;
    // The exit status, the signal number or the errno of the failed start.
    int code = 0;

    // Started and exited with status 0.
    bool succeeded() const { return kind == EXITED && code == 0; }
    // "exit status N", "killed by signal N" or "could not be started: <text>".
    std::string describe() const;
};

struct ProcessOptions {
    // Standard error goes to /dev/null instead of the caller's.
    bool discardStderr = false;
};

// Starts argv[0] (looked up in PATH when it has no '/') with argv and the
// caller's environment, then waits for it to end. Never throws for the
// program's own failure: a start failure, a non-zero exit and a signal are
// all reported in the status. argv must not be empty.
ProcessStatus runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
