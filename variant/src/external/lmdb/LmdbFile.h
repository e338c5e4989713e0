// One LMDB file holding a set of keys (each with an empty value) in its
// unnamed database: the only user of liblmdb. Files are opened without a
// sub-directory, without syncing and without a lock file, so the caller
// keeps writers and readers apart; lookups from several threads at once are
// safe while nobody writes.
//
// Every failing LMDB call prints "<source>:<line>: <call>: <LMDB text>" to
// standard error and throws RuntimeError("mdb failed").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MDB_env;

class LmdbFile {
public:
    // A written map starts here and doubles when full, up to kMaxMapSize.
    static constexpr uint64_t kInitialMapSize = 10485760;
    static constexpr uint64_t kMaxMapSize = uint64_t(1) << 40;

    LmdbFile() = default;
    ~LmdbFile();
    LmdbFile(const LmdbFile&) = delete;
    LmdbFile& operator=(const LmdbFile&) = delete;

    // Mode "r": read-only. Mode "w": a writable map of mapSize bytes, the
    // file (and its database) created when missing. Any other mode: read and
    // write without the writable map, mapSize unused. Throws on failure and
    // leaves the file closed.
    void open(const std::string& path, const std::string& mode, uint64_t mapSize);
    // Closes the database and the file; nothing when closed.
    void close();
    bool isOpen() const { return env_ != nullptr; }

    // mdb_get's result: 0 when the key is present, another code (not found,
    // a key LMDB cannot hold) otherwise. Throws when no transaction starts.
    int get(const void* key, size_t length);
    // Stores the key in its own transaction; an empty key is skipped (LMDB
    // cannot hold one). A full map is doubled and the key stored again;
    // a map that cannot grow, or any other failure, throws.
    void put(const void* key, size_t length);
    // Stores every key in one transaction, restarting the whole list after
    // the map grew. Empty keys are skipped. Throws as put does.
    void putAll(const std::vector<std::string>& keys);
    // Deletes the key: 0, or -1 when it was absent. Throws on other failures.
    int erase(const void* key, size_t length);
    // Number of keys.
    uint64_t count();
    // The map size in use.
    uint64_t mapSize();

private:
    void grow();

    MDB_env* env_ = nullptr;
    unsigned int dbi_ = 0;
    std::string path_;
    std::string mode_;
    uint64_t mapSize_ = 0;
};
