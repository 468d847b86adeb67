#include "MuPdfWriter.hpp"

#include "ImageCompression.hpp"
#include "MuPdfFontEmbedder.hpp"
#include "MuPdfObjectPacker.hpp"
#include "NubraVisionError.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

// Every MuPDF call that may throw runs inside fz_try in a function without
// C++ objects of its own, so no destructor is skipped by MuPDF's longjmp.

namespace {

pdf_document* createDocument(fz_context* ctx) {
    pdf_document* document = nullptr;
    fz_var(document);
    fz_try(ctx) {
        document = pdf_create_document(ctx);
    }
    fz_catch(ctx) {
        document = nullptr;
    }
    return document;
}

pdf_obj* newIndirectDict(fz_context* ctx, pdf_document* document) {
    pdf_obj* object = nullptr;
    fz_var(object);
    fz_try(ctx) {
        object = pdf_add_new_dict(ctx, document, 4);
    }
    fz_catch(ctx) {
        object = nullptr;
    }
    return object;
}

// "a b c d e f cm\n" in the shortest exact form PDF takes.
void appendMatrix(fz_context* ctx, fz_buffer* buffer, fz_matrix m) {
    fz_append_printf(ctx, buffer, "%g %g %g %g %g %g cm\n", m.a, m.b, m.c, m.d, m.e, m.f);
}

// Appends one decoded content stream and a newline; a stream that cannot be
// read is left out, as a viewer would skip it.
void appendDecoded(fz_context* ctx, fz_buffer* joined, pdf_obj* part) {
    fz_buffer* bytes = nullptr;
    fz_var(bytes);
    fz_try(ctx) {
        bytes = pdf_load_stream(ctx, part);
        fz_append_buffer(ctx, joined, bytes);
        fz_append_byte(ctx, joined, '\n');
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, bytes);
    }
    fz_catch(ctx) {
        // skipped
    }
}

// The page's content streams one after the other, decoded, each ended by a
// newline (an array's streams are one content stream when joined).
fz_buffer* joinedContents(fz_context* ctx, pdf_obj* contents) {
    fz_buffer* joined = fz_new_buffer(ctx, 4096);
    const int count = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
    for (int i = 0; i < count; ++i) {
        pdf_obj* part = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
        if (pdf_is_stream(ctx, part)) {
            appendDecoded(ctx, joined, part);
        }
    }
    return joined;
}

// The page's own content as a form XObject of the output document over its
// (copied) resources, with the bounds `box` in page space. With `copyStored`
// the page's single content stream is copied as it is stored (same filters,
// same bytes); else its streams are joined into a new one.
pdf_obj* pageForm(fz_context* ctx, pdf_document* document, pdf_graft_map* graft, pdf_page* page, fz_rect box,
                  int copyStored) {
    pdf_obj* resources = nullptr;
    pdf_obj* form = nullptr;
    fz_buffer* joined = nullptr;
    fz_var(resources);
    fz_var(form);
    fz_var(joined);
    fz_try(ctx) {
        pdf_obj* sourceResources = pdf_page_resources(ctx, page);
        resources = sourceResources != nullptr ? pdf_graft_mapped_object(ctx, graft, sourceResources)
                                               : pdf_new_dict(ctx, document, 0);
        pdf_obj* contents = pdf_page_contents(ctx, page);
        if (copyStored) {
            form = pdf_graft_mapped_object(ctx, graft, contents);
            pdf_dict_put(ctx, form, PDF_NAME(Type), PDF_NAME(XObject));
            pdf_dict_put(ctx, form, PDF_NAME(Subtype), PDF_NAME(Form));
            pdf_dict_put_rect(ctx, form, PDF_NAME(BBox), box);
            pdf_dict_put(ctx, form, PDF_NAME(Resources), resources);
        } else {
            joined = joinedContents(ctx, contents);
            form = pdf_new_xobject(ctx, document, box, fz_identity, resources, joined);
        }
        pdf_obj* group = pdf_page_group(ctx, page);
        if (group != nullptr) {
            pdf_dict_put_drop(ctx, form, PDF_NAME(Group), pdf_graft_mapped_object(ctx, graft, group));
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, joined);
        pdf_drop_obj(ctx, resources);
    }
    fz_catch(ctx) {
        pdf_drop_obj(ctx, form);
        form = nullptr;
    }
    return form;
}

