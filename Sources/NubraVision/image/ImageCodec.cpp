#include "ImageCodec.hpp"

#include "ImageBudget.hpp"
#include "NubraVisionError.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

namespace {

// Set when libvips's tile cache reports a part of a picture that it failed
// to make. The cache only logs the failure and lets the write go on as if it
// had succeeded, with that part never written; a codec's own warnings (a
// truncated JPEG, filled in by the codec) do not set it.
std::atomic<bool> tileFailed{false};

void discardLog(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    if (message != nullptr && std::string_view(message).starts_with("error in tile")) {
        tileFailed = true;
    }
}

void startVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libvips and the codecs under it report through GLib's log; a run
        // of ours prints nothing, so their messages are dropped.
        g_log_set_handler("VIPS",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                          discardLog, nullptr);
        if (vips_init("nubra-vision") != 0) {
            vips_error_clear();
        }
        vips_leak_set(FALSE);
    });
}

// Owner of one VipsImage reference.
class VipsHandle {
public:
    VipsHandle() = default;
    explicit VipsHandle(VipsImage* image) : image_(image) {}
    VipsHandle(const VipsHandle&) = delete;
    VipsHandle& operator=(const VipsHandle&) = delete;
    VipsHandle(VipsHandle&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
    VipsHandle& operator=(VipsHandle&& other) noexcept {
        std::swap(image_, other.image_);
        return *this;
    }
    ~VipsHandle() {
        if (image_ != nullptr) {
            g_object_unref(image_);
        }
    }
    VipsImage* get() const { return image_; }
    VipsImage** out() { return &image_; }
    explicit operator bool() const { return image_ != nullptr; }

private:
    VipsImage* image_ = nullptr;
};

struct Format {
    std::string_view loader; // libvips loader class
    std::string_view type;   // our name of the file type
    std::string_view suffix; // the saver's suffix; empty when not written
    bool lossy;
};

// Raster types only: no vector or document loaders, no catch-all loader.
constexpr std::array<Format, 8> formats{{
    {"VipsForeignLoadPngBuffer", "png", ".png", false},
    {"VipsForeignLoadJpegBuffer", "jpeg", ".jpg", true},
    {"VipsForeignLoadWebpBuffer", "webp", ".webp", true},
    {"VipsForeignLoadTiffBuffer", "tiff", ".tif", false},
    {"VipsForeignLoadNsgifBuffer", "gif", ".gif", false},
    {"VipsForeignLoadHeifBuffer", "heif", "", true},
    {"VipsForeignLoadJp2kBuffer", "jp2k", ".jp2", true},
    {"VipsForeignLoadJxlBuffer", "jxl", ".jxl", true},
}};

const Format* formatOfType(std::string_view type) {
    for (const Format& format : formats) {
        if (format.type == type && !format.suffix.empty() && vips_foreign_find_save_buffer(format.suffix.data())) {
            return &format;
        }
    }
    return nullptr;
}

void check(int status, const NubraVisionError& error) {
    if (status != 0) {
        vips_error_clear();
        throw error;
    }
}

} // namespace

