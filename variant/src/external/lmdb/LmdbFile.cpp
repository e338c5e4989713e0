/*
 * Keeps a set of keys in an LMDB file, running each operation in a transaction of its own. A Txn
 * guard aborts whatever is not committed, and failed calls go through check or fail, which throw
 * RuntimeError. When a write finds the map full, it ends its transaction, has grow reopen the file
 * with a larger map, and starts again. Reopening replaces env_ and dbi_, so no transaction may be
 * live across grow and the handles must be read again afterwards.
 */
#include "external/lmdb/LmdbFile.h"

#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"

#include <lmdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// One "Error: " line naming the database file, the LMDB function that failed
// and LMDB's reason; the call text up to its '(' is the function.
[[noreturn]] void fail(const std::string& path, const char* call, int rc)
{
    const std::string function(call, strcspn(call, "("));
    throw RuntimeError(formatError("LMDB file %s: %s failed: %s\n", redactSecrets(path).c_str(), function.c_str(),
                                   mdb_strerror(rc)));
}

void check(int rc, const std::string& path, const char* call)
{
    if (rc != 0)
        fail(path, call, rc);
}

// Stringifies the call so that the error can name it: mdb_env_create(&env) is reported as
// mdb_env_create. It uses path_, so it works only inside LmdbFile members.
#define MDB_CHECK(call) check((call), path_, #call)

// A transaction aborted on every path that does not commit it.
struct Txn {
    MDB_txn* txn = nullptr;
    ~Txn()
    {
        if (txn)
            mdb_txn_abort(txn);
    }
    // Commits (the handle is gone whatever the result); the result of LMDB.
    int commit()
    {
        // The handle is cleared before the commit because LMDB frees the transaction even when the
        // commit fails; the destructor would otherwise abort freed memory.
        MDB_txn* t = txn;
        txn = nullptr;
        return mdb_txn_commit(t);
    }
};

// A closed file has no environment to start a transaction in.
void requireOpen(MDB_env* env, const std::string& path, const char* call)
{
    if (!env)
        fail(path, call, EINVAL);
}

// MDB_val has no const pointer, hence the cast. The bytes are borrowed, so they must outlive the
// LMDB call.
MDB_val keyOf(const void* key, size_t length) { return MDB_val{length, const_cast<void*>(key)}; }

}  // namespace

LmdbFile::~LmdbFile() { close(); }

// Works on a local env and sets env_ only at the end, so a failure leaves the object closed. grow
// passes path_ and mode_ themselves as arguments, which the self-assignments below leave intact.
void LmdbFile::open(const std::string& path, const std::string& mode, uint64_t size)
{
    close();
    path_ = path;
    mode_ = mode;
    mapSize_ = size;
    const std::string& filename = path_;
    const std::string& rw_mode = mode_;
    const size_t mapsize = (size_t)mapSize_;
    MDB_env* env = nullptr;
    try {
        MDB_CHECK(mdb_env_create(&env));
        // The limits on readers and databases must be set between creating and opening the
        // environment; LMDB refuses them later.
        MDB_CHECK(mdb_env_set_maxreaders(env, 256+1));
        if (rw_mode == "w")
            MDB_CHECK(mdb_env_set_mapsize(env, mapsize));
        MDB_CHECK(mdb_env_set_maxdbs(env, 4));
        unsigned int flag = rw_mode == "r" ? MDB_RDONLY : rw_mode == "w" ? MDB_WRITEMAP : 0;
        MDB_CHECK(mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0664));
        Txn t;
        MDB_txn*& txn = t.txn;
        MDB_CHECK(mdb_txn_begin(env, NULL, (rw_mode == "r") ? MDB_RDONLY : 0, &txn));
        MDB_dbi dbi;
        MDB_CHECK(mdb_dbi_open(txn, NULL, (rw_mode == "r") ? 0 : MDB_CREATE, &dbi));
        check(t.commit(), path_, "mdb_txn_commit(txn)");
        // A database handle becomes usable by other transactions only once the one that opened it
        // commits, so it is kept after that.
        dbi_ = dbi;
    } catch (...) {
        // By now unwinding has destroyed t and aborted its transaction, which must happen before
        // the environment closes. LMDB also wants this close after a failed mdb_env_open.
        if (env)
            mdb_env_close(env);
        throw;
    }
    env_ = env;
}

void LmdbFile::close()
{
    if (!env_)
        return;
    mdb_dbi_close(env_, dbi_);
    mdb_env_close(env_);
    env_ = nullptr;
}

int LmdbFile::get(const void* key, size_t length)
{
    requireOpen(env_, path_, "mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)");
    MDB_env* env = env_;
    Txn t;
    MDB_txn*& txn = t.txn;
    MDB_CHECK(mdb_txn_begin(env, NULL, MDB_RDONLY, &txn));
    MDB_val k = keyOf(key, length), v;
    // The code goes to the caller unchecked, as a missing key is an ordinary answer. The value is
    // not read, so v may dangle after the commit.
    int rc = mdb_get(txn, dbi_, &k, &v);
    check(t.commit(), path_, "mdb_txn_commit(txn)");
    return rc;
}

