#pragma once
// Byte buffer of fixed capacity. It never reallocates and holds at most capacity - 1 bytes (a
// zero byte always follows the content). An append that does not fit is refused whole and leaves
// the buffer unchanged. Clear and destruction overwrite the whole capacity with zeros.
#include <cstdint>

class ByteArray;

class ByteArrayBuffer {
public:
    static constexpr uint32_t kDefaultCapacity = 5120;

    explicit ByteArrayBuffer(uint32_t capacity = kDefaultCapacity);
    ByteArrayBuffer(const ByteArrayBuffer& other);             // same capacity, same content
    ByteArrayBuffer& operator=(const ByteArrayBuffer& other);  // all or nothing (capacity kept)
    virtual ~ByteArrayBuffer();

    virtual int Append(const ByteArray& array);                // empty array: 0
    virtual int Append(const void* data, uint32_t n);          // null, 0 or no room: 0
    virtual uint8_t* Data();
    virtual const uint8_t* Data() const;
    virtual uint32_t Length() const;
    virtual uint32_t MaxLength() const;                        // capacity - 1

    void Clear();                       // wipe the whole capacity, length 0
    // A longer array than MaxLength(): nothing changes, 0. Otherwise Clear, then Append: 1.
    int Assign(const ByteArray& array);

private:
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
    uint8_t* data_ = nullptr;
};
