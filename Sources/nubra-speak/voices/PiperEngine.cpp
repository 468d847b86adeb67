/*
 * Finds the usable voices in a model store, keeps one model open and turns phonemes into pieces of
 * audio. `make` builds the voice list once, `load` opens a session for one entry, and `speak`
 * needs a successful `load` before it, since it uses both the session and that entry's
 * configuration. The loaded voice is remembered as a pointer into the list, which stays valid
 * because the list does not change after `make`. Failures of the ONNX Runtime are caught here and
 * reach the caller as null or false.
 */
#include "voices/PiperEngine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>

namespace speak {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view modelSuffix = ".onnx";
// A configuration is a few kilobytes; anything much larger is not one.
constexpr std::uintmax_t largestConfig = 1 << 20;
// What the model's input may hold at most: a clause is far shorter.
constexpr std::size_t mostIds = 8192;
// The peak each clause's audio is scaled to, and the most it is raised.
constexpr float clausePeak = 0.7f;
constexpr float mostGain = 4.0f;
// A clause's audio is handed over in buffers of this many frames.
constexpr std::size_t bufferFrames = 2048;

std::optional<std::string> readSmallFile(const fs::path& path) {
    std::error_code error;
    // The size is asked for before anything is read, so an oversized file never gets into memory.
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size > largestConfig) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A file that cannot be opened has its fail bit set without having reached its end.
    if (!file && !file.eof()) {
        return std::nullopt;
    }
    return text;
}

// "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx" -> "en_US-ljspeech-medium"
std::string_view nameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The path must end in the suffix, as the filter in `make` ensures: the subtraction is
    // unsigned and would wrap round for a shorter name.
    return file.substr(0, file.size() - modelSuffix.size());
}

} // namespace

std::unique_ptr<PiperEngine> PiperEngine::make(const support::ModelStore& store, const fs::path& runtimeLibrary,
                                               const std::vector<std::string_view>& preferred) {
    std::vector<VoiceEntry> voices;
    for (const std::string& path : store.list(repository)) {
        if (!path.ends_with(modelSuffix)) {
            continue;
        }
        const auto model = store.find(repository, path);
        const auto configFile = store.find(repository, path + ".json");
        // A model without its configuration, or one whose configuration is refused below, is
        // passed over and the search goes on.
        if (!model || !configFile) {
            continue;
        }
        const auto text = readSmallFile(*configFile);
        auto config = text ? PiperConfig::parse(*text) : std::nullopt;
        if (!config) {
            continue;
        }
        // Braced initialisers run from left to right, so the language and quality are copied
        // before the configuration is moved away.
        voices.push_back({path, config->language, config->quality, std::move(*config), *model});
    }
    // Tested before the runtime is loaded, so a store without voices does not cost a library load.
    if (voices.empty()) {
        return nullptr;
    }
    // A voice that is not preferred gets the length of the list as its rank: with two preferred
    // names they rank 0 and 1, and all others 2.
    const auto rank = [&](const VoiceEntry& voice) {
        const auto found = std::find(preferred.begin(), preferred.end(), nameOf(voice.identifier));
        return static_cast<std::size_t>(found - preferred.begin());
    };
    // The sort has to be stable to keep voices of equal rank in the order the store listed them.
    std::stable_sort(voices.begin(), voices.end(),
                     [&](const VoiceEntry& a, const VoiceEntry& b) { return rank(a) < rank(b); });
    std::unique_ptr<support::onnx::Runtime> runtime;
    try {
        runtime = std::make_unique<support::onnx::Runtime>(runtimeLibrary);
    } catch (const support::onnx::RuntimeFailure&) {
        return nullptr;
    }
    std::unique_ptr<PiperEngine> engine(new PiperEngine(std::move(runtime)));
    engine->voices_ = std::move(voices);
    return engine;
}

const PiperEngine::VoiceEntry* PiperEngine::find(const std::string& identifier) const {
    const auto found = std::find_if(voices_.begin(), voices_.end(),
                                    [&](const VoiceEntry& voice) { return voice.identifier == identifier; });
    return found == voices_.end() ? nullptr : &*found;
}

// Voices are told apart by address, so pass an entry from `voices()` or `find()`. A copy would be
// loaded afresh, and `loaded_` would then point at an object the engine does not own.
bool PiperEngine::load(const VoiceEntry& voice) {
    if (loaded_ == &voice && session_) {
        return true;
    }
    session_.reset(); // one voice in memory at a time
    // Cleared before the attempt, so a failed load leaves no voice loaded and `speak` returns
    // false until another load succeeds.
    loaded_ = nullptr;
    try {
        session_.emplace(runtime_->open(voice.model));
    } catch (const support::onnx::RuntimeFailure&) {
        session_.reset();
        return false;
    }
    const std::size_t inputs = session_->inputCount();
    // `speak` has four inputs to offer and passes as many as the model declares: three without a
    // speaker id, four with one. Any other count could not be served.
    if (inputs != 3 && inputs != 4) {
        session_.reset();
        return false;
    }
    loaded_ = &voice;
    return true;
}

