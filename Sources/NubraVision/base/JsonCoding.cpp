/*
 * Parses JSON text into a tree that is read through strict views, and builds a second kind of tree
 * that is written out as text. When reading, root() gives a view into the tree, and member() and
 * array() give further views that carry the path walked so far for error messages. When writing,
 * every value goes through Impl::place, which uses the stack of open containers and the pending
 * key to decide where it belongs. Nothing is turned into text until finish().
 */
#include "JsonCoding.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>

using nlohmann::json;

// ---------------------------------------------------------------- reading

void JsonValue::fail(std::string_view expected) const {
    throw DecodingError("expected " + std::string(expected) + " at " + (path_.empty() ? "top level" : path_));
}

JsonValue JsonValue::member(std::string_view name) const {
    if (!node_->is_object()) {
        fail("an object");
    }
    const auto found = node_->find(name);
    // Built before the check so that the error can name the whole path: member("x") on the top
    // level gives ".x".
    std::string path = path_ + "." + std::string(name);
    // A null member counts as missing, whereas a null array element is handed out by array() and
    // fails only when a typed accessor reads it.
    if (found == node_->end() || found->is_null()) {
        throw DecodingError("missing member " + path);
    }
    return JsonValue(&*found, std::move(path));
}

double JsonValue::number() const {
    if (!node_->is_number()) {
        fail("a number");
    }
    // Integers are converted too, so one beyond 2^53 in size may be rounded.
    return node_->get<double>();
}

std::int64_t JsonValue::integer() const {
    // The parser stores non-negative integers as unsigned: -5 is answered here, 5 in the branch
    // below.
    if (node_->is_number_integer() && !node_->is_number_unsigned()) {
        return node_->get<std::int64_t>();
    }
    if (node_->is_number_unsigned()) {
        const auto value = node_->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(value);
        }
        fail("a signed 64-bit integer");
    }
    if (node_->is_number_float()) {
        // 3.0 or 3e0 is a whole number too; 2^63 and above do not fit.
        const double value = node_->get<double>();
        // The range is checked before the cast, because converting an out-of-range double is
        // undefined. The upper bound is exclusive since the largest int64 has no exact double.
        if (std::trunc(value) == value && value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
            return static_cast<std::int64_t>(value);
        }
    }
    // Reached by fractions such as 2.5, by doubles out of range and by values that are not
    // numbers.
    fail("a whole number");
}

bool JsonValue::boolean() const {
    if (!node_->is_boolean()) {
        fail("true or false");
    }
    return node_->get<bool>();
}

std::string JsonValue::string() const {
    if (!node_->is_string()) {
        fail("a string");
    }
    return node_->get<std::string>();
}

std::vector<JsonValue> JsonValue::array() const {
    if (!node_->is_array()) {
        fail("an array");
    }
    std::vector<JsonValue> out;
    out.reserve(node_->size());
    for (std::size_t i = 0; i < node_->size(); ++i) {
        // The element views point into the tree and extend the path, as in ".boxes[2]".
        out.push_back(JsonValue(&(*node_)[i], path_ + "[" + std::to_string(i) + "]"));
    }
    return out;
}

// These members are defined here because the header only forward-declares json, and unique_ptr
// needs the complete type to delete it.
JsonDocument::JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

JsonDocument JsonDocument::parse(std::string_view text) {
    JsonDocument document;
    // No exceptions from the parser itself; invalid text gives a discarded value.
    auto tree = json::parse(text.begin(), text.end(), nullptr, false);
    if (tree.is_discarded()) {
        throw DecodingError("not valid JSON");
    }
    // The tree lives on the heap, so moving the document into a new one leaves existing JsonValue
    // pointers valid.
    document.tree_ = std::make_unique<json>(std::move(tree));
    return document;
}

JsonDocument JsonDocument::parse(std::span<const std::uint8_t> bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

JsonValue JsonDocument::root() const {
    return JsonValue(tree_.get(), "");
}

// ---------------------------------------------------------------- writing

struct JsonWriter::Impl {
    // Keeps insertion order: members come out in the order written.
    nlohmann::ordered_json root;
    // Only the innermost container grows, so the pointers to its parents' elements stay valid;
    // adding a sibling to an outer container while an inner one is open could move the inner one.
    std::vector<nlohmann::ordered_json*> open; // containers not yet ended
    std::optional<std::string> pendingKey;
    bool hasRoot = false;

    // Stores the value and returns its final place in the tree, which beginObject and beginArray
    // push onto `open`.
    nlohmann::ordered_json& place(nlohmann::ordered_json value) {
        if (open.empty()) {
            if (hasRoot) {
                throw EncodingError("more than one top-level value");
            }
            hasRoot = true;
            root = std::move(value);
            return root;
        }
        nlohmann::ordered_json& container = *open.back();
        if (container.is_object()) {
            if (!pendingKey) {
                throw EncodingError("object member without a key");
            }
            // A key used before finds its existing slot: the new value replaces the old one and
            // keeps the first position.
            auto& slot = container[*pendingKey];
            pendingKey.reset();
            slot = std::move(value);
            return slot;
        }
        if (pendingKey) {
            throw EncodingError("key inside an array");
        }
        container.push_back(std::move(value));
        return container.back();
    }

    void close(bool object) {
        // A pending key also blocks closing, since its member would have no value.
        if (open.empty() || open.back()->is_object() != object || pendingKey) {
            throw EncodingError("unbalanced container");
        }
        open.pop_back();
    }
};

JsonWriter::JsonWriter() : impl_(std::make_unique<Impl>()) {}
JsonWriter::~JsonWriter() = default;

JsonWriter& JsonWriter::beginObject() {
    impl_->open.push_back(&impl_->place(nlohmann::ordered_json::object()));
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    impl_->close(true);
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    impl_->open.push_back(&impl_->place(nlohmann::ordered_json::array()));
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    impl_->close(false);
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    // A second key before the first has received its value is refused as well.
    if (impl_->open.empty() || !impl_->open.back()->is_object() || impl_->pendingKey) {
        throw EncodingError("key outside an object");
    }
    impl_->pendingKey = std::string(name);
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    // Checked here because the library would write such a number as null without an error.
    if (!std::isfinite(value)) {
        throw EncodingError("a non-finite number cannot be written");
    }
    impl_->place(value);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    impl_->place(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    impl_->place(value);
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
    // The bytes are stored unchecked; invalid UTF-8 surfaces only in finish().
    impl_->place(std::string(value));
    return *this;
}

std::string JsonWriter::finish() {
    if (!impl_->hasRoot || !impl_->open.empty()) {
        throw EncodingError("incomplete document");
    }
    try {
        // Compact; non-ASCII as itself; invalid UTF-8 throws.
        return impl_->root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        // Rethrown as EncodingError so that callers see a VisionError with its failure case.
        throw EncodingError(error.what());
    }
}
