// A stage's text output (metric tables, BED, summaries): written under a
// temporary name beside its final path and renamed there only after every
// write and the close succeeded, so a failed run never leaves a table that
// looks complete.
// Special files (/dev/stdout, a FIFO) are written in place. Messages name
// the final path.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class PendingOutput;

class TextFileWriter {
public:
    TextFileWriter();
    // Removes the temporary file unless committed.
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    // Creates the file. Throws InvalidArgument "cannot open file <path>,
    // <reason>" when that fails.
    void open(const std::string& path);
    // The same without the message: false, with errno set, when the file
    // cannot be created.
    [[nodiscard]] bool tryOpen(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

    // Appends text to the buffered stream; a failure is reported by commit.
    void write(const std::string& text) { write(text.data(), text.size()); }
    void write(const char* data, size_t size);
    // Appends what is left of the open file fd (in the kernel where it
    // can). A failed write is reported by commit; returns errno of a failed
    // read, else 0.
    int appendFile(int fd);
    // The errno of the first failed write, 0 while all succeeded.
    int failed() const { return writeErrno_; }

    // Flushes and closes the file, still under its temporary name, so that a
    // stage with several outputs renames none before all are written. Throws
    // as commit does.
    void close(const std::string& owner);
    // Flushes, closes and renames the file into place. Throws RuntimeError
    // (text through formatError, with the owner's name first) "Failed to
    // write to" when a write failed, "Failed to close file" when the close
    // or the rename failed; the temporary file is then removed.
    void commit(const std::string& owner);
    // Closes and removes the temporary file now; no error is reported.
    void abandon();
    // close and commit without a message, for callers that word their own
    // or must not throw (a destructor): 0, or the errno of the first failure,
    // the temporary file then removed and later calls giving the same errno.
    // failed() tells a failed write from a failed close; after tryClose,
    // tryCommit can fail only at the rename.
    [[nodiscard]] int tryClose();
    [[nodiscard]] int tryCommit();

private:
    std::string path_;
    std::unique_ptr<PendingOutput> pending_;
    FILE* file_ = nullptr;
    int writeErrno_ = 0;   // the first failed write's errno, 0 while all succeeded
    int error_ = 0;        // the errno tryClose or tryCommit gave, 0 while none failed
};
