/*
 * Passes each picture to one of three recognisers and returns the result unchanged; only text
 * recognition goes through a member object, text_.
 */
#include "LocalVisionEngine.hpp"

#include "OpenCvFaceDetector.hpp"
#include "ZXingCodeReader.hpp"

std::vector<RecognizedText> LocalVisionEngine::recognizeText(const Bitmap& image) {
    return text_.recognize(image);
}

std::vector<Rect> LocalVisionEngine::detectFaces(const Bitmap& image) {
    return OpenCvFaceDetector::detect(image);
}

std::vector<DetectedCode> LocalVisionEngine::detectCodes(const Bitmap& image) {
    return ZXingCodeReader::read(image);
}
