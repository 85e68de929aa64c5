/*
 * Turns passwords into hexadecimal text for the settings file and back. Encode puts the password
 * in a zero-padded block, enciphers it and writes two digits per byte; Decode takes the same steps
 * in reverse. Both need a PasswordCipher made with the same key text.
 */
#include "config/password_cipher.h"

#include "config/blowfish_cipher.h"
#include "platform/program_paths.h"

#ifndef KELDRA_PASSWORD_KEY
#error "KELDRA_PASSWORD_KEY must be defined by the build"
#endif

namespace {

// The value of one hexadecimal digit: "0"-"9" and "A"-"F" only; -1 otherwise.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string PasswordKeyText() {
    const std::string fromEnvironment = platform::EnvironmentValue("KELDRA_PASSWORD_KEY");
    return fromEnvironment.empty() ? std::string(KELDRA_PASSWORD_KEY) : fromEnvironment;
}

PasswordCipher::PasswordCipher(const std::string& keyText) : key_(keyText) {
    // A key of three characters gets five spaces. An empty key stays empty, so that the cipher
    // rejects it instead of working with blanks.
    if (!key_.empty() && key_.size() < 8) key_.resize(8, ' ');
}

PasswordCipher::~PasswordCipher() = default;

std::string PasswordCipher::Encode(const std::string& password) {
    if (password.empty()) return "";
    BlowfishCipher cipher;
    cipher.Initialize(reinterpret_cast<const unsigned char*>(key_.data()), key_.size(), nullptr);

    // The zeros left after a short password are what Decode finds its end by.
    unsigned char clear[kBlockLength] = {};
    for (size_t i = 0; i < kBlockLength && i < password.size(); ++i)
        clear[i] = static_cast<unsigned char>(password[i]);
    unsigned char block[kBlockLength];
    cipher.Encrypt(clear, block, kBlockLength, BlowfishCipher::MODE_ECB);

    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * kBlockLength);
    for (unsigned char byte : block) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string PasswordCipher::Decode(const std::string& stored) {
    if (stored.empty()) return "";
    BlowfishCipher cipher;
    cipher.Initialize(reinterpret_cast<const unsigned char*>(key_.data()), key_.size(), nullptr);

    unsigned char raw[kBlockLength] = {};
    for (size_t i = 0; i < kBlockLength; ++i) {
        // A pair ends at its first non-digit; the byte keeps the digits before it.
        int value = 0;
        // A text shorter than 64 digits leaves the remaining bytes 0. The pair "4G" gives 4, and
        // "G4" gives 0.
        for (size_t j = 2 * i; j < 2 * i + 2 && j < stored.size(); ++j) {
            const int digit = DigitValue(stored[j]);
            if (digit < 0) break;
            value = value * 16 + digit;
        }
        raw[i] = static_cast<unsigned char>(value);
    }
    // One byte more than the block, so that a password of the full 32 characters still ends in a
    // zero.
    unsigned char clear[kBlockLength + 1] = {};
    cipher.Decrypt(raw, clear, kBlockLength, BlowfishCipher::MODE_ECB);
    return std::string(reinterpret_cast<const char*>(clear));
}
