#pragma once
// Machine-readable codes over ZXing-cpp: every format it reads.
#include "Bitmap.hpp"
#include "VisionEngine.hpp"

#include <vector>

struct ZXingCodeReader {
    // Codes with their text (none when the content is not text) and boxes
    // normalised to the image, origin bottom-left. Thread-safe.
    static std::vector<DetectedCode> read(const Bitmap& image);
};
