// The model file: class name, group-size range and model table, every
// field little-endian; only rates are stored and tables are rebuilt on load.
#include "algo/umi/UmiModel.h"

#include "algo/umi/UmiByBigDataModel.h"
#include "algo/umi/UmiModel_internal.h"
#include "base/Assert.h"
#include "base/ErrorFormat.h"
#include "base/Exception.h"
#include "base/Redact.h"
#include "readdata/io/PendingOutput.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace UMI_MODEL {

namespace {

constexpr const char* kBaseName = "UMIBaseErrorModel";
constexpr const char* kIndelName = "UMIIndelErrorModel";
// One more than the longest class name.
constexpr int32_t kMaxClassNameLength = 28;

// The stored length counts the terminating NUL: "UMIBaseErrorModel" has 17 characters, so 18 is
// written, then 18 bytes. readModelName rejects a field that does not end in that NUL.
bool writeName(FILE* f, const std::string& name)
{
    return writeI32(f, (int32_t)name.size() + 1) && std::fwrite(name.c_str(), 1, name.size() + 1, f) == name.size() + 1;
}

// Every name except kBaseName yields the indel model, so the group's name must be set before its
// table is read. The caller owns the result.
ErrorModel* newModelFor(const std::string& groupName)
{
    if (groupName == kBaseName)
        return new SimpleBaseErrorModelWithLookupTable;
    return new IndelErrorModel;
}

}  // namespace

