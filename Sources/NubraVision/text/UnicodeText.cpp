/*
 * Answers questions about Unicode text through ICU. The character tests and composed() each look
 * up properties of one or two characters, while logicalOrder works on a whole line: it converts to
 * UTF-16, runs the bidirectional algorithm in its inverse mode and maps the resulting units back
 * to character indices. No state is kept between calls, and ICU errors come back as an empty
 * optional.
 */
#include "UnicodeText.hpp"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <memory>

bool UnicodeText::isLetter(char32_t c) {
    return u_isalpha(static_cast<UChar32>(c));
}

bool UnicodeText::isMark(char32_t c) {
    // The macro turns the general category into a single bit, so one AND tests all three mark
    // categories.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

bool UnicodeText::isWhitespace(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool UnicodeText::isRightToLeft(char32_t c) {
    const UCharDirection direction = u_charDirection(static_cast<UChar32>(c));
    // Digits have bidirectional classes of their own, so even Arabic-Indic digits give false here.
    return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC;
}

std::optional<char32_t> UnicodeText::composed(char32_t letter, char32_t mark) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const UChar32 result = unorm2_composePair(nfc, static_cast<UChar32>(letter), static_cast<UChar32>(mark));
    // ICU returns a negative value when the pair has no composite; e with U+0301 gives U+00E9.
    if (result < 0) {
        return std::nullopt;
    }
    return static_cast<char32_t>(result);
}

std::optional<std::vector<std::size_t>> UnicodeText::logicalOrder(std::u32string_view visual) {
    std::vector<UChar> units;
    // ICU counts in UTF-16 units, callers in characters. For "a" followed by U+10400 there are
    // three units and the owners are 0, 1, 1.
    std::vector<std::size_t> owner; // the character of each UTF-16 unit
    for (std::size_t i = 0; i < visual.size(); ++i) {
        const auto c = static_cast<UChar32>(visual[i]);
        if (U_IS_BMP(c)) {
            units.push_back(static_cast<UChar>(c));
            owner.push_back(i);
        } else {
            units.push_back(U16_LEAD(c));
            units.push_back(U16_TRAIL(c));
            owner.push_back(i);
            owner.push_back(i);
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(ubidi_openSized(static_cast<int32_t>(units.size()), 0, &status),
                                                        ubidi_close);
    if (U_FAILURE(status) || !bidi) {
        return std::nullopt;
    }
    // Must be set before ubidi_setPara, which resolves the line under the mode then in force.
    ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
    // The paragraph direction comes from the line's strong characters, left to right if it has
    // none. ICU calls do nothing once status holds a failure, so the single check after the map
    // covers both calls.
    ubidi_setPara(bidi.get(), units.data(), static_cast<int32_t>(units.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
    std::vector<int32_t> map(units.size());
    ubidi_getVisualMap(bidi.get(), map.data(), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::vector<std::size_t> order;
    order.reserve(visual.size());
    // A surrogate pair shows up as two map entries with the same owner; only the first one places
    // the character.
    std::vector<bool> taken(visual.size(), false);
    for (const int32_t unit : map) {
        if (unit < 0 || static_cast<std::size_t>(unit) >= owner.size()) {
            continue;
        }
        const std::size_t index = owner[static_cast<std::size_t>(unit)];
        if (!taken[index]) {
            taken[index] = true;
            order.push_back(index);
        }
    }
    // Ensures the result is a full permutation, with each character exactly once.
    if (order.size() != visual.size()) {
        return std::nullopt;
    }
    return order;
}
