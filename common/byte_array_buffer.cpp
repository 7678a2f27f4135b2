/*
 * Fills and wipes a fixed block obtained at construction. Assign and the assignment operator
 * compare lengths before they wipe, so oversized input leaves the old content, and both then
 * refill through Append. Destruction hands the block to ReleaseByteStorage, which wipes and frees
 * it.
 */
#include "common/byte_array_buffer.h"

#include <cstring>

#include "common/byte_array.h"
#include "common/byte_storage.h"
#include "common/secure_wipe.h"

ByteArrayBuffer::ByteArrayBuffer(uint32_t capacity) {
    data_ = AllocateByteStorage(capacity);
    // After a failed allocation the capacity stays 0, so MaxLength gives 0 and Append refuses.
    if (data_ == nullptr) return;
    capacity_ = capacity;
    std::memset(data_, 0, capacity_);
}

ByteArrayBuffer::ByteArrayBuffer(const ByteArrayBuffer& other) : ByteArrayBuffer(other.capacity_) {
    if (data_ != nullptr && other.length_ != 0) {
        std::memcpy(data_, other.data_, other.length_);
        length_ = other.length_;
    }
}

ByteArrayBuffer& ByteArrayBuffer::operator=(const ByteArrayBuffer& other) {
    // Self-assignment has to stop here, because Clear would wipe the source before it is read.
    if (this == &other || other.length_ > MaxLength()) return *this;
    Clear();
    if (other.length_ != 0) Append(other.data_, other.length_);
    return *this;
}

ByteArrayBuffer::~ByteArrayBuffer() {
    ReleaseByteStorage(data_, capacity_);
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

int ByteArrayBuffer::Append(const ByteArray& array) { return Append(array.Data(), array.Length()); }

int ByteArrayBuffer::Append(const void* data, uint32_t n) {
    if (data == nullptr || n == 0 || data_ == nullptr) return 0;
    // One byte is kept for the closing zero: capacity 513 with 10 bytes stored leaves room for
    // 502.
    uint32_t room = capacity_ > length_ ? capacity_ - length_ - 1 : 0;
    if (n > room) return 0;
    std::memmove(data_ + length_, data, n);
    length_ += n;
    data_[length_] = 0;  // the room behind stays zero since construction or the last Clear
    return 1;
}

uint8_t* ByteArrayBuffer::Data() { return data_; }
const uint8_t* ByteArrayBuffer::Data() const { return data_; }
uint32_t ByteArrayBuffer::Length() const { return length_; }
uint32_t ByteArrayBuffer::MaxLength() const { return capacity_ == 0 ? 0 : capacity_ - 1; }

void ByteArrayBuffer::Clear() {
    if (data_ != nullptr) SecureWipe(data_, capacity_);
    length_ = 0;
}

int ByteArrayBuffer::Assign(const ByteArray& array) {
    if (array.Length() > MaxLength()) return 0;
    Clear();
    if (array.Length() != 0) Append(array);
    return 1;
}
