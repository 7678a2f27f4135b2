/*
 * Encrypts 16-byte blocks with SM4, singly, in ECB or in CBC, using lookup tables that are
 * computed at compile time from the S-box. Sm4SetKey turns the key into 32 round keys, and every
 * cipher call then reads them without changing them. The ECB and CBC entry points take them inside
 * a context whose mode the caller must have set to 1, since Sm4SetKey does not touch it. Blocks
 * are handled as four big-endian words. ECB runs four blocks at a time where it can, while CBC
 * goes block by block because each input depends on the previous output.
 */
#include "crypto/sm4.h"

#include <cstring>

#include "common/secure_wipe.h"
#include "crypto/word_bytes.h"

namespace {

using word_bytes::LoadBe32;
using word_bytes::Rol;
using word_bytes::StoreBe32;

constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

constexpr uint32_t kFk[4] = {0xa3b1bac6u, 0x56aa3350u, 0x677d9197u, 0xb27022dcu};

// Usable in constant expressions; the zero case is split off because a shift by 32 would be
// undefined.
constexpr uint32_t RolC(uint32_t x, unsigned n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// The round function's S-box layer and linear transform L merged into four 256-entry tables,
// one per input byte position (most significant byte first).
struct RoundTables {
  uint32_t t[4][256];
  constexpr RoundTables() : t() {
    for (unsigned i = 0; i < 256; ++i) {
      const uint32_t s = static_cast<uint32_t>(kSbox[i]) << 24;
      // The S-box output sits in the top byte, so this is L applied to that byte alone. L is
      // linear over XOR, so the four bytes of a word can be looked up separately and combined.
      const uint32_t l = s ^ RolC(s, 2) ^ RolC(s, 10) ^ RolC(s, 18) ^ RolC(s, 24);
      t[0][i] = l;
      // L commutes with rotation, so the entry for the next lower byte is the same word rotated
      // right by 8, written here as left by 24.
      t[1][i] = RolC(l, 24);
      t[2][i] = RolC(l, 16);
      t[3][i] = RolC(l, 8);
    }
  }
};
constexpr RoundTables kT{};

struct KeyConstants {
  uint32_t ck[32];
  constexpr KeyConstants() : ck() {
    for (unsigned i = 0; i < 32; ++i) {
      uint32_t v = 0;
      // Byte j of word i is (4i + j) * 7 mod 256, most significant first: word 0 is 0x00070e15,
      // and in word 9 byte 1 is 37 * 7 = 259, which wraps to 3.
      for (unsigned j = 0; j < 4; ++j) v = (v << 8) | (((4 * i + j) * 7) & 0xffu);
      ck[i] = v;
    }
  }
};
constexpr KeyConstants kCk{};

// S-box layer alone, for the key schedule: its linear step differs from L, so the merged tables
// cannot serve there.
inline uint32_t SubBytes(uint32_t x) {
  return (static_cast<uint32_t>(kSbox[x >> 24]) << 24) |
         (static_cast<uint32_t>(kSbox[(x >> 16) & 0xff]) << 16) |
         (static_cast<uint32_t>(kSbox[(x >> 8) & 0xff]) << 8) | kSbox[x & 0xff];
}

inline uint32_t T(uint32_t x) {
  return kT.t[0][x >> 24] ^ kT.t[1][(x >> 16) & 0xff] ^ kT.t[2][(x >> 8) & 0xff] ^
         kT.t[3][x & 0xff];
}

// Each round's newest word is XORed in last, so the rest is ready when it arrives.
#define SM4_ROUNDS4(x0, x1, x2, x3, rk, i)    \
  x0 ^= T((x1 ^ x2 ^ (rk)[(i)]) ^ x3);        \
  x1 ^= T((x2 ^ x3 ^ (rk)[(i) + 1]) ^ x0);    \
  x2 ^= T((x3 ^ x0 ^ (rk)[(i) + 2]) ^ x1);    \
  x3 ^= T((x0 ^ x1 ^ (rk)[(i) + 3]) ^ x2)

// 32 rounds on the four words of one block; the result words come back in output order.
inline void EncryptWords(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3, const uint32_t* rk) {
  uint32_t x0 = w0, x1 = w1, x2 = w2, x3 = w3;
  // The macro updates words in place instead of shifting them, so the roles of x0 to x3 line up
  // again only after four rounds; hence the step of 4.
  for (int i = 0; i < 32; i += 4) {
    SM4_ROUNDS4(x0, x1, x2, x3, rk, i);
  }
  // The cipher ends by reversing the word order, so the newest word, x3, comes out first.
  w0 = x3;
  w1 = x2;
  w2 = x1;
  w3 = x0;
}

// The whole input is loaded before the first store, so in and out may be the same buffer.
inline void EncryptBlock(const uint8_t* in, const uint32_t* rk, uint8_t* out) {
  uint32_t x0 = LoadBe32(in), x1 = LoadBe32(in + 4), x2 = LoadBe32(in + 8), x3 = LoadBe32(in + 12);
  EncryptWords(x0, x1, x2, x3, rk);
  StoreBe32(out, x0);
  StoreBe32(out + 4, x1);
  StoreBe32(out + 8, x2);
  StoreBe32(out + 12, x3);
}

// Four independent blocks round by round, so that their table look-ups overlap.
inline void EncryptFourBlocks(const uint8_t* in, const uint32_t* rk, uint8_t* out) {
  uint32_t a0 = LoadBe32(in), a1 = LoadBe32(in + 4), a2 = LoadBe32(in + 8), a3 = LoadBe32(in + 12);
  uint32_t b0 = LoadBe32(in + 16), b1 = LoadBe32(in + 20), b2 = LoadBe32(in + 24),
           b3 = LoadBe32(in + 28);
  uint32_t c0 = LoadBe32(in + 32), c1 = LoadBe32(in + 36), c2 = LoadBe32(in + 40),
           c3 = LoadBe32(in + 44);
  uint32_t d0 = LoadBe32(in + 48), d1 = LoadBe32(in + 52), d2 = LoadBe32(in + 56),
           d3 = LoadBe32(in + 60);
  // Here the words do shift each round, so a3, b3, c3 and d3 are the newest ones and are stored
  // first below.
  for (int i = 0; i < 32; ++i) {
    const uint32_t k = rk[i];
    const uint32_t ta = T(a1 ^ a2 ^ a3 ^ k) ^ a0;
    const uint32_t tb = T(b1 ^ b2 ^ b3 ^ k) ^ b0;
    const uint32_t tc = T(c1 ^ c2 ^ c3 ^ k) ^ c0;
    const uint32_t td = T(d1 ^ d2 ^ d3 ^ k) ^ d0;
    a0 = a1; a1 = a2; a2 = a3; a3 = ta;
    b0 = b1; b1 = b2; b2 = b3; b3 = tb;
    c0 = c1; c1 = c2; c2 = c3; c3 = tc;
    d0 = d1; d1 = d2; d2 = d3; d3 = td;
  }
  // All 64 input bytes were read before this first store, which keeps in-place ECB correct.
  StoreBe32(out, a3); StoreBe32(out + 4, a2); StoreBe32(out + 8, a1); StoreBe32(out + 12, a0);
  StoreBe32(out + 16, b3); StoreBe32(out + 20, b2); StoreBe32(out + 24, b1); StoreBe32(out + 28, b0);
  StoreBe32(out + 32, c3); StoreBe32(out + 36, c2); StoreBe32(out + 40, c1); StoreBe32(out + 44, c0);
  StoreBe32(out + 48, d3); StoreBe32(out + 52, d2); StoreBe32(out + 56, d1); StoreBe32(out + 60, d0);
}

}  // namespace

void Sm4SetKey(const uint8_t key[16], uint32_t rk[32]) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = LoadBe32(key + 4 * i) ^ kFk[i];
  for (int i = 0; i < 32; ++i) {
    const uint32_t b = SubBytes(k[1] ^ k[2] ^ k[3] ^ kCk.ck[i]);
    // The key schedule's own linear transform, with rotations 13 and 23 in place of the four in L.
    const uint32_t next = k[0] ^ b ^ Rol(b, 13) ^ Rol(b, 23);
    rk[i] = next;
    k[0] = k[1];
    k[1] = k[2];
    k[2] = k[3];
    k[3] = next;
  }
  // At this point k holds the last four round keys, from which the schedule can be run backwards
  // to the key.
  SecureWipe(k, sizeof(k));
}

