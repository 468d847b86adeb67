#include "EspeakEngine.hpp"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace speak {

namespace {

std::atomic<bool> engineAlive{false};
// The sink of the utterance being spoken; espeak-ng's callback is global.
const std::function<void(PcmBuffer)>* currentSink = nullptr;
double currentRate = 0;

int synthCallback(short* wav, int count, espeak_EVENT*) {
    if (currentSink != nullptr && wav != nullptr && count > 0) {
        (*currentSink)(PcmBuffer::ofInt16(currentRate, 1, std::vector<std::int16_t>(wav, wav + count)));
    }
    return 0; // go on
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The first language of espeak-ng's list: a priority byte, then the name.
std::string firstLanguage(const char* languages) {
    if (languages == nullptr || languages[0] == 0) {
        return {};
    }
    return lower(languages + 1);
}

// Variants that whisper, tremble or ring like a machine imitate an effect
// rather than speak plainly; their voice files say so in these settings.
bool imitatesEffect(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        double first = 0;
        double second = 0;
        if (keyword == "voicing" && words >> first && first < 25) {
            return true;
        }
        if (keyword == "flutter" && words >> first && first >= 20) {
            return true;
        }
        if (keyword == "echo" && words >> first >> second && second >= 100) {
            return true;
        }
    }
    return false;
}

// espeak-ng reads single letters with full stops ("U.S.A.", and across
// spaces "a. b. c.") as one word, and 85 of them overrun a buffer on its
// stack. A line feed ends such a chain, so one follows every 16th full stop
// since the last line feed; in running text that only doubles the end of a
// sentence.
constexpr std::size_t mostStopsInALine = 16;

std::string withShortStopChains(const std::string& text) {
    std::string result;
    result.reserve(text.size() + text.size() / mostStopsInALine);
    std::size_t stops = 0;
    for (const char c : text) {
        result.push_back(c);
        if (c == '\n') {
            stops = 0;
        } else if (c == '.' && ++stops == mostStopsInALine) {
            result.push_back('\n');
            stops = 0;
        }
    }
    return result;
}

} // namespace

namespace {

// espeak-ng starts once per process: it cannot be stopped and started again
// (its second shutdown hangs). The library stays up until the process exits.
class EspeakLibrary {
public:
    static EspeakLibrary& shared() {
        static EspeakLibrary library;
        return library;
    }
    int sampleRate() const { return sampleRate_; }

private:
    EspeakLibrary() : sampleRate_(espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT)) {}
    ~EspeakLibrary() {
        if (sampleRate_ > 0) {
            espeak_Terminate();
        }
    }
    EspeakLibrary(const EspeakLibrary&) = delete;
    EspeakLibrary& operator=(const EspeakLibrary&) = delete;

    int sampleRate_;
};

} // namespace

std::unique_ptr<EspeakEngine> EspeakEngine::make() {
    if (engineAlive.exchange(true)) {
        return nullptr;
    }
    const int rate = EspeakLibrary::shared().sampleRate();
    if (rate <= 0) {
        engineAlive = false;
        return nullptr;
    }
    std::unique_ptr<EspeakEngine> engine(new EspeakEngine(static_cast<double>(rate)));
    espeak_SetSynthCallback(synthCallback);
    const char* dataPath = nullptr;
    espeak_Info(&dataPath);
    engine->listVoices(dataPath != nullptr ? dataPath : "");
    return engine;
}

EspeakEngine::~EspeakEngine() {
    engineAlive = false;
}

void EspeakEngine::listVoices(const std::string& dataPath) {
    if (const espeak_VOICE** list = espeak_ListVoices(nullptr)) {
        for (; *list != nullptr; ++list) {
            const std::string language = firstLanguage((*list)->languages);
            if ((*list)->identifier != nullptr && !language.empty()) {
                voices_.push_back({(*list)->identifier, language, false});
            }
        }
    }
    espeak_VOICE variants{};
    variants.languages = "variant";
    if (const espeak_VOICE** list = espeak_ListVoices(&variants)) {
        for (; *list != nullptr; ++list) {
            const char* identifier = (*list)->identifier;
            if (identifier == nullptr || std::strncmp(identifier, "!v/", 3) != 0) {
                continue;
            }
            voices_.push_back({std::string("en+") + (identifier + 3), "en",
                               imitatesEffect(dataPath + "/voices/" + identifier)});
        }
    }
}

void EspeakEngine::speak(const std::string& text, const std::string& voice, double speed,
                         const std::function<void(PcmBuffer)>& sink) {
    if (espeak_SetVoiceByName(voice.empty() ? "en" : voice.c_str()) != EE_OK) {
        espeak_SetVoiceByName("en");
    }
    const int wordsPerMinute = static_cast<int>(std::lround(espeakRATE_NORMAL * speed));
    espeak_SetParameter(espeakRATE, std::clamp(wordsPerMinute, espeakRATE_MINIMUM, espeakRATE_MAXIMUM), 0);
    currentSink = &sink;
    currentRate = sampleRate_;
    const std::string spoken = withShortStopChains(text);
    espeak_Synth(spoken.c_str(), spoken.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    currentSink = nullptr;
}

} // namespace speak
