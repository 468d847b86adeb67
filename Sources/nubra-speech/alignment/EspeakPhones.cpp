/*
 * Derives a pronunciation from a word's spelling: espeak-ng turns the text into its ASCII phoneme
 * mnemonics, and a table turns those into space-separated phones. `make` has to succeed first, as
 * it initialises the library and selects the US English voice that `phones` relies on. A word that
 * cannot be mapped completely gives nothing.
 */
#include "alignment/EspeakPhones.hpp"

#include <espeak-ng/speak_lib.h>

#include <utility>

namespace speech {

namespace {

// Longest mnemonics first, so "aI3" wins over "aI" and "a".
constexpr std::pair<std::string_view, std::string_view> mnemonicPhones[] = {
    {"aI@", "AY ER"}, {"aI3", "AY ER"}, {"aU@", "AW ER"}, {"aU3", "AW ER"}, {"i@3", "IH R"}, {"eI", "EY"},
    {"aI", "AY"},     {"OI", "OY"},     {"aU", "AW"},     {"oU", "OW"},     {"e@", "EH R"},  {"i@", "IH R"},
    {"U@", "UH R"},   {"A@", "AA R"},   {"O@", "AO R"},   {"o@", "AO R"},   {"3:", "ER"},    {"@L", "AH L"},
    {"a#", "AH"},     {"A:", "AA"},     {"O:", "AO"},     {"i:", "IY"},     {"u:", "UW"},    {"tS", "CH"},
    {"dZ", "JH"},     {"I#", "IH"},     {"I2", "IH"},     {"3", "ER"},      {"@", "AH"},     {"V", "AH"},
    {"a", "AE"},      {"A", "AA"},      {"0", "AA"},      {"O", "AO"},      {"E", "EH"},     {"I", "IH"},
    {"i", "IY"},      {"U", "UH"},      {"u", "UW"},      {"o", "OW"},      {"e", "EH"},     {"S", "SH"},
    {"Z", "ZH"},      {"T", "TH"},      {"D", "DH"},      {"N", "NG"},      {"j", "Y"},      {"r", "R"},
    {"l", "L"},       {"L", "L"},       {"w", "W"},       {"h", "HH"},      {"x", "K"},      {"n", "N"},
    {"m", "M"},       {"s", "S"},
};

// Plain consonants that keep their letter.
constexpr std::string_view sameLetter = "bpdtgkfvz";

// Stress, length and boundary marks carry no phone.
constexpr std::string_view marks = "',:;#_!=-%^ \n";

} // namespace

// Scans left to right and takes the first table entry that fits, so "h@l'oU" becomes "HH AH L OW":
// the stress mark is skipped and "oU" matches before "o".
std::optional<std::string> EspeakPhones::fromMnemonics(std::string_view mnemonics) {
    std::string phones;
    auto append = [&](std::string_view phone) {
        if (!phones.empty()) phones += ' ';
        phones += phone;
    };
    std::size_t at = 0;
    while (at < mnemonics.size()) {
        std::string_view rest = mnemonics.substr(at);
        bool matched = false;
        for (const auto& [mnemonic, phone] : mnemonicPhones) {
            if (rest.starts_with(mnemonic)) {
                append(phone);
                at += mnemonic.size();
                matched = true;
                break;
            }
        }
        if (matched) continue;
        char c = rest.front();
        if (sameLetter.find(c) != std::string_view::npos) {
            // Shifts the lowercase letter to its uppercase phone, so 'b' gives "B".
            append(std::string(1, static_cast<char>(c - 'a' + 'A')));
        } else if (marks.find(c) == std::string_view::npos && c != '?') {
            // One unknown character rejects the whole word, so no pronunciation comes back with a
            // sound missing.
            return std::nullopt;
        }
        ++at;
    }
    // Empty input, or input of marks alone, has no phones.
    if (phones.empty()) return std::nullopt;
    return phones;
}

std::optional<EspeakPhones> EspeakPhones::make() {
    // DONT_EXIT makes missing espeak-ng data a negative return instead of ending the process.
    if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0) return std::nullopt;
    EspeakPhones engine;
    if (espeak_SetVoiceByName("en-us") != EE_OK) return std::nullopt; // the destructor of `engine` terminates espeak-ng
    return engine;
}

EspeakPhones::~EspeakPhones() {
    // The library's state is process-wide, so this ends it for every user.
    if (live_) espeak_Terminate();
}

std::optional<std::string> EspeakPhones::phones(std::string_view word) const {
    // The copy supplies the terminating null that a string_view may lack.
    std::string text(word);
    const void* cursor = text.c_str();
    const char* mnemonics = espeak_TextToPhonemes(&cursor, espeakCHARS_UTF8, 0);
    if (!mnemonics) return std::nullopt;
    return fromMnemonics(mnemonics);
}

} // namespace speech
