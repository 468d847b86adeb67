#include "DlibFaceDetector.hpp"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

std::vector<Rect> DlibFaceDetector::detect(const Bitmap& image)
{
    // One detector per thread: its scanner keeps working state.
    thread_local dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();

    const int width = image.width();
    const int height = image.height();
    dlib::array2d<unsigned char> grey(height, width);
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* in = image.pixel(0, row);
        for (int x = 0; x < width; ++x, in += 4) {
            // Seen on white paper, then luminance.
            const unsigned paper = 255u - in[3];
            const unsigned r = std::min(255u, in[0] + paper);
            const unsigned g = std::min(255u, in[1] + paper);
            const unsigned b = std::min(255u, in[2] + paper);
            grey[row][x] = static_cast<unsigned char>((299 * r + 587 * g + 114 * b + 500) / 1000);
        }
    }
    // The detector finds faces of about 80 pixels and more; small pictures
    // are read at twice their size.
    double scale = 1;
    if (std::max(width, height) <= 1000) {
        dlib::pyramid_up(grey);
        scale = 2;
    }
    std::vector<Rect> faces;
    for (const dlib::rectangle& found : detector(grey)) {
        const double left = found.left() / scale;
        const double top = found.top() / scale;
        const double right = (found.right() + 1) / scale;
        const double bottom = (found.bottom() + 1) / scale;
        faces.push_back(Rect{left / width, (height - bottom) / height, (right - left) / width, (bottom - top) / height});
    }
    return faces;
}
