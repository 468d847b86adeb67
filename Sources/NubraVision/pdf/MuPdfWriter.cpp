#include "MuPdfWriter.hpp"

#include "NubraVisionError.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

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
// (copied) resources, clipped to the page's visible box. With `copyStored`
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

// One output page with media box (0, 0, width, height) showing the input
// page upright, its content and resources copied: the page's content as a
// form placed by the matrix that turns it upright and moves its visible box
// to the origin, then the appearances of its annotations.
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
        form = pageForm(ctx, document, graft, page, box, copyStored);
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
        pageObject = pdf_add_page(ctx, document, fz_make_rect(0, 0, width, height), 0, resources, contents);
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

// Objects other than streams are packed this many to one object stream.
constexpr int objectsPerStream = 200;

// One numbered object of `source` (a stream) written out as it is stored.
void writeStreamObject(fz_context* ctx, pdf_document* source, int number, fz_output* out) {
    fz_buffer* raw = nullptr;
    pdf_obj* object = nullptr;
    fz_var(raw);
    fz_var(object);
    fz_try(ctx) {
        raw = pdf_load_raw_stream_number(ctx, source, number);
        object = pdf_load_object(ctx, source, number);
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(ctx, raw, &data);
        pdf_dict_put_int(ctx, object, PDF_NAME(Length), static_cast<int64_t>(size));
        fz_write_printf(ctx, out, "%d 0 obj\n", number);
        pdf_print_obj(ctx, out, object, 1, 0);
        fz_write_string(ctx, out, "\nstream\n");
        fz_write_data(ctx, out, data, size);
        fz_write_string(ctx, out, "\nendstream\nendobj\n");
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, object);
        fz_drop_buffer(ctx, raw);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// One compressed stream object numbered `number` with `dictionary` (without
// its Filter and Length) in front of `data`.
void writeDeflatedStream(fz_context* ctx, fz_output* out, int number, const char* dictionary, fz_buffer* data) {
    unsigned char* deflated = nullptr;
    fz_var(deflated);
    fz_try(ctx) {
        size_t size = 0;
        deflated = fz_new_deflated_data_from_buffer(ctx, &size, data, FZ_DEFLATE_BEST);
        fz_write_printf(ctx, out, "%d 0 obj\n<<%s/Filter/FlateDecode/Length %d>>\nstream\n", number, dictionary,
                        static_cast<int>(size));
        fz_write_data(ctx, out, deflated, size);
        fz_write_string(ctx, out, "\nendstream\nendobj\n");
    }
    fz_always(ctx) {
        fz_free(ctx, deflated);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// The objects numbered in `numbers` (none of them a stream) as one object
// stream numbered `number`; each one's entry becomes (2, number, index).
void writeObjectStream(fz_context* ctx, pdf_document* source, const int* numbers, int count, int number, fz_output* out,
                       unsigned char* kinds, int64_t* seconds, int* thirds) {
    fz_buffer* offsets = nullptr;
    fz_buffer* bodies = nullptr;
    fz_output* body = nullptr;
    pdf_obj* object = nullptr;
    fz_var(offsets);
    fz_var(bodies);
    fz_var(body);
    fz_var(object);
    fz_try(ctx) {
        offsets = fz_new_buffer(ctx, 16 * static_cast<size_t>(count));
        bodies = fz_new_buffer(ctx, 256 * static_cast<size_t>(count));
        body = fz_new_output_with_buffer(ctx, bodies);
        for (int i = 0; i < count; ++i) {
            fz_append_printf(ctx, offsets, "%d %d ", numbers[i], static_cast<int>(fz_tell_output(ctx, body)));
            object = pdf_load_object(ctx, source, numbers[i]);
            pdf_print_obj(ctx, body, object, 1, 0);
            pdf_drop_obj(ctx, object);
            object = nullptr;
            fz_write_byte(ctx, body, '\n');
            kinds[numbers[i]] = 2;
            seconds[numbers[i]] = number;
            thirds[numbers[i]] = i;
        }
        fz_close_output(ctx, body);
        const int first = static_cast<int>(fz_buffer_storage(ctx, offsets, nullptr));
        fz_append_buffer(ctx, offsets, bodies);
        char dictionary[96];
        std::snprintf(dictionary, sizeof dictionary, "/Type/ObjStm/N %d/First %d", count, first);
        writeDeflatedStream(ctx, out, number, dictionary, offsets);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, object);
        fz_drop_output(ctx, body);
        fz_drop_buffer(ctx, bodies);
        fz_drop_buffer(ctx, offsets);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// `written` (a whole PDF from MuPDF's writer, which writes every object on
// its own) once more with the objects other than streams packed into
// compressed object streams and a compressed cross-reference stream, as
// PDF 1.5 and later allow: for pages of small objects (fonts' descriptors and
// widths, resource dictionaries) that is most of the difference in size from
// a document that packed them. Streams are written as they are stored.
// Null on failure.
fz_buffer* packObjects(fz_context* ctx, fz_buffer* written) {
    fz_stream* stream = nullptr;
    pdf_document* source = nullptr;
    fz_buffer* packed = nullptr;
    fz_output* out = nullptr;
    fz_buffer* entries = nullptr;
    unsigned char* kinds = nullptr; // 0 free, 1 at an offset, 2 in an object stream
    int64_t* seconds = nullptr;     // offset, or the object stream's number
    int* thirds = nullptr;          // index in the object stream
    int* loose = nullptr;           // the numbers of the objects to pack
    pdf_obj* object = nullptr;
    fz_var(stream);
    fz_var(source);
    fz_var(packed);
    fz_var(out);
    fz_var(entries);
    fz_var(kinds);
    fz_var(seconds);
    fz_var(thirds);
    fz_var(loose);
    fz_var(object);
    fz_try(ctx) {
        stream = fz_open_buffer(ctx, written);
        source = pdf_open_document_with_stream(ctx, stream);
        const int count = pdf_xref_len(ctx, source);
        int looseCount = 0;
        loose = static_cast<int*>(fz_calloc(ctx, static_cast<size_t>(count) + 1, sizeof(int)));
        const int streams = (count + objectsPerStream - 1) / objectsPerStream;
        const int total = count + streams + 1; // the cross-reference stream is the last object
        kinds = static_cast<unsigned char*>(fz_calloc(ctx, static_cast<size_t>(total), 1));
        seconds = static_cast<int64_t*>(fz_calloc(ctx, static_cast<size_t>(total), sizeof(int64_t)));
        thirds = static_cast<int*>(fz_calloc(ctx, static_cast<size_t>(total), sizeof(int)));
        packed = fz_new_buffer(ctx, fz_buffer_storage(ctx, written, nullptr));
        out = fz_new_output_with_buffer(ctx, packed);
        fz_write_string(ctx, out, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
        for (int number = 1; number < count; ++number) {
            object = pdf_load_object(ctx, source, number);
            const int isNull = pdf_is_null(ctx, object);
            pdf_drop_obj(ctx, object);
            object = nullptr;
            if (isNull) {
                continue;
            }
            if (pdf_obj_num_is_stream(ctx, source, number)) {
                kinds[number] = 1;
                seconds[number] = fz_tell_output(ctx, out);
                writeStreamObject(ctx, source, number, out);
            } else {
                loose[looseCount++] = number;
            }
        }
        int next = count;
        for (int begin = 0; begin < looseCount; begin += objectsPerStream) {
            const int size = std::min(objectsPerStream, looseCount - begin);
            kinds[next] = 1;
            seconds[next] = fz_tell_output(ctx, out);
            writeObjectStream(ctx, source, loose + begin, size, next, out, kinds, seconds, thirds);
            ++next;
        }
        // The cross-reference stream: type (1 byte), offset or object stream
        // (8 bytes), generation or index (2 bytes) for objects 0 to itself.
        const int xref = next;
        kinds[xref] = 1;
        seconds[xref] = fz_tell_output(ctx, out);
        entries = fz_new_buffer(ctx, 11 * (static_cast<size_t>(xref) + 1));
        for (int number = 0; number <= xref; ++number) {
            fz_append_byte(ctx, entries, kinds[number]);
            for (int shift = 56; shift >= 0; shift -= 8) {
                fz_append_byte(ctx, entries, static_cast<int>((seconds[number] >> shift) & 0xFF));
            }
            const int third = number == 0 ? 65535 : thirds[number];
            fz_append_byte(ctx, entries, (third >> 8) & 0xFF);
            fz_append_byte(ctx, entries, third & 0xFF);
        }
        const int root = pdf_to_num(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, source), PDF_NAME(Root)));
        char dictionary[128];
        std::snprintf(dictionary, sizeof dictionary, "/Type/XRef/Size %d/W[1 8 2]/Root %d 0 R", xref + 1, root);
        writeDeflatedStream(ctx, out, xref, dictionary, entries);
        fz_write_printf(ctx, out, "startxref\n%ld\n%%%%EOF\n", static_cast<long>(seconds[xref]));
        fz_close_output(ctx, out);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, object);
        fz_free(ctx, loose);
        fz_free(ctx, thirds);
        fz_free(ctx, seconds);
        fz_free(ctx, kinds);
        fz_drop_buffer(ctx, entries);
        fz_drop_output(ctx, out);
        pdf_drop_document(ctx, source);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, packed);
        packed = nullptr;
    }
    return packed;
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
        pdf_obj* bbox = pdf_dict_put_array(ctx, descriptor, PDF_NAME(FontBBox), 4);
        for (const int value : fields->bbox) {
            pdf_array_push_int(ctx, bbox, value);
        }
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(ItalicAngle), 0);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(Ascent), fields->ascent);
        pdf_dict_put_int(ctx, descriptor, PDF_NAME(Descent), fields->descent);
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
        if (fields->codeToGlyph != nullptr) {
            mapBuffer = fz_new_buffer_from_copied_data(ctx, fields->codeToGlyph, fields->codeToGlyphSize);
            mapObject = pdf_add_stream(ctx, document, mapBuffer, nullptr, 0);
            pdf_dict_put(ctx, cidFont, PDF_NAME(CIDToGIDMap), mapObject);
        } else {
            pdf_dict_put(ctx, cidFont, PDF_NAME(CIDToGIDMap), PDF_NAME(Identity));
        }
        pdf_dict_put_int(ctx, cidFont, PDF_NAME(DW), 0);
        pdf_obj* widths = pdf_dict_put_array(ctx, cidFont, PDF_NAME(W), fields->widthCount * 2);
        for (int i = 0; i < fields->widthCount; ++i) {
            pdf_array_push_int(ctx, widths, fields->widthGlyphs[i]);
            pdf_obj* one = pdf_array_push_array(ctx, widths, 1);
            pdf_array_push_int(ctx, one, fields->widthValues[i]);
        }

        cmapBuffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(fields->toUnicode),
                                                    fields->toUnicodeSize);
        cmapObject = pdf_add_stream(ctx, document, cmapBuffer, nullptr, 0);

        pdf_dict_put(ctx, type0, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, type0, PDF_NAME(Subtype), PDF_NAME(Type0));
        pdf_dict_put_name(ctx, type0, PDF_NAME(BaseFont), fields->baseName);
        pdf_dict_put(ctx, type0, PDF_NAME(Encoding), PDF_NAME(Identity_H));
        pdf_obj* descendants = pdf_dict_put_array(ctx, type0, PDF_NAME(DescendantFonts), 1);
        pdf_array_push(ctx, descendants, cidFont);
        pdf_dict_put(ctx, type0, PDF_NAME(ToUnicode), cmapObject);
    }
    fz_always(ctx) {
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

// The whole document into a new buffer; null on failure.
fz_buffer* writeDocument(fz_context* ctx, pdf_document* document) {
    fz_buffer* buffer = nullptr;
    fz_output* output = nullptr;
    fz_var(buffer);
    fz_var(output);
    fz_try(ctx) {
        buffer = fz_new_buffer(ctx, 64 * 1024);
        output = fz_new_output_with_buffer(ctx, buffer);
        pdf_write_options options = pdf_default_write_options;
        options.do_compress = 1;
        options.do_compress_images = 1;
        options.do_compress_fonts = 1;
        options.do_garbage = 1;
        pdf_write_document(ctx, document, output, &options);
        fz_close_output(ctx, output);
    }
    fz_always(ctx) {
        fz_drop_output(ctx, output);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buffer);
        buffer = nullptr;
    }
    return buffer;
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
        number = "0";
    }
    out += number;
}

