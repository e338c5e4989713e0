// The one line reader of the text tables stages read (interval-like tables,
// pileup and count tables, priors, candidate lists, sample lists): a file
// that is not a readable regular file or pipe, a read error or binary bytes
// end the read with a message naming the file, never a read that looks empty
// or short. Lines have no length limit and files no size limit.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class IOHandle;

class TextFileReader {
public:
    // Opens path for owner (a stage's name, first in messages): local,
    // remote by its scheme, gzip when its name ends in ".gz". Throws
    // RuntimeError "<owner>: Cannot read file <path>: <reason>" for a file
    // that cannot be opened, a directory or a local file that is not a
    // regular file, a pipe nor a FIFO (a device or socket). A pipe or FIFO is
    // read whole at its first open; later opens of that path read the copy.
    TextFileReader(const std::string& owner, const std::string& path);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // The next line without its '\n' (nor a '\r' before it): true, or false
    // at the end of the file. Throws RuntimeError "<owner>: Failed to read
    // file <path> at line <n>: <reason>" on a read error, and "<owner>: File
    // <path> is not a text file (line <n>)" for a line holding a NUL byte.
    [[nodiscard]] bool next(std::string& line);
    // Later lines keep a '\r' before their '\n', for formats whose last
    // field may end in one.
    void keepCarriageReturns() { keepCarriageReturns_ = true; }
    // False when the line last returned ran into the end of the file
    // without a '\n', for formats that drop such a line as incomplete.
    bool lineEnded() const { return lineEnded_; }
    // The number of the line last returned (1-based; 0 before the first).
    size_t lineNumber() const { return lineNumber_; }
    const std::string& path() const { return path_; }
    // Throws RuntimeError "<owner>: <what> in file <path> at line <n>".
    [[noreturn]] void fail(const std::string& what) const;

    // True for a local pipe or FIFO.
    static bool isStream(const std::string& path);
    // A reader of the kept copy of the pipe or FIFO at path (taking it whole
    // at the first call), gzip-decoded when named ".gz"; null with errno set
    // when it cannot be read.
    [[nodiscard]] static IOHandle* openStream(const std::string& path);

private:
    std::string owner_, path_, shown_;
    std::unique_ptr<IOHandle> in_;
    size_t lineNumber_ = 0;
    bool keepCarriageReturns_ = false;
    bool lineEnded_ = false;
};
