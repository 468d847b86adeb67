/*
 * Finds a font file through fontconfig and uses it for three jobs: HarfBuzz shapes text and cuts
 * subsets, FreeType rasterises outlines onto a pixel canvas. Both libraries read the same bytes,
 * which the font owns for as long as it lives. Advances, offsets and font metrics are given as
 * fractions of the em, so callers multiply them by a font size; drawing takes shaped glyphs and
 * does that itself.
 */
#include "TextFont.hpp"

#include "Support/Utf8.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace {

// One owner per C handle.
struct FtLibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FtFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
struct HbBlobDeleter {
    void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};
struct HbFaceDeleter {
    void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
struct HbFontDeleter {
    void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
struct HbBufferDeleter {
    void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};
struct HbSubsetInputDeleter {
    void operator()(hb_subset_input_t* input) const { hb_subset_input_destroy(input); }
};
struct FcPatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};

using FtLibrary = std::unique_ptr<std::remove_pointer_t<FT_Library>, FtLibraryDeleter>;
using FtFace = std::unique_ptr<std::remove_pointer_t<FT_Face>, FtFaceDeleter>;
using HbBlob = std::unique_ptr<hb_blob_t, HbBlobDeleter>;
using HbFace = std::unique_ptr<hb_face_t, HbFaceDeleter>;
using HbFont = std::unique_ptr<hb_font_t, HbFontDeleter>;
using HbBuffer = std::unique_ptr<hb_buffer_t, HbBufferDeleter>;
using HbSubsetInput = std::unique_ptr<hb_subset_input_t, HbSubsetInputDeleter>;
using FcPatternPtr = std::unique_ptr<FcPattern, FcPatternDeleter>;

// The index selects a face inside a collection file that holds several.
struct FontFile {
    std::string path;
    int index = 0;
};

// The file of the regular face fontconfig picks for a family name.
std::optional<FontFile> resolve(std::string_view family) {
    if (!FcInit()) {
        return std::nullopt;
    }
    const std::string name(family);
    FcPatternPtr pattern(FcPatternCreate());
    if (!pattern) {
        return std::nullopt;
    }
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    // Fontconfig expects both substitutions, the configuration's and then the defaults, before
    // matching.
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) {
        return std::nullopt;
    }
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // Matching returns the closest font available, so a family that is not installed normally
    // still yields some other font's file.
    FcPatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match || result != FcResultMatch) {
        return std::nullopt;
    }
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
        return std::nullopt;
    }
    int index = 0;
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) != FcResultMatch) {
        index = 0;
    }
    // The path belongs to the match pattern; it is copied into the result here, before that
    // pattern is destroyed on return.
    return FontFile{reinterpret_cast<const char*>(file), index};
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.empty()) {
        return std::nullopt;
    }
    return bytes;
}

// One FreeType library for the whole process, created on first use. A failed start is kept as null
// and not tried again.
FT_Library sharedLibrary() {
    static FtLibrary library = [] {
        FT_Library raw = nullptr;
        if (FT_Init_FreeType(&raw) != 0) {
            raw = nullptr;
        }
        return FtLibrary(raw);
    }();
    return library.get();
}

// Handed to FreeType as an untyped pointer and cast back in compositeSpans, so it must outlive the
// rendering call.
struct SpanTarget {
    const PixelCanvas* canvas;
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

// Composites one anti-aliased span of an opaque colour over the raster.
void compositeSpans(int y, int count, const FT_Span* spans, void* user) {
    const auto& target = *static_cast<const SpanTarget*>(user);
    const PixelCanvas& canvas = *target.canvas;
    // FreeType counts rows upwards from the bottom, the canvas downwards from the top: with height
    // 100, y 0 is row 99.
    const std::int64_t row = canvas.height - 1 - y;
    if (row < 0 || row >= canvas.height) {
        return;
    }
    std::uint8_t* line = canvas.data + static_cast<std::size_t>(row) * canvas.bytesPerRow;
    for (int s = 0; s < count; ++s) {
        const unsigned coverage = spans[s].coverage;
        if (coverage == 0) {
            continue;
        }
        const std::int64_t begin = std::max<std::int64_t>(0, spans[s].x);
        // Widened before adding, then cut to the canvas, so no span writes outside its row.
        const std::int64_t end = std::min<std::int64_t>(canvas.width, std::int64_t(spans[s].x) + spans[s].len);
        for (std::int64_t x = begin; x < end; ++x) {
            std::uint8_t* pixel = line + 4 * x;
            const unsigned keep = 255 - coverage;
            // A weighted mean, where adding 127 rounds to nearest. Black at coverage 128 over
            // white gives (0 + 255 * 127 + 127) / 255 = 127, and full coverage gives the text
            // colour exactly.
            pixel[0] = static_cast<std::uint8_t>((target.red * coverage + pixel[0] * keep + 127) / 255);
            pixel[1] = static_cast<std::uint8_t>((target.green * coverage + pixel[1] * keep + 127) / 255);
            pixel[2] = static_cast<std::uint8_t>((target.blue * coverage + pixel[2] * keep + 127) / 255);
            // The text counts as alpha 255, so a pixel that was opaque stays opaque.
            pixel[3] = static_cast<std::uint8_t>((255 * coverage + pixel[3] * keep + 127) / 255);
        }
    }
}

} // namespace

