#pragma once

#include "Pull.hpp"

#include <optional>
#include <string_view>

namespace models {

// Short names for the models users ask for most:
//  - a voice of rhasspy/piper-voices by its own name, LANG_REGION-VOICE-QUALITY
//    ("en_US-ljspeech-medium" is en/en_US/ljspeech/medium/ with its .onnx and
//    .onnx.json), QUALITY one of x_low, low, medium, high;
//  - the speech recognisers whisper-tiny, whisper-base and whisper-small
//    (onnx-community's ONNX conversions: encoder, merged decoder and the
//    configuration and tokenizer files a runtime reads), and the same with
//    "-quantized" for their 8-bit weights.
[[nodiscard]] std::optional<PullRequest> shortName(std::string_view name);

} // namespace models
