#pragma once
// The one JSON adaptor of the vision subsystem (over nlohmann-json).
//
// Reading: parse a document, then walk it with JsonValue; every accessor is
// strict (a missing member, a null or a wrong type throws DecodingError),
// members that nobody asks for are ignored.
// Writing: JsonWriter streams one compact document, members in the order
// they are written, doubles with enough digits to read back to the same
// value; a non-finite number or a string that is not UTF-8 throws
// EncodingError.
#include "InternalError.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class DecodingError final : public InternalErrorOf<VisionFailure::planNotDecodable> {
public:
    using InternalErrorOf::InternalErrorOf;
};

class EncodingError final : public InternalErrorOf<VisionFailure::inspectionNotEncodable> {
public:
    using InternalErrorOf::InternalErrorOf;
};

class JsonDocument;

// A read-only view of one node of a parsed JsonDocument; valid while the
// document lives.
class JsonValue {
public:
    // The member `name` of this object; throws when this is not an object or
    // the member is missing or null.
    [[nodiscard]] JsonValue member(std::string_view name) const;
    [[nodiscard]] double number() const;        // any JSON number
    [[nodiscard]] std::int64_t integer() const; // a whole number that fits 64 signed bits
    [[nodiscard]] bool boolean() const;
    [[nodiscard]] std::string string() const;
    [[nodiscard]] std::vector<JsonValue> array() const;

    // Convenience: member(name) decoded by `decode` for every array element.
    template <class Decode>
    auto arrayOf(std::string_view name, Decode decode) const {
        std::vector<decltype(decode(std::declval<JsonValue>()))> out;
        for (const JsonValue& element : member(name).array()) {
            out.push_back(decode(element));
        }
        return out;
    }

private:
    friend class JsonDocument;
    JsonValue(const nlohmann::json* node, std::string path) : node_(node), path_(std::move(path)) {}
    [[noreturn]] void fail(std::string_view expected) const;

    const nlohmann::json* node_;
    std::string path_;
};

// An owned, parsed JSON text.
class JsonDocument {
public:
    // Throws DecodingError when the bytes are not one valid JSON text.
    [[nodiscard]] static JsonDocument parse(std::string_view text);
    [[nodiscard]] static JsonDocument parse(std::span<const std::uint8_t> bytes);

    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    [[nodiscard]] JsonValue root() const;

private:
    JsonDocument();
    std::unique_ptr<nlohmann::json> tree_;
};

// Streams one compact JSON document. Inside an object, call key() before
// every value; the member order is the call order.
class JsonWriter {
public:
    JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    ~JsonWriter();

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& number(double value); // throws EncodingError when not finite
    JsonWriter& integer(std::int64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& string(std::string_view value);

    // The finished document: compact, no trailing line feed. Throws
    // EncodingError when a string is not valid UTF-8 or the document is not
    // complete.
    [[nodiscard]] std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Encodes any value that has `void encode(JsonWriter&) const`.
template <class T>
std::string encodeJson(const T& value) {
    JsonWriter writer;
    value.encode(writer);
    return writer.finish();
}
