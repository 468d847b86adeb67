#pragma once

#include <exception>
#include <string_view>

namespace speech {

// The program's only error type; the raw value is the word written to standard error.
enum class SpeechError {
    unsupportedSystem,
    unsupportedLanguage,
    invalidInput,
    recognitionFailed,
};

std::string_view rawValue(SpeechError error) noexcept;

// Carries a SpeechError through the flows up to main.
class SpeechFailure : public std::exception {
public:
    explicit SpeechFailure(SpeechError error) noexcept : error_(error) {}
    SpeechError error() const noexcept { return error_; }
    const char* what() const noexcept override { return rawValue(error_).data(); }

private:
    SpeechError error_;
};

} // namespace speech
