#include "external/json/JsonObject.h"

#include <nlohmann/json.hpp>

#include "base/Exception.h"

struct JsonObject::Impl {
    nlohmann::json doc;
};

JsonObject::JsonObject(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject::~JsonObject() = default;

JsonObject JsonObject::parse(const std::string& text)
{
    auto impl = std::make_unique<Impl>();
    try {
        impl->doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw InvalidArgument(e.what());
    }
    return JsonObject(std::move(impl));
}

bool JsonObject::has(const std::string& key) const
{
    return impl_->doc.is_object() && impl_->doc.contains(key);
}

bool JsonObject::stringEquals(const std::string& key, const std::string& value) const
{
    if (!has(key))
        return false;
    const nlohmann::json& v = impl_->doc.at(key);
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
    for (auto it = impl_->doc.begin(); it != impl_->doc.end(); ++it)
        if (it.value().is_string())
            out[it.key()] = it.value().get<std::string>();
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
    for (const auto& element : v) {
        auto impl = std::make_unique<Impl>();
        impl->doc = element;
        out.push_back(JsonObject(std::move(impl)));
    }
    return out;
}
