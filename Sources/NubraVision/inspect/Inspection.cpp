/*
 * Converts inspection results to JSON and back, from the document down through pages to lines,
 * words and codes. Each type handles its own object and hands nested values to the types below it.
 * The key names in a decode and its matching encode must therefore stay the same, or a written
 * result no longer loads.
 */
#include "Inspection.hpp"

#include "JsonCoding.hpp"

// Any value other than embedded is written as "recognized", so a further source needs its own case
// here and in textSourceFromRaw.
std::string_view rawValue(TextSource source) {
    return source == TextSource::embedded ? "embedded" : "recognized";
}

std::optional<TextSource> textSourceFromRaw(std::string_view raw) {
    if (raw == "embedded") {
        return TextSource::embedded;
    }
    if (raw == "recognized") {
        return TextSource::recognized;
    }
    // The match is exact, including case; an unknown name yields no value and leaves the reaction
    // to the caller.
    return std::nullopt;
}

WordBox WordBox::decode(const JsonValue& value) {
    // Members are filled by position, so this order must follow the declaration; start and length
    // share a type and would swap without a compile error.
    return WordBox{value.member("start").integer(), value.member("length").integer(),
                   NormalizedRect::decode(value.member("box"))};
}

void WordBox::encode(JsonWriter& writer) const {
    writer.beginObject();
    writer.key("start").integer(start);
    writer.key("length").integer(length);
    writer.key("box");
    box.encode(writer);
    writer.endObject();
}

TextLine TextLine::decode(const JsonValue& value) {
    TextLine line;
    line.text = value.member("text").string();
    const auto source = textSourceFromRaw(value.member("source").string());
    // An unknown source ends the decoding rather than leaving the default, recognized, in place.
    if (!source) {
        throw DecodingError("\"source\" is neither \"embedded\" nor \"recognized\"");
    }
    line.source = *source;
    line.box = NormalizedRect::decode(value.member("box"));
    line.words = value.arrayOf("words", WordBox::decode);
    return line;
}

void TextLine::encode(JsonWriter& writer) const {
    writer.beginObject();
    writer.key("text").string(text);
    writer.key("source").string(rawValue(source));
    writer.key("box");
    box.encode(writer);
    writer.key("words").beginArray();
    for (const WordBox& word : words) {
        // Array elements carry no key: encode writes a bare object and leaves any naming to its
        // caller.
        word.encode(writer);
    }
    writer.endArray();
    writer.endObject();
}

MachineReadableCode MachineReadableCode::decode(const JsonValue& value) {
    return MachineReadableCode{value.member("payload").string(), NormalizedRect::decode(value.member("box"))};
}

void MachineReadableCode::encode(JsonWriter& writer) const {
    writer.beginObject();
    writer.key("payload").string(payload);
    writer.key("box");
    box.encode(writer);
    writer.endObject();
}

PageInspection PageInspection::decode(const JsonValue& value) {
    PageInspection page;
    page.lines = value.arrayOf("lines", TextLine::decode);
    page.faces = value.arrayOf("faces", NormalizedRect::decode);
    page.codes = value.arrayOf("codes", MachineReadableCode::decode);
    page.hasAnnotations = value.member("hasAnnotations").boolean();
    return page;
}

void PageInspection::encode(JsonWriter& writer) const {
    writer.beginObject();
    // An empty list is still written, as an empty array, so the keys that decode asks for are
    // present on a page with no findings.
    writer.key("lines").beginArray();
    for (const TextLine& line : lines) {
        line.encode(writer);
    }
    writer.endArray();
    writer.key("faces").beginArray();
    for (const NormalizedRect& face : faces) {
        face.encode(writer);
    }
    writer.endArray();
    writer.key("codes").beginArray();
    for (const MachineReadableCode& code : codes) {
        code.encode(writer);
    }
    writer.endArray();
    writer.key("hasAnnotations").boolean(hasAnnotations);
    writer.endObject();
}

DocumentInspection DocumentInspection::decode(const JsonValue& value) {
    return DocumentInspection{value.arrayOf("pages", PageInspection::decode)};
}

void DocumentInspection::encode(JsonWriter& writer) const {
    writer.beginObject();
    writer.key("pages").beginArray();
    // A page holds no number of its own, so its place in the array is what identifies it.
    for (const PageInspection& page : pages) {
        page.encode(writer);
    }
    writer.endArray();
    writer.endObject();
}
