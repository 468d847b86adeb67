/*
 * Converts a redaction plan to and from JSON. Decoding and encoding both descend from plan to
 * pages to placed texts and rectangles, each level handing its children to the next. The key names
 * appear once in each direction and must stay the same in both, or an encoded plan can no longer
 * be read back.
 */
#include "RedactionPlan.hpp"

#include "JsonCoding.hpp"

PlacedText PlacedText::decode(const JsonValue& value) {
    // The original and the replacement are both strings and adjacent, so swapping them would still
    // compile.
    return PlacedText(NormalizedRect::decode(value.member("box")), value.member("original").string(),
                      value.member("text").string(), value.member("maxWidth").number());
}

void PlacedText::encode(JsonWriter& writer) const {
    writer.beginObject();
    writer.key("box");
    box.encode(writer);
    writer.key("original").string(original);
    writer.key("text").string(text);
    writer.key("maxWidth").number(maxWidth);
    writer.endObject();
}

PageRedaction PageRedaction::decode(const JsonValue& value) {
    // The arguments follow the constructor's order; edits and searchableText have the same type,
    // so the compiler would not notice an exchange.
    return PageRedaction(value.arrayOf("edits", PlacedText::decode), value.arrayOf("blurs", NormalizedRect::decode),
                         value.arrayOf("searchableText", PlacedText::decode), value.member("rasterize").boolean());
}

void PageRedaction::encode(JsonWriter& writer) const {
    writer.beginObject();
    writer.key("edits").beginArray();
    for (const PlacedText& edit : edits) {
        edit.encode(writer);
    }
    writer.endArray();
    writer.key("blurs").beginArray();
    for (const NormalizedRect& blur : blurs) {
        blur.encode(writer);
    }
    writer.endArray();
    writer.key("searchableText").beginArray();
    for (const PlacedText& text : searchableText) {
        text.encode(writer);
    }
    writer.endArray();
    writer.key("rasterize").boolean(rasterize);
    writer.endObject();
}

// The parsed document is kept in a local so that it outlives the decoding of its root.
RedactionPlan RedactionPlan::decode(std::span<const std::uint8_t> json) {
    const JsonDocument document = JsonDocument::parse(json);
    return decode(document.root());
}

RedactionPlan RedactionPlan::decode(const JsonValue& value) {
    return RedactionPlan(value.arrayOf("pages", PageRedaction::decode));
}

void RedactionPlan::encode(JsonWriter& writer) const {
    writer.beginObject();
    writer.key("pages").beginArray();
    for (const PageRedaction& page : pages) {
        page.encode(writer);
    }
    writer.endArray();
    writer.endObject();
}
