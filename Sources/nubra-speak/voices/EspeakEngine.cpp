#include "voices/EspeakEngine.hpp"

#include <espeak-ng/speak_lib.h>

#include "Support/Utf8.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace speak {

namespace {

std::atomic<bool> engineAlive{false};
// The sink of the utterance being spoken; espeak-ng's callback is global.
const std::function<bool(PcmBuffer)>* currentSink = nullptr;
bool sinkRefused = false;
double currentRate = 0;

int synthCallback(short* wav, int count, espeak_EVENT*) {
    if (currentSink != nullptr && wav != nullptr && count > 0) {
        if (!(*currentSink)(PcmBuffer::ofInt16(currentRate, 1, std::vector<std::int16_t>(wav, wav + count)))) {
            sinkRefused = true;
            return 1; // stop: nobody takes the audio any more
        }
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

// espeak-ng reads single characters with full stops as one word ("U.S.A.",
// and also across spaces and line feeds: "a. b. c.", "5\n.5\n.5"), and 85
// of them overrun a buffer on its stack. The text is therefore handed over in
// pieces of at most 16 full stops each, which no such word can span; in
// running text a piece ends where a sentence does.
constexpr std::size_t mostStopsInAPiece = 16;

std::vector<std::string> piecesOf(const std::string& text) {
    const std::string_view whole(text.c_str()); // espeak-ng reads up to a NUL
    std::vector<std::string> pieces;
    std::size_t start = 0;
    std::size_t stops = 0;
    for (std::size_t at = 0; at < whole.size(); ++at) {
        if (whole[at] == '.' && ++stops == mostStopsInAPiece) {
            pieces.emplace_back(whole.substr(start, at + 1 - start));
            start = at + 1;
            stops = 0;
        }
    }
    if (start < whole.size() || pieces.empty()) {
        pieces.emplace_back(whole.substr(start));
    }
    return pieces;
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
    EspeakLibrary()
        : sampleRate_(espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT)) {}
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
            voices_.push_back(
                {std::string("en+") + (identifier + 3), "en", imitatesEffect(dataPath + "/voices/" + identifier)});
        }
    }
}

void EspeakEngine::speak(const std::string& text, const std::string& voice, double speed,
                         const std::function<bool(PcmBuffer)>& sink) {
    selected_.clear();
    if (espeak_SetVoiceByName(voice.empty() ? "en" : voice.c_str()) != EE_OK) {
        espeak_SetVoiceByName("en");
    }
    const int wordsPerMinute = static_cast<int>(std::lround(espeakRATE_NORMAL * speed));
    espeak_SetParameter(espeakRATE, std::clamp(wordsPerMinute, espeakRATE_MINIMUM, espeakRATE_MAXIMUM), 0);
    currentSink = &sink;
    currentRate = sampleRate_;
    sinkRefused = false;
    for (const std::string& piece : piecesOf(text)) {
        if (sinkRefused) {
            break;
        }
        espeak_Synth(piece.c_str(), piece.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    }
    currentSink = nullptr;
}

bool EspeakEngine::hasVoice(const std::string& voice) {
    selected_.clear();
    return !voice.empty() && espeak_SetVoiceByName(voice.c_str()) == EE_OK;
}

std::u32string EspeakEngine::phonemes(const std::string& text, const std::string& voice) {
    // Selecting a voice reads its file: clause after clause of one voice
    // keeps the selection.
    if (voice != selected_) {
        if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
            espeak_SetVoiceByName("en");
        }
        selected_ = voice;
    }
    std::u32string result;
    for (const std::string& piece : piecesOf(text)) {
        const void* position = piece.c_str();
        while (position != nullptr) {
            const char* clause = espeak_TextToPhonemes(&position, espeakCHARS_UTF8, espeakPHONEMES_IPA);
            if (clause == nullptr) {
                break;
            }
            std::u32string scalars = support::decodeUtf8(clause);
            // A switch to another language shows as its name in brackets.
            bool inSwitch = false;
            std::u32string kept;
            for (const char32_t scalar : scalars) {
                if (scalar == U'(') {
                    inSwitch = true;
                } else if (scalar == U')') {
                    inSwitch = false;
                } else if (!inSwitch) {
                    kept.push_back(scalar);
                }
            }
            if (kept.empty()) {
                continue;
            }
            if (!result.empty()) {
                result.push_back(U' ');
            }
            result += kept;
        }
    }
    return result;
}

} // namespace speak
