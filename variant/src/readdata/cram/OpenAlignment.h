// The one opener of alignment files, and the release of the CRAM reference
// cache registered for a reference handle.
#pragma once

#include <string>

class BAMHandle;
class FAHandle;

// Opens an alignment file by its content: CRAM (magic "CRAM") as CRAMImpl
// with the reference set and, when loadIndex is set, its CRAI or BAI; any
// other file as BAM with its BAI. The header is not read. Throws on failure
// (a CRAM with loadIndex but no reference: InvalidArgument "cram input needs
// reference"); the caller owns the handle.
BAMHandle* openBAMHandle(const std::string& path, FAHandle* reference, bool loadIndex);

// Drops the CRAM reference cache registered for reference, if any. Called
// before a reference handle (or a thread's copy of it) is deleted.
void releaseReferenceCache(FAHandle* reference);
