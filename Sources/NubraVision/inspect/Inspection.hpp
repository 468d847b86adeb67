#pragma once
// What inspection finds on a document: lines and words of text, faces and
// machine-readable codes, page by page, with their JSON form.
#include "NormalizedRect.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class JsonValue;
class JsonWriter;

enum class TextSource { embedded, recognized };

std::string_view rawValue(TextSource source);
std::optional<TextSource> textSourceFromRaw(std::string_view raw);

struct WordBox {
    std::int64_t start = 0;  // Unicode scalar values before the word in the line's text
    std::int64_t length = 0; // Unicode scalar values in the word
    NormalizedRect box;

    static WordBox decode(const JsonValue& value);
    void encode(JsonWriter& writer) const;
    friend bool operator==(const WordBox&, const WordBox&) = default;
};

struct TextLine {
    std::string text; // UTF-8, no line terminator
    TextSource source = TextSource::recognized;
    NormalizedRect box;
    std::vector<WordBox> words;

    static TextLine decode(const JsonValue& value);
    void encode(JsonWriter& writer) const;
    friend bool operator==(const TextLine&, const TextLine&) = default;
};

struct MachineReadableCode {
    std::string payload; // empty when the code carries no text
    NormalizedRect box;

    static MachineReadableCode decode(const JsonValue& value);
    void encode(JsonWriter& writer) const;
    friend bool operator==(const MachineReadableCode&, const MachineReadableCode&) = default;
};

struct PageInspection {
    std::vector<TextLine> lines;
    std::vector<NormalizedRect> faces;
    std::vector<MachineReadableCode> codes;
    bool hasAnnotations = false;

    static PageInspection decode(const JsonValue& value);
    void encode(JsonWriter& writer) const;
    friend bool operator==(const PageInspection&, const PageInspection&) = default;
};

struct DocumentInspection {
    std::vector<PageInspection> pages;

    static DocumentInspection decode(const JsonValue& value);
    void encode(JsonWriter& writer) const;
    friend bool operator==(const DocumentInspection&, const DocumentInspection&) = default;
};
