// Loopback servers for the network tests (net_test_server.py) and a
// throwaway certificate authority made with openssl at test time.
#pragma once

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Handed to posix_spawn so that the server inherits the test's environment as it is at that
// moment.
extern char** environ;

// One server process on 127.0.0.1; killed at destruction.
class NetTestServer {
public:
    // Returns only after the server has printed its port or closed its output, so a test can
    // connect at once without polling. On failure port_ stays 0, and the expectation at the end
    // reports it.
    explicit NetTestServer(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(VARIANT_TEST_SOURCE_DIR) +
                                                                  "/support/net_test_server.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        // posix_spawn wants a null-ended array of char pointers; these point into the strings of
        // argv, which must not change until the spawn is done.
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its own write end: otherwise a server that dies before
        // printing would never cause an end of file, and fgets would wait forever.
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[64] = {0};
        // Tries again only when a signal interrupted the read; end of file or another error ends
        // the loop with line still empty.
        while (out && !fgets(line, sizeof line, out) && errno == EINTR && !feof(out))
            clearerr(out);
        // "PORT 40123" sets port_ to 40123; an empty line matches nothing and leaves it 0.
        sscanf(line, "PORT %d", &port_);
        if (out)
            fclose(out);
        EXPECT_GT(port_, 0) << "the loopback test server did not start";
    }
    ~NetTestServer()
    {
        // The guard matters because kill with pid -1 signals every process the user may signal.
        // Waiting afterwards reaps the child, so no zombie remains.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would signal and wait for the same process a second time.
    NetTestServer(const NetTestServer&) = delete;
    NetTestServer& operator=(const NetTestServer&) = delete;

    int port() const { return port_; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A CA and leaf certificates signed by it (EC P-256, valid two days).
class TestCA {
public:
    // The folder must exist already. ca.key and ca.pem stay in it because issue signs with them.
    explicit TestCA(const std::string& dir) : dir_(dir)
    {
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             dir + "/ca.key", "-out", caPem(), "-days", "2", "-subj", "/CN=Loopback Test CA"});
    }
    std::string caPem() const { return dir_ + "/ca.pem"; }
    // Writes <name>.pem and <name>.key for the subject alternative names.
    void issue(const std::string& name, const std::string& altNames) const
    {
        std::string key = dir_ + "/" + name + ".key", csr = dir_ + "/" + name + ".csr";
        std::string ext = dir_ + "/" + name + ".ext";
        std::ofstream(ext) << "subjectAltName=" << altNames << "\n";
        run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
             csr, "-subj", "/CN=" + name});
        run({"x509", "-req", "-in", csr, "-CA", caPem(), "-CAkey", dir_ + "/ca.key", "-CAcreateserial", "-out",
             dir_ + "/" + name + ".pem", "-days", "2", "-extfile", ext});
    }
    std::string cert(const std::string& name) const { return dir_ + "/" + name + ".pem"; }
    std::string key(const std::string& name) const { return dir_ + "/" + name + ".key"; }

private:
    // ASSERT_EQ works only in functions returning void and not in constructors, hence this helper.
    // A failure marks the test as failed and leaves run, but the caller carries on.
    static void run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/bin/openssl");
        CommandResult r = runCommand(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string dir_;
};

// Sets an environment variable for a scope and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        // The old value is copied because the pointer from getenv may not survive setenv. had_
        // tells a variable that was set but empty from one that was absent, and a null value
        // unsets the variable for the scope.
        if (const char* old = getenv(name))
            old_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};
