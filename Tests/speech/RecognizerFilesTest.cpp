/*
 * Builds a throwaway install tree under the temporary directory and checks that findIn gives a
 * result only when all five files are there and the size is a known one. The tree is wiped before
 * each round, so no round sees files left by the one before. The process id in its name keeps test
 * processes that run at once apart.
 */
#include "recognizer/RecognizerFiles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace speech {
namespace {

TEST(RecognizerFiles, NeedEveryFileOfAKnownSize) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("speech-files-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::path lib = root / "lib";
    fs::path data = root / "share";
    EXPECT_FALSE(RecognizerFiles::findIn(lib, data, "tiny")); // no folder at all
    const char* files[] = {"lib/libonnxruntime.so.1", "share/moonshine/tokens.txt", "share/silero_vad_v5.onnx",
                           "share/moonshine/tiny/encoder_model.onnx", "share/moonshine/tiny/decoder_model_merged.onnx"};
    // The index one past the array skips nothing: rounds 0 to 4 each lack one file, round 5 has
    // them all. That last, complete tree stays on disk for the checks after the loop.
    for (std::size_t missing = 0; missing <= std::size(files); ++missing) {
        fs::remove_all(root);
        for (std::size_t i = 0; i < std::size(files); ++i) {
            if (i == missing) continue;
            fs::create_directories((root / files[i]).parent_path());
            std::ofstream(root / files[i]) << "x";
        }
        auto found = RecognizerFiles::findIn(lib, data, "tiny");
        EXPECT_EQ(found.has_value(), missing == std::size(files)) << missing;
        if (found) {
            EXPECT_EQ(found->model, data / "moonshine" / "tiny");
            EXPECT_EQ(found->size, "tiny");
        }
    }
    EXPECT_FALSE(RecognizerFiles::findIn(lib, data, "base")); // that size is not there
    fs::create_directories(data / "moonshine" / "huge");
    EXPECT_FALSE(RecognizerFiles::findIn(lib, data, "huge")); // a size the program does not know
    fs::remove_all(root);
}

} // namespace
} // namespace speech
