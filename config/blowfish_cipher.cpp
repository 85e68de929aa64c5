/*
 * Enciphers and deciphers buffers with Blowfish, block by block, in ECB, CBC or CFB mode.
 * Initialize must come first: it mixes the key into the subkeys p_ and the substitution boxes s_,
 * which both directions then only read. Encrypt and Decrypt also change chain_, the block carried
 * from one step to the next, so one object can serve only one such call at a time.
 */
#include "config/blowfish_cipher.h"

#include <cstring>
#include <utility>
#include <stdexcept>

#include "config/blowfish_tables.h"

namespace {

constexpr size_t kMaxKeyBytes = 56;

uint32_t LoadWord(const unsigned char* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

void StoreWord(uint32_t word, unsigned char* bytes) {
    bytes[0] = static_cast<unsigned char>(word >> 24);
    bytes[1] = static_cast<unsigned char>(word >> 16);
    bytes[2] = static_cast<unsigned char>(word >> 8);
    bytes[3] = static_cast<unsigned char>(word);
}

void CheckLength(size_t length) {
    if (length == 0 || length % 8 != 0) throw std::runtime_error("Incorrect buffer length");
}

}  // namespace

BlowfishCipher::BlowfishCipher() {
    std::memcpy(p_, kBlowfishInitialP, sizeof p_);
    std::memcpy(s_, kBlowfishInitialS, sizeof s_);
}

BlowfishCipher::~BlowfishCipher() = default;

// Each byte of x picks an entry from its own box. The additions rely on unsigned wraparound modulo
// 2^32.
uint32_t BlowfishCipher::F(uint32_t x) const {
    const uint32_t a = s_[0][x >> 24], b = s_[1][(x >> 16) & 0xFF];
    const uint32_t c = s_[2][(x >> 8) & 0xFF], d = s_[3][x & 0xFF];
    return ((a + b) ^ c) + d;
}

void BlowfishCipher::EncipherBlock(uint32_t& left, uint32_t& right) const {
    uint32_t l = left, r = right;
    for (int i = 0; i < 16; ++i) {
        l ^= p_[i];
        r ^= F(l);
        std::swap(l, r);
    }
    // Undoes the swap of the last round, which the cipher does not have, before the two remaining
    // subkeys are applied.
    std::swap(l, r);
    r ^= p_[16];
    l ^= p_[17];
    left = l;
    right = r;
}

// The same network with the subkeys taken from 17 down to 0; F itself is never inverted, because
// each XOR undoes itself.
void BlowfishCipher::DecipherBlock(uint32_t& left, uint32_t& right) const {
    uint32_t l = left, r = right;
    for (int i = 17; i > 1; --i) {
        l ^= p_[i];
        r ^= F(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= p_[1];
    l ^= p_[0];
    left = l;
    right = r;
}

void BlowfishCipher::Initialize(const unsigned char* key, size_t keyLength,
                                const unsigned char* chain) {
    if (keyLength == 0) throw std::runtime_error("Incorrect key length");
    if (keyLength > kMaxKeyBytes) keyLength = kMaxKeyBytes;
    // Starts from the initial tables again, so that a second call does not build on the previous
    // key.
    std::memcpy(p_, kBlowfishInitialP, sizeof p_);
    std::memcpy(s_, kBlowfishInitialS, sizeof s_);

    size_t next = 0;
    // The 18 words take 72 key bytes, more than the longest key has, so the key repeats. With a
    // 5-byte key the second word is made of bytes 4, 0, 1 and 2.
    for (uint32_t& word : p_) {
        uint32_t keyWord = 0;
        for (int i = 0; i < 4; ++i) {
            keyWord = (keyWord << 8) | key[next];
            next = (next + 1) % keyLength;
        }
        word ^= keyWord;
    }

    // Each result is the input of the next step and is enciphered with the entries replaced so
    // far. The order, p_ first and then the boxes, is therefore part of the algorithm: changing it
    // gives different tables and makes existing data unreadable.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        EncipherBlock(l, r);
        p_[i] = l;
        p_[i + 1] = r;
    }
    for (auto& box : s_)
        for (int i = 0; i < 256; i += 2) {
            EncipherBlock(l, r);
            box[i] = l;
            box[i + 1] = r;
        }

    initialChain_[0] = chain ? LoadWord(chain) : 0;
    initialChain_[1] = chain ? LoadWord(chain + 4) : 0;
    ResetChain();
}

void BlowfishCipher::ResetChain() {
    chain_[0] = initialChain_[0];
    chain_[1] = initialChain_[1];
}

void BlowfishCipher::Encrypt(const unsigned char* in, unsigned char* out, size_t length,
                             int mode) {
    CheckLength(length);
    // Every call starts a new chain, so a chained message enciphered in one call cannot be
    // deciphered in several.
    ResetChain();
    for (size_t offset = 0; offset < length; offset += 8) {
        uint32_t l = LoadWord(in + offset), r = LoadWord(in + offset + 4);
        if (mode == MODE_CBC) {
            l ^= chain_[0];
            r ^= chain_[1];
            EncipherBlock(l, r);
            chain_[0] = l;
            chain_[1] = r;
        } else if (mode == MODE_CFB) {
            // CFB enciphers the chain block and XORs the result with the data, so Decrypt calls
            // EncipherBlock here as well.
            EncipherBlock(chain_[0], chain_[1]);
            l ^= chain_[0];
            r ^= chain_[1];
            chain_[0] = l;
            chain_[1] = r;
        } else {
            EncipherBlock(l, r);
        }
        StoreWord(l, out + offset);
        StoreWord(r, out + offset + 4);
    }
}

void BlowfishCipher::Decrypt(const unsigned char* in, unsigned char* out, size_t length,
                             int mode) {
    CheckLength(length);
    ResetChain();
    for (size_t offset = 0; offset < length; offset += 8) {
        // The ciphertext is kept apart because it becomes the next chain block, and storing the
        // result overwrites it when in and out are the same buffer.
        const uint32_t cl = LoadWord(in + offset), cr = LoadWord(in + offset + 4);
        uint32_t l = cl, r = cr;
        if (mode == MODE_CBC) {
            DecipherBlock(l, r);
            l ^= chain_[0];
            r ^= chain_[1];
            chain_[0] = cl;
            chain_[1] = cr;
        } else if (mode == MODE_CFB) {
            EncipherBlock(chain_[0], chain_[1]);
            l ^= chain_[0];
            r ^= chain_[1];
            chain_[0] = cl;
            chain_[1] = cr;
        } else {
            DecipherBlock(l, r);
        }
        StoreWord(l, out + offset);
        StoreWord(r, out + offset + 4);
    }
}
