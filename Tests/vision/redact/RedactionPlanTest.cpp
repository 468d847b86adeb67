/*
 * Checks how a redaction plan is read from JSON, written back and refused, and where a normalized
 * box lands on a canvas with its origin at the bottom left. The JSON is put together from raw
 * string pieces, wrapped into a single page, decoded and compared as plain values. A round trip
 * ties reading and writing together, while a literal text pins the names and their order.
 */
#include "JsonCoding.hpp"
#include "RedactionPlan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

RedactionPlan read(const std::string& json) {
    // The span only views the string, so the string must stay alive while decode runs.
    return RedactionPlan::decode(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// maxWidth is the integer 1 here and is expected back as 1.0, so a real-valued member must accept
// a whole number.
const std::string placed =
    R"({"box":{"x":0.1,"y":0.2,"width":0.3,"height":0.05},"original":"Jane","text":"Person 1","maxWidth":1})";

std::string page(const std::string& members) {
    return R"({"pages":[{)" + members + "}]}";
}

} // namespace

TEST(RedactionPlan, ReadsEveryMemberInOrder) {
    const RedactionPlan plan = read(page(R"("edits":[)" + placed +
                                         R"(],"blurs":[{"x":0,"y":0.5,"width":1e-1,"height":2}],)"
                                         R"("searchableText":[)" +
                                         placed + R"(],"rasterize":true,"note":"ignored")"));
    // Stops the test here if the count is wrong, because pages[0] would then be out of range.
    ASSERT_EQ(plan.pages.size(), 1u);
    const PageRedaction& p = plan.pages[0];
    const PlacedText expected(NormalizedRect(0.1, 0.2, 0.3, 0.05), "Jane", "Person 1", 1.0);
    EXPECT_EQ(p.edits, std::vector<PlacedText>{expected});
    EXPECT_EQ(p.searchableText, std::vector<PlacedText>{expected});
    EXPECT_EQ(p.blurs, std::vector<NormalizedRect>{NormalizedRect(0, 0.5, 0.1, 2)});
    EXPECT_TRUE(p.rasterize);

    // Written back with the same names, in field order, and read again.
    EXPECT_EQ(read(encodeJson(plan)), plan);
    EXPECT_EQ(encodeJson(RedactionPlan({PageRedaction({}, {}, {}, false)})),
              R"({"pages":[{"edits":[],"blurs":[],"searchableText":[],"rasterize":false}]})");
}

TEST(RedactionPlan, RejectsMissingNullOrMistypedMembers) {
    const std::string lists = R"("edits":[],"blurs":[],"searchableText":[])";
    // The three long edits entries each break one member: a box without a height, maxWidth as a
    // string, and text as a number.
    const std::vector<std::string> bad = {
        "",
        "{}",
        R"({"pages":{}})",
        page(lists),                       // no rasterize, even though nothing needs it
        page(lists + R"(,"rasterize":1)"), // a number is no boolean
        page(lists + R"(,"rasterize":null)"),
        page(R"("edits":[],"blurs":[],"rasterize":false)"),
        page(
            R"("edits":[{"box":{"x":0,"y":0,"width":1},"original":"","text":"","maxWidth":1}],"blurs":[],"searchableText":[],"rasterize":false)"),
        page(
            R"("edits":[{"box":{"x":0,"y":0,"width":1,"height":1},"original":"","text":"","maxWidth":"1"}],"blurs":[],"searchableText":[],"rasterize":false)"),
        page(
            R"("edits":[{"box":{"x":0,"y":0,"width":1,"height":1},"original":"","text":3,"maxWidth":1}],"blurs":[],"searchableText":[],"rasterize":false)"),
        R"({"pages":[]} trailing)",
    };
    for (const std::string& json : bad) {
        EXPECT_THROW(read(json), DecodingError) << json;
    }
    // An empty page list is a valid plan, unlike the absent one in {} above.
    EXPECT_TRUE(read(R"({"pages":[]})").pages.empty());
}

TEST(RedactionPlan, PlacesBoxesOnABottomLeftCanvas) {
    // left x*W, bottom (1 - y - height)*H, width*W, height*H; never clamped.
    const Rect r = placeOnCanvas(NormalizedRect(0.25, 0.1, 0.5, 0.2), 200, 1000);
    EXPECT_EQ(r, (Rect{50, 700, 100, 200}));
    // Hangs over the left and bottom edges: x is -0.5 * 100 = -50 and y is (1 - 0.9 - 0.3) * 100 =
    // -20. The tolerance is for 0.9 and 0.3, which have no exact binary form.
    const Rect outside = placeOnCanvas(NormalizedRect(-0.5, 0.9, 2, 0.3), 100, 100);
    EXPECT_DOUBLE_EQ(outside.x, -50);
    EXPECT_NEAR(outside.y, -20, 1e-9);
    EXPECT_DOUBLE_EQ(outside.width, 200);
    EXPECT_NEAR(outside.height, 30, 1e-9);
}
