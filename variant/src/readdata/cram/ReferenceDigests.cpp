/*
 * Computes MD5 digests of many reference sequences in parallel. cutRuns divides the list into
 * consecutive runs, and referenceDigests gives each run a thread and a cache clone of its own, on
 * which digestOne hashes the sequences window by window. Threads write only to their own slots of
 * the result and of the group list, so no lock is needed. Errors are parked per run and rethrown
 * after every thread is joined and every clone destroyed.
 */
#include "readdata/cram/ReferenceDigests.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "external/openssl/Md5.h"
#include "readdata/cram/CramRef.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <thread>

namespace {

// Each run holds up to two windows, the one being hashed and the one read ahead, so at most 32
// windows are held at once.
const int kGroups = 16;
const int64_t kWindow = 4194304;

struct Group {
    size_t first = 0, last = 0;  // [first, last) of the references
    std::exception_ptr error;
};

// The window of bases from e on, held until released.
char* fetchWindow(CramRef* ref, const std::string& name, int64_t e, int64_t length)
{
    const int64_t end = std::min(e + kWindow, length);
    char* p = ref->get(name.c_str(), (int)e, (int)end, 0, nullptr);
    if (!p)
        throw RuntimeError(formatError("Failed to fetch reference %s:%d-%d\n", name.c_str(), (int)e + 1, (int)end));
    return p;
}

// A length of zero or less reads nothing and yields the digest of empty input. With 10,000,000
// bases the windows start at 0, 4194304 and 8388608, and the last update covers 1,611,392 bases.
void digestOne(CramRef* ref, const std::string& name, int64_t length, std::string& out)
{
    // The next window is read while this one is digested: a contig alone
    // (one group) would otherwise read and hash on one thread, before the
    // writer can start. The two never use the clone at the same time.
    Md5 md5;
    char* window = length > 0 ? fetchWindow(ref, name, 0, length) : nullptr;
    for (int64_t e = 0; e < length; e += kWindow) {
        std::future<char*> ahead;
        std::exception_ptr failed;
        try {
            if (e + kWindow < length)
                ahead = std::async(std::launch::async, fetchWindow, ref, std::cref(name), e + kWindow, length);
            md5.update(window, (size_t)(std::min(e + kWindow, length) - e));
        } catch (...) {
            failed = std::current_exception();
        }
        char* next = nullptr;
        try {
            // Collected even when hashing failed: the read must be over before the clone is used
            // again below, and its window has to be released too.
            if (ahead.valid())
                next = ahead.get();
        } catch (...) {
            if (!failed)
                failed = std::current_exception();
        }
        ref->release(window);
        if (failed) {
            ref->release(next);
            std::rethrow_exception(failed);
        }
        window = next;
    }
    out = md5.hex();
}

// Runs of about total / 16 bases each, in order.
std::vector<Group> cutRuns(const std::vector<std::pair<std::string, int64_t>>& refs)
{
    int64_t total = 0;
    for (const auto& r : refs)
        total += std::max<int64_t>(r.second, 0);
    // At least 1, so that sequences without bases do not each close a run; if all are empty they
    // form one run.
    const int64_t target = std::max<int64_t>(1, total / kGroups);
    std::vector<Group> groups;
    size_t first = 0;
    int64_t sum = 0;
    for (size_t i = 0; i < refs.size() && (int)groups.size() < kGroups; ++i) {
        sum += std::max<int64_t>(refs[i].second, 0);
        if (sum >= target) {
            groups.push_back({first, i + 1, nullptr});
            first = i + 1;
            sum = 0;
        }
    }
    // What is left becomes a run of its own or, once there are 16, joins the last. With 31
    // sequences of one base the target is 1: fifteen runs get one sequence each and the sixteenth
    // gets the remaining 16.
    if (first < refs.size()) {
        if ((int)groups.size() < kGroups)
            groups.push_back({first, refs.size(), nullptr});
        else
            groups.back().last = refs.size();
    }
    return groups;
}

}  // namespace

std::vector<std::string> referenceDigests(CramRef* cache, const std::vector<std::pair<std::string, int64_t>>& refs)
{
    std::vector<std::string> out(refs.size());
    std::vector<Group> groups = cutRuns(refs);
    std::vector<CramRef*> clones;
    std::vector<std::thread> threads;
    try {
        // All clones exist before the first thread starts, as the threads index this vector while
        // running.
        for (size_t g = 0; g < groups.size(); ++g)
            clones.push_back(cache->clone());
        for (size_t g = 0; g < groups.size(); ++g) {
            threads.emplace_back([&, g] {
                try {
                    for (size_t i = groups[g].first; i < groups[g].last; ++i)
                        digestOne(clones[g], refs[i].first, refs[i].second, out[i]);
                } catch (...) {
                    // An exception leaving a thread's function would end the process, so it is
                    // stored for the caller. The rest of this run is skipped; other runs carry on.
                    groups[g].error = std::current_exception();
                }
            });
        }
    } catch (...) {
        // Reached when a clone or thread cannot be created. Threads already started still use the
        // clones and locals, and destroying a joinable thread would end the process.
        for (std::thread& t : threads)
            t.join();
        for (CramRef* c : clones)
            CramRef::destroyClone(c);
        throw;
    }
    for (std::thread& t : threads)
        t.join();
    for (CramRef* c : clones)
        CramRef::destroyClone(c);
    // With several failures, the one of the earliest run in list order is reported.
    for (const Group& g : groups)
        if (g.error)
            std::rethrow_exception(g.error);
    return out;
}
