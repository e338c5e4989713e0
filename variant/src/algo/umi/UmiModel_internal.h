// What the UMI error-model sources share: the little-endian fields of the
// model file and its bounds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace UMI_MODEL {

// Largest indel length L a model file may give (states 2(L + 1)).
constexpr int32_t kMaxIndelLength = 64;
// Longest class name field (with its NUL) a model's own load accepts.
constexpr int32_t kMaxNameField = 64;
// Most entries a row of a model file may hold.
constexpr int32_t kMaxRowEntries = 64;

// One field in little-endian byte order; false on a short read or a failed
// write.
bool readI32(FILE* f, int32_t& v);
bool readF64(FILE* f, double& v);
bool writeI32(FILE* f, int32_t v);
bool writeF64(FILE* f, double v);

struct ModelFileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using ModelFile = std::unique_ptr<FILE, ModelFileCloser>;

// Opens a model file for reading: "Cannot open file %s: %s\n".
ModelFile openModelFile(const char* path);
// The class name field: its length (1..maxLength) and the text with its NUL.
bool readModelName(FILE* f, int32_t maxLength, std::string& name);
// "Failed to load model file %s\n" (InvalidArgument).
[[noreturn]] void failModelLoad(const char* path);
// Commits a model file of this class name and body through a pending output:
// "Cannot open file %s: %s\n" or "Cannot write file %s: %s\n".
void writeModelFile(const char* path, const std::string& name, const std::function<bool(FILE*)>& body);

}  // namespace UMI_MODEL