// Members are destroyed in reverse order, so the FreeType and HarfBuzz handles are released before
// the bytes they read. Keep the bytes declared above them.
struct TextFont::Impl {
    std::string path;
    std::vector<std::uint8_t> bytes; // the font file; FreeType and HarfBuzz read it in place
    FtFace ftFace;
    HbBlob blob;
    HbFace hbFace;
    HbFont hbFont;
    double unitsPerEm = 1000;
};

TextFont::TextFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as the unique_ptr needs in order to delete it.
TextFont::~TextFont() = default;

// Returns null whenever a step fails; what was acquired up to then is released by its owners.
std::unique_ptr<TextFont> TextFont::load(std::string_view family) {
    const auto file = resolve(family);
    FT_Library library = sharedLibrary();
    if (!file || library == nullptr) {
        return nullptr;
    }
    auto bytes = readFile(file->path);
    if (!bytes) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->path = file->path;
    // The bytes must reach their final place before the next calls, which keep pointers into them.
    // Impl lives on the heap, so moving its unique_ptr later leaves those pointers valid.
    impl->bytes = std::move(*bytes);
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, impl->bytes.data(), static_cast<FT_Long>(impl->bytes.size()), file->index, &face) !=
        0) {
        return nullptr;
    }
    // Owned at once, so that the early returns below release the face.
    impl->ftFace.reset(face);
    // Bitmap-only fonts have no outlines to draw, and a zero em size would end up as a divisor.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
        return nullptr;
    }
    impl->unitsPerEm = face->units_per_EM;
    impl->blob.reset(hb_blob_create(reinterpret_cast<const char*>(impl->bytes.data()),
                                    static_cast<unsigned>(impl->bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                    nullptr));
    impl->hbFace.reset(hb_face_create(impl->blob.get(), static_cast<unsigned>(file->index)));
    impl->hbFont.reset(hb_font_create(impl->hbFace.get()));
    // HarfBuzz creation functions return an inert empty object rather than null on failure, so a
    // face without glyphs is the sign that something went wrong.
    if (hb_face_get_glyph_count(impl->hbFace.get()) == 0) {
        return nullptr;
    }
    const int scale = static_cast<int>(impl->unitsPerEm);
    // With the scale equal to the em size, HarfBuzz reports positions in font units. In a font of
    // 2048 units an advance of 1024 then becomes 0.5 em.
    hb_font_set_scale(impl->hbFont.get(), scale, scale);
    return std::unique_ptr<TextFont>(new TextFont(std::move(impl)));
}

const TextFont* TextFont::interfaceFont() {
    // Loading creates the shared FreeType library before this static is complete, so at exit the
    // font is destroyed first, while its library still exists. The pointer is null if neither
    // family loads, and that result is kept too.
    static const std::unique_ptr<TextFont> font = [] {
        auto system = load("system-ui");
        return system ? std::move(system) : load("Helvetica");
    }();
    return font.get();
}

