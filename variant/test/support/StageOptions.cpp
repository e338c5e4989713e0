/*
 * Builds registered stages purely for what their construction reveals: the option rows it records,
 * or the message it throws. Both paths take a builder from algoRegistry, hand its create a made-up
 * argv and delete the stage at once, so no stage gets to run. Both also reset getopt's global
 * optind and redirect the process's stderr, so two builds must not overlap in time.
 */
#include "support/StageOptions.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "algo/Algo.h"

namespace {

// Standard error to /dev/null while alive: help texts are not wanted here.
class MuteStderr {
public:
    // Works on the descriptor, so it silences the whole process; flushing first sends text already
    // buffered to the real stderr.
    MuteStderr()
    {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~MuteStderr()
    {
        fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

std::vector<RecordedOption> rowsOf(const std::string& name, AlgoBuilder* builder)
{
    OptionRecorder recorder;
    AlgoContext ctx;
    ctx.runMode = RUN_HELP;
    std::vector<char*> argv = {const_cast<char*>(name.c_str()), nullptr};
    optind = 1;
    // A throw still leaves the rows recorded up to that point, so a stage that rejects the bare
    // argv is listed anyway.
    try {
        MuteStderr mute;
        delete builder->create(ctx, 1, argv.data());
    } catch (...) {
    }
    std::vector<RecordedOption> out;
    std::set<std::string> seen;
    for (const RecordedOption& r : recorder.rows)
        if (seen.insert(r.name).second)
            out.push_back(r);
    return out;
}

} // namespace

std::string stageBuildError(const std::string& name, const std::vector<std::string>& args)
{
    AlgoBuilder* builder = algoRegistry().at(name);
    std::vector<std::string> words = {name};
    words.insert(words.end(), args.begin(), args.end());
    // Points into the strings of words, which must not grow from here on.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    AlgoContext ctx;
    optind = 0;   // getopt starts afresh, as in a new process
    try {
        MuteStderr mute;
        delete builder->create(ctx, (int)words.size(), argv.data());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception that is not std::exception";
    }
    return std::string();
}

const std::map<std::string, std::vector<RecordedOption>>& stageOptionRows()
{
    static const std::map<std::string, std::vector<RecordedOption>> rows = [] {
        std::map<std::string, std::vector<RecordedOption>> m;
        for (const auto& [name, builder] : algoRegistry())
            m[name] = rowsOf(name, builder);
        return m;
    }();
    return rows;
}
