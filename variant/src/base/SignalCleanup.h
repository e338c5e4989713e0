// What a run removes when SIGTERM, SIGINT, SIGHUP or SIGPIPE ends it: its
// unfinished output files and its run directory. A watcher thread waits for
// these signals (the first three blocked in every other thread, SIGPIPE
// passed on to it when standard output or error is a closed pipe), removes
// every registered path, then lets the signal end the process as it would
// have.
#pragma once

#include <csignal>
#include <functional>
#include <string>

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, which every
// thread made later inherits, starts the watcher and installs the SIGPIPE
// handler. Called once, first thing in main.
void startSignalCleanup();

// Makes a file (tree false) or a directory (tree true) with `make`, which
// sets path and returns -1 on failure, and registers it in the same step, so
// that no signal comes between: if a signal ends the run, the file, or the
// directory with everything in it, is removed. Once the watcher has begun,
// the caller waits here until the signal ends the process.
int makeWithSignalCleanup(std::string& path, bool tree, const std::function<int(std::string& path)>& make);
// The path is finished (renamed into place or removed): no longer removed.
void dropSignalCleanup(const std::string& path);

// Returns at once unless a signal is ending the run; then never returns
// (the process ends by the signal). Called before a failure is reported.
void awaitSignalEnd();

// The signals the watcher takes: children started by the program get them
// unblocked again.
void signalCleanupSignals(sigset_t* set);
