#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace speech {

// Pronunciations derived from spelling by espeak-ng's American English rules, written
// in the recogniser model's phone set ("N UW B R AH").
class EspeakPhones {
public:
    // Nothing when espeak-ng cannot be set up.
    [[nodiscard]] static std::optional<EspeakPhones> make();

    EspeakPhones(EspeakPhones&& other) noexcept : live_(std::exchange(other.live_, false)) {}
    EspeakPhones& operator=(EspeakPhones&&) = delete;
    ~EspeakPhones();

    // Nothing when the word gives no phones or one that the phone set lacks.
    [[nodiscard]] std::optional<std::string> phones(std::string_view word) const;

    // espeak's phoneme mnemonics ("n'Vbr@") in the model's phone set.
    [[nodiscard]] static std::optional<std::string> fromMnemonics(std::string_view mnemonics);

private:
    EspeakPhones() = default;
    bool live_ = true;
};

} // namespace speech
