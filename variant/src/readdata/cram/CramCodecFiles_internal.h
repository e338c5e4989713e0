// What CramEncoder shares with its codec files: the in-memory files the
// codec writes into, and the cutting of their bytes into containers.
#pragma once

#include "readdata/cram/CramContainer.h"
#include "readdata/cram/CramEncoder.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class MemoryIOHandle;

constexpr size_t kDefinitionSize = 26;

// A container in a codec's bytes.
struct CramPiece {
    size_t offset;
    size_t size;
    CramContainer header;
};

using Piece = CramPiece;

// Files the codec writes bytes into (see CramCodecFiles.cpp); the stream
// that closes them deletes them, bytes stay.
MemoryIOHandle* newKeptBytesFile(std::shared_ptr<std::string> bytes);
MemoryIOHandle* newLaneFile(std::shared_ptr<std::string> bytes);

// Reads the whole of fd.
bool slurp(int fd, std::string& out);
// Cuts a codec's bytes into containers from at on.
bool splitFrom(const std::string& file, size_t at, int major, std::vector<Piece>& out);
// Cuts a codec's file into its containers after the file definition.
bool splitFile(const std::string& file, int major, std::vector<Piece>& out);
// The container of the closing record alone.
bool isClosing(const CramContainer& c);
// Pieces [first, end) of a codec's bytes as the batch's containers, in order,
// with their index entries.
bool cutPieces(const CramBatch& batch, const std::string& file, std::vector<Piece>& pieces, size_t first, size_t end,
               int major, EncodedContainers& out, size_t* covered = nullptr);
// The first pieces of a lane's bytes, holding records of its previous
// batch, appended to out; the number of pieces, or -1 when they do not hold
// exactly that many records of one contig each.
long cutHead(const std::string& file, std::vector<Piece>& pieces, int64_t records, int major, EncodedContainers& out);
// Appends in's containers after out's bytes, their offsets moved along.
void appendContainers(EncodedContainers& out, const EncodedContainers& in);
