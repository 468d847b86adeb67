/*
 * Checks how eSpeak mnemonics turn into space-separated phones, first from fixed strings, then
 * from a written word given to a speller.
 */
#include "alignment/EspeakPhones.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace speech {
namespace {

TEST(EspeakPhones, MnemonicsBecomeModelPhones) {
    struct Case {
        const char* mnemonics;
        std::optional<std::string> phones;
    };
    // The stress marks ' and , add no phone, and a string holding nothing else gives no result.
    // Several characters can form one mnemonic, as tS gives CH.
    const Case cases[] = {
        {"n'Vbr@", "N AH B R AH"},
        {"d'aSwUd", "D AE SH W UH D"},
        {"tS'3:tS", "CH ER CH"},
        {"'eImi;@b@L", "EY M IY AH B AH L"},
        {"z'aIl@f,oUn", "Z AY L AH F OW N"},
        {"a#b'aUt", "AH B AW T"},
        {"w'aI3", "W AY ER"},
        {"T'IN", "TH IH NG"},
        {"'", std::nullopt},
        {"kY", std::nullopt}, // a mnemonic without a phone
    };
    for (const Case& c : cases) EXPECT_EQ(EspeakPhones::fromMnemonics(c.mnemonics), c.phones) << c.mnemonics;

    auto speller = EspeakPhones::make();
    ASSERT_TRUE(speller);
    EXPECT_EQ(speller->phones("nubra"), "N AH B R AH");
}

} // namespace
} // namespace speech
