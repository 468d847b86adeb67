#pragma once
// Face detection over OpenCV's cascade classifier with the frontal face
// model "alt2" that Debian ships in opencv-data.
#include "Bitmap.hpp"
#include "Geometry.hpp"
#include "InternalError.hpp"

#include <vector>

class FaceDetectionError final : public InternalError {
public:
    using InternalError::InternalError;
};

struct OpenCvFaceDetector {
    static constexpr const char* model = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml";

    // Boxes normalised to the image, origin bottom-left, in the detector's
    // order. Safe to call from several threads; scans run one at a time. Throws
    // FaceDetectionError when the model cannot be loaded.
    static std::vector<Rect> detect(const Bitmap& image);
};
