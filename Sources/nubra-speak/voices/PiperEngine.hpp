#pragma once

#include "audio/PcmBuffer.hpp"
#include "voices/PiperConfig.hpp"

#include "Support/ModelStore.hpp"
#include "Support/OnnxRuntime.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace speak {

// Neural voices: Piper-style VITS models (VOICE.onnx with VOICE.onnx.json)
// found in the model store, run on the ONNX Runtime. Phonemes come from the
// caller (espeak-ng). At most one voice is loaded at a time: the last one
// used. Only one thread may use the engine at a time.
class PiperEngine {
public:
    // The voices' repository on the model hub.
    static constexpr std::string_view repository = "rhasspy/piper-voices";

    struct VoiceEntry {
        std::string identifier; // the model's path in the repository
        std::string language;   // tag from its configuration, e.g. "en-us"
        std::string quality;    // its quality name, e.g. "medium"
        PiperConfig config;
        std::filesystem::path model;
    };

    // Nothing when the store holds no usable voice or the runtime library
    // cannot be loaded. Voices come in the order of `preferred` (names like
    // "en_US-ljspeech-medium"), then in the order of their paths.
    [[nodiscard]] static std::unique_ptr<PiperEngine> make(const support::ModelStore& store,
                                                           const std::filesystem::path& runtimeLibrary,
                                                           const std::vector<std::string_view>& preferred);

    const std::vector<VoiceEntry>& voices() const { return voices_; }
    [[nodiscard]] const VoiceEntry* find(const std::string& identifier) const;

    // Loads a voice unless it is the one loaded. False when it cannot be.
    [[nodiscard]] bool load(const VoiceEntry& voice);

    // Speaks one clause's phonemes with the loaded voice at `speed` times
    // its normal rate, handing its audio to `sink` (the voice's own rate,
    // float, mono) in buffers of about 0.1 s; stops when `sink` refuses one.
    // False when the model fails to run.
    [[nodiscard]] bool speak(std::u32string_view phonemes, double speed,
                             const std::function<bool(PcmBuffer)>& sink) const;

private:
    explicit PiperEngine(std::unique_ptr<support::onnx::Runtime> runtime) : runtime_(std::move(runtime)) {}

    std::unique_ptr<support::onnx::Runtime> runtime_;
    std::vector<VoiceEntry> voices_;
    const VoiceEntry* loaded_ = nullptr;
    std::optional<support::onnx::Session> session_;
};

} // namespace speak
