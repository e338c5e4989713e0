/*
 * Opens text tables for reading by line, or gathers one into a single string.
 */
#include "algo/onco/common/TextTable.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/TextFileReader.h"

std::unique_ptr<TextFileReader> openTextTable(const std::string& owner, const std::string& path,
                                              const std::string& openFailure)
{
    // Only local paths are tested with access; a remote one goes straight to the reader, whose own
    // errors then apply.
    if (!IOHandle::isRemote(path.c_str()) && access(path.c_str(), R_OK) != 0)
        throw InvalidArgument(openFailure + redactSecrets(path) + ", " + std::strerror(errno));
    return std::make_unique<TextFileReader>(owner, path);
}

std::string readTextTable(const std::string& owner, const std::string& path, const std::string& openFailure)
{
    std::unique_ptr<TextFileReader> in = openTextTable(owner, path, openFailure);
    std::string text, line;
    while (in->next(line)) {
        text += line;
        // Added after the last line too; a table without lines gives an empty string.
        text += '\n';
    }
    return text;
}
