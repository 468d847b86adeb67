// Prints the embedded words of a PDF's pages, one per line: page number,
// word, box (x y width height as fractions of the page). For comparing the
// text layer with poppler's on real documents.
//   embedded-words FILE.pdf [FIRST_PAGE [LAST_PAGE]]
#include "Inspection.hpp"
#include "NubraVisionError.hpp"
#include "PDFFile.hpp"
#include "PDFTextLayer.hpp"
#include "Support/Utf8.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: embedded-words FILE.pdf [FIRST_PAGE [LAST_PAGE]]\n");
        return 64;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    try {
        const PDFFile pdf(bytes);
        const std::vector<MuPdfPage> pages = pdf.pages();
        const int first = argc > 2 ? std::stoi(argv[2]) : 1;
        const int last = argc > 3 ? std::stoi(argv[3]) : static_cast<int>(pages.size());
        for (int number = first; number <= last && number <= static_cast<int>(pages.size()); ++number) {
            const MuPdfPage& page = pages[static_cast<std::size_t>(number - 1)];
            const Size display = page.displaySize();
            for (const TextLine& line : PDFTextLayer(page, Rect{0, 0, display.width, display.height}).lines()) {
                const std::u32string text = support::decodeUtf8(line.text);
                for (const WordBox& word : line.words) {
                    const std::string w = support::encodeUtf8(
                        text.substr(static_cast<std::size_t>(word.start), static_cast<std::size_t>(word.length)));
                    std::printf("%d\t%s\t%.5f %.5f %.5f %.5f\n", number, w.c_str(), word.box.x, word.box.y,
                                word.box.width, word.box.height);
                }
            }
        }
    } catch (const NubraVisionError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