void LmdbFile::put(const void* key, size_t length)
{
    if (length == 0)
        return;
    requireOpen(env_, path_, "mdb_txn_begin(env, NULL, 0, &txn)");
    for (;;) {
        MDB_env* env = env_;
        MDB_dbi dbi = dbi_;
        Txn t;
        MDB_txn*& txn = t.txn;
        MDB_CHECK(mdb_txn_begin(env, NULL, 0, &txn));
        MDB_val k = keyOf(key, length), v{0, nullptr};
        int rc = mdb_put(txn, dbi, &k, &v, MDB_NODUPDATA);
        if (rc == MDB_MAP_FULL) {
            // Aborted by hand because t would live until the end of this pass, after grow has
            // closed the environment under it.
            mdb_txn_abort(txn);
            txn = nullptr;
            grow();
            continue;
        }
        // A key already present counts as stored; t aborts the transaction, which has nothing to
        // keep.
        if (rc == MDB_KEYEXIST)
            return;
        if (rc != 0)
            fail(path_, "mdb_put(txn, dbi, &k, &v, MDB_NODUPDATA)", rc);
        rc = t.commit();
        // The commit can also run out of map while writing pages, so it needs the same retry as
        // the put.
        if (rc == MDB_MAP_FULL) {
            grow();
            continue;
        }
        check(rc, path_, "mdb_txn_commit(txn)");
        return;
    }
}

// All or nothing: a failing key throws, and t then aborts the keys put before it. After growth the
// list starts from the first key, since the abort dropped them all.
void LmdbFile::putAll(const std::vector<std::string>& keys)
{
    requireOpen(env_, path_, "mdb_txn_begin(env, NULL, 0, &txn)");
    for (;;) {
        MDB_env* env = env_;
        MDB_dbi dbi = dbi_;
        Txn t;
        MDB_txn*& txn = t.txn;
        MDB_CHECK(mdb_txn_begin(env, NULL, 0, &txn));
        bool full = false;
        for (const std::string& key : keys) {
            if (key.empty())
                continue;
            MDB_val k = keyOf(key.data(), key.size()), v{0, nullptr};
            int rc = mdb_put(txn, dbi, &k, &v, MDB_NODUPDATA);
            if (rc == MDB_MAP_FULL) {
                full = true;
                break;
            }
            if (rc != 0 && rc != MDB_KEYEXIST)
                fail(path_, "mdb_put(txn, dbi, &k, &v, MDB_NODUPDATA)", rc);
        }
        if (full) {
            mdb_txn_abort(txn);
            txn = nullptr;
        } else {
            int rc = t.commit();
            if (rc != MDB_MAP_FULL) {
                check(rc, path_, "mdb_txn_commit(txn)");
                return;
            }
        }
        grow();
    }
}

int LmdbFile::erase(const void* key, size_t length)
{
    requireOpen(env_, path_, "mdb_txn_begin(env, NULL, 0, &txn)");
    MDB_env* env = env_;
    MDB_dbi dbi = dbi_;
    Txn t;
    MDB_txn*& txn = t.txn;
    MDB_CHECK(mdb_txn_begin(env, NULL, 0, &txn));
    MDB_val k = keyOf(key, length);
    int rc = mdb_del(txn, dbi, &k, NULL);
    // Nothing was deleted, so the transaction is left for t to abort.
    if (rc == MDB_NOTFOUND)
        return -1;
    check(rc, path_, "mdb_del(txn, dbi, &k, NULL)");
    check(t.commit(), path_, "mdb_txn_commit(txn)");
    return 0;
}

uint64_t LmdbFile::count()
{
    requireOpen(env_, path_, "mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)");
    MDB_env* env = env_;
    MDB_dbi dbi = dbi_;
    Txn t;
    MDB_txn*& txn = t.txn;
    MDB_CHECK(mdb_txn_begin(env, NULL, MDB_RDONLY, &txn));
    MDB_stat mst;
    MDB_CHECK(mdb_stat(txn, dbi, &mst));
    check(t.commit(), path_, "mdb_txn_commit(txn)");
    return mst.ms_entries;
}

uint64_t LmdbFile::mapSize()
{
    requireOpen(env_, path_, "mdb_env_info(env, &info)");
    MDB_envinfo info;
    MDB_CHECK(mdb_env_info(env_, &info));
    // Asks LMDB instead of returning mapSize_, which holds only the requested size and is unused
    // outside mode "w".
    return info.me_mapsize;
}

void LmdbFile::grow()
{
    // Only a written map grows; a map that cannot grow any more ends the
    // write instead of retrying for ever.
    const uint64_t old = mapSize();
    if (mode_ != "w" || old >= kMaxMapSize)
        fail(path_, "mdb_put(txn, dbi, &k, &v, MDB_NODUPDATA)", MDB_MAP_FULL);
    // old is below 2^40 here, so doubling cannot overflow. From 10 MiB the map goes to 20 MiB and
    // on up to 640 GiB, where the next step is cut from 1280 GiB to the 1 TiB limit.
    uint64_t doubled = old * 2 > kMaxMapSize ? kMaxMapSize : old * 2;
    close();
    open(path_, mode_, doubled);
}
