/*
 * Lists the installed speech-to-text models and loads them on demand. `installedDecoders` pairs
 * locales with load functions, `localesOf` reduces them to the locales on offer, and `Models`
 * keeps one slot for each decoder. Eager slots are filled on construction and the others through
 * `decoderFor`, which empties the remaining slots first.
 */
#include "recognizer/Models.hpp"

#include "SpeechError.hpp"
#include "Support/ModelStore.hpp"
#include "recognizer/MoonshineDecoder.hpp"
#include "recognizer/WhisperDecoder.hpp"

namespace speech {

std::vector<InstalledDecoder> installedDecoders(const RecognizerFiles& files) {
    std::vector<InstalledDecoder> out;
    out.push_back({{Locale::make("en-US")},
                   [files](const onnx::Runtime& runtime) -> std::unique_ptr<SegmentDecoder> {
                       return std::make_unique<MoonshineDecoder>(runtime, files.model, files.size, files.vocabulary);
                   },
                   true});
    // The multilingual model, when its files are in the model store (pulled by the user).
    if (auto whisperFiles = whisper::WhisperFiles::find(support::ModelStore::fromEnvironment())) {
        std::vector<Locale> locales = whisperLocales(*whisperFiles);
        if (!locales.empty())
            out.push_back({std::move(locales),
                           [files = *whisperFiles](const onnx::Runtime& runtime) -> std::unique_ptr<SegmentDecoder> {
                               return std::make_unique<WhisperDecoder>(runtime, files);
                           },
                           false});
    }
    return out;
}

// Suppose the first model has "en-US" and the second "en-GB", "de-DE" and "de-AT": the result is
// "en-US", "de-DE", "de-AT".
std::vector<Locale> localesOf(const std::vector<InstalledDecoder>& decoders) {
    std::vector<Locale> out;
    for (const InstalledDecoder& decoder : decoders) {
        // Marks where this model's own locales start. Only those before it are compared, so one
        // model can offer several regions of a language.
        std::size_t earlier = out.size();
        for (const Locale& locale : decoder.locales) {
            bool spoken = false;
            for (std::size_t i = 0; i < earlier; ++i) spoken = spoken || out[i].languageCode == locale.languageCode;
            if (!spoken) out.push_back(locale);
        }
    }
    return out;
}

std::vector<Locale> installedLocales() {
    auto files = RecognizerFiles::find();
    if (!files) return {};
    return localesOf(installedDecoders(*files));
}

// The `try` spans the initialiser list, so failures to open the runtime or voice activity are
// translated as well.
Models::Models(const RecognizerFiles& files, std::vector<InstalledDecoder> decoders) try
    : runtime(files.runtime), voice(runtime, files.voiceActivity) {
    // A null decoder marks a slot as not loaded.
    for (InstalledDecoder& installed : decoders) slots_.push_back({std::move(installed), nullptr});
    for (Slot& slot : slots_)
        if (slot.installed.eager) static_cast<void>(loaded(slot));
} catch (const onnx::RuntimeFailure& failure) {
    throw recognitionFailure(failure.what());
}

std::vector<Locale> Models::locales() const {
    std::vector<InstalledDecoder> installed;
    // The load function is left empty: `localesOf` reads only the locales.
    for (const Slot& slot : slots_) installed.push_back({slot.installed.locales, nullptr});
    return localesOf(installed);
}

// Loads once and then returns the same decoder. If loading throws, the slot stays empty and a
// later call tries again.
const SegmentDecoder* Models::loaded(Slot& slot) {
    if (!slot.decoder) {
        try {
            slot.decoder = slot.installed.load(runtime);
        } catch (const onnx::RuntimeFailure& failure) {
            throw recognitionFailure(failure.what());
        }
    }
    return slot.decoder.get();
}

// The locale must be on offer in `locales()`, compared by identifier, so one that `localesOf` left
// out gets null even if a slot lists it. The slot owns the returned decoder: the pointer ends when
// a call picks another slot, or with this object.
const SegmentDecoder* Models::decoderFor(const Locale& locale) {
    for (const Locale& offered : locales())
        if (offered.identifier == locale.identifier)
            for (Slot& slot : slots_)
                for (const Locale& spoken : slot.installed.locales)
                    if (spoken.identifier == locale.identifier) {
                        // One stream speaks one locale: the other models go before this one loads.
                        for (Slot& other : slots_)
                            if (&other != &slot) other.decoder.reset();
                        // Slots are emptied before this load, so two models need not be in memory
                        // together; if the load then throws, the others are already gone.
                        return loaded(slot);
                    }
    return nullptr;
}

std::shared_ptr<Models> loadModels(const RecognizerFiles& files, std::vector<InstalledDecoder> decoders) {
    return std::make_shared<Models>(files, std::move(decoders));
}

std::shared_ptr<Models> loadModels(const RecognizerFiles& files) {
    return loadModels(files, installedDecoders(files));
}

} // namespace speech
