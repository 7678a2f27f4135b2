#pragma once
// Host-side RSA: key generation, the raw public operation and the raw private operation with
// the Chinese remainder theorem. Self-contained arithmetic; no state between calls; every
// temporary that held key material is wiped before returning.
//
// Numbers cross this interface as big-endian byte strings of fixed width (the first byte is the
// most significant; shorter values are padded with leading zero bytes). For a modulus of b bits:
//   e          4 bytes (00 01 00 01 from key generation, or 00 00 00 03 when asked for)
//   n, d       b / 8 bytes each
//   p, q, dP, dQ, qInv   b / 16 bytes each (dP = d mod (p - 1), dQ = d mod (q - 1),
//                        qInv = q^-1 mod p); generated keys always have p > q.
//
// Supported modulus sizes: multiples of 128 bits from kRsaMinModulusBits to kRsaMaxModulusBits
// (the library itself uses 1024 and 2048).
//
// Return values: kRsaOk (0) on success; kRsaFailed (-1) when an argument is refused (size not
// supported, null pointer, input longer than b / 8 bytes, output shorter than b / 8 bytes, even
// or zero modulus / prime) or when the input is not below the modulus; kRsaRandomFailed (-2)
// when the strong random source fails during key generation. On any failure nothing is written
// to the outputs.
#include <cstddef>
#include <cstdint>

constexpr int kRsaOk = 0;
constexpr int kRsaFailed = -1;
constexpr int kRsaRandomFailed = -2;

constexpr uint32_t kRsaMinModulusBits = 512;
constexpr uint32_t kRsaMaxModulusBits = 4096;
constexpr uint32_t kRsaPublicExponent = 65537;

// Generates a key pair of modulus_bits bits with e = 65537. The candidate bytes of the primes come
// from the host's strong random source (HostRandomFill, platform/host_random.h).
// Outputs: e (4 bytes), n and d (modulus_bits / 8 bytes), p, q, dp, dq, qinv
// (modulus_bits / 16 bytes each). Returns kRsaOk, kRsaFailed or kRsaRandomFailed.
int RsaSoftGenerateKeyPair(uint32_t modulus_bits, uint8_t* e, uint8_t* n, uint8_t* d, uint8_t* p,
                           uint8_t* q, uint8_t* dp, uint8_t* dq, uint8_t* qinv);

// The same with an exponent choice: non-zero selects e = 65537 (what every caller of the library
// asks for), zero selects e = 3.
int RsaSoftGenerateKeyPair(uint32_t modulus_bits, int exponent_choice, uint8_t* e, uint8_t* n,
                           uint8_t* d, uint8_t* p, uint8_t* q, uint8_t* dp, uint8_t* dq,
                           uint8_t* qinv);

// output = input^e mod n. e is 4 bytes, n is modulus_bits / 8 bytes; the input (input_length
// bytes, at most modulus_bits / 8, may be shorter) is read as a big-endian number and must be
// below n. The result is written big-endian over exactly output_length bytes, which must be at
// least modulus_bits / 8 (the extra leading bytes are zero). Returns kRsaOk or kRsaFailed.
int RsaSoftPublicOperation(uint32_t modulus_bits, const uint8_t* e, const uint8_t* n,
                           const uint8_t* input, std::size_t input_length, uint8_t* output,
                           std::size_t output_length);

// output = input^d mod (p x q), computed from p, q, dp, dq and qinv (modulus_bits / 16 bytes
// each). The input rules and the output rules are those of RsaSoftPublicOperation, with p x q in
// the place of n. Returns kRsaOk or kRsaFailed.
int RsaSoftPrivateOperationCrt(uint32_t modulus_bits, const uint8_t* p, const uint8_t* q,
                               const uint8_t* dp, const uint8_t* dq, const uint8_t* qinv,
                               const uint8_t* input, std::size_t input_length, uint8_t* output,
                               std::size_t output_length);
