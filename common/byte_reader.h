#pragma once
// Bounds-checked cursor over bytes. Every read returns false and leaves both the cursor and the
// output unchanged when fewer bytes remain than it needs. The bytes must outlive the reader.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/byte_array.h"

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t length) : data_(data), remaining_(data ? length : 0) {}
    explicit ByteReader(const ByteArray& array) : ByteReader(array.Data(), array.Length()) {}

    size_t remaining() const { return remaining_; }
    const uint8_t* data() const { return data_; }   // the next unread byte

    bool ReadU8(uint8_t& out) {
        if (remaining_ < 1) return false;
        out = data_[0];
        Advance(1);
        return true;
    }
    bool ReadU16BE(uint16_t& out) {
        if (remaining_ < 2) return false;
        out = static_cast<uint16_t>((data_[0] << 8) | data_[1]);
        Advance(2);
        return true;
    }
    bool ReadU16LE(uint16_t& out) {
        if (remaining_ < 2) return false;
        out = static_cast<uint16_t>(data_[0] | (data_[1] << 8));
        Advance(2);
        return true;
    }
    bool ReadU32BE(uint32_t& out) {
        if (remaining_ < 4) return false;
        out = (uint32_t{data_[0]} << 24) | (uint32_t{data_[1]} << 16) |
              (uint32_t{data_[2]} << 8) | uint32_t{data_[3]};
        Advance(4);
        return true;
    }
    bool ReadU32LE(uint32_t& out) {
        if (remaining_ < 4) return false;
        out = uint32_t{data_[0]} | (uint32_t{data_[1]} << 8) | (uint32_t{data_[2]} << 16) |
              (uint32_t{data_[3]} << 24);
        Advance(4);
        return true;
    }
    // The next n bytes replace the content of `out` (n = 0 empties it).
    bool ReadBytes(size_t n, ByteArray& out) {
        if (n > remaining_ || n > 0xFFFFFFFEu) return false;
        ByteArray piece(data_, static_cast<uint32_t>(n));
        if (piece.Length() != n) return false;   // allocation failed
        out = piece;
        if (out.Length() != n) return false;
        Advance(n);
        return true;
    }
    // Copies the next n bytes to `out`, which has room for at least n bytes.
    bool ReadBytes(size_t n, uint8_t* out) {
        if (n > remaining_ || (n != 0 && out == nullptr)) return false;
        if (n != 0) std::memcpy(out, data_, n);
        Advance(n);
        return true;
    }
    bool Skip(size_t n) {
        if (n > remaining_) return false;
        Advance(n);
        return true;
    }

private:
    void Advance(size_t n) {
        data_ += n;
        remaining_ -= n;
    }

    const uint8_t* data_;
    size_t remaining_;
};
