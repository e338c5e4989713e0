// Driver runs whose outputs several test processes read, made once per build
// of the driver: a rebuilt driver (another size or modification time) makes
// them again.
#pragma once

#include "support/MadeOnce.h"
#include "support/ProgramStamp.h"
#include "support/RunCommand.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// One run: its arguments after the driver, where "{out}" stands for the
// folder of the shared outputs.
struct SharedRun {
    std::string tag;
    std::vector<std::string> argv;
};

// The runs, in order, into folder `name` (see madeOnce); `inputs` names the
// data they read (a kit's stamp). A failing run throws and keeps nothing.
// Each run's standard error is kept as <tag>.err. Returns the folder.
inline std::string driverRunsOnce(const std::string& name, const std::string& inputs, const std::string& driver,
                                  const std::vector<SharedRun>& runs)
{
    std::string stamp = inputs + "\n" + fileStamp(driver);
    for (const SharedRun& r : runs) {
        stamp += "\n" + r.tag;
        for (const std::string& a : r.argv)
            stamp += " " + a;
    }
    return madeOnce(name, stamp, [&](const std::string& dir) {
        for (const SharedRun& r : runs) {
            std::vector<std::string> argv = {driver};
            for (std::string arg : r.argv) {
                for (size_t at; (at = arg.find("{out}")) != std::string::npos;)
                    arg.replace(at, 5, dir);
                argv.push_back(arg);
            }
            const CommandResult res = runCommand(argv);
            if (res.status != 0)
                throw std::runtime_error(r.tag + " run failed: " + res.err);
            std::ofstream(dir + "/" + r.tag + ".err") << res.err;
        }
    });
}
