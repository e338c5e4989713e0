// Stamps for data that tests share through madeOnce: what a file is (its
// size and modification time), so that data made by a program, or by the
// code of the test program itself, are made again once either is rebuilt.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

// The path with its size and modification time, or "none" when missing.
inline std::string fileStamp(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return path + " none";
    return path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// fileStamp of the running test program.
inline std::string programStamp()
{
    return fileStamp(std::filesystem::read_symlink("/proc/self/exe").string());
}
