#pragma once
// The vision subsystem's error type: one of five cases, each with its word.
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

class NubraVisionError final : public std::exception {
public:
    enum class Case { unreadable, encrypted, tooLarge, planMismatch, renderingFailed };

    explicit NubraVisionError(Case value) noexcept : value_(value) {}

    // The five errors, ready to throw: `throw NubraVisionError::unreadable;`
    static const NubraVisionError unreadable;
    static const NubraVisionError encrypted;
    static const NubraVisionError tooLarge;
    static const NubraVisionError planMismatch;
    static const NubraVisionError renderingFailed;

    constexpr Case value() const noexcept { return value_; }
    // The raw value, which is also the failure word ("too_large", ...).
    std::string_view word() const noexcept;
    const char* what() const noexcept override;
    // The case whose word this is; none for any other text.
    static std::optional<NubraVisionError> fromWord(std::string_view word) noexcept;

    friend constexpr bool operator==(const NubraVisionError& a, const NubraVisionError& b) noexcept {
        return a.value_ == b.value_;
    }

private:
    Case value_;
};

inline const NubraVisionError NubraVisionError::unreadable{Case::unreadable};
inline const NubraVisionError NubraVisionError::encrypted{Case::encrypted};
inline const NubraVisionError NubraVisionError::tooLarge{Case::tooLarge};
inline const NubraVisionError NubraVisionError::planMismatch{Case::planMismatch};
inline const NubraVisionError NubraVisionError::renderingFailed{Case::renderingFailed};

template <>
struct std::hash<NubraVisionError> {
    std::size_t operator()(const NubraVisionError& error) const noexcept {
        return static_cast<std::size_t>(error.value());
    }
};
