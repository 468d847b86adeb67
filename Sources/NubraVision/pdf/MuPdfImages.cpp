#include "MuPdfImages.hpp"

#include "ImageBudget.hpp"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cstdint>

// Every MuPDF call that may throw runs inside fz_try in a function without
// C++ objects of its own, so no destructor is skipped by MuPDF's longjmp.

namespace {

// Colour components of a colour space as MuPDF draws an image in it; 4 (the
// most a pixel has in the budget's reckoning) when it is not one we know.
int componentsOf(fz_context* ctx, pdf_obj* space, int depth) {
    if (depth > 4) {
        return 4;
    }
    if (pdf_is_array(ctx, space)) {
        pdf_obj* family = pdf_array_get(ctx, space, 0);
        if (pdf_name_eq(ctx, family, PDF_NAME(ICCBased))) {
            const int n = pdf_dict_get_int(ctx, pdf_array_get(ctx, space, 1), PDF_NAME(N));
            return n >= 1 && n <= 4 ? n : 4;
        }
        if (pdf_name_eq(ctx, family, PDF_NAME(Indexed)) || pdf_name_eq(ctx, family, PDF_NAME(I))) {
            return componentsOf(ctx, pdf_array_get(ctx, space, 1), depth + 1); // drawn as its base
        }
        space = family;
    }
    if (pdf_name_eq(ctx, space, PDF_NAME(DeviceGray)) || pdf_name_eq(ctx, space, PDF_NAME(G)) ||
        pdf_name_eq(ctx, space, PDF_NAME(CalGray))) {
        return 1;
    }
    if (pdf_name_eq(ctx, space, PDF_NAME(DeviceRGB)) || pdf_name_eq(ctx, space, PDF_NAME(RGB)) ||
        pdf_name_eq(ctx, space, PDF_NAME(CalRGB)) || pdf_name_eq(ctx, space, PDF_NAME(Lab))) {
        return 3;
    }
    return 4;
}

// The bytes a decoder works with for each pixel of the image: JPEG 2000 is
// decoded by OpenJPEG into 32-bit samples; a progressive JPEG keeps 16-bit
// coefficients of the whole image beside the pixels; other data is unpacked
// to at most 16-bit samples. 0 when the image's own header is unreadable.
std::int64_t workingBytesPerPixel(fz_context* ctx, const fz_compressed_buffer* data, bool jpx, int components,
                                  int bitsPerComponent, std::int64_t* width, std::int64_t* height) {
    unsigned char* bytes = nullptr;
    const std::size_t length = data->buffer != nullptr ? fz_buffer_storage(ctx, data->buffer, &bytes) : 0;
    const std::span<const std::uint8_t> header(bytes, length);
    // MuPDF hands JPEG 2000 data over as it is, without naming its type.
    switch (jpx ? FZ_IMAGE_JPX : data->params.type) {
    case FZ_IMAGE_JPX: {
        const std::optional<ImageHeader> codestream = jpxHeader(header);
        if (!codestream) {
            return 0;
        }
        *width = std::max(*width, codestream->width);
        *height = std::max(*height, codestream->height);
        return 4 * std::max(1, codestream->components);
    }
    case FZ_IMAGE_JPEG: {
        const std::optional<ImageHeader> jpeg = jpegHeader(header);
        if (!jpeg) {
            return 0;
        }
        *width = std::max(*width, jpeg->width);
        *height = std::max(*height, jpeg->height);
        return std::int64_t{std::max(1, jpeg->components)} * (jpeg->progressive ? 3 : 1);
    }
    default:
        return std::int64_t{components} * (bitsPerComponent > 8 ? 2 : 1);
    }
}

// The verdict on one object: fit when it is no image or an image within
// the budget.
ImagesVerdict checkObject(fz_context* ctx, pdf_document* doc, int num) {
    pdf_obj* dict = nullptr;
    fz_compressed_buffer* data = nullptr;
    ImagesVerdict verdict = ImagesVerdict::fit;
    fz_var(dict);
    fz_var(data);
    fz_var(verdict);
    fz_try(ctx) {
        if (pdf_obj_num_is_stream(ctx, doc, num)) {
            dict = pdf_load_object(ctx, doc, num);
        }
        if (dict != nullptr && pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Image))) {
            std::int64_t width = pdf_dict_get_int(ctx, dict, PDF_NAME(Width));
            std::int64_t height = pdf_dict_get_int(ctx, dict, PDF_NAME(Height));
            const int mask = pdf_dict_get_bool(ctx, dict, PDF_NAME(ImageMask));
            const int bits = mask ? 1 : pdf_dict_get_int(ctx, dict, PDF_NAME(BitsPerComponent));
            const int components = mask ? 1 : componentsOf(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace)), 0);
            data = pdf_load_compressed_stream(ctx, doc, num, 0);
            const std::int64_t perPixel =
                workingBytesPerPixel(ctx, data, pdf_is_jpx_image(ctx, dict) != 0, components, bits, &width, &height);
            if (perPixel == 0) {
                verdict = ImagesVerdict::unreadable;
            } else if (width > 0 && height > 0 && !ImageBudget::allows(width, height, perPixel)) {
                verdict = ImagesVerdict::tooLarge;
            }
        }
    }
    fz_always(ctx) {
        fz_drop_compressed_buffer(ctx, data);
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx) {
        // An object that does not load is judged where a page uses it.
        verdict = ImagesVerdict::fit;
    }
    return verdict;
}

} // namespace

ImagesVerdict checkDocumentImages(fz_context* ctx, pdf_document* doc) {
    int count = 0;
    fz_var(count);
    fz_try(ctx) {
        count = pdf_xref_len(ctx, doc);
    }
    fz_catch(ctx) {
        return ImagesVerdict::unreadable;
    }
    for (int num = 1; num < count; ++num) {
        const ImagesVerdict verdict = checkObject(ctx, doc, num);
        if (verdict != ImagesVerdict::fit) {
            return verdict;
        }
    }
    return ImagesVerdict::fit;
}
