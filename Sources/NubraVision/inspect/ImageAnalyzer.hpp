#pragma once
// Turns one raster into a PageInspection: text lines and words read in
// overlapping tiles, faces and machine-readable codes.
#include "Bitmap.hpp"
#include "ImageTile.hpp"
#include "Inspection.hpp"
#include "VisionEngine.hpp"

#include <string>
#include <vector>

class ImageAnalyzer {
public:
    static constexpr double smallestSide = 8;
    static constexpr double edgeMargin = 0.004;
    static constexpr double duplicateShare = 0.8;

    // `threads`: how many pieces are read at once (0: one per processor).
    // The result does not depend on it.
    explicit ImageAnalyzer(VisionEngine& engine, unsigned threads = 0) noexcept : engine_(engine), threads_(threads) {}

    PageInspection analyze(const Bitmap& image) const;

    struct Objects {
        std::vector<NormalizedRect> faces;
        std::vector<MachineReadableCode> codes;
    };
    // Faces and codes, boxes relative to `image`.
    Objects analyzeObjects(const Bitmap& image) const;

    // A recognised line of one piece; `cut` when it reaches an inner vertical
    // edge of its piece or ends within its own height of one, so that words
    // of it may stand in the neighbour only.
    struct PieceLine {
        TextLine line;
        bool cut = false;
    };
    // Recognised lines of one tile's pixels, boxes relative to the whole image.
    std::vector<PieceLine> readLines(const Bitmap& pixels, const ImageTile& tile) const;

    // True when `box` overlaps `earlier` by at least duplicateShare of its own area.
    static bool isDuplicate(const NormalizedRect& box, const NormalizedRect& earlier);

    // `earlier`, a line cut by an inner tile edge, with the words of `later`
    // (a duplicate of it read elsewhere) that it lacks, all in order from
    // left to right and joined by single spaces; `earlier` itself when it
    // lacks none.
    static TextLine completed(const TextLine& earlier, const TextLine& later);

    // `line` without the words that `other` has too (a word whose box
    // repeats one of `other`'s, either way), the rest joined by single spaces.
    static TextLine without(const TextLine& line, const TextLine& other);

    // The text with each run of letters and marks that follows four dots or
    // more up to the end of its word turned into dots: the dot leaders of a
    // table of contents as a recogniser reads them ("Preface.....nunnrr").
    static std::string leadersAsDots(std::string text);

private:
    VisionEngine& engine_;
    unsigned threads_;
};
