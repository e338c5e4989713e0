// The outputs of one run, put into place together or not at all. While a set
// is active, a PendingOutput whose final name the set claims does not rename
// its finished temporary file at commit: it hands it to the set, and the set's
// commit renames every held file in the order they were handed over (so an
// index still goes before its data).
//
// When one rename fails, the renames already done are undone: a final name
// that held a file before the run holds that file again (it was kept under a
// hard link, or moved aside where no link can be made, until the commit
// ended), and a final name that did not exist is removed. So after a failed
// commit every final name is as it was before the run.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

class PendingOutputSet {
public:
    PendingOutputSet() = default;
    // Deactivates the set and removes the temporary files still held.
    ~PendingOutputSet();
    PendingOutputSet(const PendingOutputSet&) = delete;
    PendingOutputSet& operator=(const PendingOutputSet&) = delete;

    // The active set receives the commits of the names it claims; at most one
    // set is active at a time (a second activation is a broken invariant).
    void activate();
    void deactivate();
    // The active set, or null.
    static PendingOutputSet* active();

    // Makes commits of path (a final name as given to PendingOutput::open,
    // compared by the real path of its folder) wait for commit().
    void claim(const std::string& path);
    bool claims(const std::string& path) const;

    // Takes over a finished temporary file that commit renames over target;
    // shown is the final name for messages.
    void hold(const std::string& temporary, const std::string& target, const std::string& shown);

    // Renames every held file into place (see above). 0; or the errno of the
    // failed rename with failed set to that output's final name, after every
    // final name was restored and every held temporary file removed. Later
    // commits of claimed names are held again for another commit.
    [[nodiscard]] int commit(std::string& failed);
    // Removes every held temporary file now.
    void abandon();

private:
    struct Held {
        std::string temporary;
        std::string target;
        std::string shown;
    };

    mutable std::mutex mutex_;
    std::set<std::string> claimed_;   // keys of claimed final names
    std::vector<Held> held_;
};
