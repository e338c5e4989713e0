// A parsed JSON document, read by member name. The JSON library stays inside
// the .cpp so that this header is cheap to include.
#pragma once

#include <map>
#include <memory>
#include <vector>
#include <string>

class JsonObject {
public:
    // Throws InvalidArgument with the parser's message when text is not JSON.
    static JsonObject parse(const std::string& text);
    JsonObject(JsonObject&&) noexcept;
    ~JsonObject();

    // True when the document is an object with this member.
    bool has(const std::string& key) const;
    // True when the member exists and is the string value.
    bool stringEquals(const std::string& key, const std::string& value) const;
    // The member's string; throws InvalidArgument "type must be string, but
    // is <type>" for another type, InvalidArgument when it is absent.
    std::string getString(const std::string& key) const;
    // True when the document is a JSON object.
    bool isObject() const;
    // Every member whose value is a string (empty for a non-object).
    std::map<std::string, std::string> stringMembers() const;
    // The elements of an array member, or the values of an object member in
    // key order; throws InvalidArgument when absent or of another type.
    std::vector<JsonObject> elements(const std::string& key) const;

private:
    struct Impl;
    explicit JsonObject(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
