/*
 * Encodes and decodes items made of a 4-byte tag, a 4-byte value length and the value, both
 * numbers little-endian. The setters keep the stored total equal to the value length plus 8, and
 * Encode sizes its output by it. The container's Parse decodes items one after another into a
 * fixed array it owns, and GetAt copies them out.
 */
#include "common/tlv.h"

#include <new>

#include "common/byte_reader.h"

namespace {
constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kMaxValueBytes = 0xFFFFFFFFu - kHeaderBytes;   // the total must fit 32 bits
}  // namespace

TLVStruct::TLVStruct() = default;

TLVStruct::TLVStruct(const TLVStruct& other)
    : tag_(other.tag_), value_(other.value_), total_(other.total_) {}

TLVStruct& TLVStruct::operator=(const TLVStruct& other) {
    if (this == &other) return *this;
    tag_ = other.tag_;
    value_ = other.value_;
    total_ = other.total_;
    return *this;
}

TLVStruct::~TLVStruct() { value_.Clear(); }

int TLVStruct::SetValue(const ByteArray& value) {
    if (value.Length() > kMaxValueBytes) return 0;
    // Array allocation fails without throwing, so the copy's length is checked before the held
    // value is replaced.
    ByteArray copy(value);
    if (copy.Length() != value.Length()) return 0;
    value_ = copy;
    total_ = value_.Length() + kHeaderBytes;
    return 1;
}

int TLVStruct::AppendValue(const ByteArray& value) {
    if (value.IsEmpty()) return 0;
    // Subtracting from the limit avoids a 32-bit overflow that adding the two lengths could cause.
    if (value.Length() > kMaxValueBytes - value_.Length()) return 0;
    if (!value_.Append(value)) return 0;
    total_ = value_.Length() + kHeaderBytes;
    return 1;
}

uint32_t TLVStruct::GetTag() const { return tag_; }

int TLVStruct::SetTag(uint32_t tag) {
    tag_ = tag;
    total_ = value_.Length() + kHeaderBytes;
    return 1;
}

uint32_t TLVStruct::GetValueLength() const { return value_.Length(); }
const ByteArray& TLVStruct::GetValue() const { return value_; }
uint32_t TLVStruct::GetTotalLength() const { return total_; }

ByteArray TLVStruct::Encode() const {
    // A reset item has total 0 and encodes to nothing; with only a tag set the total is 8 and the
    // bare header is encoded.
    if (total_ == 0) return ByteArray();
    ByteArray out(total_, 0);
    if (out.Length() != total_) return ByteArray();
    uint8_t* p = out.Data();
    uint32_t length = value_.Length();
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(tag_ >> (8 * i));
        p[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    for (uint32_t i = 0; i < length; ++i) p[kHeaderBytes + i] = value_.Data()[i];
    return out;
}

uint32_t TLVStruct::Decode(const uint8_t* data, uint32_t length, TLVStruct& item) {
    ByteReader reader(data, length);
    uint32_t tag = 0;
    uint32_t valueLength = 0;
    if (!reader.ReadU32LE(tag) || !reader.ReadU32LE(valueLength)) return 0;
    if (valueLength > kMaxValueBytes) return 0;
    ByteArray value;
    if (!reader.ReadBytes(valueLength, value)) return 0;
    if (!item.SetValue(value)) return 0;
    item.SetTag(tag);
    // Success gives at least 8, so 0 is free to mean failure.
    return valueLength + kHeaderBytes;
}

uint32_t TLVStruct::Decode(const ByteArray& input, TLVStruct& item) {
    return Decode(input.Data(), input.Length(), item);
}

void TLVStruct::Reset() {
    tag_ = 0;
    total_ = 0;
    value_.Clear();
}

TLVContainer::TLVContainer() : items_(new TLVStruct[kMaxItems]) {}

TLVContainer::~TLVContainer() { delete[] items_; }

int32_t TLVContainer::Parse(const ByteArray& body) {
    for (int32_t i = 0; i < count_; ++i) items_[i].Reset();
    count_ = 0;
    if (body.Length() <= kHeaderBytes) return 0;
    const uint8_t* p = body.Data();
    uint32_t left = body.Length();
    // Stops at the array's end or at the first item that does not decode, keeping those before it.
    // A 21-byte body with values of 3 and 2 bytes uses 11, then 10, and the next decode finds
    // nothing left.
    while (count_ < kMaxItems) {
        uint32_t used = TLVStruct::Decode(p, left, items_[count_]);
        if (used == 0) break;
        p += used;
        left -= used;
        ++count_;
    }
    return count_;
}

int TLVContainer::GetAt(int32_t index, TLVStruct& item) const {
    if (index < 0 || index >= count_) return 0;
    item = items_[index];
    return 1;
}
