#pragma once
// Face detection over dlib's frontal face detector (HOG features and a
// linear classifier; the model is built into the library).
#include "Bitmap.hpp"
#include "Geometry.hpp"

#include <vector>

struct DlibFaceDetector {
    // Boxes normalised to the image, origin bottom-left, in the detector's
    // order. Safe to call from several threads at once.
    static std::vector<Rect> detect(const Bitmap& image);
};
