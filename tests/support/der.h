#pragma once
// The few DER pieces tests build and read for OpenSSL: lengths up to two bytes, TLVs and the
// content of an INTEGER.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

inline void PutLength(std::vector<uint8_t>& out, size_t n) {
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
}

inline void PutTlv(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& value) {
    out.push_back(tag);
    PutLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

// The INTEGER content of the big-endian unsigned number `be` (n bytes): leading zeros dropped,
// a zero put in front when the top bit is set.
inline std::vector<uint8_t> IntegerContent(const uint8_t* be, size_t n) {
    size_t i = 0;
    while (i + 1 < n && be[i] == 0) ++i;
    std::vector<uint8_t> v(be + i, be + n);
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    return v;
}

// Reads one TLV of `tag` at pos; false on anything malformed.
inline bool GetTlv(const std::vector<uint8_t>& in, size_t& pos, uint8_t tag,
                   std::vector<uint8_t>& value) {
    if (pos + 2 > in.size() || in[pos] != tag) return false;
    size_t n = in[pos + 1];
    pos += 2;
    if (n & 0x80) {
        const size_t count = n & 0x7F;
        if (count == 0 || count > 2 || pos + count > in.size()) return false;
        n = 0;
        for (size_t i = 0; i < count; ++i) n = (n << 8) | in[pos++];
    }
    if (pos + n > in.size()) return false;
    value.assign(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + n));
    pos += n;
    return true;
}

}  // namespace test_support