// Places the appearance stream of each annotation (and form field) that a
// viewer shows, as its own form at the annotation's rectangle; the
// annotation objects themselves are not copied.
void placeAppearances(fz_context* ctx, pdf_document* source, pdf_graft_map* graft, pdf_annot* first, int widgets,
                      fz_matrix place, pdf_obj* xobjects, fz_buffer* content, int* named) {
    for (pdf_annot* annot = first; annot != nullptr;
         annot = widgets ? pdf_next_widget(ctx, annot) : pdf_next_annot(ctx, annot)) {
        const int flags = pdf_annot_flags(ctx, annot);
        if ((flags & (PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW)) != 0 ||
            pdf_annot_type(ctx, annot) == PDF_ANNOT_POPUP) {
            continue;
        }
        pdf_obj* optional = pdf_dict_get(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(OC));
        if (optional != nullptr && pdf_is_ocg_hidden(ctx, source, nullptr, "View", optional)) {
            continue;
        }
        pdf_obj* appearance = pdf_annot_ap(ctx, annot);
        if (appearance == nullptr || !pdf_is_stream(ctx, appearance)) {
            continue;
        }
        char name[32];
        std::snprintf(name, sizeof name, "Ap%d", (*named)++);
        pdf_dict_puts_drop(ctx, xobjects, name, pdf_graft_mapped_object(ctx, graft, appearance));
        fz_append_string(ctx, content, "q\n");
        appendMatrix(ctx, content, fz_concat(pdf_annot_transform(ctx, annot), place));
        fz_append_printf(ctx, content, "/%s Do\nQ\n", name);
    }
}

// Every box the page has, in page space, an inch wider on each side: the
// bounds of the form that holds the page's content. It clips nothing that a
// renderer draws of the page (MuPDF draws beyond the page's boxes up to the
// edge of the last pixel); viewers clip to the output page's own boxes.
fz_rect formBounds(fz_context* ctx, pdf_obj* page, fz_rect box) {
    fz_rect bounds = box;
    pdf_obj* const keys[] = {PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(BleedBox), PDF_NAME(TrimBox),
                             PDF_NAME(ArtBox)};
    for (pdf_obj* key : keys) {
        const bool inherited = key == PDF_NAME(MediaBox) || key == PDF_NAME(CropBox);
        const fz_rect other =
            pdf_to_rect(ctx, inherited ? pdf_dict_get_inheritable(ctx, page, key) : pdf_dict_get(ctx, page, key));
        if (!fz_is_empty_rect(other) && !fz_is_infinite_rect(other)) {
            bounds = fz_union_rect(bounds, other);
        }
    }
    return fz_expand_rect(bounds, 72);
}

// The crop, bleed, trim and art boxes the input page has, placed as its
// content is and within the output page's media box `media`.
void copyBoxes(fz_context* ctx, pdf_obj* page, pdf_obj* output, fz_matrix place, fz_rect media) {
    pdf_obj* const keys[] = {PDF_NAME(CropBox), PDF_NAME(BleedBox), PDF_NAME(TrimBox), PDF_NAME(ArtBox)};
    for (pdf_obj* key : keys) {
        pdf_obj* value =
            key == PDF_NAME(CropBox) ? pdf_dict_get_inheritable(ctx, page, key) : pdf_dict_get(ctx, page, key);
        if (!pdf_is_array(ctx, value)) {
            continue;
        }
        const fz_rect placed = fz_intersect_rect(fz_transform_rect(pdf_to_rect(ctx, value), place), media);
        if (!fz_is_empty_rect(placed)) {
            pdf_dict_put_rect(ctx, output, key, placed);
        }
    }
}

