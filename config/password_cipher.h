// Passwords in the settings file: a password enciphered as one 32-byte block
// (Blowfish, ECB) under the password key text, written as 64 upper-case
// hexadecimal digits.
#pragma once

#include <string>

// The configured password key text: $KELDRA_PASSWORD_KEY, else the build
// option KELDRA_PASSWORD_KEY.
std::string PasswordKeyText();

class PasswordCipher {
public:
    explicit PasswordCipher(const std::string& keyText);
    virtual ~PasswordCipher();

    // The 64-digit form; "" for an empty password. Throws std::runtime_error
    // "Incorrect key length" for an empty key text.
    std::string Encode(const std::string& password);
    // The password; "" for an empty text.
    std::string Decode(const std::string& stored);

private:
    std::string key_;
};
