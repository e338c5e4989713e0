// Replays files through the fuzz targets without libFuzzer, so the normal
// build checks every committed seed and regression input in seconds.
// Usage: fuzz_replay TARGET CORPUS [PATH...]: CORPUS, the target's seed
// folder, must hold files (a missing or empty one fails the replay, as it
// would leave the target untested); further paths (files, or folders of
// files such as the regression inputs) are replayed when they exist.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Every target's entry point, renamed per target by the build.
#define FUZZ_TARGET(name) extern "C" int fuzz_##name##_TestOneInput(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef FUZZ_TARGET

namespace {

struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

const Target kTargets[] = {
#define FUZZ_TARGET(name) {#name, fuzz_##name##_TestOneInput},
#include "fuzz_targets.inc"
#undef FUZZ_TARGET
};

void collect(const std::string& path, std::vector<std::string>& files)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* d = opendir(path.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        collect(path + "/" + n, files);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "Usage: %s TARGET PATH...\n", argv[0]);
        return 2;
    }
    const Target* target = nullptr;
    for (const Target& t : kTargets)
        if (std::strcmp(t.name, argv[1]) == 0)
            target = &t;
    if (!target) {
        fprintf(stderr, "Unknown fuzz target %s\n", argv[1]);
        return 2;
    }
    if (argc < 3) {
        fprintf(stderr, "Usage: %s TARGET CORPUS [PATH...]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> files;
    collect(argv[2], files);
    if (files.empty()) {
        fprintf(stderr, "%s: the corpus %s is missing or empty\n", target->name, argv[2]);
        return 1;
    }
    for (int i = 3; i < argc; ++i)
        collect(argv[i], files);
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            fprintf(stderr, "%s: cannot read %s\n", target->name, f.c_str());
            return 1;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        std::string bytes = ss.str();
        target->run((const uint8_t*)bytes.data(), bytes.size());
    }
    fprintf(stderr, "%s: %zu inputs replayed\n", target->name, files.size());
    return 0;
}
