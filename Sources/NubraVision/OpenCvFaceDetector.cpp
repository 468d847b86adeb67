#include "OpenCvFaceDetector.hpp"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <mutex>

namespace {
constexpr double scaleStep = 1.1;
constexpr int neighbours = 3;
constexpr int smallestFace = 24; // pixels
} // namespace

std::vector<Rect> OpenCvFaceDetector::detect(const Bitmap& image)
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Quiet, and one thread per call: the callers run pieces in parallel.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        cv::setNumThreads(1);
    });
    // One classifier, one scan at a time: a scan keeps every scale of the
    // image at once (many times the picture's size), which would add up
    // across threads; face scans are short beside text recognition.
    static std::mutex scanning;
    static cv::CascadeClassifier cascade;
    const int width = image.width();
    const int height = image.height();
    cv::Mat grey(height, width, CV_8UC1);
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* in = image.pixel(0, row);
        std::uint8_t* out = grey.ptr<std::uint8_t>(row);
        for (int x = 0; x < width; ++x, in += 4) {
            // Seen on white paper, then luminance.
            const unsigned paper = 255u - in[3];
            const unsigned r = std::min(255u, in[0] + paper);
            const unsigned g = std::min(255u, in[1] + paper);
            const unsigned b = std::min(255u, in[2] + paper);
            out[x] = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
        }
    }
    std::vector<cv::Rect> found;
    const std::lock_guard lock(scanning);
    if (cascade.empty() && !cascade.load(model)) {
        throw FaceDetectionError("the face model cannot be loaded");
    }
    try {
        cascade.detectMultiScale(grey, found, scaleStep, neighbours, 0, cv::Size(smallestFace, smallestFace));
    } catch (const cv::Exception& error) {
        throw FaceDetectionError(error.what());
    }
    std::vector<Rect> faces;
    const double w = width;
    const double h = height;
    for (const cv::Rect& face : found) {
        faces.push_back(Rect{face.x / w, (h - face.y - face.height) / h, face.width / w, face.height / h});
    }
    return faces;
}