// One output page with media box (0, 0, width, height) showing the input
// page upright, its content and resources copied: the page's content as a
// form placed by the matrix that turns it upright and moves its visible box
// to the origin, then the appearances of its annotations. The page keeps
// the input's other boxes.
int writeCopiedPage(fz_context* ctx, pdf_document* document, pdf_graft_map* graft, pdf_document* source, pdf_page* page,
                    float width, float height, int copyStored) {
    pdf_obj* form = nullptr;
    pdf_obj* resources = nullptr;
    fz_buffer* contents = nullptr;
    pdf_obj* pageObject = nullptr;
    int ok = 1;
    fz_var(form);
    fz_var(resources);
    fz_var(contents);
    fz_var(pageObject);
    fz_var(ok);
    fz_try(ctx) {
        // box: the visible box in page space; ctm: page space to the upright
        // page with the origin at its top left, y downward.
        fz_rect box{};
        fz_matrix ctm{};
        pdf_page_transform(ctx, page, &box, &ctm);
        const fz_rect shown = fz_transform_rect(box, ctm);
        const fz_matrix place = fz_concat(ctm, fz_make_matrix(1, 0, 0, -1, -shown.x0, shown.y1));
        form = pageForm(ctx, document, graft, page, formBounds(ctx, page->obj, box), copyStored);
        if (form == nullptr) {
            fz_throw(ctx, FZ_ERROR_GENERIC, "page content not copied");
        }
        resources = pdf_new_dict(ctx, document, 1);
        pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 4);
        pdf_dict_puts(ctx, xobjects, "Pg", form);
        contents = fz_new_buffer(ctx, 256);
        fz_append_string(ctx, contents, "q\n");
        appendMatrix(ctx, contents, place);
        fz_append_string(ctx, contents, "/Pg Do\nQ\n");
        int named = 0;
        placeAppearances(ctx, source, graft, pdf_first_annot(ctx, page), 0, place, xobjects, contents, &named);
        placeAppearances(ctx, source, graft, pdf_first_widget(ctx, page), 1, place, xobjects, contents, &named);
        const fz_rect media = fz_make_rect(0, 0, width, height);
        pageObject = pdf_add_page(ctx, document, media, 0, resources, contents);
        copyBoxes(ctx, page->obj, pageObject, place, media);
        pdf_insert_page(ctx, document, -1, pageObject);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, pageObject);
        fz_drop_buffer(ctx, contents);
        pdf_drop_obj(ctx, resources);
        pdf_drop_obj(ctx, form);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

// The input's optional content (its groups, their default states and the
// order a viewer lists them in) for the copied pages that show it: the
// groups are the same objects as the copied pages' resources name.
int copyOptionalContent(fz_context* ctx, pdf_document* document, pdf_graft_map* graft, pdf_document* source) {
    int ok = 1;
    fz_var(ok);
    fz_try(ctx) {
        pdf_obj* properties = pdf_dict_getp(ctx, pdf_trailer(ctx, source), "Root/OCProperties");
        if (pdf_is_dict(ctx, properties)) {
            pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, document), PDF_NAME(Root));
            pdf_dict_put_drop(ctx, root, PDF_NAME(OCProperties), pdf_graft_mapped_object(ctx, graft, properties));
        }
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}

void dropUndrawnEntriesOf(fz_context* ctx, pdf_document* document, int number) {
    pdf_obj* object = nullptr;
    fz_var(object);
    fz_try(ctx) {
        object = pdf_load_object(ctx, document, number);
        if (pdf_is_dict(ctx, object)) {
            pdf_dict_del(ctx, object, PDF_NAME(Metadata));
            pdf_dict_dels(ctx, object, "PieceInfo");
        }
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, object);
    }
    fz_catch(ctx) {
        // a free object number
    }
}

// The object number of the page's content when it is one stream; else 0.
int singleContentStream(fz_context* ctx, pdf_page* page) {
    int number = 0;
    fz_var(number);
    fz_try(ctx) {
        pdf_obj* contents = pdf_page_contents(ctx, page);
        number = pdf_is_stream(ctx, contents) ? pdf_to_num(ctx, contents) : 0;
    }
    fz_catch(ctx) {
        number = 0;
    }
    return number;
}

