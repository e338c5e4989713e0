// An output file written under a temporary name beside its final name and
// renamed over it only when complete, so a failed or interrupted run never
// leaves a half-written file that looks finished. Shared by the writers of
// every layer above.
#pragma once

#include <memory>
#include <string>

class PendingOutput {
public:
    PendingOutput() = default;
    // Creates the file to write: a fresh "<path>.tmpXXXXXX" (mode 0666 less
    // the umask) when path is a regular file or does not exist yet; path
    // itself, opened for writing, when it is something else (a device, a
    // FIFO), which is never renamed over. 0, or -1 with errno set.
    [[nodiscard]] int open(const std::string& path);
    // Removes the temporary file unless committed; closes fd when still held.
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // The open descriptor; the caller takes it over (the object forgets it).
    int releaseFd();
    // Renames the temporary file to the final name; 0, or -1 with errno.
    [[nodiscard]] int commit();
    // Removes the temporary file now.
    void abandon();

    const std::string& finalPath() const { return finalPath_; }
    const std::string& writePath() const { return writePath_; }
    // Whether the final name is (or becomes) a regular file.
    bool regular() const { return regular_; }

private:
    std::string finalPath_;
    std::string writePath_;
    int fd_ = -1;
    bool regular_ = true;
    bool pending_ = false;
};

// Whether path names an existing file that is not a regular file.
bool isSpecialFile(const std::string& path);

// Renames a data file into place after its index was saved beside it, then
// releases it; when the rename fails the index is removed, so no index
// outlives its data. Null pending does nothing. 0, or the rename's errno.
int commitAfterIndex(std::unique_ptr<PendingOutput>& pending, const std::string& indexPath);
