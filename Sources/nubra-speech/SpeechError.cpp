/*
 * Gives each failure case the fixed word that `fail` writes to standard error.
 */
#include "SpeechError.hpp"

namespace speech {

std::string_view rawValue(SpeechError error) noexcept {
    switch (error) {
    case SpeechError::unsupportedSystem:
        return "unsupported_system";
    case SpeechError::unsupportedLanguage:
        return "unsupported_language";
    case SpeechError::invalidInput:
        return "invalid_input";
    case SpeechError::recognitionFailed:
        return "recognition_failed";
    }
    // Reached only by a value outside the enumerators, which still gets a word.
    return "recognition_failed";
}

} // namespace speech