ImageCodec::DecodedImage ImageCodec::decode(std::span<const std::uint8_t> bytes) {
    startVips();
    if (bytes.empty()) {
        throw NubraVisionError::unreadable;
    }
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    const Format* format = nullptr;
    for (const Format& candidate : formats) {
        if (loader != nullptr && candidate.loader == loader) {
            format = &candidate;
        }
    }
    vips_error_clear();
    if (format == nullptr) {
        throw NubraVisionError::unreadable;
    }
    // Opening reads the header only; pixels come when written out below.
    // They are held in memory however large: libvips writes no file.
    VipsHandle image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_RANDOM, "memory",
                                                TRUE, nullptr));
    if (!image) {
        vips_error_clear();
        throw NubraVisionError::unreadable;
    }
    const double storedWidth = vips_image_get_width(image.get());
    const double storedHeight = vips_image_get_height(image.get());
    if (!(storedWidth > 0) || !(storedHeight > 0)) {
        throw NubraVisionError::unreadable;
    }
    if (storedWidth * storedHeight > static_cast<double>(Bitmap::pixelLimit)) {
        throw NubraVisionError::tooLarge;
    }
    // The budget in bytes: the picture as the library holds it decoded, or
    // as its codec works on it where that takes more.
    std::int64_t perPixel = std::int64_t{vips_image_get_bands(image.get())} *
                            static_cast<std::int64_t>(vips_format_sizeof(vips_image_get_format(image.get())));
    if (format->type == "jpeg") {
        if (const std::optional<ImageHeader> jpeg = jpegHeader(bytes); jpeg && jpeg->progressive) {
            perPixel += 2 * std::int64_t{jpeg->components}; // the coefficients of the whole picture
        }
    } else if (format->type == "jp2k") {
        if (const std::optional<ImageHeader> jpx = jpxHeader(bytes)) {
            perPixel = std::max(perPixel, 4 * std::int64_t{jpx->components}); // 32-bit samples
        }
    }
    if (!ImageBudget::allows(static_cast<std::int64_t>(storedWidth), static_cast<std::int64_t>(storedHeight),
                             std::max<std::int64_t>(perPixel, 4))) {
        throw NubraVisionError::tooLarge;
    }

    VipsHandle upright;
    check(vips_autorot(image.get(), upright.out(), nullptr), NubraVisionError::unreadable);
    VipsHandle current = std::move(upright);
    if (vips_image_get_interpretation(current.get()) != VIPS_INTERPRETATION_sRGB ||
        vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
        VipsHandle srgb;
        check(vips_colourspace(current.get(), srgb.out(), VIPS_INTERPRETATION_sRGB, nullptr),
              NubraVisionError::unreadable);
        current = std::move(srgb);
    }
    if (vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
        VipsHandle narrowed;
        check(vips_cast_uchar(current.get(), narrowed.out(), nullptr), NubraVisionError::unreadable);
        current = std::move(narrowed);
    }
    const int bands = vips_image_get_bands(current.get());
    if (bands == 3) {
        VipsHandle opaque;
        check(vips_bandjoin_const1(current.get(), opaque.out(), 255.0, nullptr), NubraVisionError::unreadable);
        current = std::move(opaque);
    } else if (bands >= 4) {
        if (bands > 4) {
            VipsHandle four;
            check(vips_extract_band(current.get(), four.out(), 0, "n", 4, nullptr), NubraVisionError::unreadable);
            current = std::move(four);
        }
        VipsHandle premultiplied;
        check(vips_premultiply(current.get(), premultiplied.out(), nullptr), NubraVisionError::unreadable);
        VipsHandle narrowed;
        check(vips_cast_uchar(premultiplied.get(), narrowed.out(), nullptr), NubraVisionError::unreadable);
        current = std::move(narrowed);
    } else {
        throw NubraVisionError::unreadable;
    }

    // The pixels are written straight into the cleared bitmap, so a part the
    // library fails to write can never hold stale memory; a picture with
    // such a part is not decodable.
    Bitmap bitmap(vips_image_get_width(current.get()), vips_image_get_height(current.get()));
    if (VIPS_IMAGE_SIZEOF_IMAGE(current.get()) != bitmap.bytes().size()) {
        throw NubraVisionError::renderingFailed;
    }
    VipsHandle target(vips_image_new_from_memory(bitmap.data(), bitmap.bytes().size(), bitmap.width(), bitmap.height(),
                                                 4, VIPS_FORMAT_UCHAR));
    if (!target) {
        vips_error_clear();
        throw NubraVisionError::renderingFailed;
    }
    tileFailed = false;
    const int status = vips_image_write(current.get(), target.get());
    vips_error_clear();
    if (status != 0 || tileFailed) {
        throw NubraVisionError::unreadable;
    }
    return DecodedImage{std::move(bitmap), std::string(format->type)};
}

bool ImageCodec::canWrite(const std::string& type) {
    startVips();
    return formatOfType(type) != nullptr;
}

std::vector<std::uint8_t> ImageCodec::encode(const Bitmap& image, const std::string& type) {
    startVips();
    const Format* format = formatOfType(type);
    if (format == nullptr) {
        format = formatOfType("png");
    }
    if (format == nullptr) {
        throw NubraVisionError::renderingFailed;
    }
    VipsHandle premultiplied(vips_image_new_from_memory_copy(image.data(), image.bytes().size(), image.width(),
                                                             image.height(), 4, VIPS_FORMAT_UCHAR));
    if (!premultiplied) {
        vips_error_clear();
        throw NubraVisionError::renderingFailed;
    }
    premultiplied.get()->Type = VIPS_INTERPRETATION_sRGB;
    VipsHandle straight;
    check(vips_unpremultiply(premultiplied.get(), straight.out(), nullptr), NubraVisionError::renderingFailed);
    VipsHandle narrowed;
    check(vips_cast_uchar(straight.get(), narrowed.out(), nullptr), NubraVisionError::renderingFailed);
    VipsHandle output = std::move(narrowed);
    void* buffer = nullptr;
    size_t length = 0;
    const int status = format->lossy ? vips_image_write_to_buffer(output.get(), format->suffix.data(), &buffer, &length,
                                                                  "Q", 90, "strip", TRUE, nullptr)
                                     : vips_image_write_to_buffer(output.get(), format->suffix.data(), &buffer, &length,
                                                                  "strip", TRUE, nullptr);
    if (status != 0 || buffer == nullptr) {
        vips_error_clear();
        g_free(buffer);
        throw NubraVisionError::renderingFailed;
    }
    const std::unique_ptr<void, void (*)(void*)> owned(buffer, g_free);
    const auto* begin = static_cast<const std::uint8_t*>(buffer);
    return std::vector<std::uint8_t>(begin, begin + length);
}
