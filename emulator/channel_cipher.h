#pragma once
// The token's side of the channel cipher: two-key triple DES in ECB mode with PKCS#5 padding
// (mbed TLS). Internal to the emulator.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace emulator {

// Pads to a multiple of 8 and encrypts. The key is 16 bytes.
std::vector<uint8_t> ChannelEncrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain);
// Decrypts whole blocks and checks the padding strictly; false on any fault.
bool ChannelDecrypt(const std::vector<uint8_t>& key, const uint8_t* data, size_t length, std::vector<uint8_t>& plain);

// Overwrites the bytes with zeros and empties the vector.
void Wipe(std::vector<uint8_t>& bytes);

}  // namespace emulator