// What the copied resources carry that is not drawn: XMP metadata streams
// and applications' private data, taken out of every object of the output.
int dropUndrawnEntries(fz_context* ctx, pdf_document* document) {
    int ok = 1;
    fz_var(ok);
    int count = 0;
    fz_var(count);
    fz_try(ctx) {
        count = pdf_xref_len(ctx, document);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    for (int number = 1; ok && number < count; ++number) {
        dropUndrawnEntriesOf(ctx, document, number);
    }
    return ok;
}

pdf_graft_map* newGraftMap(fz_context* ctx, pdf_document* document) {
    pdf_graft_map* graft = nullptr;
    fz_var(graft);
    fz_try(ctx) {
        graft = pdf_new_graft_map(ctx, document);
    }
    fz_catch(ctx) {
        graft = nullptr;
    }
    return graft;
}

int writeImagePage(fz_context* ctx, pdf_document* document, float width, float height, const unsigned char* image,
                   size_t imageSize, int imageWidth, int imageHeight, int components, int predicted,
                   const char* content, size_t contentSize, pdf_obj* font) {
    fz_buffer* imageBuffer = nullptr;
    fz_buffer* contents = nullptr;
    pdf_obj* imageDict = nullptr;
    pdf_obj* imageObject = nullptr;
    pdf_obj* resources = nullptr;
    pdf_obj* pageObject = nullptr;
    int ok = 1;
    fz_var(imageBuffer);
    fz_var(contents);
    fz_var(imageDict);
    fz_var(imageObject);
    fz_var(resources);
    fz_var(pageObject);
    fz_var(ok);
    fz_try(ctx) {
        imageDict = pdf_new_dict(ctx, document, 8);
        pdf_dict_put(ctx, imageDict, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, imageDict, PDF_NAME(Subtype), PDF_NAME(Image));
        pdf_dict_put_int(ctx, imageDict, PDF_NAME(Width), imageWidth);
        pdf_dict_put_int(ctx, imageDict, PDF_NAME(Height), imageHeight);
        pdf_dict_put(ctx, imageDict, PDF_NAME(ColorSpace),
                     components == 1 ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB));
        pdf_dict_put_int(ctx, imageDict, PDF_NAME(BitsPerComponent), 8);
        pdf_dict_put(ctx, imageDict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        if (predicted) {
            pdf_obj* parms = pdf_dict_put_dict(ctx, imageDict, PDF_NAME(DecodeParms), 4);
            pdf_dict_put_int(ctx, parms, PDF_NAME(Predictor), 15);
            pdf_dict_put_int(ctx, parms, PDF_NAME(Colors), components);
            pdf_dict_put_int(ctx, parms, PDF_NAME(BitsPerComponent), 8);
            pdf_dict_put_int(ctx, parms, PDF_NAME(Columns), imageWidth);
        }
        imageBuffer = fz_new_buffer_from_copied_data(ctx, image, imageSize);
        imageObject = pdf_add_stream(ctx, document, imageBuffer, imageDict, 1);

        resources = pdf_new_dict(ctx, document, 2);
        pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
        pdf_dict_puts(ctx, xobjects, "Im0", imageObject);
        if (font != nullptr) {
            pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
            pdf_dict_puts(ctx, fonts, "F0", font);
        }
        contents = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content), contentSize);
        pageObject = pdf_add_page(ctx, document, fz_make_rect(0, 0, width, height), 0, resources, contents);
        pdf_insert_page(ctx, document, -1, pageObject);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, pageObject);
        pdf_drop_obj(ctx, resources);
        fz_drop_buffer(ctx, contents);
        pdf_drop_obj(ctx, imageObject);
        pdf_drop_obj(ctx, imageDict);
        fz_drop_buffer(ctx, imageBuffer);
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok;
}
void appendNumber(std::string& out, double value) {
    char text[64];
    if (!std::isfinite(value)) {
        value = 0;
    }
    std::snprintf(text, sizeof text, "%.4f", value);
    // Trim trailing zeros: "12.5000" -> "12.5", "3.0000" -> "3".
    std::string number(text);
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') {
            number.pop_back();
        }
        if (number.back() == '.') {
            number.pop_back();
        }
    }
    if (number == "-0") {
        out += '0';
        return;
    }
    out += number;
}

} // namespace

MuPdfWriter::MuPdfWriter(MuPdfContext context, const TextFont* font)
    : context_(std::move(context)), font_(font), codes_(font != nullptr ? font->glyphCount() : 0) {
    document_ = createDocument(context_.raw());
    if (document_ == nullptr) {
        throw NubraVisionError::renderingFailed;
    }
}

