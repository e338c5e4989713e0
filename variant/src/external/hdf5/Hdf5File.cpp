/*
 * Stores and reads arrays of doubles and lists of strings in an HDF5 file, and turns the library's
 * exceptions into this namespace's errors. Writing creates a missing group first and leaves a
 * dataset that already exists as it is. Reading returns false when the dataset cannot be opened,
 * and checks type and shape before sizing its buffers. create() or openReadOnly() must succeed
 * before the other calls, apart from close(), as they use the open file directly.
 */
#include "external/hdf5/Hdf5File.h"

#include <H5Cpp.h>

#include <cstring>

namespace hdf5 {

namespace {

// Falls back to the name of the failed library function, so that the error text is not left blank
// when there is no detail message.
std::string detail(const H5::Exception& e)
{
    std::string text = e.getDetailMsg();
    return text.empty() ? e.getFuncName() : text;
}

// Creation properties without modification times.
hid_t timelessList(hid_t cls)
{
    hid_t list = H5Pcreate(cls);
    if (list < 0)
        throw Error("cannot create a property list");
    if (H5Pset_obj_track_times(list, false) < 0) {
        // The list must be closed by hand here: the throw leaves the PropertyList constructor, so
        // its destructor will not run.
        H5Pclose(list);
        throw Error("cannot disable modification times");
    }
    return list;
}

// Owns one property list id and closes it at scope end. Copying is disabled because two owners
// would close the same id twice.
struct PropertyList {
    explicit PropertyList(hid_t cls) : id(timelessList(cls)) {}
    ~PropertyList() { H5Pclose(id); }
    PropertyList(const PropertyList&) = delete;
    PropertyList& operator=(const PropertyList&) = delete;
    hid_t id;
};

// Multiplies the extents and sticks at UINT64_MAX instead of wrapping: 3 by 4 gives 12, while 2^33
// by 2^33 gives UINT64_MAX. No dimensions at all, a scalar, count as one element.
uint64_t elementCount(const std::vector<hsize_t>& dims)
{
    uint64_t count = 1;
    for (hsize_t d : dims) {
        if (d != 0 && count > UINT64_MAX / d)
            return UINT64_MAX;
        count *= d;
    }
    return count;
}

} // namespace

struct File::Impl {
    std::unique_ptr<H5::H5File> file;

    // Creates just the last part of the path: with default link properties the library makes no
    // intermediate groups, so a nested group's parents must exist already.
    void ensureGroup(const std::string& group)
    {
        if (H5Lexists(file->getId(), group.c_str(), H5P_DEFAULT) > 0)
            return;
        PropertyList gcpl(H5P_GROUP_CREATE);
        hid_t id = H5Gcreate2(file->getId(), group.c_str(), H5P_DEFAULT, gcpl.id, H5P_DEFAULT);
        if (id < 0)
            throw Error("cannot create group " + group);
        H5Gclose(id);
    }

    // The group is tested first because H5Lexists fails when a parent of the path is absent. The
    // dataset name is looked up from the file, not from the group, so it has to include the
    // group's path.
    bool datasetMissing(const std::string& group, const std::string& dataset) const
    {
        return H5Lexists(file->getId(), group.c_str(), H5P_DEFAULT) <= 0 ||
               H5Lexists(file->getId(), dataset.c_str(), H5P_DEFAULT) <= 0;
    }

    H5::DataSet create(const std::string& dataset, const H5::DataType& type, const H5::DataSpace& space)
    {
        PropertyList dcpl(H5P_DATASET_CREATE);
        H5::DSetCreatPropList props(H5Pcopy(dcpl.id));
        return file->createDataSet(dataset, type, space, props);
    }

    // False when the dataset cannot be opened, whatever the reason.
    bool openDataSet(const std::string& name, H5::DataSet& set)
    {
        try {
            set = file->openDataSet(name);
            return true;
        } catch (const H5::Exception&) {
            return false;
        }
    }

