// A parsed JSON document, read by member name. The JSON library stays inside
// the .cpp so that this header is cheap to include.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#include <string>
#include <utility>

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
    // The members of an object of strings, in key order, read as the library
    // iterates any document: a value that is not a string, or a document with
    // elements that is not an object, throws InvalidArgument with the
    // library's text; null gives none.
    std::vector<std::pair<std::string, std::string>> stringEntries() const;
    // The elements of an array member, or the values of an object member in
    // key order; throws InvalidArgument when absent or of another type.
    std::vector<JsonObject> elements(const std::string& key) const;
    // The members of an object document, in key order; throws
    // InvalidArgument "type must be object, but is <type>" otherwise.
    std::vector<std::pair<std::string, JsonObject>> members() const;

    // The member as a document of its own; throws InvalidArgument when absent.
    JsonObject member(const std::string& key) const;
    // The library's name of the document's type ("string", "number", ...).
    std::string typeName() const;
    bool isString() const;
    bool isArray() const;
    // A number stored as an integer (signed or unsigned).
    bool isInteger() const;
    // The document's string; throws InvalidArgument "type must be string,
    // but is <type>" otherwise.
    std::string asString() const;
    // The document's number; throws InvalidArgument "type must be number,
    // but is <type>" otherwise.
    double asDouble() const;
    // The document's boolean; throws InvalidArgument "type must be boolean,
    // but is <type>" otherwise.
    bool asBool() const;
    // An integer document; throws like asDouble for another type, and
    // InvalidArgument for a negative integer.
    uint64_t asUnsigned() const;
    // The elements of an array document; throws InvalidArgument otherwise.
    std::vector<JsonObject> items() const;
    // The elements of an array of numbers (booleans read as 0 and 1);
    // throws InvalidArgument for another document or element.
    std::vector<double> numbers() const;

    // Writing: an empty object, members set (replaced) by key, and the
    // compact text with keys in byte order.
    static JsonObject object();
    void set(const std::string& key, const std::string& value);
    void set(const std::string& key, const char* value) { set(key, std::string(value)); }
    void setUnsigned(const std::string& key, uint64_t value);
    // Not finite: null.
    void setDouble(const std::string& key, double value);
    void set(const std::string& key, const std::vector<std::string>& values);
    void set(const std::string& key, const JsonObject& value);
    // Compact text; throws InvalidArgument for a string member that is not UTF-8.
    std::string dump() const;

private:
    struct Impl;
    explicit JsonObject(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
