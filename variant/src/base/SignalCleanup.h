// What a run removes when SIGTERM or SIGINT ends it: its unfinished output
// files and its run directory. A watcher thread waits for either signal
// (blocked in every other thread), removes every registered path, then lets
// the signal end the process as it would have.
#pragma once

#include <csignal>
#include <string>

// Blocks SIGTERM and SIGINT in the calling thread, which every thread made
// later inherits, and starts the watcher. Called once, first thing in main.
void startSignalCleanup();

// A file (tree false) or a directory with everything in it (tree true) to
// remove if a signal ends the run. After the watcher has begun removing, the
// path is removed at once instead.
void addSignalCleanup(const std::string& path, bool tree);
// The path is finished (renamed into place or removed): no longer removed.
void dropSignalCleanup(const std::string& path);

// The signals the watcher takes: children started by the program get them
// unblocked again.
void signalCleanupSignals(sigset_t* set);
