// htslib's byte streams over IOHandle: the CRAM codec opens remote inputs and
// their CRAI ("http://", "https://", "s3://", "oss://") and "mmap://" files
// through IOHandle::create, so they get our requests, signing, proxies, TLS
// checks and time-outs.
//
// The stream interface is htslib's plugin interface, which its development
// package does not install: it is declared by our own code and checked once,
// by a round trip through a stream over memory, before anything relies on it.
// When the check fails, remote CRAM inputs are copied into a staging
// directory and read from there.
#pragma once

#include <memory>
#include <string>

struct hFILE;
class IOHandle;

// Whether the stream interface passed its check (run once, thread-safe);
// when it did, htslib opens the prefixes above through IOHandle::create.
bool codecStreamsUsable();

// An htslib stream over io, taking it over (the stream's hclose closes and
// deletes it). Null, with io untouched, when the interface is unusable or
// memory runs out. mode: "r" or "w".
hFILE* openCodecStream(IOHandle* io, const char* mode);

// Where remote inputs are copied while the streams are unusable: the run's
// private directory (empty: TMPDIR, else /tmp).
void setCramStagingDirectory(const std::string& dir);

// A local copy of the file at path (any IOHandle path) in the staging
// directory, removed when the last reference goes. Throws RuntimeError
// "Failed to open cram file %s: %s\n" when the copy fails.
std::shared_ptr<const std::string> stageCramFile(const std::string& path);

// While set, codecStreamsUsable() answers false (tests of the staging path).
void setCodecStreamsDisabledForTesting(bool disabled);
