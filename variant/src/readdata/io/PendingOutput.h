// The one way an output file (data or index) is committed: it is written
// under a fresh temporary name beside its final name and renamed over it only
// when complete, so a failed or interrupted run never leaves a half-written
// file that looks finished, nor removes what was there before. Shared by the
// writers of every layer above.
//
// What the final name is decides how it is written:
//   - absent or a regular file: a temporary file beside it, renamed at commit;
//   - a symbolic link: the same beside the file the link leads to (the link
//     stays a link and keeps pointing there);
//   - a device, FIFO or socket (also behind a link): written in place, never
//     renamed over, and no index goes beside it.
#pragma once

#include <memory>
#include <string>

class PendingOutput {
public:
    PendingOutput() = default;
    // Creates the file to write as above; temporary files are created with
    // O_CREAT|O_EXCL|O_NOFOLLOW (mode 0666 less the umask). 0, or -1 with
    // errno set.
    [[nodiscard]] int open(const std::string& path);
    // Removes the temporary file unless committed; closes fd when still held.
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // The open descriptor; the caller takes it over (the object forgets it).
    int releaseFd();
    // Renames the temporary file to the final name; 0, or -1 with errno.
    // While a PendingOutputSet that claims the final name is active, the
    // file is handed to that set instead, which renames it with the run's
    // other outputs (0).
    [[nodiscard]] int commit();
    // Removes the temporary file now.
    void abandon();

    // The name given to open.
    const std::string& finalPath() const { return finalPath_; }
    // The file being written: the temporary name, or the final one in place.
    const std::string& writePath() const { return writePath_; }
    // Whether the final name is (or becomes) a regular file, which may have
    // an index beside it.
    bool regular() const { return regular_; }

private:
    std::string finalPath_;
    std::string writePath_;
    std::string target_;   // what the rename replaces: the path, or a link's destination
    int fd_ = -1;
    bool regular_ = true;
    bool pending_ = false;
};

// Whether path names (following links) an existing file that is neither a
// regular file nor a directory: a device, FIFO or socket.
bool isSpecialFile(const std::string& path);

// Whether open and commit can write path: 0, or the errno that stops them:
// EISDIR for a directory, ENOENT or ENOTDIR for a missing folder, EACCES or
// EROFS for a folder that cannot be written (of the file a link leads to).
// Devices, FIFOs and sockets pass (they are written in place).
int checkOutputPath(const std::string& path);

// Renames a data file into place after its index was committed beside it,
// then releases it; when the rename fails the index is removed, so no index
// outlives its data. Null pending does nothing. 0, or the rename's errno.
int commitAfterIndex(std::unique_ptr<PendingOutput>& pending, const std::string& indexPath);
