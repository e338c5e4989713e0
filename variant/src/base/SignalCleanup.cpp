#include "base/SignalCleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "base/DirectoryTree.h"

namespace {

std::mutex mutex;
std::map<std::string, bool>& paths()
{
    static auto* p = new std::map<std::string, bool>;   // outlives static destruction
    return *p;
}
bool ending = false;

void removePath(const std::string& path, bool tree)
{
    if (tree)
        removeDirectoryTree(path);
    else
        ::unlink(path.c_str());
}

[[noreturn]] void endBySignal(int sig)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ending = true;
        for (const auto& [path, tree] : paths())
            removePath(path, tree);
        paths().clear();
    }
    char line[96];
    const int n = snprintf(line, sizeof line, "Error: stopped by signal %d; unfinished outputs removed\n", sig);
    if (n > 0)
        (void)!write(STDERR_FILENO, line, (size_t)n);
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
}

} // namespace

void signalCleanupSignals(sigset_t* set)
{
    sigemptyset(set);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGINT);
}

void startSignalCleanup()
{
    sigset_t set;
    signalCleanupSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        endBySignal(sig);
    }).detach();
}

void addSignalCleanup(const std::string& path, bool tree)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (ending)
        removePath(path, tree);
    else
        paths()[path] = tree;
}

void dropSignalCleanup(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    paths().erase(path);
}
