#pragma once

#include "audio/PcmBuffer.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Flite's voice, wave and streaming record.
struct cst_voice_struct;
struct cst_wave_struct;
struct cst_audio_streaming_info_struct;

namespace speak {

// The Flite synthesiser with the English voices built into Debian's
// libraries. Only one thread may use it at a time.
class FliteEngine {
public:
    struct VoiceEntry {
        std::string identifier; // Flite's voice name, e.g. "slt"
        std::string language;   // "en-us"
        int quality = 0;        // higher is better
    };

    // Nothing while another engine is alive.
    [[nodiscard]] static std::unique_ptr<FliteEngine> make();
    ~FliteEngine();
    FliteEngine(const FliteEngine&) = delete;
    FliteEngine& operator=(const FliteEngine&) = delete;

    const std::vector<VoiceEntry>& voices() const { return entries_; }

    // Synthesises plain text with one of `voices()` at `speed` times the
    // normal rate, handing over each piece of audio as it is made. Returns
    // when the text is spoken or when `sink` refuses a piece; an unknown
    // voice speaks nothing.
    void speak(const std::string& text, const std::string& voice, double speed,
               const std::function<bool(PcmBuffer)>& sink);

private:
    struct Registered {
        std::string name;
        cst_voice_struct* voice;
        void (*release)(cst_voice_struct*);
        float stretch; // the voice's own duration stretch
    };

    FliteEngine() = default;
    static int stream(const ::cst_wave_struct* wave, int start, int size, int last,
                      ::cst_audio_streaming_info_struct* info);

    std::vector<Registered> registered_;
    std::vector<VoiceEntry> entries_;
    const std::function<bool(PcmBuffer)>* sink_ = nullptr;
    bool streamed_ = false;
};

} // namespace speak
