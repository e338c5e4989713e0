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
