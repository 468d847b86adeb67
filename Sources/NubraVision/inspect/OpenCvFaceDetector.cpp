#include "OpenCvFaceDetector.hpp"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace {
constexpr double scaleStep = 1.1;
constexpr int neighbours = 4;
constexpr int smallestFace = 40; // pixels: 5 mm on a page at 200 pixels per inch
// Pictures are scanned at full size up to this longer side (a page's
// rendering is never longer), larger ones scaled down to it.
constexpr int largestSide = 6000;

// BlazeFace: 256 x 256 RGB scaled to [-1, 1]; two anchor grids (16 x 16 with
// 2 anchors a cell, 8 x 8 with 6), a score logit and 16 numbers per anchor
// (box centre offset and size in input pixels, then 6 key points).
constexpr int netSide = 256;
struct AnchorGrid {
    int cells;
    int perCell;
};
constexpr std::array<AnchorGrid, 2> grids{{{16, 2}, {8, 6}}};
// The window around a proposed face: this many times its side, so that
// BlazeFace sees the face at the size it finds best.
constexpr double windowScale = 2.0;
// A proposed face is kept when BlazeFace gives it at least this score.
constexpr double confirmedScore = 0.5;

std::mutex scanning; // one scan and one network pass at a time

void quietOpenCv() {
    static std::once_flag once;
    std::call_once(once, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
}

cv::dnn::Net& blazeFace() {
    static cv::dnn::Net net;
    if (net.empty()) {
        const std::string path = OpenCvFaceDetector::confirmingModelPath();
        try {
            net = cv::dnn::readNetFromONNX(path);
        } catch (const cv::Exception&) {
            throw FaceDetectionError("the face model cannot be loaded: " + path);
        }
        if (net.empty()) {
            throw FaceDetectionError("the face model cannot be loaded: " + path);
        }
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    }
    return net;
}

// The square window (pixels of the image, may reach past its edges) in RGB
// over white, scaled to the network's input; what lies outside the image is
// mid grey.
cv::Mat windowInput(const Bitmap& image, double x0, double y0, double side) {
    cv::Mat rgb(netSide, netSide, CV_8UC3);
    const double step = side / netSide;
    // Area sampling: each input pixel averages the image pixels it covers.
    const int span = std::max(1, static_cast<int>(std::floor(step)));
    for (int row = 0; row < netSide; ++row) {
        auto* out = rgb.ptr<std::uint8_t>(row);
        for (int column = 0; column < netSide; ++column, out += 3) {
            const int left = static_cast<int>(std::floor(x0 + column * step));
            const int top = static_cast<int>(std::floor(y0 + row * step));
            unsigned sum[3] = {0, 0, 0};
            unsigned count = 0;
            for (int y = top; y < top + span; ++y) {
                for (int x = left; x < left + span; ++x) {
                    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) {
                        sum[0] += 128;
                        sum[1] += 128;
                        sum[2] += 128;
                    } else {
                        const std::uint8_t* in = image.pixel(x, y);
                        const unsigned paper = 255u - in[3];
                        for (int c = 0; c < 3; ++c) {
                            sum[c] += std::min(255u, in[c] + paper);
                        }
                    }
                    ++count;
                }
            }
            for (int c = 0; c < 3; ++c) {
                out[c] = static_cast<std::uint8_t>(sum[c] / count);
            }
        }
    }
    cv::Mat scaled;
    rgb.convertTo(scaled, CV_32FC3, 2.0 / 255.0, -1.0);
    return scaled;
}

} // namespace

std::string OpenCvFaceDetector::confirmingModelPath() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return confirmingModel;
    }
    return (program.parent_path().parent_path() / "share" / "nubra" / confirmingModel).string();
}

double OpenCvFaceDetector::confirmation(const Bitmap& image, const Rect& box) {
    quietOpenCv();
    const double side = std::max(box.width, box.height) * windowScale;
    const double x0 = box.x + box.width / 2 - side / 2;
    const double y0 = box.y + box.height / 2 - side / 2;
    cv::Mat input = windowInput(image, x0, y0, side);
    const std::array<int, 4> shape{1, netSide, netSide, 3};
    const cv::Mat blob(4, shape.data(), CV_32F, input.ptr<float>());
    std::vector<cv::Mat> outputs;
    try {
        const std::lock_guard lock(scanning);
        cv::dnn::Net& net = blazeFace();
        net.setInput(blob, "input:0");
        net.forward(outputs, std::vector<std::string>{"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"});
    } catch (const cv::Exception& error) {
        throw FaceDetectionError(error.what());
    }
    // The proposed face in window pixels of the network's input.
    const double scale = netSide / side;
    const double left = (box.x - x0) * scale;
    const double top = (box.y - y0) * scale;
    const double right = left + box.width * scale;
    const double bottom = top + box.height * scale;
    double best = 0;
    for (std::size_t g = 0; g < grids.size(); ++g) {
        const cv::Mat& scores = outputs[g];
        const cv::Mat& boxes = outputs[g + 2];
        const auto* score = scores.ptr<float>();
        const auto* numbers = boxes.ptr<float>();
        const int cells = grids[g].cells;
        const int anchors = cells * cells * grids[g].perCell;
        if (static_cast<int>(scores.total()) < anchors || static_cast<int>(boxes.total()) < anchors * 16) {
            throw FaceDetectionError("the face model gives outputs of an unexpected shape");
        }
        for (int a = 0; a < anchors; ++a) {
            const int cell = a / grids[g].perCell;
            const double cx = (cell % cells + 0.5) * netSide / cells + numbers[a * 16];
            const double cy = (cell / cells + 0.5) * netSide / cells + numbers[a * 16 + 1];
            if (cx < left || cx > right || cy < top || cy > bottom) {
                continue;
            }
            const double probability = 1.0 / (1.0 + std::exp(-static_cast<double>(score[a])));
            best = std::max(best, probability);
        }
    }
    return best;
}

std::vector<Rect> OpenCvFaceDetector::detect(const Bitmap& image) {
    quietOpenCv();
    // One classifier, one scan at a time: a scan keeps every scale of the
    // image at once (many times the picture's size), which would add up
    // across threads. A scan spreads over OpenCV's own threads instead.
    static cv::CascadeClassifier cascade;
    const int width = image.width();
    const int height = image.height();
    std::vector<std::uint8_t> luminance = image.greyOnWhite();
    cv::Mat grey(height, width, CV_8UC1, luminance.data());
    std::vector<cv::Rect> found;
    double scale = 1;
    try {
        if (std::max(width, height) > largestSide) {
            scale = static_cast<double>(largestSide) / std::max(width, height);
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
        const Rect inImage{face.x / scale, face.y / scale, face.width / scale, face.height / scale};
        if (confirmation(image, inImage) < confirmedScore) {
            continue;
        }
        faces.push_back(Rect{face.x / w, (h - face.y - face.height) / h, face.width / w, face.height / h});
    }
    return faces;
}
