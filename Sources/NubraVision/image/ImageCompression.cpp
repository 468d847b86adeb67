#include "ImageCompression.hpp"

#include "NubraVisionError.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <span>
#include <thread>
#include <vector>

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

// zlib's settings here: level 6, a window of 32 KB, memory level 9, tuned
// for filtered and image data.
constexpr int level = 6;
constexpr int windowBits = 15;
constexpr std::size_t window = std::size_t{1} << windowBits;

// One part of a zlib stream's compressed data (raw deflate): `data`, seen
// by the compressor after `before` (at most a window of it), ended on a
// byte boundary, or as the stream's last block when `last`.
std::optional<std::vector<std::uint8_t>> deflatePart(std::span<const std::uint8_t> before,
                                                     std::span<const std::uint8_t> data, bool last) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -windowBits, 9, Z_FILTERED) != Z_OK) {
        return std::nullopt;
    }
    struct End {
        z_stream& stream;
        ~End() { deflateEnd(&stream); }
    } end{stream};
    if (!before.empty() && deflateSetDictionary(&stream, before.data(), static_cast<uInt>(before.size())) != Z_OK) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (last ? result != Z_STREAM_END : (result != Z_OK || stream.avail_in != 0)) {
        return std::nullopt;
    }
    out.resize(stream.total_out);
    return out;
}

// Deflates `data` into one zlib stream; none when zlib fails. A large
// input is compressed in parts side by side, each primed with the window
// before it as one compressor would have it, so that the stream is as
// small; the parts depend on the size only, so the bytes do too.
std::optional<std::vector<std::uint8_t>> deflateBytes(std::span<const std::uint8_t> data) {
    constexpr std::size_t smallestPart = 512 * 1024;
    constexpr std::size_t mostParts = 4;
    const std::size_t parts = std::clamp<std::size_t>(data.size() / smallestPart, 1, mostParts);
    std::vector<std::optional<std::vector<std::uint8_t>>> pieces(parts);
    auto compress = [&](std::size_t i) {
        const std::size_t begin = data.size() * i / parts;
        const std::size_t end = data.size() * (i + 1) / parts;
        const std::size_t primed = begin - std::min(begin, window);
        pieces[i] = deflatePart(data.subspan(primed, begin - primed), data.subspan(begin, end - begin), i + 1 == parts);
    };
    {
        const std::size_t helpers = std::min<std::size_t>(parts, std::max(1u, std::thread::hardware_concurrency())) - 1;
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t i = next++; i < parts; i = next++) {
                compress(i);
            }
        };
        std::vector<std::jthread> pool;
        for (std::size_t i = 0; i < helpers; ++i) {
            pool.emplace_back(work);
        }
        work();
    }
    // The zlib header (deflate, 32 KB window, default level), the parts, and
    // the Adler-32 checksum of all of the data, most significant byte first.
    std::vector<std::uint8_t> out{0x78, 0x9C};
    for (const auto& piece : pieces) {
        if (!piece) {
            return std::nullopt;
        }
        out.insert(out.end(), piece->begin(), piece->end());
    }
    uLong checksum = adler32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t length = std::min<std::size_t>(data.size() - at, 1u << 30);
        checksum = adler32(checksum, data.data() + at, static_cast<uInt>(length));
        at += length;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>((checksum >> shift) & 0xFF));
    }
    return out;
}

} // namespace

CompressedImage compressImage(const SmallestImage& image) {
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