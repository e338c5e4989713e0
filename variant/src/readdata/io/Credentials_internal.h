// What the AWS and Aliyun credential providers share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The environment variable's value when set and not empty, else fallback.
std::string setting(const char* name, const char* fallback);
// An environment variable when the Environment source is allowed, else "".
std::string envOr(uint32_t sources, const char* name);
bool envSet(uint32_t sources, const char* name);
// "HOME" (Environment source), else the password database's entry; may be "".
std::string homeDirectory(uint32_t sources);
// A file's re-read gate: 1 skip (checked within 300 s, or unchanged), -1 no
// status, 0 read (the new modification time stored). No stamp: 0.
int fileGate(const std::string& path, std::atomic<int64_t>* stamp);
