/*
 * Writes a text font into a PDF as a tree of linked objects. embedFont first gathers everything
 * from the font and the recorded codes in C++ containers, then hands fillFont raw pointers to
 * them, and fillFont makes all the MuPDF calls under one fz_try. It builds from the leaves up:
 * font program, descriptor, descendant font, ToUnicode stream, and last the caller's type0
 * dictionary that ties them together. A MuPDF error comes back as 0 and becomes a C++ exception
 * only in embedFont.
 */
#include "MuPdfFontEmbedder.hpp"

#include "NubraVisionError.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

// Every MuPDF call that may throw runs inside fz_try in a function without
// C++ objects of its own, so no destructor is skipped by MuPDF's longjmp.

namespace {

// A borrowed view of embedFont's locals, which must outlive the call to fillFont. It has no
// destructor work, so a longjmp may pass over it.
struct FontFields {
    const char* baseName;
    const unsigned char* file;
    size_t fileSize;
    const char* toUnicode;
    size_t toUnicodeSize;
    const int* widthGlyphs; // glyph id, width (1/1000 em) pairs
    const int* widthValues;
    int widthCount;
    std::array<int, 4> bbox;
    int ascent;
    int descent;
    const unsigned char* codeToGlyph; // big-endian glyph ids by code; null: identity
    size_t codeToGlyphSize;
};

int fillFont(fz_context* ctx, pdf_document* document, pdf_obj* type0, const FontFields* fields) {
    pdf_obj* cidFont = nullptr;
    pdf_obj* descriptor = nullptr;
    pdf_obj* fileDict = nullptr;
    pdf_obj* fileObject = nullptr;
    pdf_obj* cmapObject = nullptr;
    pdf_obj* mapObject = nullptr;
    fz_buffer* fileBuffer = nullptr;
    fz_buffer* cmapBuffer = nullptr;
    fz_buffer* mapBuffer = nullptr;
    int ok = 1;
    // fz_var keeps these locals out of registers that longjmp would restore; without it the
    // cleanup below could see a stale null and leak, or drop the wrong pointer.
    fz_var(mapObject);
    fz_var(mapBuffer);
    fz_var(cidFont);
    fz_var(descriptor);
    fz_var(fileDict);
    fz_var(fileObject);
    fz_var(cmapObject);
    fz_var(fileBuffer);
    fz_var(cmapBuffer);
    fz_var(ok);
    fz_try(ctx) {
        fileDict = pdf_new_dict(ctx, document, 1);
        fileBuffer = fz_new_buffer_from_copied_data(ctx, fields->file, fields->fileSize);
        pdf_dict_put_int(ctx, fileDict, PDF_NAME(Length1), static_cast<int64_t>(fields->fileSize));
        fileObject = pdf_add_stream(ctx, document, fileBuffer, fileDict, 0);

        descriptor = pdf_add_new_dict(ctx, document, 10);
        pdf_dict_put(ctx, descriptor, PDF_NAME(Type), PDF_NAME(FontDescriptor));
        pdf_dict_put_name(ctx, descriptor, PDF_NAME(FontName), fields->baseName);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(Flags), 32); // nonsymbolic
        // The put_array, put_dict and push_array calls return references borrowed from their
        // container, so bbox, info, widths, one and descendants are not dropped below.
        pdf_obj* bbox = pdf_dict_put_array(ctx, descriptor, PDF_NAME(FontBBox), 4);
        for (const int value : fields->bbox) {
            pdf_array_push_int(ctx, bbox, value);
        }
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(ItalicAngle), 0);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(Ascent), fields->ascent);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(Descent), fields->descent);
        // FontFields carries no cap height, so the ascent stands in for it.
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(CapHeight), fields->ascent);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(StemV), 80);
        pdf_dict_put(ctx, descriptor, PDF_NAME(FontFile2), fileObject);

        cidFont = pdf_add_new_dict(ctx, document, 8);
        pdf_dict_put(ctx, cidFont, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, cidFont, PDF_NAME(Subtype), PDF_NAME(CIDFontType2));
        pdf_dict_put_name(ctx, cidFont, PDF_NAME(BaseFont), fields->baseName);
        pdf_obj* info = pdf_dict_put_dict(ctx, cidFont, PDF_NAME(CIDSystemInfo), 3);
        pdf_dict_put_string(ctx, info, PDF_NAME(Registry), "Adobe", 5);
        pdf_dict_put_string(ctx, info, PDF_NAME(Ordering), "Identity", 8);
        pdf_dict_put_int(ctx, info, PDF_NAME(Supplement), 0);
        pdf_dict_put(ctx, cidFont, PDF_NAME(FontDescriptor), descriptor);
        // The map holds two bytes per code, high byte first: code 3 reads bytes 6 and 7, and 0x01
        // 0x02 there selects glyph 258.
        if (fields->codeToGlyph != nullptr) {
            mapBuffer = fz_new_buffer_from_copied_data(ctx, fields->codeToGlyph, fields->codeToGlyphSize);
            mapObject = pdf_add_stream(ctx, document, mapBuffer, nullptr, 0);
            pdf_dict_put(ctx, cidFont, PDF_NAME(CIDToGIDMap), mapObject);
        } else {
            pdf_dict_put(ctx, cidFont, PDF_NAME(CIDToGIDMap), PDF_NAME(Identity));
        }
        // A code missing from W advances by 0, so each code that should move the text position
        // needs a recorded width.
        pdf_dict_put_int(ctx, cidFont, PDF_NAME(DW), 0);
        pdf_obj* widths = pdf_dict_put_array(ctx, cidFont, PDF_NAME(W), fields->widthCount * 2);
        for (int i = 0; i < fields->widthCount; ++i) {
            // Under Identity-H the CID equals the two-byte code, so W is keyed by code, not by the
            // glyph drawn. Each code is a run of its own: code 5 with width 500 adds 5 [500], two
            // elements, hence widthCount * 2 above.
            pdf_array_push_int(ctx, widths, fields->widthGlyphs[i]);
            pdf_obj* one = pdf_array_push_array(ctx, widths, 1);
            pdf_array_push_int(ctx, one, fields->widthValues[i]);
        }

        cmapBuffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(fields->toUnicode),
                                                    fields->toUnicodeSize);
        cmapObject = pdf_add_stream(ctx, document, cmapBuffer, nullptr, 0);

        // Filled last, so an error while building the parts leaves type0 untouched.
        pdf_dict_put(ctx, type0, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, type0, PDF_NAME(Subtype), PDF_NAME(Type0));
        pdf_dict_put_name(ctx, type0, PDF_NAME(BaseFont), fields->baseName);
        pdf_dict_put(ctx, type0, PDF_NAME(Encoding), PDF_NAME(Identity_H));
        pdf_obj* descendants = pdf_dict_put_array(ctx, type0, PDF_NAME(DescendantFonts), 1);
        pdf_array_push(ctx, descendants, cidFont);
        pdf_dict_put(ctx, type0, PDF_NAME(ToUnicode), cmapObject);
    }
    fz_always(ctx) {
        // Runs on success and failure alike. Dropping null does nothing, and the dictionaries keep
        // their own references to what was put in them.
        fz_drop_buffer(ctx, mapBuffer);
        pdf_drop_obj(ctx, mapObject);
        fz_drop_buffer(ctx, cmapBuffer);
        fz_drop_buffer(ctx, fileBuffer);
        pdf_drop_obj(ctx, cmapObject);
        pdf_drop_obj(ctx, fileObject);
        pdf_drop_obj(ctx, fileDict);
        pdf_drop_obj(ctx, descriptor);
        pdf_drop_obj(ctx, cidFont);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}
