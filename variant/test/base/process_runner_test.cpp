/*
 * Starts real programs, mostly one-line /bin/sh scripts, through runProcess and checks both the
 * returned ProcessStatus and what the child was given. Where the status can't show the answer, the
 * child writes it to a scratch file, which slurp reads back before the test removes it. The
 * scripts rely on a Unix shell, and the standard error test also on /proc.
 */
#include "base/ProcessRunner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/Exception.h"

namespace {

// A file that can't be opened gives an empty string, not an exception.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string scratchPath(const char* tag)
{
    // The process id keeps test processes running at the same time off each other's files.
    return ::testing::TempDir() + "process_runner_" + tag + "_" + std::to_string(getpid());
}

TEST(ProcessRunner, ReportsHowTheProgramEnded)
{
    struct Case {
        std::vector<std::string> argv;
        ProcessStatus::Kind kind;
        int code;
        bool ok;
    };
    // The kind decides how to read the code: an exit status, a signal number or an errno value.
    // Shells use 127 for a command they can't find, so that row makes sure a program's own 127
    // isn't taken for a failed start.
    const Case cases[] = {
        {{"/bin/true"}, ProcessStatus::EXITED, 0, true},
        {{"true"}, ProcessStatus::EXITED, 0, true},   // found through PATH
        {{"/bin/sh", "-c", "exit 3"}, ProcessStatus::EXITED, 3, false},
        {{"/bin/sh", "-c", "exit 127"}, ProcessStatus::EXITED, 127, false},
        {{"/bin/sh", "-c", "kill -9 $$"}, ProcessStatus::SIGNALLED, SIGKILL, false},
        {{"/nonexistent/program"}, ProcessStatus::NOT_STARTED, ENOENT, false},
    };
    for (const Case& c : cases) {
        const ProcessStatus s = runProcess(c.argv);
        EXPECT_EQ(s.kind, c.kind) << c.argv.back();
        EXPECT_EQ(s.code, c.code) << c.argv.back();
        EXPECT_EQ(s.succeeded(), c.ok) << c.argv.back();
    }
    EXPECT_THROW(runProcess({}), InvalidArgument);
}

TEST(ProcessRunner, DescribesTheStatus)
{
    EXPECT_EQ(runProcess({"/bin/sh", "-c", "exit 2"}).describe(), "exit status 2");
    EXPECT_EQ(runProcess({"/bin/sh", "-c", "kill -15 $$"}).describe(), "killed by signal 15");
    EXPECT_EQ(runProcess({"/nonexistent/program"}).describe().rfind("could not be started: ", 0), 0u);
}

// Arguments reach the program verbatim: no word splitting, no command
// separators, no expansion.
TEST(ProcessRunner, PassesArgumentsUnchanged)
{
    const std::string out = scratchPath("args a;b");
    // Any shell that parsed this string would run the touch and leave a .pwned file behind.
    const std::string tricky = "x y;touch '" + out + ".pwned' $(echo z) \"q\"";
    // The word after the script becomes $0, so the next three are $1 to $3. If the empty argument
    // were dropped, the output path would move to $2 and the redirection would have no target.
    const ProcessStatus s = runProcess({"/bin/sh", "-c", "printf '%s|%s' \"$1\" \"$2\" > \"$3\"", "sh", tricky, "", out});
    ASSERT_TRUE(s.succeeded()) << s.describe();
    EXPECT_EQ(slurp(out), tricky + "|");
    EXPECT_NE(access((out + ".pwned").c_str(), F_OK), 0);
    remove(out.c_str());
}

TEST(ProcessRunner, DiscardsStandardErrorOnRequest)
{
    const std::string out = scratchPath("stderr");
    for (const bool discard : {true, false}) {
        ProcessOptions o;
        o.discardStderr = discard;
        // Only standard output is redirected here, so readlink inherits descriptor 2 from the
        // shell and reports where runProcess pointed it.
        ASSERT_TRUE(runProcess({"/bin/sh", "-c", "readlink /proc/self/fd/2 > \"$1\"", "sh", out}, o).succeeded());
        const std::string target = slurp(out);
        if (discard)
            EXPECT_EQ(target, "/dev/null\n");
        else
            EXPECT_NE(target, "/dev/null\n");
    }
    remove(out.c_str());
}

// The driver blocks SIGTERM and SIGINT for its signal watcher and ignores
// SIGXFSZ: a program it starts gets neither setting.
TEST(ProcessRunner, ChildrenStartWithDefaultSignals)
{
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    // A child that inherited the blocked or ignored signal would survive its own kill, sleep and
    // exit normally, so the status would not be a signal.
    const ProcessStatus term = runProcess({"/bin/sh", "-c", "kill -TERM $$; sleep 5"});
    const ProcessStatus xfsz = runProcess({"/bin/sh", "-c", "kill -XFSZ $$; sleep 5"});
    signal(SIGXFSZ, previous);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(term.describe(), "killed by signal " + std::to_string(SIGTERM));
    EXPECT_EQ(xfsz.describe(), "killed by signal " + std::to_string(SIGXFSZ));
}

} // namespace
