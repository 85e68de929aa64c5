// The Blowfish block cipher (64-bit blocks, keys of 1 to 56 bytes) with the
// ECB, CBC and CFB (64-bit feedback) modes. An 8-byte block is two big-endian
// 32-bit halves, the byte order of the published test vectors.
#pragma once

#include <cstddef>
#include <cstdint>

class BlowfishCipher {
public:
    enum Mode : int { MODE_ECB = 0, MODE_CBC = 1, MODE_CFB = 2 };

    BlowfishCipher();
    virtual ~BlowfishCipher();

    // Runs the key schedule on `key` (bytes beyond the 56th are ignored) and
    // sets the chain block to `chain` (8 bytes; null for zero). Throws
    // std::runtime_error "Incorrect key length" when `keyLength` is 0.
    void Initialize(const unsigned char* key, size_t keyLength, const unsigned char* chain);

    // Enciphers or deciphers `length` bytes from `in` to `out` (which may be
    // the same buffer). The chained modes start from the initial chain block
    // on every call. Throws std::runtime_error "Incorrect buffer length" when
    // `length` is 0 or not a multiple of 8.
    void Encrypt(const unsigned char* in, unsigned char* out, size_t length, int mode);
    void Decrypt(const unsigned char* in, unsigned char* out, size_t length, int mode);

    // One block in place.
    void EncipherBlock(uint32_t& left, uint32_t& right) const;
    void DecipherBlock(uint32_t& left, uint32_t& right) const;

private:
    uint32_t F(uint32_t x) const;
    void ResetChain();

    uint32_t initialChain_[2] = {0, 0};
    uint32_t chain_[2] = {0, 0};
    uint32_t p_[18];
    uint32_t s_[4][256];
};
