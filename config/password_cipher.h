// Passwords in the settings file: a password enciphered as one 32-byte block
// (Blowfish, ECB) under the password key text, written as 64 upper-case
// hexadecimal digits.
#pragma once

#include <string>

// The configured password key text: $KELDRA_PASSWORD_KEY when set and not
// empty, else the build option KELDRA_PASSWORD_KEY. Every component that
// scrambles or reads a password uses this value.
std::string PasswordKeyText();

class PasswordCipher {
public:
    // A key text of 1 to 7 characters is padded with spaces to 8.
    explicit PasswordCipher(const std::string& keyText);
    virtual ~PasswordCipher();

    // The 64-digit form of the first 32 characters; "" for an empty
    // password. Throws std::runtime_error "Incorrect key length" for an
    // empty key text.
    std::string Encode(const std::string& password);
    // The password: the deciphered block up to its first zero byte; "" for
    // an empty text. A text not made by Encode under this key gives whatever
    // its bytes decipher to. Throws like Encode.
    std::string Decode(const std::string& stored);

private:
    static constexpr size_t kBlockLength = 32;
    std::string key_;
};
