/*
 * Turns hex text into bytes and back, and draws byte vectors from a generator the caller has
 * seeded, so tests can state expected bytes as text and repeat their random input.
 */
#pragma once
// Hex text and seeded random bytes for tests.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace test_support {

// The bytes of hex digits; anything else between them (blanks between groups) is passed over.
inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    // Value of a first digit still waiting for its partner, -1 when none is. A digit left over at
    // the end is dropped: "4a 5" gives just 0x4A.
    int high = -1;
    for (char c : hex) {
        const int v = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
        // The waiting digit survives the skip, so "4 a" is also 0x4A.
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const uint8_t* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}
inline std::string ToHex(const std::vector<uint8_t>& b) { return ToHex(b.data(), b.size()); }

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> out(n);
    // One draw per byte, low 8 bits kept.
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

}  // namespace test_support