// Shapes the text as a single run with the font's default features, so ligatures and kerning apply
// and the number of glyphs can differ from the number of characters.
std::vector<ShapedGlyph> TextFont::shape(std::string_view utf8) const {
    const std::u32string text = support::decodeUtf8(utf8);
    HbBuffer buffer(hb_buffer_create());
    hb_buffer_add_utf32(buffer.get(), reinterpret_cast<const std::uint32_t*>(text.data()),
                        static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    // Sets script, direction and language from the text itself; shaping needs a direction.
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(impl_->hbFont.get(), buffer.get(), nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
    std::vector<ShapedGlyph> glyphs;
    glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // After shaping, the codepoint field holds a glyph index, no longer a character.
        glyphs.push_back({infos[i].codepoint, positions[i].x_advance / impl_->unitsPerEm,
                          positions[i].x_offset / impl_->unitsPerEm, positions[i].y_offset / impl_->unitsPerEm});
    }
    return glyphs;
}

// Maps character by character without shaping, so there is exactly one entry per decoded
// character, in text order. A character the font lacks gets glyph 0 and that glyph's advance.
std::vector<NominalGlyph> TextFont::nominalGlyphs(std::string_view utf8) const {
    std::vector<NominalGlyph> out;
    for (const char32_t character : support::decodeUtf8(utf8)) {
        hb_codepoint_t glyph = 0;
        if (!hb_font_get_nominal_glyph(impl_->hbFont.get(), character, &glyph)) {
            glyph = 0;
        }
        const double advance = hb_font_get_glyph_h_advance(impl_->hbFont.get(), glyph) / impl_->unitsPerEm;
        out.push_back({glyph, character, advance});
    }
    return out;
}

void TextFont::draw(std::span<const ShapedGlyph> glyphs, double size, double x, double y, std::uint8_t red,
                    std::uint8_t green, std::uint8_t blue, const PixelCanvas& canvas) const {
    // Beyond these bounds FreeType's fixed-point coordinates would overflow;
    // such text is far larger than any canvas.
    constexpr double largestSize = 100000;
    constexpr double largestCoordinate = 1e7;
    // The negated comparisons also reject NaN, for the size and both coordinates.
    if (!(size > 0) || size > largestSize || canvas.data == nullptr || canvas.width <= 0 || canvas.height <= 0 ||
        !(std::abs(x) < largestCoordinate) || !(std::abs(y) < largestCoordinate)) {
        return;
    }
    // Size and glyph slot are state of this one face, although the method is const, so draws with
    // the same font must not overlap.
    FT_Face face = impl_->ftFace.get();
    // FreeType takes sizes in 64ths of a point, so 12.5 becomes 800. At 72 dpi a point is a pixel.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) != 0) {
        return;
    }
    SpanTarget target{&canvas, red, green, blue};
    FT_Raster_Params params{};
    // Direct mode sends spans to compositeSpans instead of filling a bitmap, and clipping confines
    // them to the box set below.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = compositeSpans;
    params.user = &target;
    params.clip_box.xMin = 0;
    params.clip_box.yMin = 0;
    params.clip_box.xMax = static_cast<FT_Pos>(canvas.width);
    params.clip_box.yMax = static_cast<FT_Pos>(canvas.height);
    double penX = x;
    for (const ShapedGlyph& glyph : glyphs) {
        const double glyphX = penX + glyph.xOffset * size;
        const double glyphY = y + glyph.yOffset * size;
        // The pen moves before any glyph can be skipped, so one that fails to load still takes up
        // its width.
        penX += glyph.advance * size;
        if (std::abs(glyphX) > largestCoordinate) {
            break;
        }
        // Without hinting, outlines scale in proportion and agree with the advances from shaping.
        if (FT_Load_Glyph(face, glyph.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            continue;
        }
        FT_Outline* outline = &face->glyph->outline;
        // Positions are kept to a 64th of a pixel. The shift alters the outline in the glyph slot,
        // which the next load replaces, so shifts do not add up.
        FT_Outline_Translate(outline, static_cast<FT_Pos>(std::lround(glyphX * 64)),
                             static_cast<FT_Pos>(std::lround(glyphY * 64)));
        FT_Outline_Render(sharedLibrary(), outline, &params);
    }
}

// Glyph indices are retained in the subset, so indices obtained from shaping stay valid with the
// smaller font.
std::vector<std::uint8_t> TextFont::subset(std::span<const std::uint32_t> glyphs) const {
    HbSubsetInput input(hb_subset_input_create_or_fail());
    if (!input) {
        throw std::runtime_error("font subset input");
    }
    hb_set_t* glyphSet = hb_subset_input_glyph_set(input.get());
    // Glyph 0 is the one shown for missing characters and is included even if not requested.
    hb_set_add(glyphSet, 0);
    for (const std::uint32_t glyph : glyphs) {
        hb_set_add(glyphSet, glyph);
    }
    // Only outlines and metrics are needed: no hinting, no layout tables.
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_RETAIN_GIDS);
    hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "kern", "morx", "BASE", "JSTF", "MATH"}) {
        hb_set_add(dropped, hb_tag_from_string(tag, 4));
    }
    HbFace subsetFace(hb_subset_or_fail(impl_->hbFace.get(), input.get()));
    if (!subsetFace) {
        throw std::runtime_error("font subset");
    }
    HbBlob blob(hb_face_reference_blob(subsetFace.get()));
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob.get(), &length);
    if (data == nullptr || length == 0) {
        throw std::runtime_error("font subset is empty");
    }
    // Copied out because the data belongs to the blob, which is released on return.
    return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data),
                                     reinterpret_cast<const std::uint8_t*>(data) + length);
}

std::string TextFont::postScriptName() const {
    const char* name = FT_Get_Postscript_Name(impl_->ftFace.get());
    // FreeType returns null when the font has no PostScript name.
    return name != nullptr ? name : "Font";
}

std::uint32_t TextFont::glyphCount() const {
    return hb_face_get_glyph_count(impl_->hbFace.get());
}

double TextFont::ascender() const {
    return impl_->ftFace->ascender / impl_->unitsPerEm;
}
// Measured from the baseline with y upwards, so it is usually negative.
double TextFont::descender() const {
    return impl_->ftFace->descender / impl_->unitsPerEm;
}

// In the order left, bottom, right, top, as fractions of the em.
std::array<double, 4> TextFont::boundingBox() const {
    const FT_BBox& box = impl_->ftFace->bbox;
    return {box.xMin / impl_->unitsPerEm, box.yMin / impl_->unitsPerEm, box.xMax / impl_->unitsPerEm,
            box.yMax / impl_->unitsPerEm};
}

const std::string& TextFont::path() const {
    return impl_->path;
}
