/*
 * Checks the Blowfish cipher against a file of known vectors and against OpenSSL, then checks its
 * own rules on chaining, key length and refused input. Ours and OpenSslBlowfish take the same key,
 * initial block and data and return the output bytes, so their results can be compared directly.
 * Random data comes from generators with fixed seeds, so a failing case repeats on the next run.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "config/blowfish_cipher.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits per byte, so "0123" gives 01 and 23, and a last odd digit is dropped. Writing
// the bound as i + 1 keeps it correct for an empty string, where size() - 1 would wrap around.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Keeps the low eight bits of one draw per byte. The generator is taken by reference and moves on,
// so adding or reordering calls changes all the data drawn after them.
Bytes RandomBytes(size_t n, std::mt19937& random) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// OpenSSL's Blowfish through its legacy provider.
Bytes OpenSslBlowfish(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in,
                      bool encrypt) {
    // Loaded once and kept for the life of the process. Loading a provider explicitly stops
    // OpenSSL from loading the default one by itself, so both are loaded here.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    EXPECT_TRUE(legacy && standard) << "OpenSSL legacy provider not available";
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EXPECT_NE(cipher, nullptr) << name;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // An update may write up to a block more than its input, so there is spare room, cut off again
    // by the resize below.
    Bytes out(in.size() + 16);
    int written = 0, final = 0;
    // The cipher is set first without a key because Blowfish keys vary in length. The length has
    // to be known before the second call passes the key, or the default length would be used to
    // read it.
    EXPECT_EQ(EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, encrypt), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(key.size())), 1);
    EXPECT_EQ(EVP_CipherInit_ex(context, nullptr, nullptr, key.data(),
                                iv.empty() ? nullptr : iv.data(), encrypt),
              1);
    // Without this, encrypting whole blocks would append a block of padding and the output would
    // no longer match Ours in length.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EXPECT_EQ(EVP_CipherUpdate(context, out.data(), &written, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(context, out.data() + written, &final), 1);
    out.resize(static_cast<size_t>(written + final));
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(cipher);
    return out;
}

// Each call uses a new cipher object, so nothing carries over from an earlier key or message. An
// empty iv is passed on as null, and the output is as long as the input.
Bytes Ours(const Bytes& key, const Bytes& iv, const Bytes& in, int mode, bool encrypt) {
    BlowfishCipher cipher;
    cipher.Initialize(key.data(), key.size(), iv.empty() ? nullptr : iv.data());
    Bytes out(in.size());
    if (encrypt) cipher.Encrypt(in.data(), out.data(), in.size(), mode);
    else cipher.Decrypt(in.data(), out.data(), in.size(), mode);
    return out;
}

}  // namespace

TEST(BlowfishCipher, MatchesThePublishedVariableKeyVectors) {
    // The macro must expand to a string literal, since it is joined to the file name at compile
    // time.
    std::ifstream file(KELDRA_CONFIG_TEST_DATA "/blowfish-ecb.txt");
    ASSERT_TRUE(file) << "missing test data";
    std::string line;
    int checked = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string key, plain, expected;
        fields >> key >> plain >> expected;
        EXPECT_EQ(Ours(FromHex(key), {}, FromHex(plain), BlowfishCipher::MODE_ECB, true),
                  FromHex(expected))
            << line;
        EXPECT_EQ(Ours(FromHex(key), {}, FromHex(expected), BlowfishCipher::MODE_ECB, false),
                  FromHex(plain))
            << line;
        // Holding OpenSSL to the same vectors confirms the helper is set up correctly before the
        // next test relies on it as the reference.
        EXPECT_EQ(OpenSslBlowfish("BF-ECB", FromHex(key), {}, FromHex(plain), true),
                  FromHex(expected))
            << line;
        ++checked;
    }
    // A cut-off or empty file would otherwise pass, because the loop would simply check fewer
    // lines.
    EXPECT_EQ(checked, 33) << "every line of the vector file";
}

TEST(BlowfishCipher, AgreesWithOpenSslInEveryModeAndKeyLength) {
    std::mt19937 random(7);
    const struct {
        int mode;
        const char* name;
    } modes[] = {{BlowfishCipher::MODE_ECB, "BF-ECB"},
                 {BlowfishCipher::MODE_CBC, "BF-CBC"},
                 {BlowfishCipher::MODE_CFB, "BF-CFB"}};
    // Runs from a single byte to the longest key the cipher uses, and includes 5, which is not a
    // multiple of four.
    for (size_t keyLength : {1u, 5u, 8u, 16u, 32u, 56u}) {
        for (const auto& m : modes) {
            const Bytes key = RandomBytes(keyLength, random);
            const Bytes iv = RandomBytes(8, random);
            // Nine whole blocks: long enough for chaining to matter, and a multiple of 8 because
            // other lengths are refused.
            const Bytes plain = RandomBytes(8 * 9, random);
            // OpenSSL gets no initial block in ECB, while Ours still receives one, so a match also
            // shows that our ECB ignores it.
            const Bytes opensslIv = m.mode == BlowfishCipher::MODE_ECB ? Bytes{} : iv;
            const Bytes enciphered = Ours(key, iv, plain, m.mode, true);
            EXPECT_EQ(enciphered, OpenSslBlowfish(m.name, key, opensslIv, plain, true))
                << m.name << " key " << keyLength;
            EXPECT_EQ(Ours(key, iv, enciphered, m.mode, false), plain) << m.name;
        }
    }
}

TEST(BlowfishCipher, ChainedModesRestartFromTheInitialBlockOnEveryCall) {
    const Bytes key = FromHex("0123456789ABCDEF"), iv = FromHex("FEDCBA9876543210");
    // Two identical blocks of plaintext, so any difference between the output blocks comes from
    // chaining.
    const Bytes plain(16, 0x41);
    BlowfishCipher cipher;
    cipher.Initialize(key.data(), key.size(), iv.data());
    for (int mode : {BlowfishCipher::MODE_CBC, BlowfishCipher::MODE_CFB}) {
        Bytes first(16), second(16);
        cipher.Encrypt(plain.data(), first.data(), 16, mode);
        cipher.Encrypt(plain.data(), second.data(), 16, mode);
        // If the last cipher block were kept between calls, the second result would differ from
        // the first.
        EXPECT_EQ(first, second) << mode;
        // Within one call the second block must still depend on the first. ECB would give two
        // equal halves, so it is not in the list.
        EXPECT_NE(Bytes(first.begin(), first.begin() + 8), Bytes(first.begin() + 8, first.end()));
    }
}

// The 16 bytes past the 56th must neither change the result nor cause a refusal.
TEST(BlowfishCipher, UsesAtMost56KeyBytes) {
    std::mt19937 random(3);
    const Bytes longKey = RandomBytes(72, random);
    const Bytes prefix(longKey.begin(), longKey.begin() + 56);
    const Bytes plain = RandomBytes(16, random);
    EXPECT_EQ(Ours(longKey, {}, plain, BlowfishCipher::MODE_ECB, true),
              Ours(prefix, {}, plain, BlowfishCipher::MODE_ECB, true));
}

TEST(BlowfishCipher, RefusesAnEmptyKeyAndBadBufferLengths) {
    BlowfishCipher cipher;
    const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    try {
        cipher.Initialize(key, 0, nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Incorrect key length");
    }
    // The same object now gets a valid key, so the errors expected below concern the buffer length
    // alone.
    cipher.Initialize(key, 8, nullptr);
    unsigned char buffer[24] = {};
    // Covers an empty buffer, both sides of one block, and one byte short of three blocks. Input
    // and output are the same 24-byte buffer.
    for (size_t length : {0u, 7u, 9u, 23u}) {
        for (bool encrypt : {true, false}) {
            try {
                if (encrypt) cipher.Encrypt(buffer, buffer, length, BlowfishCipher::MODE_CBC);
                else cipher.Decrypt(buffer, buffer, length, BlowfishCipher::MODE_ECB);
                // Unlike FAIL, this does not leave the test, so the remaining lengths and
                // directions are still tried.
                ADD_FAILURE() << "no exception for length " << length;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Incorrect buffer length");
            }
        }
    }
}
