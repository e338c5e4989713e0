// Model files: header lines beginning with '#', then the base64 text (64
// characters a line) of an RSA/AES-128-CBC envelope around the zlib stream of
// a JSON text. A path "archive/member" reads a member of an ar archive. The
// envelope is an encoding that ties files to a key pair, not protection: the
// key pair is a setting (modelKeyPath) and its default file ships with the
// program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The environment variable naming the PEM file with the certificate and private key.
extern const char* const kModelKeyVariable;

// The key file: the variable's value when set and not empty, else
// "model_key.pem" in the directory of the running program.
std::string modelKeyPath();

// Writes header (a line feed added when missing) and the sealed JSON to path
// through a temporary name. False after one message on standard error.
[[nodiscard]] bool saveModelFile(const std::string& path, const std::string& header, const std::string& json);

// Reads path or an ar member: appends the header lines to header and replaces
// json by the payload. False after one message on standard error; a body that
// is not base64 is taken as the raw envelope.
[[nodiscard]] bool loadModelFile(const std::string& path, std::string& header, std::string& json);

// One zlib stream (RFC 1950, default level) of in; out is emptied first.
// True when the stream ended properly.
[[nodiscard]] bool zlibCompress(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
// Inflates one zlib stream; true only when it ends properly.
[[nodiscard]] bool zlibInflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);
