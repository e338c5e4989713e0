/*
 * Answers --help topics on stderr. Topics live in one map from name to handler, which a static
 * object fills before main starts; parseDriverOptions then looks up the word after --help there
 * and calls its handler. The algo topic goes further and creates each named stage in help mode.
 */
#include "driver/Driver.h"

#include <getopt.h>

#include <cstdio>

#include "base/ErrorFormat.h"
#include "base/OptionSet.h"
#include "driver/Driver_internal.h"
#include "readdata/cram/CRAMImpl.h"
#include "readdata/reads/ReadFilter.h"
#include "readdata/filters/ReadFlagFilter.h"

void listTopics()
{
    for (auto& kv : helpTopics())
        if (kv.first[0] != '_')
            fprintf(stderr, "  driver --help %s\n", kv.first.c_str());
}

void sayUnknownAlgo(const char* name)
{
    fprintf(stderr, lookupErrorFormat("Unknown algo %s; the algos are listed by driver --help algo\n"), name);
}

namespace {

// Hidden algos have their own topic: its name starts with "_", so the list
// of topics does not show it, and the algo list says where it is.
const char kHiddenAlgosTopic[] = "_hidden_algos";

void listAlgos(const char* title, bool listed)
{
    fprintf(stderr, "\n%s:\n", title);
    for (auto& kv : algoRegistry())
        if (kv.second->listed() == listed)
            fprintf(stderr, "  %s\n", kv.first.c_str());
    fprintf(stderr, "\nFor specific algo help information, type\n");
    fprintf(stderr, "  driver --help algo algo_name\n");
}

void hiddenAlgosHelpTopic(int, char**) { listAlgos("Hidden algos", false); }

void algoHelpTopic(int argc, char** argv)
{
    if (argc == 1) {
        listAlgos("Available algos", true);
        fprintf(stderr, "Hidden algos are listed by: driver --help %s\n", kHiddenAlgosTopic);
        return;
    }
    AlgoContext ctx;
    // RUN_HELP in the context is what tells the stage's create that this is a help request and not
    // a run.
    ctx.runMode = RUN_HELP;
    for (int i = 1; i < argc; ++i) {
        auto it = algoRegistry().find(argv[i]);
        if (it == algoRegistry().end()) {
            sayUnknownAlgo(argv[i]);
            continue;
        }
        // optind is getopt's global scan position and the driver's own parse has already moved it,
        // so it is set back for each name. The stage then gets a one-word argv of its own, ended
        // by null as getopt expects.
        optind = 1;
        char* one[] = {argv[i], nullptr};
        delete it->second->create(ctx, 1, one);
    }
}

struct AlgoTopicRegistration {
    AlgoTopicRegistration()
    {
        helpTopics()["algo"] = algoHelpTopic;
        helpTopics()[kHiddenAlgosTopic] = hiddenAlgosHelpTopic;
        helpTopics()["read_filter"] = readFilterHelpTopic;
        helpTopics()["read_flag_bits"] = readFlagBitsHelpTopic;
        helpTopics()["cram_read_options"] = [](int, char**) { printCramOptionsHelp(false); };
        helpTopics()["cram_write_options"] = [](int, char**) { printCramOptionsHelp(true); };
    }
} algoTopicRegistration;

} // namespace

// The map is a function-local static, built on first call, so a static object in another source
// file can register a topic whatever the order of initialization.
std::map<std::string, HelpHandler>& helpTopics()
{
    static std::map<std::string, HelpHandler> topics;
    return topics;
}

const char* driverVersion() { return "0.1.0"; }

void printUsage(const char* prog, const OptionSet& opts)
{
    fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", prog);
    opts.printHelp(stderr, "\nOptions:\n");
    fprintf(stderr, "\nFor algo or other help information, type\n");
    listTopics();
}
