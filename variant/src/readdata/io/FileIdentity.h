// Whether two names lead to the same file: the device and inode of files that
// exist, else the real path (links and "." resolved) of the folder followed
// by the name. Used to keep a run from writing an output over one of its own
// inputs, or two outputs onto one file.
#pragma once

#include <cstdint>
#include <string>

struct FileIdentity {
    std::string path;         // real path of the file, or of its folder with the name appended
    bool exists = false;      // device and inode are set
    uint64_t device = 0;
    uint64_t inode = 0;

    bool sameFile(const FileIdentity& other) const;
};

// Follows links; a name whose folder cannot be resolved keeps the name as
// given. Never fails.
FileIdentity fileIdentity(const std::string& path);
