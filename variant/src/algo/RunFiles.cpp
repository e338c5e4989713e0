/*
 * Keeps the files of a run apart by comparing file identities, so two names of one file count as
 * the same. Inputs and outputs can be declared in any order: each new entry is compared with the
 * other side's list, and the later declaration finds the clash. addInput and addOutput finish
 * their checks before they store anything, so a throw leaves the lists unchanged. Accepted outputs
 * are also claimed in the pending set, which commit puts into place at the end.
 */
#include "algo/RunFiles.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/PendingOutput.h"

#include <unistd.h>

#include <cstring>

namespace {

// The index files a writer may put beside an output.
const char* const kOutputIndexSuffixes[] = {".bai", ".crai", ".csi", ".tbi", ".idx"};
// The index files a reader may take beside an input: appended to its name,
// or in place of its last extension.
const char* const kInputIndexSuffixes[] = {".bai", ".crai", ".csi", ".tbi", ".idx", ".fai", ".gzi"};
const char* const kInputIndexReplacements[] = {".bai", ".crai", ".fai"};

// Paths with no local file to compare: none given, a standard stream, or a remote object.
bool unchecked(const std::string& path) { return path.empty() || path == "-" || IOHandle::isRemote(path.c_str()); }

// Builds every candidate name and returns those that exist. For "d/a.bam" the candidates include
// "d/a.bam.bai" and "d/a.bai".
std::vector<std::string> inputIndexes(const std::string& path)
{
    std::vector<std::string> names;
    for (const char* s : kInputIndexSuffixes)
        names.push_back(path + s);
    const size_t dot = path.rfind('.'), slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "run.1/reads" has no extension to replace.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        for (const char* s : kInputIndexReplacements)
            names.push_back(path.substr(0, dot) + s);
    std::vector<std::string> present;
    for (const std::string& n : names)
        if (access(n.c_str(), F_OK) == 0)
            present.push_back(n);
    return present;
}

} // namespace

RunFiles::RunFiles() { outputs_.activate(); }

RunFiles::~RunFiles() = default;

void RunFiles::addInput(const std::string& path, const std::string& owner, const std::string& role)
{
    if (unchecked(path))
        return;
    std::vector<Entry> added{{fileIdentity(path), role + " " + path, owner}};
    for (const std::string& index : inputIndexes(path))
        added.push_back({fileIdentity(index), "index " + index + " of " + role + " " + path, owner});
    // The stored outputs include their possible index names, so an input that equals a future
    // index is refused too. The message starts with the output's owner, not the input's.
    for (const Entry& in : added)
        for (const Entry& out : outputFiles_)
            if (in.id.sameFile(out.id))
                throw InvalidArgument(formatError("%s: Output file %s is the same file as %s\n", out.owner.c_str(),
                                                  out.shown.c_str(), in.shown.c_str()));
    inputs_.insert(inputs_.end(), added.begin(), added.end());
}

void RunFiles::addSoleInput(const std::string& path, const std::string& owner, const std::string& given)
{
    addInput(path, owner);
    if (unchecked(path))
        return;
    // An existing file is keyed by device and inode with an empty path, so two links to it give
    // equal keys; a missing file has only its path. The owner is part of the key, so different
    // owners may read the same file.
    const FileIdentity id = fileIdentity(path);
    // Keyed as sameFile compares: tens of thousands of gVCFs are checked at once.
    SoleKey key{owner, id.exists, id.exists ? id.device : 0, id.exists ? id.inode : 0, id.exists ? "" : id.path};
    const std::string shown = redactSecrets(path) + " (" + given + ")";
    // When the key is already there, emplace keeps the old entry, and it->second names the first
    // input in the message.
    auto [it, added] = soleInputs_.emplace(std::move(key), shown);
    if (!added)
        throw InvalidArgument(formatError("%s: Input file %s is the same file as input file %s\n", owner.c_str(),
                                          shown.c_str(), it->second.c_str()));
}

void RunFiles::checkOutput(const std::string& path, const std::string& owner)
{
    if (unchecked(path))
        return;
    if (int error = checkOutputPath(path))
        throw InvalidArgument(formatError("%s: Cannot write output file %s: %s\n", owner.c_str(), path.c_str(),
                                          std::strerror(error)));
}

void RunFiles::addOutput(const std::string& path, const std::string& owner)
{
    checkOutput(path, owner);
    // Returning before the name is stored lets several stages write to the same device, such as
    // /dev/null.
    if (unchecked(path) || isSpecialFile(path))
        return;
    Entry self{fileIdentity(path), path, owner};
    for (const Entry& other : outputNames_)
        if (self.id.sameFile(other.id))
            throw InvalidArgument(formatError("%s: Output file %s is the same file as output file %s of %s\n",
                                              owner.c_str(), path.c_str(), other.shown.c_str(), other.owner.c_str()));
    // Which index the writer will make is not known here, so every suffix is guarded: "a.bam" also
    // reserves "a.bam.bai", "a.bam.csi" and the rest.
    std::vector<Entry> files{self};
    for (const char* s : kOutputIndexSuffixes)
        files.push_back({fileIdentity(path + s), path + " (index " + path + s + ")", owner});
    for (const Entry& out : files)
        for (const Entry& in : inputs_)
            if (out.id.sameFile(in.id))
                throw InvalidArgument(formatError("%s: Output file %s is the same file as %s\n", owner.c_str(),
                                                  out.shown.c_str(), in.shown.c_str()));
    outputNames_.push_back(self);
    outputFiles_.insert(outputFiles_.end(), files.begin(), files.end());
    outputs_.claim(path);
    for (const char* s : kOutputIndexSuffixes)
        outputs_.claim(path + s);
}

void RunFiles::commit()
{
    std::string failed;
    // A failure throws before the set is deactivated, so the destructor can still remove what was
    // not committed.
    if (int error = outputs_.commit(failed))
        throw RuntimeError(formatError("Failed to put output file %s into place: %s\n", failed.c_str(),
                                       std::strerror(error)));
    // A stage that commits later (none should) still gets its file.
    outputs_.deactivate();
}