MuPdfWriter::~MuPdfWriter() {
    pdf_drop_graft_map(context_.raw(), graft_);
    pdf_drop_document(context_.raw(), source_);
    pdf_drop_obj(context_.raw(), fontObject_);
    pdf_drop_document(context_.raw(), document_);
}

void MuPdfWriter::addCopiedPage(const MuPdfPage& page, Size size) {
    fz_context* ctx = context_.raw();
    pdf_page* source = page.rawPdf();
    if (source == nullptr) {
        throw NubraVisionError::renderingFailed;
    }
    if (graft_ == nullptr) {
        graft_ = newGraftMap(ctx, document_);
        if (graft_ == nullptr) {
            throw NubraVisionError::renderingFailed;
        }
        source_ = pdf_keep_document(ctx, source->doc);
    }
    // A content stream is copied as it is stored the first time it is met;
    // one that another page used already becomes a form of its own, over
    // this page's resources.
    const int contents = singleContentStream(ctx, source);
    const bool copyStored = contents > 0 && copiedContents_.insert(contents).second;
    if (!writeCopiedPage(ctx, document_, graft_, source->doc, source, static_cast<float>(size.width),
                         static_cast<float>(size.height), copyStored ? 1 : 0)) {
        throw NubraVisionError::renderingFailed;
    }
}

std::string MuPdfWriter::textOperators(std::span<const InvisibleLine> lines) {
    std::string out;
    if (font_ == nullptr || lines.empty()) {
        return out;
    }
    out += "BT\n3 Tr\n0 0 0 rg\n";
    // Lines placed absurdly far off the page, or absurdly large, are left
    // out rather than written as numbers PDF readers do not take.
    constexpr double farthest = 1e6;
    for (const InvisibleLine& line : lines) {
        if (line.text.empty() || !(std::abs(line.size) < farthest) || !(std::abs(line.x) < farthest) ||
            !(std::abs(line.y) < farthest)) {
            continue;
        }
        out += "/F0 ";
        appendNumber(out, line.size);
        out += " Tf\n1 0 0 1 ";
        appendNumber(out, line.x);
        out += ' ';
        appendNumber(out, line.y);
        out += " Tm\n<";
        out += codes_.hexCodes(font_->nominalGlyphs(line.text));
        out += "> Tj\n";
    }
    out += "ET\n";
    return out;
}

void MuPdfWriter::addImagePage(Size size, const SmallestImage& image, std::span<const InvisibleLine> lines) {
    fz_context* ctx = context_.raw();
    const CompressedImage compressed = compressImage(image);
    std::string content = "q\n";
    appendNumber(content, size.width);
    content += " 0 0 ";
    appendNumber(content, size.height);
    content += " 0 0 cm\n/Im0 Do\nQ\n";
    const std::string text = textOperators(lines);
    content += text;
    if (!text.empty() && fontObject_ == nullptr) {
        fontObject_ = newIndirectDict(ctx, document_);
        if (fontObject_ == nullptr) {
            throw NubraVisionError::renderingFailed;
        }
    }
    pdf_obj* font = text.empty() ? nullptr : fontObject_;
    if (!writeImagePage(ctx, document_, static_cast<float>(size.width), static_cast<float>(size.height),
                        compressed.bytes.data(), compressed.bytes.size(), image.width, image.height, image.components,
                        compressed.pngPredictors ? 1 : 0, content.data(), content.size(), font)) {
        throw NubraVisionError::renderingFailed;
    }
}

std::vector<std::uint8_t> MuPdfWriter::finish() {
    fz_context* ctx = context_.raw();
    if (fontObject_ != nullptr && font_ != nullptr) {
        embedFont(ctx, document_, fontObject_, *font_, codes_);
    }
    if (source_ != nullptr && !copyOptionalContent(ctx, document_, graft_, source_)) {
        throw NubraVisionError::renderingFailed;
    }
    if (!dropUndrawnEntries(ctx, document_)) {
        throw NubraVisionError::renderingFailed;
    }
    std::optional<std::vector<std::uint8_t>> file = packedDocument(ctx, document_);
    if (!file) {
        throw NubraVisionError::renderingFailed;
    }
    return std::move(*file);
}
