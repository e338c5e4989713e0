// The one wrapper of the HDF5 library (its C++ interface stays in the .cpp):
// a file of groups holding datasets of native doubles and of variable-length
// strings. Objects are written without modification times, so two writes of
// the same content give the same bytes, and with the library's default format
// bounds, so that 1.8 readers open the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace hdf5 {

// A failure inside the library: the text is its detail message.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file itself could not be opened or created.
class OpenError : public Error {
public:
    using Error::Error;
};

// Whether the linked library is at least major.minor.release; version gets
// its "a.b.c".
bool libraryAtLeast(unsigned major, unsigned minor, unsigned release, std::string& version);

class File {
public:
    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Creates (replacing any file of that name) or opens read-only; the
    // library prints nothing itself. OpenError on failure.
    void create(const std::string& path);
    void openReadOnly(const std::string& path);
    // Flushes and closes; Error on failure. Nothing when not open.
    void close();

    // Whether the object at this absolute name exists, each parent checked first.
    bool exists(const std::string& name) const;

    // Creates group when missing, then creates and writes dataset when
    // missing (an existing dataset is left as it is). dims gives the extents,
    // row-major; data holds their product of values.
    void writeDoubles(const std::string& group, const std::string& dataset, const double* data,
                      const std::vector<uint64_t>& dims);
    void writeStrings(const std::string& group, const std::string& dataset, const char* const* strings, size_t count);

    // False when the dataset cannot be opened. Error when it is not of the
    // expected kind or its stored bytes are fewer than its extents claim.
    [[nodiscard]] bool readDoubles(const std::string& dataset, std::vector<double>& values,
                                   std::vector<uint64_t>& dims);
    [[nodiscard]] bool readStrings(const std::string& dataset, std::vector<std::string>& values);

private:
    void open(const std::string& path, unsigned flags);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace hdf5
