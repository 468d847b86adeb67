// Runs one face detector over image files and prints what it finds, one
// line per face: "<file> <left> <top> <width> <height>" in pixels, origin
// top-left; then "<file> done <seconds>".
//
// "nubra" is the program's own detector; the others are the candidates it
// was chosen from, called here directly.
//
// usage: inspect-face-detectors nubra|dlib|haar-default|haar-alt2[-raw]|lbp[-raw] FILE...
#include "ImageCodec.hpp"
#include "OpenCvFaceDetector.hpp"

#include <dlib/image_processing/frontal_face_detector.h>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: inspect-face-detectors dlib|haar-default|haar-alt2[-raw]|lbp[-raw] FILE...\n", stderr);
        return 64;
    }
    const std::string detector = argv[1];
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::CascadeClassifier cascade;
    dlib::frontal_face_detector hog = dlib::get_frontal_face_detector();
    if (detector != "dlib" && detector != "nubra") {
        const std::string file = detector == "haar-default" ? "haarcascades/haarcascade_frontalface_default.xml"
                                 : detector.starts_with("haar-alt2")
                                     ? "haarcascades/haarcascade_frontalface_alt2.xml"
                                     : "lbpcascades/lbpcascade_frontalface_improved.xml";
        if (!cascade.load("/usr/share/opencv4/" + file)) {
            std::fprintf(stderr, "cannot load %s\n", file.c_str());
            return 1;
        }
    }
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        const ImageCodec::DecodedImage image = ImageCodec::decode(bytes);
        const Bitmap& bitmap = image.bitmap;
        const auto start = std::chrono::steady_clock::now();
        if (detector == "dlib") {
            // HOG features and a linear classifier; it finds faces of about
            // 80 pixels and more, so small pictures are read at twice their size.
            dlib::array2d<unsigned char> grey(bitmap.height(), bitmap.width());
            for (int y = 0; y < bitmap.height(); ++y) {
                for (int x = 0; x < bitmap.width(); ++x) {
                    const std::uint8_t* p = bitmap.pixel(x, y);
                    grey[y][x] = static_cast<unsigned char>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
                }
            }
            double scale = 1;
            if (std::max(bitmap.width(), bitmap.height()) <= 1000) {
                dlib::pyramid_up(grey);
                scale = 2;
            }
            for (const dlib::rectangle& face : hog(grey)) {
                std::printf("%s %.1f %.1f %.1f %.1f\n", argv[i], face.left() / scale, face.top() / scale,
                            face.width() / scale, face.height() / scale);
            }
        } else if (detector == "nubra") {
            for (const Rect& face : OpenCvFaceDetector::detect(bitmap)) {
                // Normalised, bottom-left origin: back to pixels, top-left.
                std::printf("%s %.1f %.1f %.1f %.1f\n", argv[i], face.x * bitmap.width(),
                            (1 - face.y - face.height) * bitmap.height(), face.width * bitmap.width(),
                            face.height * bitmap.height());
            }
        } else {
            cv::Mat rgba(bitmap.height(), bitmap.width(), CV_8UC4, const_cast<std::uint8_t*>(bitmap.data()),
                         bitmap.bytesPerRow());
            cv::Mat grey;
            cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
            if (detector.find("-raw") == std::string::npos) {
                cv::equalizeHist(grey, grey);
            }
            std::vector<cv::Rect> faces;
            // "-nK": K neighbours instead of 3.
            const auto n = detector.find("-n");
            const int neighbours = n == std::string::npos ? 3 : std::stoi(detector.substr(n + 2));
            cascade.detectMultiScale(grey, faces, 1.1, neighbours, 0, cv::Size(24, 24));
            for (const cv::Rect& face : faces) {
                std::printf("%s %d %d %d %d\n", argv[i], face.x, face.y, face.width, face.height);
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s done %.4f\n", argv[i], seconds);
    }
    return 0;
}
