#pragma once
// Image files to bitmaps and back (over libvips).
#include "Bitmap.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct ImageCodec {
    struct DecodedImage {
        Bitmap bitmap;    // upright, full resolution, first image only
        std::string type; // the file type the bytes hold: "png", "jpeg", "webp", "tiff", "gif", "heif", ...
    };

    // Throws NubraVisionError: unreadable (not an image of a readable type,
    // size unreadable, not decodable), tooLarge (stored size above the pixel
    // limit, checked before any pixel is decoded), renderingFailed.
    [[nodiscard]] static DecodedImage decode(std::span<const std::uint8_t> bytes);

    // The pixels as a file of `type` when it can be written, else PNG; lossy
    // types at quality 0.9. No metadata of any input is carried. Throws
    // renderingFailed.
    [[nodiscard]] static std::vector<std::uint8_t> encode(const Bitmap& image, const std::string& type);

    // True when encode writes `type` itself rather than PNG.
    [[nodiscard]] static bool canWrite(const std::string& type);
};
