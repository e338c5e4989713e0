/*
 * Runs a program to its end as a child process and reports how it ended. runProcess builds the
 * argument array, the file actions and the signal attributes, spawns, then blocks in waitpid.
 * System call failures come back in the status as an error number, which describe puts into words;
 * an empty argument vector throws instead.
 */
#include "base/ProcessRunner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/Exception.h"

extern char** environ;

std::string ProcessStatus::describe() const
{
    switch (kind) {
    case EXITED:
        return "exit status " + std::to_string(code);
    case SIGNALLED:
        return "killed by signal " + std::to_string(code);
    default:
        return std::string("could not be started: ") + strerror(code);
    }
}

namespace {

// A child starts with no signal blocked and SIGXFSZ at its default action,
// whatever the driver set for itself.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    bool ready = false;
    SpawnAttributes()
    {
        if (posix_spawnattr_init(&attr) != 0)
            return;
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        // An ignored signal stays ignored across exec, so the default action has to be asked for
        // explicitly.
        sigaddset(&defaults, SIGXFSZ);
        // The mask and the default set take effect only through the two flags, so all three calls
        // must succeed before ready is set.
        ready = posix_spawnattr_setsigmask(&attr, &none) == 0 &&
                posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
                posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

// Frees the spawn attribute objects on every way out.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    bool ready = false;
    SpawnActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnActions()
    {
        if (ready)
            posix_spawn_file_actions_destroy(&actions);
    }
};

} // namespace

ProcessStatus runProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    if (argv.empty())
        throw InvalidArgument("runProcess: empty argument vector");
    // Holds pointers into argv's own strings, followed by the null that ends the array; argv must
    // stay unchanged until the spawn returns.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    ProcessStatus status;
    SpawnActions fa;
    if (!fa.ready) {
        // Returns made before a child exists set only the code and leave kind as constructed.
        status.code = ENOMEM;
        return status;
    }
    if (options.discardStderr) {
        const int rc = posix_spawn_file_actions_addopen(&fa.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (rc != 0) {
            status.code = rc;
            return status;
        }
    }
    SpawnAttributes sa;
    if (!sa.ready) {
        status.code = ENOMEM;
        return status;
    }
    pid_t pid = 0;
    // Looks args[0] up in PATH when it has no slash, and returns the error number directly instead
    // of through errno.
    const int rc = posix_spawnp(&pid, args[0], &fa.actions, &sa.attr, args.data(), environ);
    if (rc != 0) {
        status.code = rc;
        return status;
    }
    int ws = 0;
    pid_t got;
    // A signal handled by this process can interrupt the wait; repeating it keeps the child from
    // being left unreaped.
    do {
        got = waitpid(pid, &ws, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        status.code = errno;
        return status;
    }
    if (WIFEXITED(ws)) {
        status.kind = ProcessStatus::EXITED;
        status.code = WEXITSTATUS(ws);
    } else {
        // Without WUNTRACED or WCONTINUED, waitpid reports only children that have ended, so one
        // that did not exit was killed by a signal.
        status.kind = ProcessStatus::SIGNALLED;
        status.code = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
    }
    return status;
}
