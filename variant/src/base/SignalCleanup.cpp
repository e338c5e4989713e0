#include "base/SignalCleanup.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// A walker may be making a file in the run directory while it is removed;
// moved aside first, the directory takes no new file by its path, and a file
// made while it moved is caught by removing again.
void removeTreeForGood(const std::string& path)
{
    const std::string aside = path + ".ending";
    const std::string& at = ::rename(path.c_str(), aside.c_str()) == 0 ? aside : path;
    struct stat st;
    for (int i = 0; i < 5 && ::lstat(at.c_str(), &st) == 0; ++i) {
        if (i > 0)
            usleep(2000);
        removeDirectoryTree(at);
    }
}

[[noreturn]] void endBySignal(int sig)
{
    // Held until the signal ends the process: a thread that failed because
    // its files went waits here instead of ending the run with its own error.
    mutex.lock();
    for (const auto& [path, tree] : paths())
        if (tree)
            removeTreeForGood(path);
        else
            ::unlink(path.c_str());
    paths().clear();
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

int makeWithSignalCleanup(std::string& path, bool tree, const std::function<int(std::string&)>& make)
{
    std::lock_guard<std::mutex> lock(mutex);
    const int fd = make(path);
    if (fd >= 0)
        paths()[path] = tree;
    return fd;
}

void dropSignalCleanup(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    paths().erase(path);
}

void awaitSignalEnd()
{
    std::lock_guard<std::mutex> lock(mutex);
}
