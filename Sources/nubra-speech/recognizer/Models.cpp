#include "recognizer/Models.hpp"

#include "SpeechError.hpp"
#include "recognizer/MoonshineDecoder.hpp"

namespace speech {

Models::Models(const RecognizerFiles& files) try : runtime(files.runtime), voice(runtime, files.voiceActivity) {
    decoders.push_back(std::make_unique<MoonshineDecoder>(runtime, files.model, files.size, files.vocabulary));
} catch (const onnx::RuntimeFailure& failure) {
    throw recognitionFailure(failure.what());
}

std::vector<Locale> Models::locales() const {
    std::vector<Locale> out;
    for (const auto& decoder : decoders)
        for (Locale& locale : decoder->locales()) out.push_back(std::move(locale));
    return out;
}

const SegmentDecoder* Models::decoderFor(const Locale& locale) const {
    for (const auto& decoder : decoders)
        for (const Locale& spoken : decoder->locales())
            if (spoken.identifier == locale.identifier) return decoder.get();
    return nullptr;
}

std::shared_ptr<Models> loadModels(const RecognizerFiles& files) {
    return std::make_shared<Models>(files);
}

std::vector<Locale> installedLocales() {
    std::vector<Locale> out;
    if (RecognizerFiles::find()) out.push_back(Locale::make("en-US"));
    return out;
}

} // namespace speech
