#include "MuPdfObjectPacker.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cstdio>

// Every MuPDF call that may throw runs inside fz_try in a function without
// C++ objects of its own, so no destructor is skipped by MuPDF's longjmp.

namespace {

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
} // namespace

std::optional<std::vector<std::uint8_t>> packedDocument(fz_context* ctx, pdf_document* document) {
    // One owner of each buffer made here.
    struct Buffer {
        fz_context* ctx;
        fz_buffer* buffer;
        Buffer(fz_context* context, fz_buffer* owned) : ctx(context), buffer(owned) {}
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        ~Buffer() { fz_drop_buffer(ctx, buffer); }
    };
    const Buffer written{ctx, writeDocument(ctx, document)};
    if (written.buffer == nullptr) {
        return std::nullopt;
    }
    const Buffer packed{ctx, packObjects(ctx, written.buffer)};
    if (packed.buffer == nullptr) {
        return std::nullopt;
    }
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, packed.buffer, &data);
    return std::vector<std::uint8_t>(data, data + size);
}
