#pragma once
// What image analysis asks of the recognition and detection engines. Every
// box is normalised to the analysed image with the origin at the bottom-left
// (y upward), as the engines report them.
#include "Bitmap.hpp"
#include "Geometry.hpp"
#include "WordSplitter.hpp"

#include <optional>
#include <string>
#include <vector>

struct RecognizedSymbol {
    TextRange range; // bytes of the line's text
    Rect box;
};

struct RecognizedText {
    std::string text; // UTF-8
    Rect box;
    std::vector<RecognizedSymbol> symbols;

    // The union of the boxes of the symbols that overlap `range`; none when
    // no symbol does.
    std::optional<Rect> boxFor(TextRange range) const;
};

struct DetectedCode {
    std::optional<std::string> payload; // none when the content is not text
    Rect box;
};

class VisionEngine {
public:
    virtual ~VisionEngine() = default;
    // Each of these may be called from several threads at once.
    virtual std::vector<RecognizedText> recognizeText(const Bitmap& image) = 0;
    virtual std::vector<Rect> detectFaces(const Bitmap& image) = 0;
    virtual std::vector<DetectedCode> detectCodes(const Bitmap& image) = 0;
    // Pins every stage to a CPU device; engines without a device choice have
    // nothing to change.
    virtual void useProcessor() {}
    // True when face and code detection have no limit of size: the whole
    // image is searched once, and its tiles are not searched again.
    virtual bool detectsAtAnySize() const { return false; }
    // True when the text read in an image's tiles leaves nothing for a pass
    // over the whole image to add (a line cut by one tile's edge is read
    // whole by its neighbour): that pass is left out.
    virtual bool tilesReadAllText() const { return false; }
};