void appendHex16(std::string& out, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    out += text;
}

// The character as UTF-16BE hex digits.
void appendUtf16Hex(std::string& out, char32_t character) {
    if (character >= 0x10000) {
        const char32_t v = character - 0x10000;
        appendHex16(out, 0xD800 + (v >> 10));
        appendHex16(out, 0xDC00 + (v & 0x3FF));
    } else {
        appendHex16(out, character);
    }
}

int roundToInt(double value) {
    return static_cast<int>(std::lround(value));
}

} // namespace

MuPdfWriter::MuPdfWriter(MuPdfContext context, const TextFont* font) : context_(std::move(context)), font_(font) {
    document_ = createDocument(context_.raw());
    if (document_ == nullptr) {
        throw NubraVisionError::renderingFailed;
    }
}

MuPdfWriter::~MuPdfWriter() {
    pdf_drop_graft_map(context_.raw(), graft_);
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
        for (const NominalGlyph& glyph : font_->nominalGlyphs(line.text)) {
            appendHex16(out, codeFor(glyph));
        }
        out += "> Tj\n";
    }
    out += "ET\n";
    return out;
}

std::uint32_t MuPdfWriter::codeFor(const NominalGlyph& glyph) {
    std::uint32_t code = glyph.glyph;
    if (glyph.glyph == 0) {
        const auto known = missingCodes_.find(glyph.character);
        if (known != missingCodes_.end()) {
            code = known->second;
        } else {
            code = font_->glyphCount() + static_cast<std::uint32_t>(missingCodes_.size());
            if (code > 0xFFFF) {
                return 0;
            }
            missingCodes_.emplace(glyph.character, code);
        }
    }
    usedCodes_.try_emplace(code, UsedCode{glyph.character, glyph.advance});
    return code;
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
        std::vector<std::uint32_t> glyphs;
        std::vector<int> widthGlyphs;
        std::vector<int> widthValues;
        std::string toUnicode = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                                "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                                "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                                "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        std::vector<std::pair<std::uint32_t, char32_t>> mapped;
        const std::uint32_t glyphCount = font_->glyphCount();
        for (const auto& [code, used] : usedCodes_) {
            if (code < glyphCount) {
                glyphs.push_back(code);
            }
            widthGlyphs.push_back(static_cast<int>(code));
            widthValues.push_back(roundToInt(used.advance * 1000));
            if (code != 0) {
                mapped.emplace_back(code, used.character);
            }
        }
        // Codes past the font's glyphs are drawn with glyph 0.
        std::vector<std::uint8_t> codeToGlyph;
        if (!missingCodes_.empty()) {
            const std::uint32_t last = usedCodes_.rbegin()->first;
            for (std::uint32_t code = 0; code <= last; ++code) {
                const std::uint32_t glyph = code < glyphCount ? code : 0;
                codeToGlyph.push_back(static_cast<std::uint8_t>(glyph >> 8));
                codeToGlyph.push_back(static_cast<std::uint8_t>(glyph & 0xFF));
            }
        }
        for (std::size_t begin = 0; begin < mapped.size(); begin += 100) {
            const std::size_t end = std::min(mapped.size(), begin + 100);
            toUnicode += std::to_string(end - begin) + " beginbfchar\n";
            for (std::size_t i = begin; i < end; ++i) {
                toUnicode += '<';
                appendHex16(toUnicode, mapped[i].first);
                toUnicode += "> <";
                appendUtf16Hex(toUnicode, mapped[i].second);
                toUnicode += ">\n";
            }
            toUnicode += "endbfchar\n";
        }
        toUnicode += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        std::vector<std::uint8_t> file;
        try {
            file = font_->subset(glyphs);
        } catch (const std::runtime_error&) {
            throw NubraVisionError::renderingFailed;
        }
        // A subset font's name carries a six-letter tag.
        std::string baseName = "NUBRAA+" + font_->postScriptName();
        const auto box = font_->boundingBox();
        const FontFields fields{baseName.c_str(),
                                file.data(),
                                file.size(),
                                toUnicode.data(),
                                toUnicode.size(),
                                widthGlyphs.data(),
                                widthValues.data(),
                                static_cast<int>(widthGlyphs.size()),
                                {roundToInt(box[0] * 1000), roundToInt(box[1] * 1000), roundToInt(box[2] * 1000),
                                 roundToInt(box[3] * 1000)},
                                roundToInt(font_->ascender() * 1000),
                                roundToInt(font_->descender() * 1000),
                                codeToGlyph.empty() ? nullptr : codeToGlyph.data(),
                                codeToGlyph.size()};
        if (!fillFont(ctx, document_, fontObject_, &fields)) {
            throw NubraVisionError::renderingFailed;
        }
    }
    if (!dropUndrawnEntries(ctx, document_)) {
        throw NubraVisionError::renderingFailed;
    }
    fz_buffer* written = writeDocument(ctx, document_);
    if (written == nullptr) {
        throw NubraVisionError::renderingFailed;
    }
    fz_buffer* buffer = packObjects(ctx, written);
    fz_drop_buffer(ctx, written);
    if (buffer == nullptr) {
        throw NubraVisionError::renderingFailed;
    }
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, buffer, &data);
    std::vector<std::uint8_t> out(data, data + size);
    fz_drop_buffer(ctx, buffer);
    return out;
}

