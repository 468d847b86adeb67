#pragma once
// The samples of an image as a PDF image stream stores them.
#include "Bitmap.hpp"

#include <cstdint>
#include <vector>

struct CompressedImage {
    std::vector<std::uint8_t> bytes;
    bool pngPredictors = false; // Predictor 15; else plain samples
};

// Flate, with PNG row predictors (chosen per row) when a trial on a few rows
// shows they pay. Throws NubraVisionError::renderingFailed.
CompressedImage compressImage(const SmallestImage& image);
