/*
 * Turns a format name and an option map into an unopened writer, either plain or ordered. Both
 * factories ask isCram first, which returns a choice or throws, so a bad format fails before a
 * writer is built. CRAM writers are reached only through two file-wide function pointers that
 * registerCramWriters fills, so that call must come before the first request for CRAM.
 */
#include "readdata/bam/ReadWriter.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/OptionValue.h"
#include "readdata/bam/BamWriter.h"
#include "readdata/bam/ParallelBamWriter.h"

#include <strings.h>

#include <cstdlib>

WriterDataImpl::~WriterDataImpl() = default;

// An invalid level throws from the initialiser list, so the caller never receives a half-built
// writer.
ReadWriter::ReadWriter(const std::string& p, const WriterOptions& o)
    : path(p), compressionLevel(compressionLevelOption(o)), options(o)
{
}

// Whoever takes writerData over must set it to null, or it is deleted twice.
ReadWriter::~ReadWriter() { delete writerData; }

ParallelReadWriter::Result::~Result() { delete data; }

ParallelReadWriter::ParallelReadWriter(const std::string& p, const WriterOptions& o)
    : path(p), compressionLevel(compressionLevelOption(o)), options(o)
{
}

ParallelReadWriter::~ParallelReadWriter() = default;

int32_t compressionLevelOption(const WriterOptions& options)
{
    auto it = options.find("bam_compression");
    if (it == options.end())
        return -1;
    const char* text = it->second.c_str();
    // The library rule keeps the leading blanks this option always took.
    int64_t level = 0;
    // A value such as "10" is outside the bounds and throws instead of being clamped to 9.
    if (readWholeInteger(text, -1, 9, level, NumberRule::kLibrary) != NumberText::kInRange)
        throw InvalidArgument(formatError("Invalid bam_compression %s, must be an integer from -1 to 9\n", text));
    return (int32_t)level;
}

namespace {

// Constant-initialised, so registration from another file's static
// initialiser cannot be undone by this file's.
CramWriterMaker cramMaker = nullptr;
ParallelCramWriterMaker parallelCramMaker = nullptr;

bool isCram(const std::string& path, const std::string& format, bool parallel)
{
    if (strcasecmp(format.c_str(), "bam") == 0)
        return false;
    // Only the maker for the requested kind counts, so plain CRAM can be available while parallel
    // CRAM still throws.
    if (strcasecmp(format.c_str(), "cram") == 0 && (parallel ? parallelCramMaker != nullptr : cramMaker != nullptr))
        return true;
    if (strcasecmp(format.c_str(), "cram") == 0)
        throw InvalidArgument(formatError("Failed to write %s: CRAM output is not supported yet\n", path.c_str()));
    throw InvalidArgument(formatError("Failed to write %s: unknown output format %s\n", path.c_str(), format.c_str()));
}

}  // namespace

void registerCramWriters(CramWriterMaker plain, ParallelCramWriterMaker parallel)
{
    cramMaker = plain;
    parallelCramMaker = parallel;
}

ReadWriter* createReadWriter(const std::string& path, FAHandle* reference, const WriterOptions& options,
                             const std::string& format)
{
    if (isCram(path, format, false))
        return cramMaker(path, reference, options);
    return new BamWriter(path, options);
}

ParallelReadWriter* createParallelReadWriter(const std::string& path, FAHandle* reference,
                                             const WriterOptions& options, const std::string& format)
{
    if (isCram(path, format, true))
        return parallelCramMaker(path, reference, options);
    return new ParallelBamWriter(path, options);
}