namespace {

// PNG filter arithmetic on one byte: x - predictor, as stored.
std::uint8_t residual(int x, int predictor) {
    return static_cast<std::uint8_t>(x - predictor);
}

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

int magnitude(std::uint8_t value) {
    return std::abs(static_cast<int>(static_cast<std::int8_t>(value)));
}

// One row with a PNG filter type byte in front: the filter with the smallest
// sum of absolute signed residuals (Up at once for a row like the one above).
void filterRow(const std::uint8_t* line, const std::uint8_t* above, std::size_t stride, std::size_t bpp,
               std::uint8_t* out) {
    if (std::equal(line, line + stride, above)) {
        out[0] = 2;
        std::fill(out + 1, out + 1 + stride, 0);
        return;
    }
    std::array<std::uint64_t, 5> cost{};
    for (std::size_t i = 0; i < stride; ++i) {
        const int a = i >= bpp ? line[i - bpp] : 0;
        const int b = above[i];
        const int c = i >= bpp ? above[i - bpp] : 0;
        cost[0] += static_cast<std::uint64_t>(magnitude(line[i]));
        cost[1] += static_cast<std::uint64_t>(magnitude(residual(line[i], a)));
        cost[2] += static_cast<std::uint64_t>(magnitude(residual(line[i], b)));
        cost[3] += static_cast<std::uint64_t>(magnitude(residual(line[i], (a + b) >> 1)));
        cost[4] += static_cast<std::uint64_t>(magnitude(residual(line[i], paeth(a, b, c))));
    }
    const auto best = static_cast<int>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    out[0] = static_cast<std::uint8_t>(best);
    for (std::size_t i = 0; i < stride; ++i) {
        const int a = i >= bpp ? line[i - bpp] : 0;
        const int b = above[i];
        const int c = i >= bpp ? above[i - bpp] : 0;
        const int predictor = best == 0 ? 0 : best == 1 ? a : best == 2 ? b : best == 3 ? (a + b) >> 1 : paeth(a, b, c);
        out[1 + i] = residual(line[i], predictor);
    }
}

// Deflates `data` into a zlib stream (level 6, tuned for filtered and
// image data); none when zlib fails.
std::optional<std::vector<std::uint8_t>> deflateBytes(std::span<const std::uint8_t> data) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15, 9, Z_FILTERED) != Z_OK) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

} // namespace

