// Throwaway key pairs for model-file tests, made with the openssl tool.
#pragma once

#include <string>

// Writes a fresh self-signed RSA-2048 certificate and its key, both PEM, to
// path (a failed generation fails the calling test through an empty file).
void writeModelKeyPair(const std::string& path);

// Points the model-key setting at path for the rest of the process.
void useModelKeyPair(const std::string& path);
