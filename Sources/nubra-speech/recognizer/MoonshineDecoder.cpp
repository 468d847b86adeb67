/*
 * Adapts the Moonshine model to the decoder interface, turning the runtime's exceptions into
 * recognition failures both while loading and while decoding. Loading stops at the first missing
 * piece, so a constructed decoder holds both a vocabulary and an opened model.
 */
#include "recognizer/MoonshineDecoder.hpp"

#include "SpeechError.hpp"

#include <cctype>

namespace speech {

namespace {

Vocabulary loadVocabulary(const std::filesystem::path& file) {
    auto vocabulary = Vocabulary::load(file);
    if (!vocabulary) throw recognitionFailure("vocabulary not loaded: " + file.string());
    return std::move(*vocabulary);
}

Moonshine::Shape shapeOf(std::string_view size) {
    auto shape = Moonshine::shape(size);
    if (!shape) throw recognitionFailure("no Moonshine model of size " + std::string(size));
    return *shape;
}

} // namespace

// The function-level try also covers the member initialisers, where opening the model can throw.
// An exception cannot be swallowed here, since the members are already gone.
MoonshineDecoder::MoonshineDecoder(const onnx::Runtime& runtime, const std::filesystem::path& folder,
                                   std::string_view size, const std::filesystem::path& vocabulary) try
    : vocabulary_(loadVocabulary(vocabulary)), moonshine_(runtime, folder, shapeOf(size)) {
} catch (const onnx::RuntimeFailure& failure) {
    throw recognitionFailure(failure.what());
}

Decoded MoonshineDecoder::decode(std::span<const float> samples, const DecodeOptions& options) const {
    std::vector<std::int64_t> tokens;
    try {
        tokens = moonshine_.transcribe(samples, vocabulary_, HintBias(options.hints));
    } catch (const onnx::RuntimeFailure& failure) {
        throw recognitionFailure(failure.what());
    }
    std::string text = vocabulary_.decode(tokens);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    // The empty word list tells the caller that it must find the word times itself.
    return {std::move(text), {}};
}

} // namespace speech
