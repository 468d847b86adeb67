#include "NubraVisionError.hpp"

#include <array>

namespace {
constexpr std::array<std::string_view, 5> words{"unreadable", "encrypted", "too_large", "plan_mismatch",
                                                "rendering_failed"};
}

std::string_view NubraVisionError::word() const noexcept {
    return words[static_cast<std::size_t>(value_)];
}

const char* NubraVisionError::what() const noexcept {
    return word().data(); // the literals above are NUL-terminated
}

std::optional<NubraVisionError> NubraVisionError::fromWord(std::string_view word) noexcept {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) {
            return NubraVisionError(static_cast<Case>(i));
        }
    }
    return std::nullopt;
}