// Rounds halves away from zero: 712.5 gives 713 and -212.5 gives -213, where a plain cast would
// cut both toward zero.
int roundToInt(double value) {
    return static_cast<int>(std::lround(value));
}

} // namespace

void embedFont(fz_context* ctx, pdf_document* document, pdf_obj* type0, const TextFont& font,
               const GlyphCodeRecorder& codes) {
    std::vector<int> widthGlyphs;
    std::vector<int> widthValues;
    // The two vectors stay parallel: entry i of each describes the same code.
    for (const auto& [code, width] : codes.widths()) {
        widthGlyphs.push_back(code);
        widthValues.push_back(width);
    }
    // Codes past the font's glyphs are drawn with glyph 0.
    const std::vector<std::uint8_t> codeToGlyph = codes.codeToGlyph();
    const std::string toUnicode = codes.toUnicodeMap();
    std::vector<std::uint8_t> file;
    try {
        // Nothing here renumbers glyphs afterwards, so the subset must keep the glyph ids that
        // codeToGlyph refers to.
        file = font.subset(codes.shownGlyphs());
    } catch (const std::runtime_error&) {
        throw NubraVisionError::renderingFailed;
    }
    // A subset font's name carries a six-letter tag.
    const std::string baseName = "NUBRAA+" + font.postScriptName();
    const auto box = font.boundingBox();
    // Font metrics are multiplied by 1000 because PDF counts 1000 units to the em: an ascender of
    // 0.75 becomes 750. An empty code map is passed as null, which selects the Identity mapping.
    const FontFields fields{
        baseName.c_str(),
        file.data(),
        file.size(),
        toUnicode.data(),
        toUnicode.size(),
        widthGlyphs.data(),
        widthValues.data(),
        static_cast<int>(widthGlyphs.size()),
        {roundToInt(box[0] * 1000), roundToInt(box[1] * 1000), roundToInt(box[2] * 1000), roundToInt(box[3] * 1000)},
        roundToInt(font.ascender() * 1000),
        roundToInt(font.descender() * 1000),
        codeToGlyph.empty() ? nullptr : codeToGlyph.data(),
        codeToGlyph.size()};
    if (!fillFont(ctx, document, type0, &fields)) {
        throw NubraVisionError::renderingFailed;
    }
}