bool readI32(FILE* f, int32_t& v)
{
    uint8_t b[4];
    if (std::fread(b, 1, 4, f) != 4)
        return false;
    // Each byte is widened to uint32_t first, because shifting a promoted int left by 24 could
    // reach the sign bit. Bytes 01 02 00 00 give 1 + 2 * 256 = 513.
    v = (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
    return true;
}

bool readF64(FILE* f, double& v)
{
    uint8_t b[8];
    if (std::fread(b, 1, 8, f) != 8)
        return false;
    uint64_t bits = 0;
    // Going from b[7] down leaves b[0] in the lowest 8 bits, whatever the byte order of the host.
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | b[i];
    std::memcpy(&v, &bits, 8);
    return true;
}

bool writeI32(FILE* f, int32_t v)
{
    // Working on the unsigned value gives negative numbers a fixed byte pattern: -2 is written as
    // FE FF FF FF.
    const uint32_t u = (uint32_t)v;
    const uint8_t b[4] = {(uint8_t)u, (uint8_t)(u >> 8), (uint8_t)(u >> 16), (uint8_t)(u >> 24)};
    return std::fwrite(b, 1, 4, f) == 4;
}

bool writeF64(FILE* f, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = (uint8_t)(bits >> (8 * i));
    return std::fwrite(b, 1, 8, f) == 8;
}

ModelFile openModelFile(const char* path)
{
    FILE* f = std::fopen(path, "r");
    if (!f)
        throw InvalidArgument(
            formatError("Cannot open file %s: %s\n", redactSecrets(path).c_str(), std::strerror(errno)));
    return ModelFile(f);
}

bool readModelName(FILE* f, int32_t maxLength, std::string& name)
{
    int32_t length;
    // The range is checked before the buffer is sized: a negative length would turn into a huge
    // size_t, and with 0 buf.back() would have no element to read.
    if (!readI32(f, length) || length < 1 || length > maxLength)
        return false;
    std::vector<char> buf((size_t)length);
    if (std::fread(buf.data(), 1, buf.size(), f) != buf.size() || buf.back() != '\0')
        return false;
    // Copying stops at the first NUL, which the check above guarantees lies inside buf.
    name.assign(buf.data());
    return true;
}

void failModelLoad(const char* path)
{
    throw InvalidArgument(formatError("Failed to load model file %s\n", redactSecrets(path).c_str()));
}

void writeModelFile(const char* path, const std::string& name, const std::function<bool(FILE*)>& body)
{
    PendingOutput out;
    if (out.open(path) != 0)
        throw InvalidArgument(
            formatError("Cannot open file %s: %s\n", redactSecrets(path).c_str(), std::strerror(errno)));
    // From here the descriptor belongs to this function, so it must be closed by hand if fdopen
    // fails; after that the stream owns it.
    int fd = out.releaseFd();
    FILE* raw = fdopen(fd, "w");
    if (!raw) {
        // close may overwrite errno, so the cause of the fdopen failure is kept first.
        int saved = errno;
        ::close(fd);
        throw InvalidArgument(
            formatError("Cannot open file %s: %s\n", redactSecrets(path).c_str(), std::strerror(saved)));
    }
    ModelFile f(raw);
    // Cleared so that a body returning false without a system error does not report a stale errno;
    // a saved 0 is shown as EIO below.
    errno = 0;
    bool ok = writeName(f.get(), name) && body(f.get());
    // Buffered bytes may fail only when flushed, so success of the fwrite calls alone is not
    // enough.
    ok = ok && std::fflush(f.get()) == 0 && !std::ferror(f.get());
    int saved = errno;
    // release() keeps ModelFile from closing the stream a second time. fclose stands first in the
    // condition so that it runs even after a failed write, while the earlier error stays the one
    // reported.
    if (std::fclose(f.release()) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // The commit comes after a successful close, so output with a failed write is never committed.
    if (ok && out.commit() != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok)
        throw InvalidArgument(formatError("Cannot write file %s: %s\n", redactSecrets(path).c_str(),
                                          std::strerror(saved ? saved : EIO)));
}

// ---- ErrorModelGroup ----

bool ErrorModelGroup::save(FILE* f) const
{
    // Layout: row count, then for each row its entry count and, per entry, a flag 1 followed by
    // the model body, or a lone 0 for a null entry.
    if (!writeI32(f, (int32_t)modelTable.size()))
        return false;
    for (const auto& row : modelTable) {
        if (!writeI32(f, (int32_t)row.size()))
            return false;
        for (const ErrorModel* model : row) {
            if (!writeI32(f, model ? 1 : 0))
                return false;
            if (model && !model->save(f))
                return false;
        }
    }
    return true;
}

bool ErrorModelGroup::load(FILE* f)
{
    clear();
    // Every body is read before any table is built: a broken file costs none.
    std::vector<std::unique_ptr<ErrorModel>> models;
    // These pointers do not own; they stay valid as ownership moves from models to owned, since
    // the objects themselves do not move.
    std::vector<std::vector<ErrorModel*>> rows;
    int32_t rowCount;
    if (!readI32(f, rowCount) || !(rowCount == 0 || rowCount == 1 || rowCount == 3))
        return false;
    for (int32_t r = 0; r < rowCount; ++r) {
        int32_t entries;
        if (!readI32(f, entries) || entries < 0 || entries > kMaxRowEntries)
            return false;
        rows.emplace_back((size_t)entries, nullptr);
        for (int32_t k = 0; k < entries; ++k) {
            // A flag other than 0 or 1 would not save back to the same file.
            int32_t present;
            if (!readI32(f, present) || (present != 0 && present != 1))
                return false;
            if (!present)
                continue;
            std::unique_ptr<ErrorModel> model(newModelFor(name));
            if (!model->readBody(f))
                return false;
            // The pointer is taken before the move below, which leaves model null.
            rows.back()[(size_t)k] = model.get();
            models.push_back(std::move(model));
        }
    }
    // The lookup serves one row of one model or one row per read flag.
    if (rowCount == 1 && (rows[0].size() != 1 || !rows[0][0]))
        return false;
    for (auto& model : models) {
        model->build();
        owned.push_back(model.release());
    }
    for (const auto& row : rows)
        modelTable.emplace_back(row.begin(), row.end());
    return true;
}

// ---- UMIErrorModel ----

bool UMIErrorModel::save(const char* path) const
{
    writeModelFile(path, name, [this](FILE* f) {
        return writeI32(f, minGroupSize) && writeI32(f, maxGroupSize) && group.save(f);
    });
    return true;
}

bool UMIErrorModel::load(const char* path)
{
    ModelFile f = openModelFile(path);
    std::string buf;
    if (!readModelName(f.get(), kMaxNameField, buf))
        failModelLoad(path);
    // The file must hold the same class as this object; loadErrorModel meets this by choosing the
    // class from the file's name field.
    ALWAYS_ASSERT(name == buf);
    int32_t minSize, maxSize;
    if (!readI32(f.get(), minSize) || !readI32(f.get(), maxSize))
        failModelLoad(path);
    // Must precede group.load, which picks the class of each table entry by this name.
    group.name = name;
    if (!group.load(f.get()))
        failModelLoad(path);
    // The range is assigned only once the group has loaded, so a failed load keeps the old sizes.
    minGroupSize = minSize;
    maxGroupSize = maxSize;
    return true;
}

UMIErrorModel* loadErrorModel(const UmiModelParam& param, const char* path)
{
    std::string name;
    {
        // The file is opened twice: here just for the name, then again by model->load, which reads
        // from the start. The block closes this first handle.
        ModelFile f = openModelFile(path);
        if (!readModelName(f.get(), kMaxClassNameLength, name))
            failModelLoad(path);
    }
    std::unique_ptr<UMIErrorModel> model;
    if (name == kBaseBigDataName)
        model = std::make_unique<UMIBaseErrorModelByBigData>(param);
    else if (name == kIndelBigDataName)
        model = std::make_unique<UMIIndelErrorModelByBigData>(param);
    else if (name == kBaseName)
        model = std::make_unique<UMIBaseErrorModel>(param, kBaseName);
    else if (name == kIndelName)
        model = std::make_unique<UMIIndelErrorModel>(param, kIndelName);
    else
        failModelLoad(path);
    // If this throws, the unique_ptr deletes the model; on success ownership passes to the caller.
    model->load(path);
    return model.release();
}

}  // namespace UMI_MODEL
