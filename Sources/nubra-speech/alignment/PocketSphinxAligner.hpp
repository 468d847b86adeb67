#pragma once

// Word times by forced alignment over PocketSphinx: the words that the recogniser heard
// make a grammar that allows only them, in order, with optional pauses between them, and
// PocketSphinx's acoustic model finds where in the audio each one was said.

#include "alignment/WordTimes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

struct cmd_ln_s;
struct ps_decoder_s;

namespace speech {

class PocketSphinxAligner {
public:
    // Where the acoustic model and the dictionary are installed.
    static constexpr const char* modelFolder = "/usr/share/pocketsphinx/model/en-us";

    // Nothing when the model is missing or does not load.
    [[nodiscard]] static std::unique_ptr<PocketSphinxAligner> make();
    ~PocketSphinxAligner();
    PocketSphinxAligner(const PocketSphinxAligner&) = delete;
    PocketSphinxAligner& operator=(const PocketSphinxAligner&) = delete;

    using Span = WordSpan;

    // For each word (as written: "Mr.", "Dashwood's,"), where it was said in `audio`
    // (mono floats at 16 kHz), in seconds from its start; nothing for a word the aligner
    // could not place.
    [[nodiscard]] std::vector<std::optional<Span>> align(std::span<const float> audio,
                                                         const std::vector<std::string>& words);

    // The dictionary spellings a written word is said as ("cold-hearted," -> "cold",
    // "hearted"; "Mr." -> "mr"); empty when it holds nothing to say.
    [[nodiscard]] static std::vector<std::string> spellings(const std::string& word);

private:
    struct Engine;
    explicit PocketSphinxAligner(std::unique_ptr<Engine> engine);

    // Adds an unknown spelling with espeak-ng's phones; false when that fails.
    [[nodiscard]] bool known(const std::string& spelling);

    std::unique_ptr<Engine> engine_;
};

} // namespace speech
