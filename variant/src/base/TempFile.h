// Unique temporary files for the parts and scratch files of a run.
#pragma once

#include <string>

// Creates a new file named prefix + six unique characters + suffix with
// O_CREAT|O_EXCL|O_NOFOLLOW and mode; its descriptor, or -1 with errno set.
// path receives the name.
int createUniqueFile(const std::string& prefix, const std::string& suffix, int mode, std::string& path);

// Makes a new hard link to existing named prefix + six unique characters;
// 0, or -1 with errno set (as link(2)). path receives the name.
int createUniqueLink(const std::string& existing, const std::string& prefix, std::string& path);

// A new, unique, empty file (mode 0600, made by createUniqueFile) in dir named
// after the base name of name, with "_" and six unique characters before its
// last suffixLen characters. An empty dir puts it beside name, never onto it.
// Throws RuntimeError when the file cannot be created, InvalidArgument when
// suffixLen is negative or not shorter than the base name.
std::string makeTempFile(const std::string& dir, const std::string& name, int suffixLen);
// The same, left open for writing: returns its descriptor (the caller closes
// it) and its name in path, or -1 with errno set when the file cannot be
// created. Writing through the descriptor, never by reopening the name,
// keeps the file the one that was created.
int openTempFile(const std::string& dir, const std::string& name, int suffixLen, std::string& path);

// Whether makeTempFile created path in this process and it was not released
// since: the files a run may delete without having been asked by name.
bool isOwnTempFile(const std::string& path);
// Forgets path (after its removal).
void releaseOwnTempFile(const std::string& path);
