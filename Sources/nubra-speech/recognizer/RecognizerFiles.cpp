/*
 * Locates a complete set of recogniser files, trying the installation around the running program
 * before the build tree compiled in, if there is one. A set counts only when the size is known and
 * every file exists, so the two places are never mixed.
 */
#include "recognizer/RecognizerFiles.hpp"

#include "recognizer/Moonshine.hpp"

#include <cstdlib>

namespace speech {

namespace fs = std::filesystem;

namespace {

bool isFile(const fs::path& path) {
    // The error code overload makes a missing or unreadable path give false instead of throwing.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

std::optional<RecognizerFiles> RecognizerFiles::findIn(const fs::path& libraries, const fs::path& data,
                                                       std::string_view size) {
    RecognizerFiles files{libraries / "libonnxruntime.so.1", data / "moonshine" / std::string(size), std::string(size),
                          data / "moonshine" / "tokens.txt", data / "silero_vad_v5.onnx"};
    if (!Moonshine::shape(size) || !isFile(files.runtime) || !isFile(files.model / "encoder_model.onnx") ||
        !isFile(files.model / "decoder_model_merged.onnx") || !isFile(files.vocabulary) || !isFile(files.voiceActivity))
        return std::nullopt;
    return files;
}

std::optional<RecognizerFiles> RecognizerFiles::find() {
    const char* chosen = std::getenv(sizeVariable);
    // A variable that is set but empty counts as unset.
    std::string_view size = chosen && *chosen ? std::string_view(chosen) : defaultSize;
    // Installed beside the program: PREFIX/bin/nubra-speech, PREFIX/lib/nubra-speech, ...
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        // Dropping the program's name and then its folder gives the prefix: /usr/bin/nubra-speech
        // becomes /usr.
        fs::path prefix = program.parent_path().parent_path();
        if (auto installed = findIn(prefix / NUBRA_SPEECH_LIBDIR, prefix / NUBRA_SPEECH_DATADIR, size))
            return installed;
    }
#ifdef NUBRA_SPEECH_BUILD_LIBDIR
    return findIn(NUBRA_SPEECH_BUILD_LIBDIR, NUBRA_SPEECH_BUILD_DATADIR, size);
#else
    return std::nullopt;
#endif
}

} // namespace speech
