#pragma once
// The redaction plan the host sends with a document: for every page the text
// boxes to paint over and rewrite, the areas to blur, the invisible text of a
// rasterised PDF page, and whether the page is rasterised at all. Boxes are
// in the page space of the inspection, so inspected boxes can be sent back
// unchanged. The plan is matched against the document by page count only.
#include "NormalizedRect.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class JsonValue;
class JsonWriter;

struct PlacedText {
    NormalizedRect box;   // where the text to be replaced stands now
    std::string original; // the text that stands there now (only its width is used)
    std::string text;     // the replacement; empty draws nothing
    double maxWidth = 0;  // widest the replacement may be, as a fraction of the page width

    PlacedText() = default;
    PlacedText(NormalizedRect box_, std::string original_, std::string text_, double maxWidth_)
        : box(box_), original(std::move(original_)), text(std::move(text_)), maxWidth(maxWidth_) {}

    [[nodiscard]] static PlacedText decode(const JsonValue& value);
    void encode(JsonWriter& writer) const;
    friend bool operator==(const PlacedText&, const PlacedText&) = default;
};

struct PageRedaction {
    std::vector<PlacedText> edits;
    std::vector<NormalizedRect> blurs;
    std::vector<PlacedText> searchableText;
    bool rasterize = false;

    PageRedaction() = default;
    PageRedaction(std::vector<PlacedText> edits_, std::vector<NormalizedRect> blurs_,
                  std::vector<PlacedText> searchableText_, bool rasterize_)
        : edits(std::move(edits_)), blurs(std::move(blurs_)), searchableText(std::move(searchableText_)),
          rasterize(rasterize_) {}

    [[nodiscard]] static PageRedaction decode(const JsonValue& value);
    void encode(JsonWriter& writer) const;
    friend bool operator==(const PageRedaction&, const PageRedaction&) = default;
};

struct RedactionPlan {
    std::vector<PageRedaction> pages; // entry i goes with document page i

    RedactionPlan() = default;
    explicit RedactionPlan(std::vector<PageRedaction> pages_) : pages(std::move(pages_)) {}

    // Reads a plan from its UTF-8 JSON text; every member is required.
    // Throws DecodingError.
    [[nodiscard]] static RedactionPlan decode(std::span<const std::uint8_t> json);
    [[nodiscard]] static RedactionPlan decode(const JsonValue& value);
    void encode(JsonWriter& writer) const;
    friend bool operator==(const RedactionPlan&, const RedactionPlan&) = default;
};
