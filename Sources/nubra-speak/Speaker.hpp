#pragma once

#include "SpeakError.hpp"
#include "voices/Synthesizer.hpp"

#include <memory>
#include <optional>

namespace speak {

// The main sequence: the encoder, the voice around `synthesizer` and its
// warm-up, then sentence after sentence from `input` until its end, each
// sentence's packet records (and end mark when asked) written on `output`
// as soon as they are encoded. Nothing on success; else why it stopped.
[[nodiscard]] std::optional<SpeakError> speakAll(std::unique_ptr<Synthesizer> synthesizer, int input, int output);

} // namespace speak
