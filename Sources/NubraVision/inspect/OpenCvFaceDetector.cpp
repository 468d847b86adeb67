#include "OpenCvFaceDetector.hpp"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace {
constexpr double scaleStep = 1.1;
constexpr int neighbours = 4;
constexpr int smallestFace = 40; // pixels: 5 mm on a page at 200 pixels per inch
// Larger pictures are scanned at this longer side; the tiles of a page are
// scanned at full size, so small faces are still seen there.
constexpr int largestSide = 1400;
} // namespace

std::vector<Rect> OpenCvFaceDetector::detect(const Bitmap& image)
{
    static std::once_flag once;
    std::call_once(once, [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    });
    // One classifier, one scan at a time: a scan keeps every scale of the
    // image at once (many times the picture's size), which would add up
    // across threads. A scan spreads over OpenCV's own threads instead.
    static std::mutex scanning;
    static cv::CascadeClassifier cascade;
    const int width = image.width();
    const int height = image.height();
    std::vector<std::uint8_t> luminance = image.greyOnWhite();
    cv::Mat grey(height, width, CV_8UC1, luminance.data());
    std::vector<cv::Rect> found;
    try {
        if (std::max(width, height) > largestSide) {
            const double scale = static_cast<double>(largestSide) / std::max(width, height);
            cv::Mat smaller;
            cv::resize(grey, smaller, cv::Size(), scale, scale, cv::INTER_AREA);
            grey = smaller;
        }
        const std::lock_guard lock(scanning);
        if (cascade.empty() && !cascade.load(model)) {
            throw FaceDetectionError("the face model cannot be loaded");
        }
        cascade.detectMultiScale(grey, found, scaleStep, neighbours, 0, cv::Size(smallestFace, smallestFace));
    } catch (const cv::Exception& error) {
        throw FaceDetectionError(error.what());
    }
    std::vector<Rect> faces;
    const double w = grey.cols;
    const double h = grey.rows;
    for (const cv::Rect& face : found) {
        faces.push_back(Rect{face.x / w, (h - face.y - face.height) / h, face.width / w, face.height / h});
    }
    return faces;
}
