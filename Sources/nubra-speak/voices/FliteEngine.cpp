#include "voices/FliteEngine.hpp"

#include <flite/flite.h>

#include <algorithm>
#include <atomic>
#include <string_view>

extern "C" {
cst_voice* register_cmu_us_slt(const char* voxdir);
void unregister_cmu_us_slt(cst_voice* voice);
cst_voice* register_cmu_us_awb(const char* voxdir);
void unregister_cmu_us_awb(cst_voice* voice);
cst_voice* register_cmu_us_rms(const char* voxdir);
void unregister_cmu_us_rms(cst_voice* voice);
cst_voice* register_cmu_us_kal16(const char* voxdir);
void unregister_cmu_us_kal16(cst_voice* voice);
cst_voice* register_cmu_us_kal(const char* voxdir);
void unregister_cmu_us_kal(cst_voice* voice);
}

namespace speak {

namespace {

// Flite's voices are process-wide: one engine registers them at a time.
std::atomic<bool> engineAlive{false};

struct BuiltIn {
    const char* name;
    cst_voice* (*add)(const char*);
    void (*release)(cst_voice*);
    int quality;
};

// "slt" is the voice the recogniser reads back best; the others sound
// plainer but still above espeak-ng's voices. The clock-time voice, which
// can say nothing but times, is left out.
constexpr BuiltIn builtIns[] = {
    {"slt", register_cmu_us_slt, unregister_cmu_us_slt, 3},
    {"awb", register_cmu_us_awb, unregister_cmu_us_awb, 2},
    {"rms", register_cmu_us_rms, unregister_cmu_us_rms, 2},
    {"kal16", register_cmu_us_kal16, unregister_cmu_us_kal16, 2},
    {"kal", register_cmu_us_kal, unregister_cmu_us_kal, 2},
};

// Flite's tokeniser overruns its heap when a word is followed by a long run
// of the characters it strips off words as punctuation (313 of them are
// enough). Such a run only ever makes a pause, so every run is cut short.
constexpr std::string_view punctuation = "\"'`.,:;!?(){}[]";
constexpr std::size_t longestPunctuationRun = 32;

std::string withShortPunctuationRuns(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    std::size_t run = 0;
    for (const char c : text) {
        run = punctuation.find(c) != std::string_view::npos ? run + 1 : 0;
        if (run <= longestPunctuationRun) {
            result.push_back(c);
        }
    }
    return result;
}

PcmBuffer piece(const cst_wave* wave, int start, int size) {
    const int channels = std::max(1, wave->num_channels);
    const short* first = wave->samples + static_cast<std::ptrdiff_t>(start) * channels;
    return PcmBuffer::ofInt16(wave->sample_rate, static_cast<unsigned>(channels),
                              std::vector<std::int16_t>(first, first + static_cast<std::ptrdiff_t>(size) * channels));
}

} // namespace

std::unique_ptr<FliteEngine> FliteEngine::make() {
    if (engineAlive.exchange(true)) {
        return nullptr;
    }
    flite_init();
    std::unique_ptr<FliteEngine> engine(new FliteEngine());
    for (const BuiltIn& builtIn : builtIns) {
        cst_voice* voice = builtIn.add(nullptr);
        if (voice == nullptr) {
            continue;
        }
        engine->registered_.push_back(
            {builtIn.name, voice, builtIn.release, flite_get_param_float(voice->features, "duration_stretch", 1.0f)});
        // The voice's features own the streaming record from here on.
        cst_audio_streaming_info* info = new_audio_streaming_info();
        info->asc = &FliteEngine::stream;
        info->userdata = engine.get();
        flite_feat_set(voice->features, "streaming_info", audio_streaming_info_val(info));
        engine->entries_.push_back({builtIn.name, "en-us", builtIn.quality});
    }
    return engine;
}

FliteEngine::~FliteEngine() {
    for (const Registered& voice : registered_) {
        voice.release(voice.voice);
    }
    engineAlive = false;
}

int FliteEngine::stream(const cst_wave* wave, int start, int size, int, cst_audio_streaming_info* info) {
    auto* engine = static_cast<FliteEngine*>(info->userdata);
    if (engine->sink_ != nullptr && wave != nullptr && size > 0) {
        engine->streamed_ = true;
        if (!(*engine->sink_)(piece(wave, start, size))) {
            return CST_AUDIO_STREAM_STOP; // nobody takes the audio any more
        }
    }
    return CST_AUDIO_STREAM_CONT;
}

void FliteEngine::speak(const std::string& text, const std::string& voice, double speed,
                        const std::function<bool(PcmBuffer)>& sink) {
    const auto found = std::find_if(registered_.begin(), registered_.end(),
                                    [&](const Registered& entry) { return entry.name == voice; });
    if (found == registered_.end()) {
        return;
    }
    flite_feat_set_float(found->voice->features, "duration_stretch", found->stretch / static_cast<float>(speed));
    sink_ = &sink;
    streamed_ = false;
    cst_utterance* utterance = flite_synth_text(withShortPunctuationRuns(text).c_str(), found->voice);
    // A voice that does not stream hands over its whole wave at the end.
    if (utterance != nullptr && !streamed_) {
        const cst_wave* wave = utt_wave(utterance);
        if (wave != nullptr && wave->num_samples > 0) {
            [[maybe_unused]] const bool taken = sink(piece(wave, 0, wave->num_samples)); // the last piece anyway
        }
    }
    sink_ = nullptr;
    if (utterance != nullptr) {
        delete_utterance(utterance);
    }
}

} // namespace speak
