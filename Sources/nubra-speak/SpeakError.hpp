#pragma once

#include <string_view>

namespace speak {

// The ways nubra-speak ends in failure; each has the word written for it.
enum class SpeakError { noEncoder, badInput };

constexpr std::string_view word(SpeakError error) {
    switch (error) {
    case SpeakError::noEncoder:
        return "no_encoder";
    case SpeakError::badInput:
        return "bad_input";
    }
    return "bad_input";
}

} // namespace speak
