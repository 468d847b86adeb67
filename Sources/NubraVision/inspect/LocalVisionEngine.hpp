#pragma once
// The engines of this machine: Tesseract for text, OpenCV for faces, ZXing for
// codes. All run on the CPU; there is no other device to choose.
#include "TesseractRecognizer.hpp"
#include "VisionEngine.hpp"

class LocalVisionEngine final : public VisionEngine {
public:
    std::vector<RecognizedText> recognizeText(const Bitmap& image) override;
    std::vector<Rect> detectFaces(const Bitmap& image) override;
    std::vector<DetectedCode> detectCodes(const Bitmap& image) override;
    // Tesseract lays out and reads a page of any size in one pass; the face
    // scan and ZXing take a page's rendering at full size.
    bool readsAnySize() const override { return true; }

private:
    TesseractRecognizer text_;
};
