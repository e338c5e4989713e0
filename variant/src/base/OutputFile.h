// Rules for writing output files safely.
#pragma once

// True when path may be written under a temporary name and renamed over on
// success: it does not exist yet or is a regular file. Links, devices and
// FIFOs are written in place: a rename would replace the node itself.
bool renameOverAllowed(const char* path);

// True when path exists and, following links, is neither a regular file nor a
// directory (a device such as /dev/null, a FIFO): no index file goes beside it.
bool isSpecialFile(const char* path);
