/*
 * Wraps an nlohmann::json value behind impl_, so callers see only standard types and get the
 * library's parse errors as InvalidArgument. Root documents come from parse or object; the readers
 * copy strings, numbers or sub-documents out of them. Each sub-document is a deep copy with its
 * own Impl, so it outlives its parent, and a change to one does not show in the other. The setters
 * change the document in place, and dump turns it into text.
 */
#include "external/json/JsonObject.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/Exception.h"

struct JsonObject::Impl {
    nlohmann::json doc;
};

JsonObject::JsonObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it. A
// moved-from object has a null impl_, which the methods dereference, so all that is left to do
// with it is destroy it.
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject::~JsonObject() = default;

JsonObject JsonObject::parse(const std::string& text)
{
    auto impl = std::make_unique<Impl>();
    try {
        // When the text repeats a key, the library keeps the last value: {"a":1,"a":2} reads as a
        // = 2.
        impl->doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw InvalidArgument(e.what());
    }
    return JsonObject(std::move(impl));
}

// The keyed readers call this first, because at() reports a missing key with the library's own
// exception type, which they do not catch.
bool JsonObject::has(const std::string& key) const
{
    return impl_->doc.is_object() && impl_->doc.contains(key);
}

bool JsonObject::stringEquals(const std::string& key, const std::string& value) const
{
    if (!has(key))
        return false;
    const nlohmann::json& v = impl_->doc.at(key);
    // get_ref throws on another type, so is_string has to stand before it; the reference saves
    // copying the string for the comparison.
    return v.is_string() && v.get_ref<const std::string&>() == value;
}

std::string JsonObject::getString(const std::string& key) const
{
    if (!has(key))
        throw InvalidArgument("key '" + key + "' not found");
    const nlohmann::json& v = impl_->doc.at(key);
    if (!v.is_string())
        throw InvalidArgument(std::string("type must be string, but is ") + v.type_name());
    return v.get<std::string>();
}

bool JsonObject::isObject() const
{
    return impl_->doc.is_object();
}

std::map<std::string, std::string> JsonObject::stringMembers() const
{
    std::map<std::string, std::string> out;
    if (!impl_->doc.is_object())
        return out;
    // Members of other types are skipped without an error: {"a":"x","b":1} gives only a.
    for (auto it = impl_->doc.begin(); it != impl_->doc.end(); ++it)
        if (it.value().is_string())
            out[it.key()] = it.value().get<std::string>();
    return out;
}

// Has no type check of its own: key() on an array or scalar iterator and get on a non-string value
// throw, and the catch translates that. An empty array has nothing to iterate, so it gives an
// empty result as null does.
std::vector<std::pair<std::string, std::string>> JsonObject::stringEntries() const
{
    std::vector<std::pair<std::string, std::string>> out;
    try {
        for (auto it = impl_->doc.begin(); it != impl_->doc.end(); ++it)
            out.emplace_back(it.key(), it.value().get<std::string>());
    } catch (const nlohmann::json::exception& e) {
        throw InvalidArgument(e.what());
    }
    return out;
}

std::vector<JsonObject> JsonObject::elements(const std::string& key) const
{
    if (!has(key))
        throw InvalidArgument("key '" + key + "' not found");
    const nlohmann::json& v = impl_->doc.at(key);
    if (!v.is_array() && !v.is_object())
        throw InvalidArgument(std::string("type must be array, but is ") + v.type_name());
    std::vector<JsonObject> out;
    // Iterating an object visits its values and drops the keys: {"x":1,"y":2} gives the two
    // documents 1 and 2.
    for (const auto& element : v) {
        auto impl = std::make_unique<Impl>();
        impl->doc = element;
        // The object is built here and then moved in, since the constructor is private and
        // emplace_back could not reach it.
        out.push_back(JsonObject(std::move(impl)));
    }
    return out;
}

std::vector<std::pair<std::string, JsonObject>> JsonObject::members() const
{
    if (!impl_->doc.is_object())
        throw InvalidArgument(std::string("type must be object, but is ") + impl_->doc.type_name());
    std::vector<std::pair<std::string, JsonObject>> out;
    for (auto it = impl_->doc.begin(); it != impl_->doc.end(); ++it) {
        auto impl = std::make_unique<Impl>();
        impl->doc = it.value();
        out.emplace_back(it.key(), JsonObject(std::move(impl)));
    }
    return out;
}

