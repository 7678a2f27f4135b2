#pragma once
// Block padding of the token's symmetric ciphers, the PKCS#1 type-1 block for MD5 signatures and
// the removal of DigestInfo prefixes. Pure functions; none changes its input on failure.
#include <cstdint>

#include "common/byte_array.h"


// The data followed by n bytes of value n, n = 16 - (length mod 16) (1 to 16).
ByteArray Pkcs7Pad(const ByteArray& data);

// Checks and removes the padding of 16-byte blocks in place; false (data unchanged) when the
// data is empty, not whole blocks, or its padding is not valid.
bool Pkcs7Unpad(ByteArray& data);

// The PKCS#1 v1.5 block type 1 for a 16-byte MD5 digest under a 128- or 256-byte key, in
// reversed byte order (least significant byte first). false (output untouched) otherwise.
bool Pkcs1Type1PadMd5(uint32_t keyLength, const ByteArray& md5Digest, ByteArray& output);

// When the input starts with a known DigestInfo prefix (MD5, MD2, SHA-1, SHA-256, SHA-384,
// SHA-512, tried in that order), the output receives the bytes behind it and the result is
// true; otherwise the output receives a copy of the input and the result is false.
bool StripDigestInfo(const ByteArray& input, ByteArray& output);
