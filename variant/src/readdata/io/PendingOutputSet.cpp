#include "readdata/io/PendingOutputSet.h"

#include "base/Assert.h"
#include "base/SignalCleanup.h"
#include "base/TempFile.h"
#include "readdata/io/FileIdentity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

std::atomic<PendingOutputSet*> activeSet{nullptr};

// What a final name held before its rename: nothing, or the old file kept
// under a second name until the commit ends.
struct Replaced {
    std::string target;
    std::string kept;     // empty: the name did not exist (or is not a file we keep)
    bool linked = false;  // kept is a second link (target still holds the old file before the rename)
};

// Keeps the file at target under a unique name beside it: a hard link, so
// the final name never goes missing; where links cannot be made, the file
// is moved aside. False with errno set when neither works.
bool keepOld(Replaced& r)
{
    struct stat st;
    if (lstat(r.target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    if (createUniqueLink(r.target, r.target + ".old", r.kept) == 0) {
        r.linked = true;
        return true;
    }
    std::string reserved;
    int fd = createUniqueFile(r.target + ".old", "", 0600, reserved);
    if (fd < 0)
        return false;
    ::close(fd);
    if (::rename(r.target.c_str(), reserved.c_str()) != 0) {
        const int saved = errno;
        ::unlink(reserved.c_str());
        errno = saved;
        return false;
    }
    r.kept = reserved;
    return true;
}

// Undoes keepOld when the rename over target did not happen.
void keepNoLonger(const Replaced& r)
{
    if (r.kept.empty())
        return;
    if (r.linked)
        ::unlink(r.kept.c_str());
    else
        (void)::rename(r.kept.c_str(), r.target.c_str());
}

// Puts back what target held before the rename over it.
void putBack(const Replaced& r)
{
    if (r.kept.empty())
        ::unlink(r.target.c_str());
    else
        (void)::rename(r.kept.c_str(), r.target.c_str());
}

} // namespace

PendingOutputSet::~PendingOutputSet()
{
    deactivate();
    abandon();
}

void PendingOutputSet::activate()
{
    PendingOutputSet* none = nullptr;
    ALWAYS_ASSERT(activeSet.compare_exchange_strong(none, this));
}

void PendingOutputSet::deactivate()
{
    PendingOutputSet* self = this;
    activeSet.compare_exchange_strong(self, nullptr);
}

PendingOutputSet* PendingOutputSet::active() { return activeSet.load(); }

void PendingOutputSet::claim(const std::string& path)
{
    std::string key = fileIdentity(path).path;
    std::lock_guard<std::mutex> lock(mutex_);
    claimed_.insert(std::move(key));
}

bool PendingOutputSet::claims(const std::string& path) const
{
    std::string key = fileIdentity(path).path;
    std::lock_guard<std::mutex> lock(mutex_);
    return claimed_.count(key) != 0;
}

void PendingOutputSet::hold(const std::string& temporary, const std::string& target, const std::string& shown)
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back({temporary, target, shown});
}

int PendingOutputSet::commit(std::string& failed)
{
    std::vector<Held> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.swap(held_);
    }
    std::vector<Replaced> done;
    size_t i = 0;
    int error = 0;
    for (; i < held.size(); ++i) {
        Replaced r{held[i].target, "", false};
        if (!keepOld(r)) {
            error = errno;
            break;
        }
        if (::rename(held[i].temporary.c_str(), r.target.c_str()) != 0) {
            error = errno;
            keepNoLonger(r);
            break;
        }
        dropSignalCleanup(held[i].temporary);
        done.push_back(r);
    }
    if (error) {
        failed = held[i].shown;
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            putBack(*it);
        for (; i < held.size(); ++i) {
            ::unlink(held[i].temporary.c_str());
            dropSignalCleanup(held[i].temporary);
        }
        return error;
    }
    for (const Replaced& r : done)
        if (!r.kept.empty())
            ::unlink(r.kept.c_str());
    return 0;
}

void PendingOutputSet::abandon()
{
    std::vector<Held> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.swap(held_);
    }
    for (const Held& h : held) {
        ::unlink(h.temporary.c_str());
        dropSignalCleanup(h.temporary);
    }
}