namespace {

// Being noreturn, it lets the callers use it as a guard and go on as if the type were settled.
[[noreturn]] void wrongType(const char* want, const nlohmann::json& v)
{
    throw InvalidArgument(std::string("type must be ") + want + ", but is " + v.type_name());
}

} // namespace

JsonObject JsonObject::member(const std::string& key) const
{
    if (!has(key))
        throw InvalidArgument("key '" + key + "' not found");
    auto impl = std::make_unique<Impl>();
    impl->doc = impl_->doc.at(key);
    return JsonObject(std::move(impl));
}

std::string JsonObject::typeName() const
{
    return impl_->doc.type_name();
}

bool JsonObject::isString() const
{
    return impl_->doc.is_string();
}

bool JsonObject::isArray() const
{
    return impl_->doc.is_array();
}

bool JsonObject::isInteger() const
{
    return impl_->doc.is_number_integer();
}

std::string JsonObject::asString() const
{
    if (!impl_->doc.is_string())
        wrongType("string", impl_->doc);
    return impl_->doc.get<std::string>();
}

double JsonObject::asDouble() const
{
    if (!impl_->doc.is_number())
        wrongType("number", impl_->doc);
    // Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 becomes
    // 9007199254740992.
    return impl_->doc.get<double>();
}

bool JsonObject::asBool() const
{
    if (!impl_->doc.is_boolean())
        wrongType("boolean", impl_->doc);
    return impl_->doc.get<bool>();
}

uint64_t JsonObject::asUnsigned() const
{
    const nlohmann::json& v = impl_->doc;
    // Tests how the number is stored, not its value, so 3.0 is rejected although it is whole.
    if (!v.is_number_integer())
        wrongType("number", v);
    // Unsigned values are read directly, because those above the int64_t maximum would not survive
    // the signed read below.
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    const int64_t n = v.get<int64_t>();
    if (n < 0)
        throw InvalidArgument("negative number " + std::to_string(n));
    return (uint64_t)n;
}

// [true, 2, 0.5] gives 1.0, 2.0, 0.5. One element of another type fails the whole call, with no
// partial result.
std::vector<double> JsonObject::numbers() const
{
    if (!impl_->doc.is_array())
        wrongType("array", impl_->doc);
    std::vector<double> out;
    out.reserve(impl_->doc.size());
    for (const auto& element : impl_->doc) {
        if (element.is_boolean())
            out.push_back(element.get<bool>() ? 1.0 : 0.0);
        else if (element.is_number())
            out.push_back(element.get<double>());
        else
            wrongType("number", element);
    }
    return out;
}

std::vector<JsonObject> JsonObject::items() const
{
    if (!impl_->doc.is_array())
        wrongType("array", impl_->doc);
    std::vector<JsonObject> out;
    for (const auto& element : impl_->doc) {
        auto impl = std::make_unique<Impl>();
        impl->doc = element;
        out.push_back(JsonObject(std::move(impl)));
    }
    return out;
}

JsonObject JsonObject::object()
{
    auto impl = std::make_unique<Impl>();
    impl->doc = nlohmann::json::object();
    return JsonObject(std::move(impl));
}

// The document must be an object, or null, which becomes one at the first key; on another type
// operator[] throws the library's type_error. The bytes are stored without a UTF-8 check, which
// happens only in dump.
void JsonObject::set(const std::string& key, const std::string& value)
{
    impl_->doc[key] = value;
}

void JsonObject::setUnsigned(const std::string& key, uint64_t value)
{
    impl_->doc[key] = value;
}

// JSON has no NaN or infinity. Storing null at once makes the document in memory agree with its
// dumped text.
void JsonObject::setDouble(const std::string& key, double value)
{
    if (std::isfinite(value))
        impl_->doc[key] = value;
    else
        impl_->doc[key] = nullptr;
}

void JsonObject::set(const std::string& key, const std::vector<std::string>& values)
{
    impl_->doc[key] = values;
}

void JsonObject::set(const std::string& key, const JsonObject& value)
{
    // Copies the whole tree, so value stays usable and later changes to it do not reach this
    // document.
    impl_->doc[key] = value.impl_->doc;
}

std::string JsonObject::dump() const
{
    try {
        return impl_->doc.dump();
    } catch (const nlohmann::json::exception& e) {
        // A string member that is not UTF-8 (text set from outside data).
        throw InvalidArgument(e.what());
    }
}
