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
    // The face scan and ZXing take a page's rendering at full size. Tesseract
    // reads each tile's lines whole, and reads narrow layouts (a table of
    // contents) line by line in tiles where a whole page's layout would
    // part their columns.
    bool detectsAtAnySize() const override { return true; }
    bool tilesReadAllText() const override { return true; }

private:
    TesseractRecognizer text_;
};
