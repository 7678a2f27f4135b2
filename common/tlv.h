#pragma once
// Tag-length-value items of the device-service messages. One item is encoded as
//   tag (uint32, little-endian) | value length L (uint32, little-endian) | L value bytes
// and a message body is a plain concatenation of items.
#include <cstdint>

#include "common/byte_array.h"

class TLVStruct {
public:
    TLVStruct();                                  // tag 0, empty value, total length 0
    TLVStruct(const TLVStruct& other);
    TLVStruct& operator=(const TLVStruct& other);
    virtual ~TLVStruct();                         // wipes the value

    virtual int SetValue(const ByteArray& value);     // 1 (0 when it cannot be held)
    virtual int AppendValue(const ByteArray& value);  // empty argument or no room: 0
    virtual uint32_t GetTag() const;
    virtual int SetTag(uint32_t tag);                 // total = value length + 8; 1
    virtual uint32_t GetValueLength() const;
    virtual const ByteArray& GetValue() const;
    virtual uint32_t GetTotalLength() const;          // value length + 8, or 0 in a fresh item
    virtual ByteArray Encode() const;                 // empty for a fresh item

    // Decodes one item from the front of the input into `item`: the bytes it takes (L + 8), or 0
    // for a short or truncated input (the item is then unchanged).
    static uint32_t Decode(const ByteArray& input, TLVStruct& item);
    static uint32_t Decode(const uint8_t* data, uint32_t length, TLVStruct& item);

    void Reset();                                     // tag 0, total 0, value wiped

private:
    uint32_t tag_ = 0;
    ByteArray value_;
    uint32_t total_ = 0;
};

class TLVContainer {
public:
    static constexpr int32_t kMaxItems = 30;

    TLVContainer();
    ~TLVContainer();
    TLVContainer(const TLVContainer&) = delete;
    TLVContainer& operator=(const TLVContainer&) = delete;

    // Decodes up to 30 items from the front of the body; returns their number (also kept).
    // A body of 8 bytes or fewer gives 0; a truncated item ends the parse.
    int32_t Parse(const ByteArray& body);
    // 1 with a copy of the item at the index; 0 for a negative index or one not below the count.
    int GetAt(int32_t index, TLVStruct& item) const;

private:
    TLVStruct* items_;
    int32_t count_ = 0;
};
