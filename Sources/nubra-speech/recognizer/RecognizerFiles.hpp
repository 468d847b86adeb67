#pragma once

#include "recognizer/Locale.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace speech {

// Where the recogniser's files are: the runtime library, the voice-activity model, and the
// Moonshine model of one size with its vocabulary.
struct RecognizerFiles {
    std::filesystem::path runtime;
    std::filesystem::path model;
    std::string size;
    std::filesystem::path vocabulary;
    std::filesystem::path voiceActivity;

    // The environment variable that chooses the model's size, and the size without it.
    static constexpr const char* sizeVariable = "NUBRA_SPEECH_MODEL";
    static constexpr std::string_view defaultSize = "base";

    // The installed files, else those of the build tree; nothing when a file is missing or
    // the environment asks for a size this program does not know.
    [[nodiscard]] static std::optional<RecognizerFiles> find();

    // The files of `size` under a folder holding the library and one holding the data.
    [[nodiscard]] static std::optional<RecognizerFiles>
    findIn(const std::filesystem::path& libraries, const std::filesystem::path& data, std::string_view size);
};

} // namespace speech