    // The dataset's extents, checked against the bytes it stores.
    std::vector<hsize_t> extents(const H5::DataSet& set, const std::string& name, size_t elementSize)
    {
        H5::DataSpace space = set.getSpace();
        const int rank = space.getSimpleExtentNdims();
        if (rank < 0 || rank > 8)
            throw Error("dataset " + name + " has an unusable shape");
        std::vector<hsize_t> dims(rank);
        if (rank > 0)
            space.getSimpleExtentDims(dims.data());
        // The division keeps count * elementSize from overflowing. Callers size their vectors from
        // these extents, so a damaged header must be caught here, before memory is requested: 1000
        // values of 8 bytes need at least 8000 stored bytes. The comparison takes the data as
        // uncompressed.
        const uint64_t count = elementCount(dims);
        if (count > UINT64_MAX / elementSize || set.getStorageSize() < count * elementSize)
            throw Error("dataset " + name + " holds fewer values than its dimensions");
        return dims;
    }
};

// Compares from the major number down, and a lower part counts only when those above are equal:
// 1.10.4 satisfies 1.8.12 because 10 exceeds 8. The version text is filled in even when the answer
// is false, except when the library cannot report it.
bool libraryAtLeast(unsigned major, unsigned minor, unsigned release, std::string& version)
{
    unsigned a = 0, b = 0, c = 0;
    if (H5get_libversion(&a, &b, &c) < 0)
        return false;
    version = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
    if (a != major)
        return a > major;
    if (b != minor)
        return b > minor;
    return c >= release;
}

File::File() : impl_(new Impl) {}

File::~File()
{
    // An exception leaving a destructor would end the program, so errors are dropped here. Call
    // close() first where a failed close must be noticed.
    try {
        impl_->file.reset();
    } catch (const H5::Exception&) {
    }
}

void File::create(const std::string& path)
{
    // Truncation empties a file that already exists at this path.
    open(path, H5F_ACC_TRUNC);
}

void File::openReadOnly(const std::string& path)
{
    open(path, H5F_ACC_RDONLY);
}

void File::open(const std::string& path, unsigned flags)
{
    // Stops the library from printing its error stack, as failures are reported through exceptions
    // and some, such as a dataset that cannot be opened, are ordinary answers.
    H5::Exception::dontPrint();
    try {
        // The new file is opened before reset() lets go of the old one, so after a failure a
        // previously open file is still held.
        impl_->file.reset(new H5::H5File(path, flags));
    } catch (const H5::Exception& e) {
        throw OpenError(detail(e));
    }
}

void File::close()
{
    if (!impl_->file)
        return;
    try {
        // Closed explicitly so that a failure surfaces as an Error. The pointer is cleared only
        // after success; a second close() then does nothing.
        impl_->file->close();
        impl_->file.reset();
    } catch (const H5::Exception& e) {
        throw Error(detail(e));
    }
}

bool File::exists(const std::string& name) const
{
    // H5Lexists wants every parent to exist: walk down the path.
    for (size_t slash = name.find('/', 1);; slash = name.find('/', slash + 1)) {
        // For "/a/b/c" the parts tested are "/a", "/a/b" and the whole name. The search starts at
        // 1 to step over the leading slash, and at npos substr returns the full name, which is the
        // last test.
        const std::string part = name.substr(0, slash);
        if (H5Lexists(impl_->file->getId(), part.c_str(), H5P_DEFAULT) <= 0)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

void File::writeDoubles(const std::string& group, const std::string& dataset, const double* data,
                        const std::vector<uint64_t>& dims)
{
    try {
        impl_->ensureGroup(group);
        // An existing dataset is kept without comparing its contents, so repeating a write changes
        // nothing, even with different data.
        if (!impl_->datasetMissing(group, dataset))
            return;
        // The product of the extents decides how many doubles are read from data, so the caller's
        // buffer must hold that many.
        std::vector<hsize_t> extents(dims.begin(), dims.end());
        H5::DataSpace space((int)extents.size(), extents.data());
        H5::DataSet set = impl_->create(dataset, H5::PredType::NATIVE_DOUBLE, space);
        set.write(data, H5::PredType::NATIVE_DOUBLE, H5::DataSpace::ALL, H5::DataSpace::ALL);
    } catch (const H5::Exception& e) {
        throw Error(detail(e));
    }
}

void File::writeStrings(const std::string& group, const std::string& dataset, const char* const* strings,
                        size_t count)
{
    try {
        impl_->ensureGroup(group);
        if (!impl_->datasetMissing(group, dataset))
            return;
        hsize_t extent = count;
        H5::DataSpace space(1, &extent);
        // Variable length lets each string keep its own size; the library finds the end by the
        // terminating zero.
        H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
        H5::DataSet set = impl_->create(dataset, type, space);
        set.write(strings, type, H5::DataSpace::ALL, H5::DataSpace::ALL);
    } catch (const H5::Exception& e) {
        throw Error(detail(e));
    }
}

bool File::readDoubles(const std::string& dataset, std::vector<double>& values, std::vector<uint64_t>& dims)
{
    H5::DataSet set;
    if (!impl_->openDataSet(dataset, set))
        return false;
    try {
        // Integers are accepted too, since the read below converts them to double.
        if (set.getTypeClass() != H5T_FLOAT && set.getTypeClass() != H5T_INTEGER)
            throw Error("dataset " + dataset + " does not hold numbers");
        const std::vector<hsize_t> extents = impl_->extents(set, dataset, set.getDataType().getSize());
        values.assign(elementCount(extents), 0.0);
        dims.assign(extents.begin(), extents.end());
        // With an extent of zero there is nothing to read, but dims still reports the shape and
        // the call succeeds.
        if (!values.empty())
            set.read(values.data(), H5::PredType::NATIVE_DOUBLE);
        return true;
    } catch (const H5::Exception& e) {
        throw Error(detail(e));
    }
}

bool File::readStrings(const std::string& dataset, std::vector<std::string>& values)
{
    H5::DataSet set;
    if (!impl_->openDataSet(dataset, set))
        return false;
    try {
        H5::DataType fileType = set.getDataType();
        // Fixed-length strings are refused because the read below fills an array of char pointers,
        // which fits only the variable-length form.
        if (set.getTypeClass() != H5T_STRING || !H5Tis_variable_str(fileType.getId()))
            throw Error("dataset " + dataset + " does not hold variable-length strings");
        const std::vector<hsize_t> extents = impl_->extents(set, dataset, fileType.getSize());
        if (extents.size() != 1)
            throw Error("dataset " + dataset + " is not a list of strings");
        std::vector<char*> buffers(extents[0], nullptr);
        values.clear();
        if (buffers.empty())
            return true;
        H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
        set.read(buffers.data(), type);
        values.reserve(buffers.size());
        // A null pointer from the library becomes an empty string, because std::string cannot be
        // built from null.
        for (char* b : buffers)
            values.emplace_back(b ? b : "");
        H5::DataSpace space = set.getSpace();
        // The library allocated the characters behind each pointer. They are given back only now,
        // after the copies in values are made.
        H5::DataSet::vlenReclaim(buffers.data(), type, space);
        return true;
    } catch (const H5::Exception& e) {
        throw Error(detail(e));
    }
}

} // namespace hdf5
