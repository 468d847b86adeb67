#pragma once
// The embedded font of the PDF writer adaptor's invisible text: a subset of
// the text font holding the glyphs shown, as a Type0 font over a CIDFontType2
// with its widths, its code-to-glyph map and a ToUnicode map.
#include "GlyphCodeRecorder.hpp"
#include "TextFont.hpp"

typedef struct fz_context fz_context;
typedef struct pdf_document pdf_document;
typedef struct pdf_obj pdf_obj;

// Fills the (indirect, empty) dictionary `type0` of `document` as the font
// showing the codes `codes` recorded. Throws NubraVisionError::renderingFailed.
void embedFont(fz_context* ctx, pdf_document* document, pdf_obj* type0, const TextFont& font,
               const GlyphCodeRecorder& codes);
