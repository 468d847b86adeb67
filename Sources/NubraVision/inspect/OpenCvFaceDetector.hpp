#pragma once
// Face detection over OpenCV: the cascade classifier with the frontal face
// model "alt2" that Debian ships in opencv-data proposes faces, and the
// BlazeFace detector (its back-camera model, run by OpenCV's dnn module)
// confirms each of them on a square window around it. Lines of type, table
// rules and address blocks that the cascade takes for faces are not faces
// to BlazeFace.
#include "Bitmap.hpp"
#include "Geometry.hpp"
#include "InternalError.hpp"

#include <string>
#include <vector>

class FaceDetectionError final : public InternalErrorOf<VisionFailure::faceDetection> {
public:
    using InternalErrorOf::InternalErrorOf;
};

struct OpenCvFaceDetector {
    static constexpr const char* model = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml";
    // The BlazeFace model's file name; it lies in share/nubra beside the
    // folder of the program (the build tree has the same layout).
    static constexpr const char* confirmingModel = "face_detection_back_256x256_barracuda.onnx";
    static std::string confirmingModelPath();

    // Boxes normalised to the image, origin bottom-left, in the detector's
    // order. Safe to call from several threads; scans run one at a time. Throws
    // FaceDetectionError when a model cannot be loaded.
    static std::vector<Rect> detect(const Bitmap& image);

    // BlazeFace's best score (0 to 1) for a face centred inside `box` (pixels
    // of `image`, origin top-left) on a square window around it. Throws
    // FaceDetectionError.
    static double confirmation(const Bitmap& image, const Rect& box);
};
