#pragma once
// Byte helpers of the tests that script token answers: a 90 00 answer, counting bytes, joining.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace scripted {

using Bytes = std::vector<uint8_t>;

inline Bytes Ok(Bytes data = {}) {
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

inline Bytes Seq(size_t n, uint8_t start = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace scripted