void Sm4CryptBlock(const uint8_t in[16], const uint32_t rk[32], uint8_t out[16]) {
  EncryptBlock(in, rk, out);
}

int Sm4CryptEcb(std::size_t length, const uint8_t* in, uint8_t* out, const Sm4Context* ctx) {
  if (ctx == nullptr || ctx->mode != 1 || length % kSm4BlockLength != 0) return -1;
  // Null buffers are accepted only with length 0, which then succeeds without touching anything.
  if (length != 0 && (in == nullptr || out == nullptr)) return -1;
  std::size_t done = 0;
  // done never exceeds length, so the subtraction cannot wrap. For 112 bytes this loop takes the
  // first 64 and the next one does the blocks at 64, 80 and 96.
  for (; length - done >= 4 * kSm4BlockLength; done += 4 * kSm4BlockLength) {
    EncryptFourBlocks(in + done, ctx->rk, out + done);
  }
  for (; done < length; done += kSm4BlockLength) EncryptBlock(in + done, ctx->rk, out + done);
  return 0;
}

int Sm4CryptCbc(std::size_t length, uint8_t iv[16], const uint8_t* in, uint8_t* out,
                const Sm4Context* ctx) {
  if (ctx == nullptr || ctx->mode != 1 || length % kSm4BlockLength != 0 || iv == nullptr) return -1;
  if (length != 0 && (in == nullptr || out == nullptr)) return -1;
  // c0 to c3 carry the chaining value: the IV at first, then the latest ciphertext block.
  uint32_t c0 = LoadBe32(iv), c1 = LoadBe32(iv + 4), c2 = LoadBe32(iv + 8), c3 = LoadBe32(iv + 12);
  for (std::size_t done = 0; done < length; done += kSm4BlockLength) {
    const uint8_t* p = in + done;
    // The plaintext block is fully absorbed before its ciphertext is stored, so encrypting in
    // place works.
    c0 ^= LoadBe32(p);
    c1 ^= LoadBe32(p + 4);
    c2 ^= LoadBe32(p + 8);
    c3 ^= LoadBe32(p + 12);
    EncryptWords(c0, c1, c2, c3, ctx->rk);
    uint8_t* q = out + done;
    StoreBe32(q, c0);
    StoreBe32(q + 4, c1);
    StoreBe32(q + 8, c2);
    StoreBe32(q + 12, c3);
  }
  // Handing back the last ciphertext block lets a later call continue the chain: 16 bytes and then
  // 32 give the same output as 48 at once. With length 0 the IV keeps its value.
  StoreBe32(iv, c0);
  StoreBe32(iv + 4, c1);
  StoreBe32(iv + 8, c2);
  StoreBe32(iv + 12, c3);
  return 0;
}
