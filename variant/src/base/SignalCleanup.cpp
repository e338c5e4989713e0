#include "base/SignalCleanup.h"

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

pthread_t watcher;

bool brokenStream(int fd)
{
    pollfd p = {fd, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// SIGPIPE comes to the thread that wrote, so it cannot stay blocked for the
// watcher to wait on. A closed standard output or error ends the run as the
// other signals do, and the writer waits here for that end instead of going
// on to finish the run with its lines lost; a connection closed by its peer
// only fails the write, as the network code expects.
void onBrokenPipe(int)
{
    const int saved = errno;
    if (brokenStream(STDOUT_FILENO) || brokenStream(STDERR_FILENO)) {
        pthread_kill(watcher, SIGPIPE);
        for (;;)
            pause();
    }
    errno = saved;
}

} // namespace

void signalCleanupSignals(sigset_t* set)
{
    sigemptyset(set);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGHUP);
}

void startSignalCleanup()
{
    sigset_t set;
    signalCleanupSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigaddset(&set, SIGPIPE);
    // Blocked only while the watcher is made, so that it alone keeps it.
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    std::thread watching([set] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        endBySignal(sig);
    });
    watcher = watching.native_handle();
    watching.detach();
    struct sigaction broken = {};
    broken.sa_handler = onBrokenPipe;
    sigemptyset(&broken.sa_mask);
    sigaction(SIGPIPE, &broken, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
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
