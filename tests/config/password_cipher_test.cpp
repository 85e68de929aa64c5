/*
 * Pins down the stored form of passwords and the choice of the key text. PasswordCipher turns up
 * to 32 characters into 64 upper-case hex digits and back; one test rebuilds that form directly
 * with BlowfishCipher, so a change of padding, mode or key use shows up even when encoding and
 * decoding still agree with each other. The last test covers where PasswordKeyText takes the key
 * from.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "config/blowfish_cipher.h"
#include "config/password_cipher.h"

namespace {

// Used as 32 bytes of text; the digits are not turned into 16 binary bytes.
const std::string kDefaultKey = "7D01F4A2C9B35E607D01F4A2C9B35E60";

// 64 digits stand for one block of 32 bytes, whatever the length of the password.
bool IsStoredForm(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

TEST(PasswordCipher, EmptyTextsStayEmpty) {
    PasswordCipher cipher(kDefaultKey);
    EXPECT_EQ(cipher.Encode(""), "");
    EXPECT_EQ(cipher.Decode(""), "");
}

TEST(PasswordCipher, RoundTripsUpTo32Characters) {
    PasswordCipher cipher(kDefaultKey);
    std::string password;
    for (int length = 1; length <= 32; ++length) {
        // Alternates lower-case letters with bytes from 0x82 to 0xA0, so that characters above
        // ASCII are covered too. No byte is zero, which the zero padding could not be told from.
        password += static_cast<char>(length % 2 ? 'a' + length % 26 : 0x80 + length);
        const std::string stored = cipher.Encode(password);
        EXPECT_TRUE(IsStoredForm(stored)) << stored;
        EXPECT_EQ(cipher.Decode(stored), password) << length;
    }
    const std::string forty(40, 'x');
    // Characters beyond the 32nd are dropped without an error.
    EXPECT_EQ(cipher.Decode(cipher.Encode(forty)), forty.substr(0, 32));
}

TEST(PasswordCipher, IsBlowfishEcbOfTheZeroPaddedBlockUnderTheKeyText) {
    const std::string password = "secret-12345678";
    // The password has 15 characters, so 17 zero bytes follow it.
    unsigned char block[32] = {};
    std::copy(password.begin(), password.end(), block);
    BlowfishCipher blowfish;
    blowfish.Initialize(reinterpret_cast<const unsigned char*>(kDefaultKey.data()), 32, nullptr);
    blowfish.Encrypt(block, block, 32, BlowfishCipher::MODE_ECB);
    std::string expected;
    char digits[3];
    for (unsigned char b : block) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        expected += digits;
    }
    EXPECT_EQ(PasswordCipher(kDefaultKey).Encode(password), expected);

    // ECB: the same first 8 characters give the same first 16 digits.
    PasswordCipher cipher(kDefaultKey);
    // Blowfish works on blocks of 8 bytes, here "samefirs" in both texts, and 8 bytes make 16
    // digits. The texts differ from the ninth character on.
    const std::string a = cipher.Encode("samefirstAAAA"), b = cipher.Encode("samefirsBBBB");
    EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
    EXPECT_NE(a.substr(16), b.substr(16));
}

TEST(PasswordCipher, ShortKeysArePaddedWithSpaces) {
    // Five characters are filled up to eight.
    EXPECT_EQ(PasswordCipher("abcde").Encode("pw"), PasswordCipher("abcde   ").Encode("pw"));
    EXPECT_NE(PasswordCipher("abcde").Encode("pw"), PasswordCipher("abcdf").Encode("pw"));
}

TEST(PasswordCipher, ForeignTextsDecodeWithoutError) {
    PasswordCipher cipher(kDefaultKey);
    const std::string stored = cipher.Encode("Password1");
    std::string lower = stored;
    for (char& c : lower)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    // Covers lower-case digits, characters that are not hex, a text of 10 bytes that ends inside a
    // cipher block, and one that is too long.
    const struct {
        std::string text;
    } cases[] = {{lower}, {"XYZ"}, {stored.substr(0, 20)}, {stored + "FFFF"}, {"not hex at all!"}};
    for (const auto& c : cases) {
        std::string decoded;
        EXPECT_NO_THROW(decoded = cipher.Decode(c.text)) << c.text;
        EXPECT_LE(decoded.size(), 32u);
    }
    EXPECT_NE(cipher.Decode(lower), "Password1");
    // Extra digits beyond the 64 are not read.
    EXPECT_EQ(cipher.Decode(stored + "FFFF"), "Password1");
    // A wrong key is not detected, it only gives other bytes.
    EXPECT_NE(PasswordCipher("another key").Decode(stored), "Password1");
}

TEST(PasswordCipher, RefusesAnEmptyKeyText) {
    PasswordCipher cipher("");
    // An empty text returns before the key is looked at; only real work with the empty key throws.
    EXPECT_EQ(cipher.Encode(""), "");
    for (bool encode : {true, false}) {
        try {
            encode ? cipher.Encode("pw") : cipher.Decode("00");
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Incorrect key length");
        }
    }
}

TEST(PasswordKeyText, EnvironmentOverridesTheBuiltInDefault) {
    unsetenv("KELDRA_PASSWORD_KEY");
    EXPECT_EQ(PasswordKeyText(), KELDRA_BUILT_IN_KEY);
    setenv("KELDRA_PASSWORD_KEY", "site key", 1);
    EXPECT_EQ(PasswordKeyText(), "site key");
    // A variable that is set but empty counts as not set.
    setenv("KELDRA_PASSWORD_KEY", "", 1);
    EXPECT_EQ(PasswordKeyText(), KELDRA_BUILT_IN_KEY);
    unsetenv("KELDRA_PASSWORD_KEY");
}