bool PiperEngine::speak(std::u32string_view phonemes, double speed, const std::function<bool(PcmBuffer)>& sink) const {
    if (loaded_ == nullptr || !session_) {
        return false;
    }
    const PiperConfig& config = loaded_->config;
    const PiperConfig::Ids ids = config.idsOf(phonemes);
    // Pads count too: with one id per symbol, n phonemes take 2n + 3 ids, so 4094 phonemes still
    // fit.
    if (ids.size() > mostIds) {
        return false;
    }
    // Faster speech needs a smaller scale: speed 2 turns 1.0 into 0.5. The lower bound keeps a
    // zero or negative speed from dividing by zero or turning the scale negative.
    const float lengthScale = static_cast<float>(config.lengthScale / std::max(speed, 0.01));
    const std::array<float, 3> scales{config.noiseScale, lengthScale, config.noiseWidth};
    const std::array<std::int64_t, 2> idShape{1, static_cast<std::int64_t>(ids.size())};
    const std::array<std::int64_t, 1> lengths{static_cast<std::int64_t>(ids.size())};
    const std::array<std::int64_t, 1> one{1};
    const std::array<std::int64_t, 1> three{3};
    const std::array<std::int64_t, 1> speaker{0};
    std::vector<float> samples;
    try {
        const support::onnx::Value input = runtime_->integers(ids, idShape);
        const support::onnx::Value length = runtime_->integers(lengths, one);
        const support::onnx::Value scale = runtime_->floats(scales, three);
        const support::onnx::Value speakerId = runtime_->integers(speaker, one);
        // Names and values pair up by position, and "sid" must stay last so that taking the first
        // three leaves it out.
        const std::array<const char*, 4> names{"input", "input_lengths", "scales", "sid"};
        const std::array<const support::onnx::Value*, 4> values{&input, &length, &scale, &speakerId};
        const std::size_t count = session_->inputCount();
        const std::array<const char*, 1> outputNames{"output"};
        const std::vector<support::onnx::Value> outputs =
            session_->run(std::span(names).first(count), std::span(values).first(count), outputNames);
        if (outputs.empty() || !outputs.front()) {
            return false;
        }
        // The sample count is the product of all extents, so a shape of 1, 1, 1, 5000 gives 5000.
        // A negative extent counts as zero and makes the clause empty.
        std::int64_t total = 1;
        for (const std::int64_t extent : outputs.front().shape()) {
            total *= std::max<std::int64_t>(extent, 0);
        }
        const float* data = outputs.front().floats();
        if (data == nullptr) {
            return false;
        }
        samples.reserve(static_cast<std::size_t>(total));
        // Samples that are not finite become silence before the peak is measured; an infinite one
        // clamped to 1 would set the peak and make the whole clause quieter.
        std::transform(data, data + total, std::back_inserter(samples),
                       [](float sample) { return std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f; });
        // The models speak well below full scale, and differently loud from
        // clause to clause: each clause is brought to the same peak, as
        // loud as the other engines, a quiet one by at most `mostGain`.
        float peak = 0;
        for (const float sample : samples) {
            peak = std::max(peak, std::fabs(sample));
        }
        // A silent clause has no peak to divide by and stays as it is.
        if (peak > 0) {
            // A peak of 0.35 is doubled to 0.7, one of 1.0 is lowered to 0.7, and one of 0.1 would
            // need 7 but gets 4 and ends at 0.4.
            const float gain = std::min(mostGain, clausePeak / peak);
            std::transform(samples.begin(), samples.end(), samples.begin(),
                           [gain](float sample) { return sample * gain; });
        }
    } catch (const support::onnx::RuntimeFailure&) {
        return false;
    }
    // The whole clause is already synthesised here, so a refusal saves only the handing over. 5000
    // samples go out as 2048, 2048 and 904.
    for (std::size_t start = 0; start < samples.size(); start += bufferFrames) {
        const auto first = samples.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), start + bufferFrames));
        if (!sink(PcmBuffer::ofFloat(config.sampleRate, 1, std::vector<float>(first, last)))) {
            break;
        }
    }
    // A refusal by `sink` also ends here: it counts as success, as the model did run.
    return true;
}

} // namespace speak
