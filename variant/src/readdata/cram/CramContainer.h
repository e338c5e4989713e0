// The container and slice headers of a CRAM file, read by our own code where
// positioning and index entries need them (the codec library keeps its own
// copies private), and the map of containers of one file.
//
// Every length and count is checked against the bytes present: a corrupt or
// hostile file gives an error, never a large allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class IOHandle;

struct CramSlice {
    int32_t landmark = 0;  // offset from the end of the container header
    int32_t size = 0;      // header block and data blocks, in bytes
    int32_t refId = 0;     // -1 unmapped, -2 several references
    int32_t start = 0;     // 1-based
    int32_t span = 0;
    int32_t records = 0;
    std::string md5;       // of the reference bases it spans, hexadecimal; empty when absent or all zero
};

struct CramContainer {
    int64_t offset = 0;
    int32_t headerSize = 0;
    int32_t length = 0;  // bytes after the header
    int32_t refId = 0;
    int32_t start = 0;
    int32_t span = 0;
    int32_t records = 0;
    std::vector<CramSlice> slices;

    int64_t next() const { return offset + headerSize + length; }
};

// Parses a container header at the start of data for a file of the given
// major version (2 or 3). Returns the header's size in bytes, 0 when data
// ends inside it, -1 when it is malformed. Slices get their landmarks and
// sizes only.
int parseCramContainerHeader(const uint8_t* data, size_t size, int major, CramContainer& out);

// Parses the slice header block at the start of data into refId, start,
// span, records and, where the header holds it, md5. Returns the block's size in bytes, 0 when data ends
// inside it, -1 when it is malformed, compressed or not a slice header.
int parseCramSliceHeader(const uint8_t* data, size_t size, int major, CramSlice& out);

// The containers of one CRAM file, read on demand through its own stream and
// kept by offset. Belongs to one thread.
class CramLayout {
public:
    // Takes ownership of io.
    explicit CramLayout(IOHandle* io);
    ~CramLayout();

    // Reads the file definition and the header container. False with error()
    // set when the file is not CRAM 2 or 3 or is cut short.
    [[nodiscard]] bool open();
    int major() const { return major_; }
    // Offset of the first container after the header container.
    int64_t firstContainer() const { return first_; }
    // The container at offset with its slice headers, or null with error()
    // set. A container without slices is the end of the data.
    const CramContainer* at(int64_t offset);
    const std::string& error() const { return error_; }

private:
    bool readAt(int64_t offset, size_t want, std::vector<uint8_t>& out);

    std::unique_ptr<IOHandle> io_;
    int major_ = 0;
    int64_t first_ = 0;
    std::unordered_map<int64_t, CramContainer> cache_;
    std::string error_;
};
