// Sets of read names behind one interface: StringHashSet in memory, filled
// from list files or given names, and StringMdbSet, the keys of an LMDB file.
// Names are NUL-terminated byte strings compared byte for byte.
//
// Lookups (contains) may run on several threads at once; inserting and
// loading need the set to themselves.
#pragma once

#include "external/lmdb/LmdbFile.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class StringSetBase {
public:
    virtual ~StringSetBase();
    virtual bool contains(const char* name) = 0;
    // Number of distinct names.
    virtual uint64_t size() = 0;
    // Adds the name; true (LMDB failures throw).
    virtual bool insert(const char* name) = 0;
    // Inserts every line of a list file (any path IOHandle opens): a line
    // starting with '#' is skipped, others lose leading and trailing white
    // space and are inserted, even when empty; a line longer than 65,535
    // bytes counts as several. False, with errno and loadError set, when the
    // file cannot be opened or read, or holds binary bytes (a BAM given by
    // mistake).
    virtual bool load(const char* path);

    // Why the last load failed, for the caller's message.
    std::string loadError;
};

// Names packed into 1 MiB chunks behind a hash set of pointers into them.
class StringHashSet : public StringSetBase {
public:
    static constexpr uint32_t kChunkSize = 1048576;

    StringHashSet() = default;
    ~StringHashSet() override;
    StringHashSet(const StringHashSet&) = delete;
    StringHashSet& operator=(const StringHashSet&) = delete;

    bool contains(const char* name) override;
    uint64_t size() override { return names_.size(); }
    bool insert(const char* name) override;

private:
    struct Hash {
        size_t operator()(const char* s) const;
    };
    struct Equal {
        bool operator()(const char* a, const char* b) const;
    };
    const char* store(const char* name, size_t length);

    uint32_t used_ = 0;
    char* chunk_ = nullptr;
    std::deque<std::unique_ptr<char[]>> chunks_;
    std::unordered_set<const char*, Hash, Equal> names_;
};

// The names as the keys of one LMDB file (see LmdbFile for modes, growth and
// errors).
class StringMdbSet : public StringSetBase {
public:
    StringMdbSet() = default;
    // Opens the file; throws RuntimeError("mdb failed") when it cannot.
    StringMdbSet(const std::string& filename, const std::string& mode, uint64_t mapSize);
    ~StringMdbSet() override;

    bool contains(const char* name) override;
    uint64_t size() override;
    bool insert(const char* name) override;

    void open();
    void close();
    void reopen(const std::string& filename, const std::string& mode, uint64_t mapSize);
    // Stores the names in one transaction: 0 (failures throw).
    int putAll(const std::vector<std::string>& names);
    bool insertAll(const std::vector<std::string>& names);
    // mdb_get's result for the name: 0 when present.
    int get(const char* name);
    // 0, or -1 when the name was absent.
    int erase(const char* name);
    uint64_t mapSize();

private:
    LmdbFile file_;
    std::string filename_;
    std::string mode_;
    uint64_t mapSize_ = 0;
};
