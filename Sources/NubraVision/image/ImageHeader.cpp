/*
 * Reads the size, component count and progressive flag of a JPEG or JPEG 2000 image from its
 * leading structure, without decoding pixels. jpegHeader walks the marker segments up to the first
 * frame header. jpxHeader tries the bytes as a bare codestream, then walks the JP2 boxes to the
 * one that holds it; both ways end in codestreamHeader. Data that is cut short or malformed gives
 * nullopt.
 */
#include "ImageBudget.hpp"

#include <cstddef>

namespace {

// Checks no bounds: callers first make sure that at + count lies within the bytes. Up to 4 bytes
// fit the result; 01 02 gives 258.
std::uint32_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[at + i];
    }
    return value;
}

// The SIZ marker segment that follows SOC at `at`.
std::optional<ImageHeader> codestreamHeader(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    // SOC, SIZ, Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz, Csiz
    constexpr std::size_t sizeOfSiz = 2 + 2 + 2 + 2 + 8 * 4 + 2;
    if (bytes.size() < at + sizeOfSiz || bigEndian(bytes, at, 4) != 0xFF4FFF51u) {
        return std::nullopt;
    }
    // The image is the grid's extent less its offset: Xsiz 1000 with XOsiz 200 gives 800. Widening
    // to 64 bits first makes an offset beyond the extent come out negative instead of wrapping
    // round.
    const std::int64_t width = std::int64_t{bigEndian(bytes, at + 8, 4)} - bigEndian(bytes, at + 16, 4);
    const std::int64_t height = std::int64_t{bigEndian(bytes, at + 12, 4)} - bigEndian(bytes, at + 20, 4);
    return ImageHeader{width, height, static_cast<int>(bigEndian(bytes, at + 40, 2)), false};
}

} // namespace

std::optional<ImageHeader> jpegHeader(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        return std::nullopt;
    }
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF) {
            return std::nullopt;
        }
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            at += 2;
            continue;
        }
        const std::size_t length = bigEndian(bytes, at + 2, 2);
        // C4, C8 and CC lie within the range of frame markers but do not start a frame.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Lf, P, Y, X, Nf
            if (at + 10 > bytes.size() || length < 8) {
                return std::nullopt;
            }
            const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            return ImageHeader{bigEndian(bytes, at + 7, 2), bigEndian(bytes, at + 5, 2), bytes[at + 9], progressive};
        }
        if (length < 2) {
            return std::nullopt;
        }
        // The length counts its own two bytes but not the marker's, hence the 2 more.
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageHeader> jpxHeader(std::span<const std::uint8_t> bytes) noexcept {
    if (std::optional<ImageHeader> bare = codestreamHeader(bytes, 0)) {
        return bare;
    }
    // JP2 boxes: length (4), type (4), an 8-byte length when length is 1, a
    // box to the end of the file when it is 0.
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        std::uint64_t length = bigEndian(bytes, at, 4);
        const std::uint32_t type = bigEndian(bytes, at + 4, 4);
        std::size_t headerLength = 8;
        if (length == 1) {
            if (at + 16 > bytes.size()) {
                return std::nullopt;
            }
            length = (std::uint64_t{bigEndian(bytes, at + 8, 4)} << 32) | bigEndian(bytes, at + 12, 4);
            headerLength = 16;
        }
        // Tested before the length check, so that a codestream box of length 0, which runs to the
        // end of the file, is still read.
        if (type == 0x6A703263u) { // 'jp2c'
            return codestreamHeader(bytes, at + headerLength);
        }
        if (length < headerLength || length > bytes.size() - at) {
            return std::nullopt;
        }
        at += static_cast<std::size_t>(length);
    }
    return std::nullopt;
}