CompressedImage MuPdfWriter::compressImage(const SmallestImage& image) {
    const std::size_t stride = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.components);
    const std::size_t bpp = static_cast<std::size_t>(image.components);
    const auto height = static_cast<std::size_t>(image.height);
    const std::vector<std::uint8_t> zeros(stride, 0);
    auto rowAbove = [&](std::size_t row) { return row > 0 ? image.samples.data() + (row - 1) * stride : zeros.data(); };
    // Anti-aliased text on paper deflates best as it is; photographs and
    // gradients with PNG predictors. A trial on a few bands of rows decides.
    constexpr std::size_t bands = 8;
    constexpr std::size_t bandRows = 16;
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> predicted;
    for (std::size_t band = 0; band < bands; ++band) {
        const std::size_t first = height * (2 * band + 1) / (2 * bands);
        for (std::size_t row = first; row < std::min(height, first + bandRows); ++row) {
            const std::uint8_t* line = image.samples.data() + row * stride;
            plain.insert(plain.end(), line, line + stride);
            predicted.resize(predicted.size() + stride + 1);
            filterRow(line, rowAbove(row), stride, bpp, predicted.data() + predicted.size() - stride - 1);
        }
    }
    const auto plainTrial = deflateBytes(plain);
    const auto predictedTrial = deflateBytes(predicted);
    if (!plainTrial || !predictedTrial) {
        throw NubraVisionError::renderingFailed;
    }
    CompressedImage result;
    result.pngPredictors = predictedTrial->size() < plainTrial->size();
    std::optional<std::vector<std::uint8_t>> bytes;
    if (result.pngPredictors) {
        std::vector<std::uint8_t> filtered((stride + 1) * height);
        for (std::size_t row = 0; row < height; ++row) {
            filterRow(image.samples.data() + row * stride, rowAbove(row), stride, bpp,
                      filtered.data() + row * (stride + 1));
        }
        bytes = deflateBytes(filtered);
    } else {
        bytes = deflateBytes(image.samples);
    }
    if (!bytes) {
        throw NubraVisionError::renderingFailed;
    }
    result.bytes = std::move(*bytes);
    return result;
}
